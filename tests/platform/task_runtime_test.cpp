#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/blocking_pool.h"
#include "platform/task_runtime.h"
#include "support/child_processes.h"
#include "support/wait.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// Counts arrivals; wait() blocks until `count` have arrived or the deadline passes.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived { 0 };

    void arrive()
    {
        std::lock_guard lock(mutex);
        ++arrived;
        changed.notify_all();
    }
    bool wait(int count, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return arrived >= count; });
    }
};

} // namespace

TEST(BlockingPool, DroppedWhileTasksRunAndWaitItFinishesThemAllAndJoinsItsThreads)
{
    const std::string name = "pool drop test";
    std::atomic<int> finished { 0 };
    {
        platform::BlockingPool pool(name, 2);
        Gate started;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(pool.spawn([&] {
                started.arrive();
                (void)started.wait(2, 30s); // both threads busy, so the other two tasks are still queued
                ++finished;
            }));
        ASSERT_TRUE(started.wait(2, 30s));
        EXPECT_EQ(test::threads_named(name), 2);
    }
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(test::threads_named(name), 0);
}

TEST(BlockingPool, TasksRunSideBySideUpToTheLimit)
{
    struct Case {
        std::size_t limit;
        int tasks;
        int peak; // the most that run at once
    };
    const Case cases[] = {
        { platform::BlockingPool::UNLIMITED, 5, 5 },
        { 2, 5, 2 },
        { 1, 3, 1 },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << item.limit << ", " << item.tasks << " tasks");
        std::mutex mutex;
        int running = 0;
        int peak = 0;
        Gate started;
        Gate finished;
        {
            platform::BlockingPool pool("pool limit test", item.limit);
            for (int i = 0; i < item.tasks; ++i)
                ASSERT_TRUE(pool.spawn([&] {
                    {
                        std::lock_guard lock(mutex);
                        peak = std::max(peak, ++running);
                    }
                    started.arrive();
                    (void)started.wait(item.peak, 30s); // holds its thread until as many as may run do
                    {
                        std::lock_guard lock(mutex);
                        --running;
                    }
                    finished.arrive();
                }));
            EXPECT_TRUE(finished.wait(item.tasks, 30s));
        }
        EXPECT_EQ(peak, item.peak);
    }
}

TEST(TaskRuntime, BlockingWorkHandedInTogetherRunsTogetherBesideAnIdleThread)
{
    auto& runtime = platform::TaskRuntime::instance();
    Gate first;
    runtime.spawn_blocking([&] { first.arrive(); });
    ASSERT_TRUE(first.wait(1)); // that thread is idle now

    // Each item blocks until all three run at once; one idle thread must not make the other two wait.
    Gate started;
    Gate finished;
    for (int i = 0; i < 3; ++i)
        runtime.spawn_blocking([&] {
            started.arrive();
            (void)started.wait(3);
            finished.arrive();
        });
    EXPECT_TRUE(started.wait(3));
    EXPECT_TRUE(finished.wait(3, 10s));
}

namespace vantrel::platform {
namespace {

using namespace std::chrono_literals;

// Threads of this process, from /proc.
int thread_count()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:"))
            return std::stoi(line.substr(8));
    return -1;
}

TEST(TaskRuntime, DelayedTasksWaitOnOneTimer)
{
    auto& runtime = TaskRuntime::instance();
    std::atomic<bool> warmed { false };
    runtime.spawn_after(0ms, [&] { warmed.store(true); }); // the timer thread and a task thread exist from here on
    ASSERT_TRUE(test::wait_until([&] { return warmed.load(); }, 10s));
    constexpr int TASKS = 200;
    struct Run {
        int index;
        std::chrono::steady_clock::duration late;
    };
    std::mutex mutex;
    std::vector<Run> runs;
    int before = thread_count();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < TASKS; ++i) {
        // Later tasks are due first: the timer runs them by due time, not by arrival.
        auto delay = std::chrono::milliseconds(300 + (TASKS - i) * 2);
        runtime.spawn_after(delay, [&, i, due = start + delay] {
            std::lock_guard lock(mutex);
            runs.push_back({ i, std::chrono::steady_clock::now() - due });
        });
    }
    // Nothing is due yet, and the waiting tasks hold no thread of their own.
    EXPECT_EQ(thread_count(), before);
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::lock_guard lock(mutex);
            return runs.size() == TASKS;
        },
        20s));
    std::lock_guard lock(mutex);
    for (const auto& run : runs)
        EXPECT_GE(run.late, 0ns) << "task " << run.index << " ran early";
    EXPECT_GT(runs.front().index, runs.back().index);
}

} // namespace
} // namespace vantrel::platform
