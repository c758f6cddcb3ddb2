#include "platform/blocking_pool.h"

namespace vantrel::platform {

BlockingPool::BlockingPool(std::string name, std::size_t limit)
    : m_name(std::move(name))
    , m_limit(limit)
{
}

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
    // An idle thread counts only for one queued task: several handed in before the idle threads wake would
    // otherwise wait behind one that blocks.
    if (m_idle > m_tasks.size() || m_threads.size() >= m_limit) {
        m_tasks.push_back(std::move(task));
        m_wake.notify_one();
        return true;
    }
    auto thread = spawn_thread(m_name, DEFAULT_STACK, [this] { serve(); });
    if (!thread)
        return false;
    m_threads.push_back(thread.take_value());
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
        task = nullptr;
        lock.lock();
    }
}

} // namespace vantrel::platform
