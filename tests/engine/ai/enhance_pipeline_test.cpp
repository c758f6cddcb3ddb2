#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>

#include <fmt/format.h>
#include <unistd.h>

#include "ai_media.h"
#include "engine/ai/ai_child.h"
#include "engine/ai/enhance_pipeline.h"
#include "engine/ai/work_folders.h"
#include "engine/media/media_runtime.h"
#include "stand_in_root.h"
#include "support/wait.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view VIDEO_MODEL = "realesr-animevideov3";

// The segments share the 80 points from 10 to 90: a segment starts at 10 + 80 * index / total,
// rounded down. Segment 2 of 10 gives 10 + 16 = 26, and segment 1 of 3 gives 10 + 26 = 36. A total
// of 0 gives 10 instead of dividing by zero.
TEST(SegmentBasePercent, SharesTenToNinety)
{
    EXPECT_EQ(ai::segment_base_percent(0, 10), 10u);
    EXPECT_EQ(ai::segment_base_percent(2, 10), 26u);
    EXPECT_EQ(ai::segment_base_percent(9, 10), 82u);
    EXPECT_EQ(ai::segment_base_percent(1, 3), 36u);
    EXPECT_EQ(ai::segment_base_percent(0, 0), 10u);
}

TEST(EnhancedOutput, StemsAndReservedNames)
{
    // Only the last extension is removed, a leading dot does not start one, and a path without a
    // file name falls back to "video".
    EXPECT_EQ(ai::enhanced_output_stem("/v/clip.mov"), "clip");
    EXPECT_EQ(ai::enhanced_output_stem("/v/a.b.mkv"), "a.b");
    EXPECT_EQ(ai::enhanced_output_stem("/v/.hidden"), ".hidden");
    EXPECT_EQ(ai::enhanced_output_stem("/v/"), "video");

    test::TempDir dir;
    test::write_text(dir.path() / "clip_enhanced.mp4", "someone else's");
    // Reserving creates the file empty, which is why the second call finds 2 taken and moves on to
    // 3. The plain name belongs to a file that was already there and must keep its content.
    auto first = MUST(ai::reserve_enhanced_output(dir.path(), "/in/clip.mov"));
    auto second = MUST(ai::reserve_enhanced_output(dir.path(), "/in/clip.mov"));
    EXPECT_EQ(first, dir.path() / "clip_enhanced_2.mp4");
    EXPECT_EQ(second, dir.path() / "clip_enhanced_3.mp4");
    EXPECT_EQ(fs::file_size(first), 0u);
    EXPECT_EQ(test::read_text(dir.path() / "clip_enhanced.mp4"), "someone else's");
    // Together with the names above this takes every number up to 999. The next name then gets a
    // 36-character suffix instead of a number, and only its length is checked.
    for (int n = 4; n <= 999; ++n)
        test::write_text(dir.path() / fmt::format("clip_enhanced_{}.mp4", n), "");
    auto last = MUST(ai::reserve_enhanced_output(dir.path(), "/in/clip.mov")).filename().string();
    EXPECT_EQ(last.size(), std::string("clip_enhanced_.mp4").size() + 36) << last;
}

// The AI pipeline with the stand-in upscaler in the AI root and a fresh home for the work folders.
class EnhancePipeline : public testing::Test {
protected:
    EnhancePipeline()
    {
        m_root.set("ORBENTA_AI_ROOT", m_root.root().string());
        m_root.set("UPSCALER_STAND_IN_FFMPEG", "ffmpeg"); // enlarges by -s
    }

    Result<fs::path> run(const EnhanceJobRequest& request)
    {
        return ai::run_ai_enhance(
            "job-1", request, m_tools, app_dir(), m_cancel, [this](const EnhanceJobStatus& status) {
                // m_on_report is called with this lock held, so a hook must not lock m_mutex
                // itself: std::mutex is not recursive.
                std::lock_guard lock(m_mutex);
                m_reports.push_back(status);
                if (m_on_report)
                    m_on_report(status);
            });
    }

    fs::path app_dir() const { return m_home.path() / "app"; }
    // Uses the same job id as run(); with another id the checks that the folder is gone would
    // prove nothing.
    fs::path work_dir() const { return ai::ai_work_dir("job-1"); }

    // "phase percent segment/total" for each report.
    std::vector<std::string> steps() const
    {
        // Reads m_reports without the lock, so call it only after run() has returned.
        std::vector<std::string> out;
        for (const auto& report : m_reports)
            out.push_back(fmt::format(
                "{} {} {}/{}", json::id_of(report.phase), report.percent, report.segment_index, report.segment_total));
        return out;
    }

    // Declared first, so it is built before the other members and destroyed after them.
    test::TempHome m_home;
    test::StandInRoot m_root { { std::string(VIDEO_MODEL) } };
    media::MediaTools m_tools { media::resolve_media_tools(AppSettings {}, media::new_media_runtime()) };
    std::atomic<bool> m_cancel { false };
    std::mutex m_mutex;
    std::vector<EnhanceJobStatus> m_reports;
    std::function<void(const EnhanceJobStatus&)> m_on_report;
};

TEST_F(EnhancePipeline, TargetSizePreScaleAndFit)
{
    struct Case {
        const char* name;
        int width, height;
        std::uint32_t target_width, target_height;
        std::uint8_t scale;
        std::optional<std::string> prepared; // the 9 % report
        std::optional<std::string> fitting; // the 96 % report
        std::optional<std::string> fit_note;
        std::string output_size;
    };
    // Row 1: 24x20 divided by the scale of 4 is 6x5, raised to 16x16; four times that is 64x64,
    // which is then fitted to 24x20. Row 2: 32x18 is already below the target, so it goes in
    // unchanged, comes out as 64x36 and is fitted to 49x27 rounded down to even sides. Row 3: a
    // width of 10 is under the floor, so the target is ignored and the plain 2x size stays.
    const Case cases[] = {
        { "pre-scale to the 16 x 16 floor, then fit", 64, 36, 24, 20, 4,
            "Prepared AI input 16\u00d716 (avoid oversized upscale)", "Fitting to selected 24\u00d720\u2026",
            "AI upscaled to 64\u00d764, fitted back to selected 24\u00d720.", "24,20" },
        { "smaller than the odd target: fit only, to the even size", 32, 18, 49, 27, 2, std::nullopt,
            "Fitting to selected 48\u00d726\u2026", "AI upscaled to 64\u00d736, fitted back to selected 48\u00d726.",
            "48,26" },
        { "target below 16: neither", 32, 18, 10, 40, 2, std::nullopt, std::nullopt, std::nullopt, "64,36" },
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.clear();
        // Rows 2 and 3 both use clip32.mp4, so in a shared folder the last output would be named
        // clip32_enhanced_2.mp4.
        auto folder = m_home.path() / "out" / std::to_string(row++);
        auto clip = test::make_clip(m_home.path() / fmt::format("clip{}.mp4", c.width), c.width, c.height, "4", 1.0);
        ASSERT_FALSE(clip.empty());
        auto output = run({ .input_path = clip,
            .output_dir = folder,
            .model_id = std::string(VIDEO_MODEL),
            .scale = c.scale,
            .quality_tier = "balanced",
            .content_preset = "general",
            .target_width = c.target_width,
            .target_height = c.target_height });
        ASSERT_TRUE(output) << output.error().to_string();
        EXPECT_EQ(*output, folder / fmt::format("clip{}_enhanced.mp4", c.width));
        EXPECT_EQ(test::video_size(*output), c.output_size);
        EXPECT_EQ(test::audio_codec(*output), "aac");
        EXPECT_FALSE(fs::exists(work_dir()));

        auto find = [&](EnhancePhase phase, std::uint32_t percent) -> const EnhanceJobStatus* {
            for (const auto& report : m_reports)
                if (report.phase == phase && report.percent == percent)
                    return &report;
            return nullptr;
        };
        // Comparing optionals also checks absence: a row without a pre-scale must not send the 9 %
        // report at all.
        const auto* prepared = find(EnhancePhase::Analyzing, 9);
        EXPECT_EQ(prepared ? std::optional(prepared->message) : std::nullopt, c.prepared);
        const auto* fitting = find(EnhancePhase::Finalizing, 96);
        EXPECT_EQ(fitting ? std::optional(fitting->message) : std::nullopt, c.fitting);
        const auto& done = m_reports.back();
        ASSERT_EQ(done.phase, EnhancePhase::Done);
        // Three warnings come with each of these runs; the note about fitting is added after them,
        // as the last one.
        EXPECT_EQ(done.warnings.size(), c.fit_note ? 4u : 3u);
        if (c.fit_note) {
            EXPECT_EQ(done.warnings.back(), *c.fit_note);
        }
    }
    // The frames went to this program's folder in the cache folder, none to the settings or app data folder.
    auto work = m_home.path() / ".cache/vantrel/ai-enhance" / std::to_string(::getpid()) / "job-1";
    ASSERT_FALSE(m_root.runs().empty());
    for (const auto& args : m_root.runs())
        EXPECT_TRUE(args.at(1).starts_with(work.string() + "/seg_")) << args.at(1);
    EXPECT_FALSE(fs::exists(app_dir() / "cache"));
    EXPECT_FALSE(fs::exists(m_home.config() / "vantrel/cache"));
}

TEST_F(EnhancePipeline, CancelDuringSegmentThreeOfTen)
{
    // 30 s cut into segments of 3 s gives the ten segments. The empty last argument makes a clip
    // without sound.
    auto clip = test::make_clip(m_home.path() / "long.mp4", 32, 18, "2", 30.0, "");
    ASSERT_FALSE(clip.empty());
    auto pids = m_home.path() / "pids";
    m_root.set("UPSCALER_STAND_IN_PIDS", pids.string());
    m_root.set("UPSCALER_STAND_IN_FFMPEG", std::nullopt);
    // From the third segment on, each upscale would take a minute.
    m_on_report = [](const EnhanceJobStatus& status) {
        // segment_index counts from 0, so 2 is the third segment. The report arrives before that
        // segment's upscaler starts, so the new process inherits the delay.
        if (status.phase == EnhancePhase::Upscaling && status.segment_index == 2)
            ::setenv("UPSCALER_STAND_IN_SLEEP_MS", "60000", 1);
    };
    auto folder = m_home.path() / "out";
    auto running = std::async(std::launch::async, [&] {
        return run({ .input_path = clip,
            .output_dir = folder,
            .model_id = std::string(VIDEO_MODEL),
            .scale = 2,
            .segment_secs = 3.0 });
    });
    ASSERT_TRUE(test::wait_until([&] { return test::count_lines(pids) == 3; }, 60s));
    m_cancel = true;
    // Five seconds is far less than the minute the upscaler would sleep, so the job can end in
    // time only if the cancel interrupts the running process.
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    ::unsetenv("UPSCALER_STAND_IN_SLEEP_MS");
    auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Job error: Cancelled");
    const auto& last = m_reports.back();
    EXPECT_EQ(last.phase, EnhancePhase::Cancelled);
    // The closing report goes back to the base of the interrupted segment: 10 + 80 * 2 / 10 = 26.
    EXPECT_EQ(last.percent, 26u);
    EXPECT_EQ(last.segment_index, 2u);
    EXPECT_EQ(last.segment_total, 10u);
    EXPECT_EQ(last.message, "Cancelled");
    EXPECT_EQ(last.error, std::nullopt);
    EXPECT_EQ(last.warnings.size(), 4u); // with "No audio track detected."
    EXPECT_FALSE(fs::exists(work_dir()));
    EXPECT_FALSE(fs::exists(folder / "long_enhanced.mp4"));
    auto lines = test::read_text(pids);
    // Starting the search at size - 2 skips the final newline and finds the one before the last
    // line. With "11\n22\n33\n" it finds position 5, so the text from 6 on gives 33.
    auto third = static_cast<std::uint32_t>(std::stoul(lines.substr(lines.rfind('\n', lines.size() - 2) + 1)));
    EXPECT_EQ(test::process_state(third), 0);
    EXPECT_EQ(m_tools.runtime->ai_children.size(), 0u);
}

TEST_F(EnhancePipeline, TwoRunsOnOneInputKeepBothOutputs)
{
    auto clip = test::make_clip(m_home.path() / "clip.mov", 32, 18, "4", 0.5);
    ASSERT_FALSE(clip.empty());
    // Without an output folder the result lands next to the input. The spaces around "auto" are
    // accepted, while "Auto" in EarlyEnds is refused: the name is trimmed but its case counts.
    EnhanceJobRequest request { .input_path = clip, .model_id = " auto ", .scale = 2 };
    auto first = run(request);
    auto second = run(request);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, m_home.path() / "clip_enhanced.mp4");
    EXPECT_EQ(*second, m_home.path() / "clip_enhanced_2.mp4");
    EXPECT_GT(fs::file_size(*first), 0u);
    EXPECT_GT(fs::file_size(*second), 0u);
}

TEST_F(EnhancePipeline, EarlyEnds)
{
    auto clip = test::make_clip(m_home.path() / "clip.mp4", 32, 18, "4", 0.5);
    ASSERT_FALSE(clip.empty());

    // A cancel that is already set ends the job before its first analyzing report.
    m_cancel = true;
    EXPECT_EQ(run({ .input_path = clip }).error().to_string(), "Job error: Cancelled");
    EXPECT_EQ(steps(), std::vector<std::string> { "cancelled 0 0/0" });
    m_cancel = false;

    m_reports.clear();
    // An input that cannot be read comes back only as the returned error; no failed report
    // follows, unlike in the two cases below.
    EXPECT_EQ(run({ .input_path = m_home.path() / "missing.mp4" }).error().kind(), ErrorKind::Io);
    EXPECT_EQ(steps(), (std::vector<std::string> { "analyzing 1 0/0", "analyzing 5 0/0" }));

    m_reports.clear();
    EXPECT_EQ(
        run({ .input_path = clip, .model_id = "Auto" }).error().to_string(), "Job error: Model not available: Auto");
    EXPECT_EQ(steps(), (std::vector<std::string> { "analyzing 1 0/0", "analyzing 5 0/0", "failed 0 0/0" }));
    EXPECT_EQ(m_reports.back().error, "Model not available: Auto");

    m_reports.clear();
    // The AI root is checked before the video is probed, so the 5 % report is missing here.
    m_root.set("ORBENTA_AI_ROOT", (m_home.path() / "nothing").string());
    EXPECT_EQ(run({ .input_path = clip }).error().to_string(), "Job error: AI component not installed");
    EXPECT_EQ(steps(), (std::vector<std::string> { "analyzing 1 0/0", "failed 0 0/0" }));
    EXPECT_EQ(m_reports.back().message, "AI component not installed");
    EXPECT_FALSE(m_reports.back().warnings.empty());
}

TEST_F(EnhancePipeline, FailedSegmentReportsItsBase)
{
    auto clip = test::make_clip(m_home.path() / "clip.mp4", 32, 18, "4", 0.5);
    ASSERT_FALSE(clip.empty());
    m_root.set("UPSCALER_STAND_IN_STDERR", "vkCreateInstance failed");
    m_root.set("UPSCALER_STAND_IN_NO_OUTPUT", "1");
    m_root.set("UPSCALER_STAND_IN_EXIT", "1");
    auto result = run({ .input_path = clip, .output_dir = m_home.path() / "out", .scale = 2 });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Pipeline error: NCNN upscale failed: exit code 1: vkCreateInstance failed");
    // The failed report drops from the 12 % of upscaling to the segment's base of 10 %.
    EXPECT_EQ(steps(),
        (std::vector<std::string> { "analyzing 1 0/0", "analyzing 5 0/0", "analyzing 8 0/0", "extracting 10 0/1",
            "upscaling 12 0/1", "failed 10 0/1" }));
    // Here the report carries the full text with its "Pipeline error: " prefix, whereas the
    // refused model in EarlyEnds is reported without "Job error: ".
    EXPECT_EQ(m_reports.back().error, result.error().to_string());
    EXPECT_FALSE(fs::exists(work_dir()));
    EXPECT_FALSE(fs::exists(m_home.path() / "out")); // the output folder comes after the segments
}

} // namespace
} // namespace vantrel
