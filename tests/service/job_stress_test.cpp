/*
 * Hammers one job manager from 16 threads while a sampler thread watches the job list, to show
 * that the concurrency limit holds under contention. The limit is measured twice: from inside the
 * fake conversion, which counts how many calls overlap, and from outside, by counting active jobs
 * in each snapshot. The checks on final states run after the starters have joined and no job is
 * active any more.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "support/job_fixture.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Many parallel starts against a small limit: the limit holds at every moment, every start that succeeded
// reaches an end, and a job whose every start was refused has not moved.
TEST(JobStress, ParallelStartsNeverPassTheLimit)
{
    constexpr std::size_t JOB_COUNT = 50;
    constexpr std::size_t START_COUNT = 200;
    constexpr std::size_t LIMIT = 3;
    std::atomic<int> inside { 0 };
    std::atomic<int> most_inside { 0 };
    // The fake conversion stays inside for about 5 ms so that runs overlap, and leaves early when
    // its cancel flag is set. It writes no output file.
    JobFixture fixture(
        [&](pipeline::PipelineJob& job) -> Result<fs::path> {
            int now = inside.fetch_add(1) + 1;
            int seen = most_inside.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // once another thread has stored a value at least as high as now.
            while (now > seen && !most_inside.compare_exchange_weak(seen, now)) { }
            for (int i = 0; i < 5 && !job.control->cancel.load(); ++i) {
                job.report_progress(static_cast<std::uint32_t>(i), 5);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            inside.fetch_sub(1);
            if (job.control->cancel.load())
                return AppError::job("Cancelled by user");
            return job.output_path;
        },
        {}, LIMIT);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < JOB_COUNT; ++i)
        ids.push_back(fixture.add_swf("movie" + std::to_string(i) + ".swf"));

    std::atomic<bool> sampling { true };
    std::atomic<std::size_t> most_active { 0 };
    std::thread sampler([&] {
        while (sampling.load()) {
            std::size_t active = 0;
            for (const auto& job : fixture.manager->jobs())
                active += is_active(job.status) ? 1 : 0;
            // A plain load and store is enough here because the sampler is the only thread that
            // writes most_active.
            most_active.store(std::max(most_active.load(), active));
        }
    });

    std::mutex started_mutex;
    std::set<std::string> started;
    std::vector<std::thread> starters;
    // The threads share one budget of 200 attempts for 50 jobs, about four per job, so many starts
    // hit a job that is already active or done.
    std::atomic<std::size_t> next { 0 };
    for (int t = 0; t < 16; ++t)
        starters.emplace_back([&, t] {
            // A fixed seed per thread repeats its choice of jobs from run to run; only the
            // interleaving differs.
            std::mt19937 random(static_cast<unsigned>(t));
            while (next.fetch_add(1) < START_COUNT) {
                const auto& id = ids[random() % JOB_COUNT];
                if (fixture.manager->start_job(id)) {
                    std::lock_guard lock(started_mutex);
                    started.insert(id);
                }
            }
        });
    for (auto& starter : starters)
        starter.join();
    ASSERT_TRUE(wait_until([&] {
        for (const auto& job : fixture.manager->jobs())
            if (is_active(job.status))
                return false;
        return true;
    }));
    // The sampler runs until the last job has ended and is joined before its maximum is read.
    sampling = false;
    sampler.join();

    EXPECT_LE(most_active.load(), LIMIT);
    EXPECT_LE(most_inside.load(), static_cast<int>(LIMIT));
    EXPECT_FALSE(started.empty());
    for (const auto& job : fixture.manager->jobs()) {
        SCOPED_TRACE(job.id);
        if (started.contains(job.id)) {
            EXPECT_TRUE(job.status == JobStatus::Completed || job.status == JobStatus::Cancelled)
                << static_cast<int>(job.status) << " " << job.error.value_or("");
        } else {
            EXPECT_EQ(job.status, JobStatus::Pending);
            EXPECT_FALSE(job.started_at);
        }
    }
}

} // namespace
} // namespace vantrel::test
