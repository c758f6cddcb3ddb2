#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ai_media.h"
#include "engine/ai/enhance_job_service.h"
#include "engine/ai/enhance_pipeline.h"
#include "engine/media/media_runtime.h"
#include "stand_in_root.h"
#include "support/fake_tool.h"
#include "support/wait.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the page would have received, in order.
class Events {
public:
    std::function<void(const EnhanceJobStatus&)> sink()
    {
        // Captures `this`, so the Events object has to outlive the job that reports to it.
        return [this](const EnhanceJobStatus& status) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back(status);
        };
    }
    std::vector<EnhanceJobStatus> reports() const
    {
        // Gives a copy made under the lock, so a test can go through it while the job thread adds
        // more reports.
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<EnhanceJobStatus> m_reports;
};

// The real pipeline, held at a gate until the test opens it.
ai::EnhanceRunFn gated_pipeline(std::atomic<bool>& gate)
{
    // The gate is held by reference and the loop does not look at `cancel`. A cancelled job
    // therefore stays running until the test opens the gate, which it must do before it waits for
    // the end.
    return [&gate](const std::string& id, const EnhanceJobRequest& request, const media::MediaTools& tools,
               const fs::path& app_dir, const std::atomic<bool>& cancel, const pipeline::EnhanceProgressFn& sink) {
        while (!gate.load())
            std::this_thread::sleep_for(1ms);
        return ai::run_ai_enhance(id, request, tools, app_dir, cancel, sink);
    };
}

class EnhanceJobServiceTest : public testing::Test {
protected:
    EnhanceJobServiceTest() { m_root.set("ORBENTA_AI_ROOT", m_root.root().string()); }

    bool wait_for_end(const ai::EnhanceJobService& service)
    {
        // Gives false when the job is still running after 60 s, which is why the callers assert
        // the result.
        return test::wait_until([&] { return !service.running(); }, 60s);
    }

    test::TempHome m_home;
    std::shared_ptr<media::MediaRuntime> m_runtime { media::new_media_runtime() };
    test::StandInRoot m_root { { "realesr-animevideov3" } };
    std::atomic<bool> m_gate { false };
    Events m_events;
};

TEST_F(EnhanceJobServiceTest, NothingBeforeTheFirstStart)
{
    ai::EnhanceJobService service(m_runtime);
    EXPECT_EQ(service.latest(), std::nullopt);
    EXPECT_FALSE(service.cancel());
    EXPECT_FALSE(service.running());
}

TEST_F(EnhanceJobServiceTest, SecondStartRefusedAndCancelRightAfterStart)
{
    ai::EnhanceJobService service(m_runtime, gated_pipeline(m_gate));
    // The input does not exist, but the closed gate keeps the pipeline from noticing.
    auto id = service.start({ .input_path = m_home.path() / "any.mp4" }, AppSettings {}, m_events.sink());
    ASSERT_TRUE(id);
    // The text form of a UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(id->size(), 36u);
    auto second = service.start({ .input_path = m_home.path() / "other.mp4" }, AppSettings {}, m_events.sink());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "Job error: An enhance job is already running");
    // The queued report is already there when start() returns, and the refused start has added
    // none.
    EXPECT_EQ(m_events.reports().size(), 1u);
    EXPECT_EQ(service.latest()->job_id, *id);

    // Cancelled before the gate opens, so the pipeline meets the request at once and ends as
    // cancelled, not as failed on the missing input.
    EXPECT_TRUE(service.cancel());
    m_gate = true;
    ASSERT_TRUE(wait_for_end(service));
    auto reports = m_events.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].phase, EnhancePhase::Queued);
    EXPECT_EQ(reports[0].message, "Queued");
    EXPECT_EQ(reports[1].phase, EnhancePhase::Cancelled);
    EXPECT_EQ(reports[1].percent, 0u);
    EXPECT_EQ(reports[1].message, "Cancelled");
    EXPECT_EQ(service.latest(), reports[1]);

    // A new start is accepted afterwards, and the old cancel does not reach it.
    m_gate = false;
    // The outcome tells whether the old request lingers: a cancel flag left set would end this job
    // as cancelled, while a cleared one lets it reach the missing file and fail.
    auto third = service.start({ .input_path = m_home.path() / "missing.mp4" }, AppSettings {}, m_events.sink());
    ASSERT_TRUE(third);
    m_gate = true;
    ASSERT_TRUE(wait_for_end(service));
    EXPECT_EQ(service.latest()->phase, EnhancePhase::Failed);
}

TEST_F(EnhanceJobServiceTest, ProbeFailureIsReportedOnceByTheThread)
{
    ai::EnhanceJobService service(m_runtime);
    auto id = MUST(service.start({ .input_path = m_home.path() / "missing.mp4" }, AppSettings {}, m_events.sink()));
    ASSERT_TRUE(wait_for_end(service));
    auto reports = m_events.reports();
    ASSERT_EQ(reports.size(), 4u); // queued, analyzing 1, analyzing 5, failed
    const auto& failed = reports.back();
    EXPECT_EQ(failed.phase, EnhancePhase::Failed);
    EXPECT_EQ(failed.percent, 0u);
    EXPECT_EQ(failed.segment_index, 0u);
    EXPECT_EQ(failed.segment_total, 0u);
    EXPECT_TRUE(failed.message.starts_with("IO error: ")) << failed.message;
    EXPECT_EQ(failed.error, failed.message);
    EXPECT_TRUE(failed.warnings.empty());
    for (const auto& report : reports) {
        EXPECT_EQ(report.job_id, id);
        auto json = report.to_json();
        std::vector<std::string> keys;
        for (auto it = json.begin(); it != json.end(); ++it)
            keys.push_back(it.key());
        // The queued report has all nine keys too: fields without a value, such as the output
        // path, are still written.
        EXPECT_EQ(keys,
            (std::vector<std::string> { "jobId", "phase", "percent", "segmentIndex", "segmentTotal", "message",
                "outputPath", "error", "warnings" }));
    }
}

TEST_F(EnhanceJobServiceTest, DoneReportStandsAfterTheRun)
{
    auto clip = test::make_clip(m_home.path() / "clip.mp4", 32, 18, "4", 0.5);
    ASSERT_FALSE(clip.empty());
    ai::EnhanceJobService service(m_runtime);
    auto id = MUST(service.start({ .input_path = clip, .scale = 2 }, AppSettings {}, m_events.sink()));
    ASSERT_TRUE(wait_for_end(service));
    auto reports = m_events.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().phase, EnhancePhase::Done);
    // With default settings and no output named, the result lands beside the source with
    // "_enhanced" added to its name.
    EXPECT_EQ(reports.back().output_path, (m_home.path() / "clip_enhanced.mp4").string());
    EXPECT_EQ(service.latest(), reports.back());
    for (const auto& report : reports)
        EXPECT_EQ(report.job_id, id);
    // The stored status is the page's last event.
    EXPECT_EQ(reports.back().to_json()["outputPath"], (m_home.path() / "clip_enhanced.mp4").string());
}

TEST(EnhanceJobRequestJson, NullAndMissingReadAlike)
{
    auto request = MUST(EnhanceJobRequest::from_json(
        json::Json::parse(R"({"inputPath":"/v/a.mp4","modelId":null,"scale":4,"gpuId":-1,"segmentSecs":null,"x":1})")));
    // A null modelId or segmentSecs equals a missing one, the unknown key "x" is ignored, and the
    // tier and preset get their default texts.
    EXPECT_EQ(request,
        (EnhanceJobRequest { .input_path = "/v/a.mp4",
            .scale = 4,
            .quality_tier = "balanced",
            .content_preset = "general",
            .gpu_id = -1 }));
    // The input path has no default, so null is refused here. A scale of 300 is likewise turned
    // down while reading, before a job exists.
    EXPECT_FALSE(EnhanceJobRequest::from_json(json::Json::parse(R"({"inputPath":null})")));
    EXPECT_FALSE(EnhanceJobRequest::from_json(json::Json::parse(R"({"inputPath":"a","scale":300})")));
}

} // namespace
} // namespace vantrel

namespace vantrel {
namespace {

// A standalone job held in its upscaler, which sleeps for a minute.
class HeldUpscalerJob : public testing::Test {
protected:
    HeldUpscalerJob()
    {
        m_root.set("ORBENTA_AI_ROOT", m_root.root().string());
        m_root.set("UPSCALER_STAND_IN_PIDS", m_pids.string());
        // Longer than the waits in these tests, so a job that ends in time was stopped and did not
        // just finish sleeping.
        m_root.set("UPSCALER_STAND_IN_SLEEP_MS", "60000");
    }

    // Starts the job on `service` and gives the upscaler's pid once it runs (0 when it did not start).
    std::uint32_t start(ai::EnhanceJobService& service)
    {
        auto clip = test::make_clip(m_home.path() / "clip.mp4", 32, 18, "4", 0.5);
        if (clip.empty() || !service.start({ .input_path = clip, .scale = 2 }, AppSettings {}, m_events.sink()))
            return 0;
        // One line in the pid file means that the upscaler has started. A timeout gives 0, as do a
        // missing clip and a refused start.
        if (!test::wait_until([&] { return test::count_lines(m_pids) == 1; }, 30s))
            return 0;
        return static_cast<std::uint32_t>(std::stoul(test::read_text(m_pids)));
    }

    test::TempHome m_home;
    test::StandInRoot m_root { { "realesr-animevideov3" } };
    // Built from m_home, so it has to be declared after it: members are initialised in the order
    // of declaration.
    std::filesystem::path m_pids { m_home.path() / "pids" };
    Events m_events;
};

TEST_F(HeldUpscalerJob, KillingTheQueuesFfmpegChildrenLeavesTheStandaloneJobAlone)
{
    auto runtime = media::new_media_runtime();
    ai::EnhanceJobService service(runtime);
    auto pid = start(service);
    ASSERT_NE(pid, 0u);

    runtime->processes.kill_all(); // what Clear All and the queue's kill do
    // Gives a kill that wrongly reached the upscaler time to show; a check made at once could
    // still see it alive.
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(test::process_state(pid), 0);
    // A killed child that is not yet reaped still has a process entry, in state Z, so a state
    // other than 0 does not prove that it runs.
    EXPECT_NE(test::process_state(pid), 'Z');
    EXPECT_TRUE(service.running());

    EXPECT_TRUE(service.cancel());
    // Five seconds against a sleep of sixty: cancelling has to stop the upscaler, not wait for it.
    ASSERT_TRUE(test::wait_until([&] { return !service.running(); }, 5s));
    EXPECT_EQ(service.latest()->phase, EnhancePhase::Cancelled);
    // The cancelled report keeps the progress reached, 10 here, against 0 for the job cancelled at
    // the gate.
    EXPECT_EQ(service.latest()->percent, 10u);
    EXPECT_EQ(test::process_state(pid), 0);
}

TEST_F(HeldUpscalerJob, DestructionCancelsTheRunningJobAndWaitsForIt)
{
    std::uint32_t pid = 0;
    {
        // The inner block ends the service's life before the checks, with the upscaler still
        // asleep and no cancel() call made. The pid is kept outside so that it can be looked up
        // afterwards.
        ai::EnhanceJobService service(media::new_media_runtime());
        pid = start(service);
        ASSERT_NE(pid, 0u);
    }
    // The job thread has ended: its upscaler is reaped and its last report sent.
    EXPECT_EQ(test::process_state(pid), 0);
    ASSERT_FALSE(m_events.reports().empty());
    EXPECT_EQ(m_events.reports().back().phase, EnhancePhase::Cancelled);
}

} // namespace
} // namespace vantrel
