// The AI enhancement pipeline end to end with the real upscaler on the machine's Vulkan device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "../ai_media.h"
#include "../ai_queue.h"
#include "engine/ai/enhance_pipeline.h"
#include "engine/ai/work_folders.h"
#include "engine/media/media_runtime.h"
#include "support/media_fixtures.h"
#include "support/wait.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The frames of a video as RGBA rows, scaled with lanczos when a size is given.
std::vector<std::uint8_t> rgba_frames(const fs::path& video, const std::string& scale = {})
{
    std::vector<std::string> args { "-i", video.string() };
    if (!scale.empty())
        args.insert(args.end(), { "-vf", "scale=" + scale + ":flags=lanczos" });
    args.insert(args.end(), { "-f", "rawvideo", "-pix_fmt", "rgba", "-" });
    return test::to_bytes(test::run_ffmpeg(args));
}

TEST(RealEnhance, TinyClipWithSoundToFourTimesItsSize)
{
    ASSERT_TRUE(fs::exists(fs::path(VANTREL_UPSCALER_ROOT) / "realesrgan-ncnn-vulkan"))
        << "the upscaler is not laid out in " << VANTREL_UPSCALER_ROOT << ": run scripts/setup.sh and rebuild";
    test::TempHome home;
    test::ScopedEnv env { { "ORBENTA_AI_ROOT", VANTREL_UPSCALER_ROOT } };
    // A slow two-colour gradient keeps the comparison about the enlargement, not about detail the model invents
    // (on lavapipe it also mangles saturated flat colours). 27 rows: x264 needs 4:4:4.
    auto clip = home.path() / "bars.mp4";
    ASSERT_TRUE(test::make_media(clip,
        { "-f", "lavfi", "-i", "gradients=size=48x27:rate=4:c0=0x204060:c1=0xc0a080:nb_colors=2:speed=0.01", "-f",
            "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv444p",
            "-c:a", "aac" }));

    std::vector<EnhanceJobStatus> reports;
    std::atomic<bool> cancel { false };
    auto output = ai::run_ai_enhance("real-1", { .input_path = clip, .output_dir = home.path() / "out" },
        media::resolve_media_tools(AppSettings {}, media::new_media_runtime()), home.path() / "app", cancel,
        [&](const EnhanceJobStatus& status) { reports.push_back(status); });
    ASSERT_TRUE(output) << output.error().to_string();
    EXPECT_EQ(*output, home.path() / "out/bars_enhanced.mp4");
    EXPECT_EQ(test::video_size(*output), "192,108");
    EXPECT_EQ(test::audio_codec(*output), "aac");
    EXPECT_FALSE(fs::exists(ai::ai_work_dir("real-1")));

    std::vector<std::string> steps;
    for (const auto& report : reports)
        steps.push_back(fmt::format("{} {} {}/{} {}", json::id_of(report.phase), report.percent, report.segment_index,
            report.segment_total, report.message.substr(0, report.message.find(':'))));
    EXPECT_EQ(steps,
        (std::vector<std::string> { "analyzing 1 0/0 Detecting AI backend\u2026", "analyzing 5 0/0 Probing video\u2026",
            "analyzing 8 0/0 Auto config", "extracting 10 0/1 Segment 1/1", "upscaling 12 0/1 Segment 1/1",
            "encoding 18 0/1 Segment 1/1 encoded", "finalizing 92 0/1 Muxing audio & writing output\u2026",
            steps.back() }));
    EXPECT_TRUE(reports.back().message.starts_with("Done in ")) << reports.back().message;
    EXPECT_EQ(reports.back().phase, EnhancePhase::Done);
    EXPECT_EQ(reports.back().percent, 100u);
    EXPECT_EQ(reports.back().output_path, output->string());
    EXPECT_TRUE(reports[2].message.starts_with("Auto config: model=realesrgan-x4plus scale=4x")) << reports[2].message;

    auto enhanced = rgba_frames(*output);
    auto reference = rgba_frames(clip, "192:108");
    ASSERT_EQ(enhanced.size(), reference.size());
    ASSERT_EQ(enhanced.size(), std::size_t(192) * 108 * 4 * 4); // four frames
    EXPECT_GE(test::rgb_psnr(enhanced, reference), 25.0);
}

// A 16x12 clip of one frame with sound: the model runs on the CPU through lavapipe, so the picture stays tiny.
fs::path tiny_clip(const fs::path& folder)
{
    return test::make_clip(folder / "tiny.mp4", 16, 12, "1", 1.0);
}

// The build's model is an x4 network: the queue asks it for 2x, and so does a standalone job that wants 2x.
TEST(RealEnhance, QueueRoadAtTheAskedSizeWithSound)
{
    ASSERT_TRUE(fs::exists(fs::path(VANTREL_UPSCALER_ROOT) / "realesrgan-ncnn-vulkan"))
        << "the upscaler is not laid out in " << VANTREL_UPSCALER_ROOT << ": run scripts/setup.sh and rebuild";
    test::TempHome home;
    test::ScopedEnv env { { "ORBENTA_AI_ROOT", VANTREL_UPSCALER_ROOT } };
    auto clip = tiny_clip(home.path());
    VANTREL_NEED_MEDIA(!clip.empty(), "a 16x12 H.264 clip with AAC sound");

    test::AiQueue queue(home.path() / "out");
    ConvertSettings settings;
    settings.width = 32;
    settings.height = 24;
    auto id = MUST(queue.start(clip, settings));
    std::optional<service::ConversionJob> job;
    // Within the test program's own time limit (ctest's 600 s).
    ASSERT_TRUE(test::wait_until(
        [&] {
            job = queue.manager().job(id);
            return job && job->status != JobStatus::Running && job->status != JobStatus::Pending;
        },
        560s));
    ASSERT_EQ(job->status, JobStatus::Completed) << job->error.value_or("");
    EXPECT_EQ(job->output_path, home.path() / "out/tiny_enhanced.mp4");
    EXPECT_EQ(test::video_size(job->output_path), "32,24");
    EXPECT_EQ(test::audio_codec(job->output_path), "aac");

    std::atomic<bool> cancel { false };
    std::vector<std::string> messages;
    auto output
        = ai::run_ai_enhance("real-2x", { .input_path = clip, .output_dir = home.path() / "standalone", .scale = 2 },
            media::resolve_media_tools(AppSettings {}, media::new_media_runtime()), home.path() / "app", cancel,
            [&](const EnhanceJobStatus& status) { messages.push_back(status.message); });
    ASSERT_TRUE(output) << output.error().to_string();
    EXPECT_EQ(test::video_size(*output), "32,24");
    EXPECT_EQ(test::audio_codec(*output), "aac");
    ASSERT_GE(messages.size(), 3u);
    EXPECT_TRUE(messages[2].starts_with("Auto config: model=realesrgan-x4plus scale=2x")) << messages[2];
}

} // namespace
} // namespace vantrel
