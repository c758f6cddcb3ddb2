#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"

namespace vantrel::platform {

// Named threads for tasks that may block for a long time (on children, files or the network). An idle thread
// takes a task, or a new thread is started for it while fewer than `limit` run; past the limit tasks wait in
// order for a thread. Threads stay for later tasks. Thread-safe.
class BlockingPool {
public:
    static constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();

    // `name` names every thread of the pool.
    explicit BlockingPool(std::string name, std::size_t limit = UNLIMITED);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Waits for every task handed in so far, then ends and joins the threads.
    ~BlockingPool();

    // Hands a task to a thread. Fails (false) only when a new thread was needed and none could be started;
    // the task has not run then.
    bool spawn(std::function<void()> task);

    std::size_t limit() const { return m_limit; }

private:
    void serve();

    const std::string m_name;
    const std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<JoinableThread> m_threads;
    std::size_t m_idle { 0 };
    bool m_stopping { false };
};

} // namespace vantrel::platform
