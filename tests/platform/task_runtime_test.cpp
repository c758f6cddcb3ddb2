#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/task_runtime.h"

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
