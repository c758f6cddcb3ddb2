#include "platform/task_runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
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

// Hands each task to `pool` when its time has come; its one thread starts with the first delay.
class Timer {
public:
    explicit Timer(Pool& pool)
        : m_pool(pool)
    {
    }

    void schedule(std::chrono::steady_clock::time_point due, std::function<void()> task)
    {
        std::unique_lock lock(m_mutex);
        m_due.emplace(due, std::move(task));
        if (!m_started) {
            m_started = true;
            std::thread([this] { serve(); }).detach();
        }
        lock.unlock();
        m_wake.notify_one();
    }

private:
    void serve()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_due.empty()) {
                m_wake.wait(lock, [this] { return !m_due.empty(); });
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
            m_pool.submit(std::move(task));
            lock.lock();
        }
    }

    Pool& m_pool;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_due;
    bool m_started { false };
};

} // namespace

struct TaskRuntime::Pools {
    Pool tasks { TASK_THREADS };
    Pool blocking { BLOCKING_THREADS };
    Timer timer { tasks };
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
