/*
 * Checks that a thread pool respects its thread limit, and that dropping it finishes queued work
 * and joins the threads. The tasks meet at a Gate, a counter with a condition variable, which
 * holds threads busy until a known number have started, so the results do not depend on lucky
 * timing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/blocking_pool.h"
#include "support/child_processes.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

// Counts arrivals; wait() blocks until `count` have arrived or the deadline passes.
class Gate {
public:
    void arrive()
    {
        std::lock_guard lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
    }
    bool wait(int count, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock lock(m_mutex);
        // The count only grows, so a late waiter whose number is already reached returns at once.
        // False means the limit passed first, which keeps a broken pool from hanging the test.
        return m_changed.wait_for(lock, limit, [&] { return m_arrived >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived { 0 };
};

TEST(BlockingPool, DroppedWhileTasksRunAndWaitItFinishesThemAllAndJoinsItsThreads)
{
    // Threads are looked up by this name; Linux keeps at most 15 characters of a thread name, and
    // this has 14.
    const std::string name = "pool drop test";
    std::atomic<int> finished { 0 };
    {
        platform::BlockingPool pool(name, 2);
        Gate started;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(pool.spawn([&] {
                started.arrive();
                (void)started.wait(2); // both threads busy, so the other two tasks are still queued
                ++finished;
            }));
        ASSERT_TRUE(started.wait(2));
        EXPECT_EQ(threads_named(name), 2);
    }
    // Two of the four tasks were still queued when the pool was dropped, so 4 shows the drop ran
    // them too.
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(threads_named(name), 0);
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
        // Whatever the tasks capture by reference is declared outside the pool's block and so
        // outlives the pool.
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
                        // Counting up and recording the peak under one lock means no overlap is
                        // missed. With limit 2 and 5 tasks, a third thread would push the peak to
                        // 3.
                        peak = std::max(peak, ++running);
                    }
                    started.arrive();
                    (void)started.wait(item.peak); // holds its thread until as many as may run do
                    {
                        std::lock_guard lock(mutex);
                        --running;
                    }
                    finished.arrive();
                }));
            EXPECT_TRUE(finished.wait(item.tasks));
        }
        EXPECT_EQ(peak, item.peak);
    }
}

} // namespace
} // namespace vantrel::test
