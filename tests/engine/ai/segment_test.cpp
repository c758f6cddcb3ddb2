#include <gtest/gtest.h>

#include <atomic>

#include "ai_media.h"
#include "engine/ai/segment.h"
#include "stand_in_root.h"
#include "support/fake_tool.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

using Spans = std::vector<std::pair<double, double>>;

// Flattens a plan to start and duration pairs, and checks on the way that each segment's index
// equals its position, since folder names are made from the index.
Spans spans(const ai::SegmentPlan& plan)
{
    Spans out;
    for (std::size_t i = 0; i < plan.segments.size(); ++i) {
        EXPECT_EQ(plan.segments[i].index, i);
        out.emplace_back(plan.segments[i].start, plan.segments[i].duration);
    }
    return out;
}

void expect_spans(const Spans& actual, const Spans& expected)
{
    // ASSERT leaves only this helper, not the calling test, but that is enough to keep the loop
    // from reading past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // Starts and lengths come from floating-point arithmetic: 12.06 - 12 is not exactly 0.06.
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << "segment " << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << "segment " << i;
    }
}

TEST(PlanSegments, CutsAtTheClampedLength)
{
    struct Case {
        const char* name;
        double duration, fps, length;
        Spans expected;
        double plan_fps;
    };
    // The length is clamped to 3 to 30 s. The last segment takes what is left, unless that is too
    // short to be worth a segment: 0.03 s is dropped, 0.06 s is kept. An empty duration still
    // gives one short segment, so a plan is not empty, and an unusable frame rate is replaced by
    // 30.
    const Case cases[] = {
        { "10.0 s by 4", 10.0, 25, 4, { { 0, 4 }, { 4, 4 }, { 8, 2 } }, 25 },
        { "12.03 s by 4: the 0.03 s remainder is dropped", 12.03, 25, 4, { { 0, 4 }, { 4, 4 }, { 8, 4 } }, 25 },
        { "12.06 s by 4: a fourth segment of 0.06 s", 12.06, 25, 4, { { 0, 4 }, { 4, 4 }, { 8, 4 }, { 12, 0.06 } },
            25 },
        { "length 1 is planned as 3", 7, 25, 1, { { 0, 3 }, { 3, 3 }, { 6, 1 } }, 25 },
        { "length 45 is planned as 30", 70, 25, 45, { { 0, 30 }, { 30, 30 }, { 60, 10 } }, 25 },
        { "duration 0: one segment of 0.1 s", 0, 25, 4, { { 0, 0.1 } }, 25 },
        { "fps 0 plans at 30", 2, 0, 4, { { 0, 2 } }, 30 },
        { "fps 0.1 plans at 30", 2, 0.1, 4, { { 0, 2 } }, 30 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = ai::plan_segments(c.duration, c.fps, true, c.length);
        expect_spans(spans(plan), c.expected);
        EXPECT_EQ(plan.fps, c.plan_fps);
        EXPECT_EQ(plan.note, "CFR: extract/encode at probed fps");
        EXPECT_TRUE(plan.has_audio);
    }
    // 1e9 s in pieces of 3 s would be over 333 million segments; the plan stops at 10001.
    auto capped = ai::plan_segments(1e9, 25, false, 3);
    EXPECT_EQ(capped.segments.size(), 10001u);
    EXPECT_FALSE(capped.has_audio);
}

TEST(SegmentFolderName, AtLeastFourDigits)
{
    EXPECT_EQ(ai::segment_folder_name(0), "seg_0000");
    EXPECT_EQ(ai::segment_folder_name(9999), "seg_9999");
    // Four digits are a minimum width, so a larger index widens the name instead of being cut and
    // colliding with another folder.
    EXPECT_EQ(ai::segment_folder_name(10000), "seg_10000");
}

TEST(ConcatList, QuotesEachPath)
{
    std::vector<fs::path> segments { "/work/it's/seg_0000/segment.mp4", "/work/a\\b/seg_0001/segment.mp4" };
    // Inside single quotes a quote cannot be escaped, so it is written as '\'': close the quotes,
    // add an escaped quote, open them again. Backslashes become forward slashes.
    EXPECT_EQ(ai::concat_list_text(segments),
        "file '/work/it'\\''s/seg_0000/segment.mp4'\nfile '/work/a/b/seg_0001/segment.mp4'\n");
}

class SegmentSteps : public testing::Test {
protected:
    test::TempDir m_dir;
    // Records its arguments and then hands over to the real ffmpeg. It must stay above m_tools,
    // whose initializer asks it for its path.
    test::FakeFfmpeg m_ffmpeg { "exec ffmpeg \"$@\"" };
    media::MediaTools m_tools { .ffmpeg = m_ffmpeg.path() };
    std::atomic<bool> m_cancel { false };
};

TEST_F(SegmentSteps, ProcessSegmentArgumentsAndFiles)
{
    auto clip = test::make_clip(m_dir.path() / "clip.mp4", 32, 18, "30000/1001", 1.0);
    ASSERT_FALSE(clip.empty());
    test::StandInRoot root({ "realesrgan-x4plus" });
    auto work = m_dir.path() / "work";
    ai::SegmentContext context { .tools = m_tools,
        .input_video = fs::relative(clip),
        .input_width = 32,
        .input_height = 18,
        .work_dir = work,
        .upscaler = ai::UpscalerRunner({ .status = root.status(), .model_id = "realesrgan-x4plus", .scale = 4 }),
        .cancel = &m_cancel };
    auto plan = ai::plan_segments(1.0, 29.97, true, 3);
    // The segment deliberately differs from the one in the plan: start, length and folder number
    // come from the segment, and the plan supplies the frame rate.
    auto video = ai::process_segment(context, { .start = 0.5, .duration = 0.25, .index = 7 }, plan);
    ASSERT_TRUE(video) << video.error().to_string();
    auto folder = work / "seg_0007";
    EXPECT_EQ(*video, folder / "segment.mp4");
    EXPECT_TRUE(fs::is_regular_file(*video));
    // The extracted and upscaled frames are deleted once the segment is encoded, so only the small
    // video stays on disk.
    EXPECT_FALSE(fs::exists(folder / "in"));
    EXPECT_FALSE(fs::exists(folder / "out"));
    EXPECT_EQ(test::video_size(*video), "32,18");

    auto runs = m_ffmpeg.arguments();
    ASSERT_EQ(runs.size(), 2u);
    // The input is passed as an absolute path, never as the relative text it came as.
    EXPECT_EQ(runs[0],
        (std::vector<std::string> { "-y", "-ss", "0.500", "-t", "0.250", "-i",
            fs::absolute(context.input_video).string(), "-vf", "fps=29.97", "-qscale:v", "2",
            (folder / "in/%08d.png").string() }));
    // Encoding uses the same rate as extraction, which keeps the segment at its original length.
    // The sound is left out with -an, since finalize_segments adds it from the source for the
    // whole video.
    EXPECT_EQ(runs[1],
        (std::vector<std::string> { "-y", "-framerate", "29.970000", "-i", (folder / "out/%08d.png").string(), "-c:v",
            "libx264", "-preset", "veryfast", "-threads", "0", "-crf", "20", "-pix_fmt", "yuv420p", "-an",
            video->string() }));
    auto upscaled = root.runs();
    ASSERT_EQ(upscaled.size(), 1u);
    EXPECT_EQ(upscaled[0][1], (folder / "in").string());
}

TEST_F(SegmentSteps, NotEnoughDiskSpaceFailsBeforeExtracting)
{
    test::StandInRoot root({ "realesrgan-x4plus" });
    // big.mp4 is never created. The test still gets the disk space error, because the estimate
    // uses the sizes given here and is made before ffmpeg opens the input.
    ai::SegmentContext context { .tools = m_tools,
        .input_video = m_dir.path() / "big.mp4",
        .input_width = 3840,
        .input_height = 2160,
        .work_dir = m_dir.path() / "work",
        .upscaler = ai::UpscalerRunner({ .status = root.status(), .model_id = "realesrgan-x4plus", .scale = 4 }),
        .cancel = &m_cancel };
    auto plan = ai::plan_segments(1e7, 30, false, 30);
    // Ten million seconds of 4K frames: no disk holds them.
    auto video = ai::process_segment(context, { .start = 0, .duration = 1e7, .index = 0 }, plan);
    ASSERT_FALSE(video);
    // Only the start is compared, as the figures that follow depend on the estimate and the
    // machine.
    EXPECT_TRUE(video.error().to_string().starts_with("Pipeline error: Not enough disk space for segment 0: about "))
        << video.error().to_string();
    EXPECT_TRUE(m_ffmpeg.arguments().empty());
    EXPECT_TRUE(root.runs().empty());
}

TEST_F(SegmentSteps, FinalizeOneSegmentWithoutSoundIsMoved)
{
    auto segment = test::make_clip(m_dir.path() / "seg_0000/segment.mp4", 32, 18, "10", 0.5, "");
    ASSERT_FALSE(segment.empty());
    auto output = m_dir.path() / "out/output_tmp.mp4";
    fs::create_directories(output.parent_path());
    // With one segment and no sound there is nothing to join or mux, so the result is made without
    // ffmpeg and without the intermediate files.
    ASSERT_TRUE(ai::finalize_segments(m_tools, std::vector { segment }, segment, output, false, m_cancel));
    EXPECT_TRUE(fs::is_regular_file(output));
    EXPECT_FALSE(fs::exists(m_dir.path() / "out/concat.txt"));
    EXPECT_FALSE(fs::exists(m_dir.path() / "out/concat_video.mp4"));
    EXPECT_TRUE(fs::exists(segment)); // copied, not taken
    EXPECT_TRUE(m_ffmpeg.arguments().empty());
}

TEST_F(SegmentSteps, FinalizePcmSoundInMovGoesThroughTheAacAttempt)
{
    auto first = test::make_clip(m_dir.path() / "seg_0000/segment.mp4", 32, 18, "10", 0.5, "");
    auto second = test::make_clip(m_dir.path() / "seg_0001/segment.mp4", 32, 18, "10", 0.5, "");
    // MP4 refuses this PCM sound as a plain stream copy, which forces the second mux attempt.
    auto sound = test::make_clip(m_dir.path() / "source.mov", 32, 18, "10", 1.0, "pcm_s16le");
    ASSERT_FALSE(first.empty() || second.empty() || sound.empty());
    auto output = m_dir.path() / "out/output_tmp.mp4";
    // This folder receives the concat list and the joined video as well as the output.
    fs::create_directories(output.parent_path());
    auto joined = ai::finalize_segments(m_tools, std::vector { first, second }, sound, output, true, m_cancel);
    ASSERT_TRUE(joined) << joined.error().to_string();
    EXPECT_EQ(test::audio_codec(output), "aac");
    EXPECT_EQ(test::read_text(m_dir.path() / "out/concat.txt"),
        "file '" + first.string() + "'\nfile '" + second.string() + "'\n");
    auto runs = m_ffmpeg.arguments();
    ASSERT_EQ(runs.size(), 3u); // concat, the copy attempt that MP4 refuses, the AAC attempt
    auto concat_video = (m_dir.path() / "out/concat_video.mp4").string();
    EXPECT_EQ(runs[0],
        (std::vector<std::string> { "-y", "-f", "concat", "-safe", "0", "-i",
            (m_dir.path() / "out/concat.txt").string(), "-c", "copy", concat_video }));
    // The picture comes from the joined segments and the sound from the source. The question mark
    // in 1:a? lets the mux succeed when the source has no sound, and -y lets a second attempt
    // overwrite what the first one left.
    std::vector<std::string> mux { "-y", "-i", concat_video, "-i", sound.string(), "-map", "0:v:0", "-map", "1:a?",
        "-c:v", "copy", "-c:a", "copy", "-shortest", "-movflags", "+faststart", output.string() };
    EXPECT_EQ(runs[1], mux);
    // Elements 11 and 12 are "-c:a" and "copy". Replacing them with the AAC options gives the
    // retry, which must be the same in all other arguments; the picture is still copied.
    mux.erase(mux.begin() + 11, mux.begin() + 13);
    mux.insert(mux.begin() + 11, { "-c:a", "aac", "-b:a", "192k" });
    EXPECT_EQ(runs[2], mux);
}

TEST_F(SegmentSteps, FinalizeWithoutSegments)
{
    // An empty list is refused before the sound source matters: a.mp4 does not exist.
    EXPECT_EQ(ai::finalize_segments(m_tools, {}, "a.mp4", m_dir.path() / "o.mp4", false, m_cancel).error().to_string(),
        "Pipeline error: No segments to finalize");
}

TEST_F(SegmentSteps, ScaleVideoReencodes)
{
    auto clip = test::make_clip(m_dir.path() / "clip.mp4", 64, 36, "10", 0.5);
    ASSERT_FALSE(clip.empty());
    auto output = m_dir.path() / "scaled.mp4";
    ASSERT_TRUE(ai::scale_video(m_tools, clip, output, 32, 18, m_cancel));
    EXPECT_EQ(test::video_size(output), "32,18");
    auto runs = m_ffmpeg.arguments();
    ASSERT_EQ(runs.size(), 1u);
    // Scaling needs the picture encoded again, while the sound is copied unchanged.
    EXPECT_EQ(runs[0],
        (std::vector<std::string> { "-y", "-i", clip.string(), "-vf", "scale=32:18:flags=lanczos", "-c:v", "libx264",
            "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "copy", "-movflags", "+faststart",
            output.string() }));
}

TEST_F(SegmentSteps, CancelledBeforeTouchingAnything)
{
    test::StandInRoot root({ "realesrgan-x4plus" });
    m_cancel = true;
    ai::SegmentContext context { .tools = m_tools,
        .input_video = "clip.mp4",
        .work_dir = m_dir.path() / "work",
        .upscaler = ai::UpscalerRunner({ .status = root.status(), .model_id = "realesrgan-x4plus" }),
        .cancel = &m_cancel };
    auto video
        = ai::process_segment(context, { .start = 0, .duration = 1, .index = 0 }, ai::plan_segments(1, 10, false, 3));
    // The clip does not exist and no sizes are given, so getting exactly this error shows that the
    // cancel flag is looked at before the input.
    EXPECT_EQ(video.error().to_string(), "Job error: Cancelled");
    EXPECT_FALSE(fs::exists(m_dir.path() / "work"));
}

} // namespace
} // namespace vantrel
