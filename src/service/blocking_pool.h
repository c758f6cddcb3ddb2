#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads for tasks that block for a long time (the run watchers). A task never waits for a free thread: an
// idle thread takes it, or a new thread is started for it; threads stay for later tasks. Thread-safe.
namespace vantrel::service {

class BlockingPool {
public:
    BlockingPool() = default;
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Waits for every task handed in so far, then ends the threads.
    ~BlockingPool();

    // Hands a task to a thread. Fails (false) only when no thread is idle and none can be started; the task
    // has not run then.
    bool spawn(std::function<void()> task);

private:
    void serve();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    std::size_t m_idle { 0 };
    bool m_stopping { false };
};

} // namespace vantrel::service
