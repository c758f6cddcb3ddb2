/*
 * Checks how frame counts and AI percentages become a job's stored progress, and how speed and
 * remaining time are worked out from those stored fields. The update helpers write into a
 * ConversionJob, directly or through a JobTable looked up by id, and job_speed_and_eta later reads
 * the same fields together with the start time. Progress from a running conversion stops at 99, so
 * 100 is left for a job that has really finished. The tests are tables of inputs and expected
 * values that touch no thread or process.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "service/job_progress.h"

namespace vantrel::test {
namespace {

using service::ConversionJob;
using service::SpeedAndEta;
using namespace std::chrono_literals;

TEST(FrameProgress, Rule)
{
    struct Case {
        std::uint32_t current, total;
        std::uint32_t progress, current_frame, total_frames;
    };
    // Progress is current × 99 / total, rounded down and capped at 99: 199 of 200 gives 98.5,
    // stored as 98, and 12 of 10 gives 118, stored as 99. The last row needs a product wider than
    // 32 bits, since 4,000,000,000 × 99 does not fit in one.
    const Case cases[] = {
        { 0, 0, 0, 0, 50 }, // total kept
        { 10, 10, 99, 10, 10 },
        { 12, 10, 99, 12, 10 },
        { 1, 3, 33, 1, 3 },
        { 2, 3, 66, 2, 3 },
        { 199, 200, 98, 199, 200 },
        { 4'000'000'000U, 4'294'967'295U, 92, 4'000'000'000U, 4'294'967'295U },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " of " << c.total);
        ConversionJob job;
        job.total_frames = 50;
        job.progress = 40;
        service::apply_frame_progress(job, c.current, c.total);
        EXPECT_EQ(job.progress, c.progress);
        EXPECT_EQ(job.current_frame, c.current_frame);
        EXPECT_EQ(job.total_frames, c.total_frames);
    }
}

TEST(AiProgress, PercentIsCappedBelowTheFinish)
{
    struct Case {
        std::uint32_t percent, current_frame, progress;
    };
    // The percentage is capped at 99 and then treated as a frame count out of 100, so the 99 scale
    // applies twice: 100 becomes frame 99, and 99 × 99 / 100 gives progress 98.
    const Case cases[] = { { 100, 99, 98 }, { 50, 50, 49 }, { 0, 0, 0 }, { 250, 99, 98 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        service::JobTable table;
        table.records.push_back({ .job = ConversionJob { .id = "j", .status = JobStatus::Paused } });
        pipeline::EnhanceControl control;
        EnhanceJobStatus status;
        status.percent = c.percent;
        service::report_ai_progress(table, "j", control, status);
        EXPECT_EQ(control.percent.load(), c.current_frame);
        EXPECT_EQ(table.records[0].job.current_frame, c.current_frame);
        EXPECT_EQ(table.records[0].job.total_frames, 100U);
        EXPECT_EQ(table.records[0].job.progress, c.progress);
    }
}

TEST(FrameProgress, SinkLeavesJobsThatDoNotRunAlone)
{
    // Running and Paused are left out because those jobs do take updates. The unknown id must be
    // ignored without touching the record that exists.
    for (auto status : { JobStatus::Pending, JobStatus::Completed, JobStatus::Failed, JobStatus::Cancelled }) {
        service::JobTable table;
        table.records.push_back({ .job = ConversionJob { .id = "j", .status = status, .progress = 5 } });
        service::report_frame_progress(table, "j", 9, 10);
        service::report_frame_progress(table, "missing", 9, 10);
        EXPECT_EQ(table.records[0].job.progress, 5U);
        EXPECT_EQ(table.records[0].job.current_frame, 0U);
    }
}

TEST(SpeedAndEta, FromTheStoredFields)
{
    const auto now = std::chrono::system_clock::now();
    // Start times are taken back from the same now that is passed to the function under test, so
    // the time the test itself takes does not enter the results.
    auto ago = [&](auto elapsed) { return platform::format_local_rfc3339(now - elapsed); };
    struct Case {
        const char* name;
        JobStatus status;
        std::optional<std::string> started_at;
        std::uint32_t progress, current_frame, total_frames;
        SpeedAndEta expected;
    };
    // With progress 50 after 20 s, the remaining half needs 20 × 50 / 50 = 20 s. Progress 2 is too
    // coarse for that, so the 960 frames left are divided by 40 / 20 = 2 frames a second, giving
    // 480 s.
    const Case cases[] = {
        { "started 0.4 s ago", JobStatus::Running, ago(400ms), 50, 10, 100, {} },
        { "progress 50 after 20 s", JobStatus::Running, ago(20s), 50, 100, 200, { 5.0, 20 } },
        { "progress 2 after 20 s falls back to the frame rate", JobStatus::Running, ago(20s), 2, 40, 1000,
            { 2.0, 480 } },
        { "paused jobs still show a speed", JobStatus::Paused, ago(40s), 0, 40, 40, { 1.0, std::nullopt } },
        { "no frames and no progress", JobStatus::Running, ago(10s), 0, 0, 100, { 0.0, std::nullopt } },
        { "a finished job", JobStatus::Completed, ago(20s), 100, 100, 100, {} },
        { "no start time", JobStatus::Running, std::nullopt, 50, 10, 100, {} },
        { "an unreadable start time", JobStatus::Running, "yesterday", 50, 10, 100, {} },
        { "a start in the future", JobStatus::Running, platform::format_local_rfc3339(now + 1h), 50, 10, 100, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionJob job { .status = c.status,
            .progress = c.progress,
            .current_frame = c.current_frame,
            .total_frames = c.total_frames,
            .started_at = c.started_at };
        auto result = service::job_speed_and_eta(job, now);
        EXPECT_NEAR(result.speed_fps, c.expected.speed_fps, 1e-3);
        EXPECT_EQ(result.eta_secs, c.expected.eta_secs);
    }
}

} // namespace
} // namespace vantrel::test
