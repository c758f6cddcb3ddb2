// An AI-flagged conversion job through the job queue, with the real AI road and the stand-in upscaler.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai_media.h"
#include "ai_queue.h"
#include "stand_in_root.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AiConversionJob, CompletesThroughTheQueueBelowHundredUntilDone)
{
    test::TempHome home;
    test::StandInRoot root({ "realesr-animevideov3" });
    root.set("ORBENTA_AI_ROOT", root.root().string());
    root.set("UPSCALER_STAND_IN_FFMPEG", "ffmpeg");
    auto clip = test::make_clip(home.path() / "clip.mp4", 64, 36, "4", 1.0);
    ASSERT_FALSE(clip.empty());

    test::AiQueue queue(home.path() / "out");
    auto& manager = queue.manager();
    auto id = MUST(queue.start(clip, ConvertSettings {}));

    std::vector<std::uint32_t> seen;
    auto deadline = std::chrono::steady_clock::now() + 120s;
    std::optional<service::ConversionJob> job;
    while (std::chrono::steady_clock::now() < deadline) {
        job = manager.job(id);
        ASSERT_TRUE(job);
        if (job->status != JobStatus::Running)
            break;
        seen.push_back(job->progress);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(job->status, JobStatus::Completed) << job->error.value_or("");
    EXPECT_EQ(job->progress, 100u);
    for (auto progress : seen)
        EXPECT_LE(progress, 99u);
    EXPECT_GT(seen.size(), 1u);
    EXPECT_EQ(job->output_path, home.path() / "out/clip_enhanced.mp4");
    // The probed size is the target: the result comes back at the source's size.
    EXPECT_EQ(test::video_size(job->output_path), "64,36");
    EXPECT_EQ(test::audio_codec(job->output_path), "aac");
}

} // namespace
} // namespace vantrel
