/*
 * Tasks queue under one lock for threads that are reused when idle and added when too few are.
 * Destruction lets the queue drain, then joins.
 */
#include "service/blocking_pool.h"

#include <system_error>

namespace vantrel::service {

BlockingPool::~BlockingPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

bool BlockingPool::spawn(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    // A notified thread counts as idle until it wakes, so queued tasks are weighed against it:
    // with one idle and one queued, a new thread starts.
    if (m_idle > m_tasks.size()) {
        m_tasks.push_back(std::move(task));
        m_wake.notify_one();
        return true;
    }
    try {
        m_threads.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
        return false;
    }
    m_tasks.push_back(std::move(task));
    return true;
}

void BlockingPool::serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return !m_tasks.empty() || m_stopping; });
        --m_idle;
        if (m_tasks.empty())
            return; // stopping with nothing left
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        // Destroys the task's captures before the lock is retaken.
        task = nullptr;
        lock.lock();
    }
}

} // namespace vantrel::service
