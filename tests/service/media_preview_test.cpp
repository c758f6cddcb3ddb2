/*
 * Plays clips generated by ffmpeg through the preview service and checks pictures, frame numbers,
 * sound and the child processes that deliver them. A load probes the file and starts one child for
 * video and, if there is sound, a second for audio; each step then takes one picture and one chunk
 * of samples from them. Seeking, looping and unloading replace or end those children, which the
 * tests follow through the process registry of the shared runtime. Tests that need a clip are
 * skipped where it cannot be made.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_settings.h"
#include "engine/media/media_runtime.h"
#include "engine/media/tool_locator.h"
#include "service/preview.h"
#include "support/fake_tool.h"
#include "support/media_fixtures.h"
#include "support/media_tools.h"
#include "support/swf_writer.h"
#include "support/temp_home.h"

namespace vantrel::service {
namespace {

// Gives each test its own home folder, runtime and preview service, so process ids seen in one
// test do not come from another.
class MediaPreviewTest : public ::testing::Test {
protected:
    // A clip made from lavfi sources; the test skips when this ffmpeg cannot make it.
    std::filesystem::path make_clip(const std::string& name, const std::vector<std::string>& args)
    {
        // An empty path is the failure signal that REQUIRE_CLIP looks for, so call that before
        // using the result.
        auto path = m_home.path() / name;
        if (!test::make_media(path, args))
            return {};
        return path;
    }

    // The children the preview has registered, in its own runtime.
    std::vector<std::uint32_t> children() const { return m_runtime->processes.pids(); }

    test::TempHome m_home;
    // Must stay declared before m_preview, whose initialiser copies this pointer into the tools
    // callback. Members are built in declaration order and destroyed in reverse, so the preview
    // also goes first.
    std::shared_ptr<media::MediaRuntime> m_runtime { media::new_media_runtime() };
    PreviewHandle m_preview = spawn_preview_service([runtime = m_runtime] {
        return media::MediaTools { .runtime = runtime };
    }).take_value();
};

// A macro rather than a function, because a gtest skip returns only from the function it is
// written in.
#define REQUIRE_CLIP(path) VANTREL_NEED_MEDIA(!(path).empty(), "the clip")

// Ten seconds of H.264 and AAC at 24 fps, previewed frame by frame with its sound: one second of steps carries one
// second of samples, and each picture is ffmpeg's own decode of the frame it names.
TEST_F(MediaPreviewTest, ClipPlaysFrameByFrameWithItsSound)
{
    auto clip = make_clip("clip.mp4",
        { "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=24:duration=10", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=44100:duration=10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
            "-shortest" });
    REQUIRE_CLIP(clip);
    auto info = m_preview.load_media(clip);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->version, 0);
    EXPECT_EQ(info->width, 640u);
    // 10 s × 24 fps.
    EXPECT_EQ(info->total_frames, 240u);
    EXPECT_TRUE(info->has_audio);

    constexpr std::uint32_t STEPS = 24;
    constexpr std::size_t FRAME_BYTES = 640 * 360 * 4;
    // One frame more than there are steps: frame 0 is shown by the load, and the 24 steps then
    // show frames 1 to 24.
    auto reference = test::run_ffmpeg({ "-i", clip.string(), "-frames:v", std::to_string(STEPS + 1), "-f", "rawvideo",
        "-pix_fmt", "rgba", "pipe:1" });
    ASSERT_EQ(reference.size(), FRAME_BYTES * (STEPS + 1));
    // Returns a view into reference, not a copy, so reference must outlive it. Each frame is 640 ×
    // 360 × 4 = 921,600 bytes.
    auto reference_frame = [&](std::uint32_t n) {
        return std::span(reinterpret_cast<const std::uint8_t*>(reference.data()) + FRAME_BYTES * n, FRAME_BYTES);
    };

    auto first = m_preview.current_frame().take_value();
    EXPECT_EQ(first.frame, 0u);
    // Compared by signal-to-noise ratio instead of byte for byte, since the preview's own scaling
    // and conversion may round a little differently.
    EXPECT_GE(test::rgb_psnr(first.image.bytes(), reference_frame(0)), 35.0);
    std::size_t samples = 0;
    for (std::uint32_t step = 1; step <= STEPS; ++step) {
        auto frame = m_preview.next_frame();
        ASSERT_TRUE(frame) << frame.error().to_string();
        ASSERT_EQ(frame->frame, step);
        ASSERT_EQ(frame->image.size(), (ImageSize { 640, 360 }));
        // The clip holds mono sound at 44,100 Hz; the preview hands out 48,000 Hz stereo whatever
        // the source has.
        EXPECT_EQ(frame->audio_sample_rate, 48000u);
        EXPECT_EQ(frame->audio_channels, 2u);
        EXPECT_GE(test::rgb_psnr(frame->image.bytes(), reference_frame(step)), 35.0) << "frame " << step;
        samples += frame->audio_pcm.size();
    }
    // Samples are counted per channel: 24 chunks of 2000 sample frames with two channels make
    // 96,000. The tolerance is one chunk.
    EXPECT_NEAR(double(samples), 48000.0 * 2, 2000.0 * 2);

    // A seek beyond the end is no error; it clamps to the last of the 240 frames.
    ASSERT_TRUE(m_preview.seek(100000));
    EXPECT_EQ(m_preview.current_frame().take_value().frame, 239u);
    ASSERT_TRUE(m_preview.unload());
    EXPECT_EQ(m_preview.current_frame().error().to_string(), "SWF runtime error: No file loaded for preview");
}

// Stepping past the last frame restarts both streams at 0; the old children are gone from the registry.
TEST_F(MediaPreviewTest, LoopsToTheStartWithFreshStreams)
{
    auto clip = make_clip("short.mp4",
        { "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
            "sine=sample_rate=48000:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac" });
    REQUIRE_CLIP(clip);
    auto info = m_preview.load_media(clip);
    ASSERT_TRUE(info) << info.error().to_string();
    ASSERT_EQ(info->total_frames, 10u);
    // Keeps the process ids from before the loop, to compare with those after it.
    auto streams = children();
    ASSERT_EQ(streams.size(), 2u) << "a video and a sound child";
    for (std::uint32_t step = 1; step < 10; ++step)
        ASSERT_EQ(m_preview.next_frame().take_value().frame, step);
    // The nine steps above ended on frame 9, the last one, so this tenth step is the one that
    // wraps.
    auto looped = m_preview.next_frame();
    ASSERT_TRUE(looped) << looped.error().to_string();
    EXPECT_EQ(looped->frame, 0u);
    // The first chunk after the loop is already full: 48,000 / 10 = 4800 sample frames in two
    // channels.
    EXPECT_EQ(looped->audio_pcm.size(), 4800u * 2);
    auto now = children();
    EXPECT_EQ(now.size(), 2u);
    // Equal counts alone would also fit children that were never restarted; only new process ids
    // prove fresh streams.
    for (auto pid : streams)
        EXPECT_EQ(std::find(now.begin(), now.end(), pid), now.end()) << "old child " << pid << " still registered";
    ASSERT_TRUE(m_preview.unload());
    EXPECT_TRUE(children().empty());
}

// The probe counts frames from the container's duration, which here is the sound's three seconds while the video
// holds one: the preview plays the video on from the start instead of failing every later step.
TEST_F(MediaPreviewTest, StreamEndingBeforeTheFrameCountLoops)
{
    auto clip = make_clip("early.mkv",
        { "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
            "sine=sample_rate=48000:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libvorbis" });
    REQUIRE_CLIP(clip);
    auto info = m_preview.load_media(clip);
    ASSERT_TRUE(info) << info.error().to_string();
    // Without this gap the ordinary loop at the frame count would run, and the early end of the
    // stream would go untested.
    ASSERT_GT(info->total_frames, 20u) << "the probe must promise more frames than the video holds";
    std::vector<std::uint32_t> shown;
    for (int step = 0; step < 25; ++step) {
        auto frame = m_preview.next_frame();
        ASSERT_TRUE(frame) << "step " << step << ": " << frame.error().to_string();
        shown.push_back(frame->frame);
    }
    // Steps 1 to 9 show frames 1 to 9, and steps 10 and 20 show frame 0. The last five steps reach
    // frame 5.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 0u), 2) << "two loops in 25 steps of a 10-frame video";
}

TEST_F(MediaPreviewTest, SilentFileStartsNoSoundChild)
{
    // The size is just over the 1280 limit and the rate above the 24 steps a second of the
    // preview, so both scaling and frame skipping take part.
    auto clip = make_clip("silent.mp4",
        { "-f", "lavfi", "-i", "testsrc=size=1282x722:rate=30:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p" });
    REQUIRE_CLIP(clip);
    auto info = m_preview.load_media(clip);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->fps, 30);
    EXPECT_EQ(children().size(), 1u);
    auto step = m_preview.next_frame().take_value();
    EXPECT_EQ(step.image.size(), (ImageSize { 1280, 720 }));
    EXPECT_EQ(step.frame, 1u); // round(30 / 24)
    EXPECT_EQ(m_preview.next_frame().take_value().frame, 3u); // round(2 × 30 / 24) = round(2.5)
    // The sound format is reported even when there are no samples to go with it.
    EXPECT_EQ(step.audio_sample_rate, 48000u);
    EXPECT_EQ(step.audio_channels, 2u);
    EXPECT_TRUE(step.audio_pcm.empty());
}

// The preview starts the tools of the settings in force at each load, the user's ffmpeg included.
TEST(PreviewTools, EveryChildIsTheSettingsFfmpeg)
{
    test::TempHome home;
    auto clip = home.path() / "clip.mp4";
    VANTREL_NEED_MEDIA(
        test::make_media(clip,
            { "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
                "sine=sample_rate=48000:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac" }),
        "the clip");
    auto tools_dir = home.path() / "tools";
    auto calls = home.path() / "calls.log";
    // Each wrapper logs its name and arguments, then replaces itself with the real tool. The exec
    // uses the bare name, which the shell looks up in PATH; the wrappers' own folder is not added
    // there.
    for (const char* name : { "ffmpeg", "ffprobe" })
        test::write_script(tools_dir / name,
            std::string("echo \"") + name + " $*\" >> '" + calls.string() + "'\nexec " + name + " \"$@\"");
    AppSettings settings;
    // Only ffmpeg is set, yet the log must show the ffprobe wrapper too: the probe has to come
    // from the same folder.
    settings.ffmpeg_path = tools_dir / "ffmpeg";
    auto preview = spawn_preview_service([settings, runtime = media::new_media_runtime()] {
        return media::resolve_media_tools(settings, runtime);
    }).take_value();

    auto info = preview.load_media(clip);
    ASSERT_TRUE(info) << info.error().to_string();
    ASSERT_TRUE(preview.next_frame());
    // Frame 5 at 10 fps is 0.5 s, which the log must show as -ss 0.500 on the restarted sound
    // child.
    ASSERT_TRUE(preview.seek(5));

    test::SwfWriter swf;
    swf.sound_stream_head(1, 0x3F, 1837);
    // Each block holds 1837 sample frames of 4 bytes, two 16-bit channels.
    for (int frame = 0; frame < 4; ++frame)
        swf.sound_stream_block(test::Bytes(1837 * 4, 1)).show_frame();
    auto movie = swf.finish();
    auto movie_path = home.path() / "sound.swf";
    test::write_text(movie_path, std::string(movie.begin(), movie.end()));
    ASSERT_TRUE(preview.load_swf(movie_path));

    auto log = test::read_text(calls);
    EXPECT_NE(log.find("ffprobe "), std::string::npos) << log;
    EXPECT_NE(log.find("rawvideo"), std::string::npos) << log;
    EXPECT_NE(log.find("-ss 0.500 -i " + clip.string() + " -vn"), std::string::npos) << log;
    EXPECT_NE(log.find(".swf"), std::string::npos) << "the SWF sound extraction: " << log;
    // The sound extracted from the SWF is played by a child of its own, which reads the WAV file.
    EXPECT_NE(log.find("preview_audio.wav -vn"), std::string::npos) << log;
}

} // namespace
} // namespace vantrel::service
