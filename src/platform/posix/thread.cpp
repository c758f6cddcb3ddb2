#include "platform/thread.h"

#include <future>
#include <memory>

#include <pthread.h>

namespace vantrel::platform {

namespace {

constexpr std::size_t NAME_BYTES = 15; // the kernel keeps 16 with the terminating NUL

using Body = std::function<void()>;

std::string kept_name(std::string_view name)
{
    return std::string(name.substr(0, NAME_BYTES));
}

struct ThreadStart {
    std::string name; // empty: keeps the one it inherits
    Body body;
    std::promise<void> named;
};

// The thread names itself before its body runs; the starter waits for that, so a thread is named by the time
// it is started, and a detached one is never named from outside after it may have ended.
void* thread_main(void* raw)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    if (!start->name.empty())
        ::pthread_setname_np(::pthread_self(), kept_name(start->name).c_str());
    auto body = std::move(start->body);
    start->named.set_value();
    start.reset();
    body();
    return nullptr;
}

// Starts a thread running `body` with the given stack size, named by the time this returns.
Result<pthread_t> create_thread(const std::string& name, std::size_t stack_bytes, Body body)
{
    auto start = std::make_unique<ThreadStart>(ThreadStart { name, std::move(body), {} });
    auto named = start->named.get_future();
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes); error != 0)
        return AppError::io_errno(error);
    int error = stack_bytes == DEFAULT_STACK ? 0 : ::pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread {};
    if (error == 0)
        error = ::pthread_create(&thread, &attributes, thread_main, start.get());
    ::pthread_attr_destroy(&attributes);
    if (error != 0)
        return AppError::io_errno(error);
    (void)start.release(); // owned by the thread now
    named.wait();
    return thread;
}

} // namespace

namespace detail {
struct ThreadState {
    pthread_t thread {};
};
} // namespace detail

JoinableThread::JoinableThread() = default;

JoinableThread::JoinableThread(std::unique_ptr<detail::ThreadState> state)
    : m_state(std::move(state))
{
}

JoinableThread::JoinableThread(JoinableThread&&) noexcept = default;

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept
{
    if (this != &other) {
        join();
        m_state = std::move(other.m_state);
    }
    return *this;
}

JoinableThread::~JoinableThread()
{
    join();
}

void JoinableThread::join()
{
    if (!m_state)
        return;
    (void)::pthread_join(m_state->thread, nullptr);
    m_state.reset();
}

Result<JoinableThread> spawn_thread(std::size_t stack_bytes, std::function<void()> body)
{
    return spawn_thread(std::string(), stack_bytes, std::move(body));
}

Result<JoinableThread> spawn_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body)
{
    auto state = std::make_unique<detail::ThreadState>();
    state->thread = TRY(create_thread(name, stack_bytes, std::move(body)));
    return JoinableThread(std::move(state));
}

void name_current_thread(std::string_view name)
{
    ::pthread_setname_np(::pthread_self(), kept_name(name).c_str());
}

Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body)
{
    pthread_t thread = TRY(create_thread(name, stack_bytes, std::move(body)));
    (void)::pthread_join(thread, nullptr);
    return {};
}

Result<void> spawn_detached_thread(const std::string& name, std::function<void()> body)
{
    pthread_t thread = TRY(create_thread(name, DEFAULT_STACK, std::move(body)));
    (void)::pthread_detach(thread);
    return {};
}

} // namespace vantrel::platform
