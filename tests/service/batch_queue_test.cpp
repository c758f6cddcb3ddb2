/*
 * Pins the bookkeeping of a BatchQueue that has not been started: the ids it hands out, the limit
 * it stores, its idle state and its pending list. Jobs are only added and read back, so none of
 * them ever leaves Pending.
 */
#include <gtest/gtest.h>

#include "service/batch_queue.h"

namespace vantrel::test {
namespace {

using service::BatchQueue;

TEST(BatchQueue, IdsKeepCountingAcrossClears)
{
    BatchQueue queue({}, 2);
    EXPECT_EQ(queue.add_job("a.swf", {}), "batch_0");
    EXPECT_EQ(queue.add_job("b.swf", {}), "batch_1");
    queue.clear_completed();
    // Nothing has completed, so the clear removed no entry and the numbering goes on: the third
    // job gets batch_2 and sits at index 2.
    EXPECT_EQ(queue.add_job("c.swf", {}), "batch_2");
    auto jobs = queue.jobs();
    ASSERT_EQ(jobs.size(), 3U);
    EXPECT_EQ(jobs[2].swf_path, "c.swf");
    EXPECT_EQ(jobs[2].status.state, BatchJobStatus::State::Pending);
    EXPECT_EQ(jobs[2].progress, 0U);
    EXPECT_FALSE(jobs[2].output_path);
    EXPECT_EQ(queue.pending(), (std::deque<std::size_t> { 0, 1, 2 }));
}

TEST(BatchQueue, NewStoresALimitOfAtLeastOneAndIdleCells)
{
    struct Case {
        std::size_t limit, stored;
    };
    // A limit of 0 is raised to 1, while 1 and 4 are stored as given.
    for (auto c : { Case { 0, 1 }, Case { 1, 1 }, Case { 4, 4 } }) {
        BatchQueue queue({}, c.limit);
        EXPECT_EQ(queue.max_concurrent(), c.stored);
        EXPECT_FALSE(queue.is_running());
        EXPECT_FALSE(queue.cancel_requested());
        EXPECT_EQ(queue.completed_jobs(), 0U);
        EXPECT_EQ(queue.failed_jobs(), 0U);
    }
}

TEST(BatchQueue, ClearWithNothingCompletedKeepsEveryEntry)
{
    BatchQueue queue({}, 1);
    for (const char* name : { "a.swf", "b.swf", "c.swf" })
        (void)queue.add_job(name, {});
    queue.clear_completed();
    EXPECT_EQ(queue.jobs().size(), 3U);
    EXPECT_EQ(queue.pending(), (std::deque<std::size_t> { 0, 1, 2 }));
    queue.set_cancel(true);
    EXPECT_TRUE(queue.cancel_requested());
}

} // namespace
} // namespace vantrel::test
