#include "platform/task_runtime.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/blocking_pool.h"
#include "platform/thread.h"

namespace vantrel::platform {

namespace {

// A body the runtime cannot start a thread for is the submitter's to handle, as a failed std::thread is.
[[noreturn]] void throw_no_thread(const std::string& why)
{
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), why);
}

void submit(BlockingPool& pool, std::function<void()> task)
{
    if (!pool.spawn(std::move(task)))
        throw_no_thread("failed to start a runtime thread");
}

JoinableThread start_thread(Result<JoinableThread> started)
{
    if (!started)
        throw_no_thread(started.error().message());
    return started.take_value();
}

constexpr std::size_t TASK_THREADS = 4;
// Past this many busy blocking threads, work waits in the queue.
constexpr std::size_t BLOCKING_THREADS = 64;

// Hands each task to `pool` when its time has come; its one thread starts with the first delay and is joined
// when the timer is dropped (tasks not yet due are dropped with it).
class Timer {
public:
    explicit Timer(BlockingPool& pool)
        : m_pool(pool)
    {
    }

    ~Timer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void schedule(std::chrono::steady_clock::time_point due, std::function<void()> task)
    {
        std::unique_lock lock(m_mutex);
        m_due.emplace(due, std::move(task));
        if (!m_thread.joinable())
            m_thread = start_thread(spawn_thread("timer", DEFAULT_STACK, [this] { serve(); }));
        lock.unlock();
        m_wake.notify_one();
    }

private:
    void serve()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_due.empty()) {
                m_wake.wait(lock, [this] { return !m_due.empty() || m_stopping; });
                continue;
            }
            auto first = m_due.begin();
            if (std::chrono::steady_clock::now() < first->first) {
                m_wake.wait_until(lock, first->first);
                continue;
            }
            auto task = std::move(first->second);
            m_due.erase(first);
            lock.unlock();
            submit(m_pool, std::move(task));
            lock.lock();
        }
    }

    BlockingPool& m_pool;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_due;
    bool m_stopping { false };
    JoinableThread m_thread;
};

} // namespace

struct TaskRuntime::Pools {
    BlockingPool tasks { "task", TASK_THREADS };
    BlockingPool blocking { "blocking", BLOCKING_THREADS };
    Timer timer { tasks }; // last: dropped first, as it hands tasks to `tasks`
};

TaskRuntime::TaskRuntime()
    : m_pools(std::make_unique<Pools>())
{
}

TaskRuntime::~TaskRuntime() = default;

TaskRuntime& TaskRuntime::instance()
{
    // Lives as long as the process and is never destroyed: dropping it would wait for every body still
    // running, and a blocking one (a watcher on a child, a download) must not hold up the program's exit.
    static auto* runtime = new TaskRuntime();
    return *runtime;
}

void TaskRuntime::spawn(std::function<void()> task)
{
    submit(m_pools->tasks, std::move(task));
}

void TaskRuntime::spawn_blocking(std::function<void()> work)
{
    submit(m_pools->blocking, std::move(work));
}

void TaskRuntime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    m_pools->timer.schedule(std::chrono::steady_clock::now() + delay, std::move(task));
}

std::size_t TaskRuntime::task_threads() const
{
    return m_pools->tasks.limit();
}

std::size_t TaskRuntime::blocking_limit() const
{
    return m_pools->blocking.limit();
}

} // namespace vantrel::platform
