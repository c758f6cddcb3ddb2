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
    ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}

} // namespace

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
    start.release(); // owned by the thread now
    (void)::pthread_detach(thread);
    return {};
}

} // namespace vantrel::platform
