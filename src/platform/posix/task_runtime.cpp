#include "platform/task_runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vantrel::platform {

namespace {

constexpr std::size_t TASK_THREADS = 4;
// Past this many busy blocking threads, work waits in the queue.
constexpr std::size_t BLOCKING_THREADS = 64;

// A queue served by up to `limit` threads that are started when work arrives and no thread is idle.
class Pool {
public:
    explicit Pool(std::size_t limit)
        : m_limit(limit)
    {
    }

    void submit(std::function<void()> work)
    {
        std::unique_lock lock(m_mutex);
        m_queue.push_back(std::move(work));
        // An idle thread counts only for one queued item: several items handed in before the idle threads wake
        // would otherwise wait behind one that blocks.
        if (m_queue.size() <= m_idle || m_threads >= m_limit) {
            lock.unlock();
            m_wake.notify_one();
            return;
        }
        ++m_threads;
        lock.unlock();
        std::thread([this] { serve(); }).detach();
    }

    std::size_t limit() const { return m_limit; }

private:
    void serve()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return !m_queue.empty(); });
            --m_idle;
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }

    const std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_threads { 0 };
    std::size_t m_idle { 0 };
};

} // namespace

struct TaskRuntime::Pools {
    Pool tasks { TASK_THREADS };
    Pool blocking { BLOCKING_THREADS };
};

TaskRuntime::TaskRuntime()
    : m_pools(std::make_unique<Pools>())
{
}

TaskRuntime::~TaskRuntime() = default;

TaskRuntime& TaskRuntime::instance()
{
    // Never destroyed: detached pool threads may still run while the process exits.
    static auto* runtime = new TaskRuntime();
    return *runtime;
}

void TaskRuntime::spawn(std::function<void()> task)
{
    m_pools->tasks.submit(std::move(task));
}

void TaskRuntime::spawn_blocking(std::function<void()> work)
{
    m_pools->blocking.submit(std::move(work));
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
