#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vantrel::platform {

// The program's async runtime: a few task threads for command bodies that only compute or take short locks,
// and a separate blocking pool (a BlockingPool with a limit) for work that waits on children, files or the
// network. Created on first use, it lives until the process ends (its threads are never joined). Any thread
// may submit work; a body that throws is the submitter's fault and ends the process, so bodies catch what
// they expect. A submission that finds no thread and cannot start one throws std::system_error.
class TaskRuntime {
public:
    static TaskRuntime& instance();

    // Runs `task` on one of the task threads, in submission order per thread.
    void spawn(std::function<void()> task);
    // Runs `work` on the blocking pool, which starts threads on demand up to its limit and queues past it.
    void spawn_blocking(std::function<void()> work);
    // Runs `task` on a task thread once `delay` has passed. One timer thread serves every delay, so a waiting
    // task holds no thread of its own.
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

    std::size_t task_threads() const;
    std::size_t blocking_limit() const;

    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

private:
    TaskRuntime();
    ~TaskRuntime(); // never called: the runtime lives for the process

    struct Pools;
    std::unique_ptr<Pools> m_pools;
};

} // namespace vantrel::platform
