#include "platform/thread.h"

#include <memory>

#include <pthread.h>

namespace vantrel::platform {

namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* raw)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    if (!start->name.empty())
        ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}

} // namespace

namespace detail {
struct ThreadState {
    pthread_t thread {};
};
} // namespace detail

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

Result<JoinableThread> spawn_thread(std::size_t stack_bytes, std::function<void()> body, std::string name)
{
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes); error != 0)
        return AppError::io_errno(error);
    int error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
    auto start = std::make_unique<ThreadStart>(ThreadStart { std::move(name), std::move(body) });
    auto state = std::make_unique<detail::ThreadState>();
    if (error == 0)
        error = ::pthread_create(&state->thread, &attributes, thread_main, start.get());
    ::pthread_attr_destroy(&attributes);
    if (error != 0)
        return AppError::io_errno(error);
    (void)start.release(); // owned by the thread now
    return JoinableThread(std::move(state));
}

Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body)
{
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes); error != 0)
        return AppError::io_errno(error);
    int error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
    auto start = std::make_unique<ThreadStart>(ThreadStart { name, std::move(body) });
    pthread_t thread {};
    if (error == 0)
        error = ::pthread_create(&thread, &attributes, thread_main, start.get());
    ::pthread_attr_destroy(&attributes);
    if (error != 0)
        return AppError::io_errno(error);
    start.release(); // owned by the thread now
    (void)::pthread_join(thread, nullptr);
    return {};
}

Result<void> spawn_detached_thread(const std::string& name, std::function<void()> body)
{
    auto start = std::make_unique<ThreadStart>(ThreadStart { name, std::move(body) });
    pthread_t thread {};
    if (int error = ::pthread_create(&thread, nullptr, thread_main, start.get()); error != 0)
        return AppError::io_errno(error);
    (void)start.release(); // owned by the thread now
    (void)::pthread_detach(thread);
    return {};
}

} // namespace vantrel::platform
