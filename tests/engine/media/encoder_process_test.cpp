/*
 * Runs the encoder against shell scripts that play ffmpeg, and against the real ffmpeg where real
 * media is needed, to pin down how it falls back, finishes, aborts and validates. A script tells
 * from its arguments whether to list encoders, pass a probe or encode, and fails at a chosen
 * point. The encoder takes its tools from the fake, so both share one runtime, and the tests read
 * the vendor switches, the child registry and the log of runs once the encoder has acted.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/text.h"
#include "engine/media/encoder.h"
#include "engine/media/force_software_encode.h"
#include "engine/media/output_files.h"
#include "engine/media/process_registry.h"
#include "platform/child_process.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"
#include "support/wait.h"

using namespace vantrel;
using namespace vantrel::media;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A fake ffmpeg with a hardware probe and session switches of its own.
class FakeFfmpeg : public test::FakeFfmpeg {
public:
    using test::FakeFfmpeg::FakeFfmpeg;

    // Tools with a runtime and a probe of their own, so no test sees another's hardware state or children.
    EncoderTools tools()
    {
        // The callback holds a pointer to this object, so the fake must outlive the use of the
        // tools it hands out.
        return { .ffmpeg = path(), .runtime = m_runtime, .hw_support = [this](const fs::path& ffmpeg) {
                    return m_probe.support(ffmpeg);
                } };
    }
    HwEncoderSessionFlags& flags() { return m_runtime->encoder_flags; }
    ProcessRegistry& registry() { return m_runtime->processes; }

private:
    // Every vendor runtime counts as present: the fake decides which encoder works.
    HwEncoderProbe m_probe { 5000ms, platform::HwVideoRuntimes { .cuda_driver = true, .render_node = true } };
    std::shared_ptr<MediaRuntime> m_runtime { new_media_runtime() };
};

// Lists h264_nvenc and lets its one-frame probe pass; `encode` runs for a real encode with it.
std::string nvenc_script(std::string_view encode, std::string_view otherwise = "exec ffmpeg \"$@\"")
{
    // The order of the patterns matters, since the first match wins: an encode has both pipe:0 and
    // h264_nvenc among its arguments, a probe only h264_nvenc, and a libx264 run matches neither
    // and reaches the last part. The spaces around $* let a pattern match a whole argument even at
    // either end of the list.
    return fmt::format(
        R"(if [ "$1" = "-encoders" ]; then echo " V....D h264_nvenc NVIDIA NVENC H.264 encoder"; exit 0; fi
case " $* " in
  *" pipe:0 "*" h264_nvenc "*) {} ;;
  *" h264_nvenc "*) exit 0 ;;
esac
{})",
        encode, otherwise);
}

constexpr std::string_view NO_HARDWARE = "if [ \"$1\" = \"-encoders\" ]; then exit 0; fi\n";

// 640 x 480 RGBA is larger than the 1 MiB pipe buffer, so a write to a child that has gone fails at once.
constexpr std::uint32_t BIG_WIDTH = 640;
constexpr std::uint32_t BIG_HEIGHT = 480;

Bytes frame_of(std::uint32_t width, std::uint32_t height, std::uint8_t value)
{
    return Bytes(static_cast<std::size_t>(width) * height * 4, value);
}

EncoderConfig mp4_config(const fs::path& output, std::uint32_t width = BIG_WIDTH, std::uint32_t height = BIG_HEIGHT)
{
    return { .output_path = output, .width = width, .height = height, .fps = 25 };
}

EncoderTools real_ffmpeg_without_hardware()
{
    return { .ffmpeg = "ffmpeg", .hw_support = [](const fs::path&) { return HwEncoderSupport {}; } };
}

std::string probe_codec(const fs::path& file)
{
    const std::vector<std::string> args { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name",
        "-of", "csv=p=0", file.string() };
    auto run = platform::run_to_completion("ffprobe", args);
    return run ? std::string(text::trim_ascii(run->stdout_bytes)) : std::string {};
}

void wait_for_size(const fs::path& file, std::uintmax_t size)
{
    (void)test::wait_until(
        [&] {
            // On failure file_size returns the largest possible value, which would pass the
            // comparison for a file not there yet; checking the error code rules that out. A
            // timeout is not reported, so the caller's own checks have to notice it.
            std::error_code error;
            return fs::file_size(file, error) >= size && !error;
        },
        5s);
}

} // namespace

TEST(EncoderFallback, NvencFailingOnTheFirstFrameRestartsWithLibx264)
{
    // The script exits without reading its input, so frame 0 cannot fit into the pipe and the
    // write breaks. The libx264 restart falls through to the real ffmpeg, which makes a real H.264
    // file.
    FakeFfmpeg ffmpeg(
        nvenc_script("echo '[h264_nvenc @ 0x1] OpenEncodeSession failed: no capable devices found' >&2; exit 1"));
    test::LogCapture logs;
    const fs::path output = ffmpeg.folder() / "out.mp4";
    auto encoder = Encoder::create(mp4_config(output), ffmpeg.tools());
    ASSERT_TRUE(encoder.has_value()) << encoder.error().to_string();
    EXPECT_EQ(encoder->video_codec_name(), "h264_nvenc");

    // The caller sees success: the failed frame is sent again to the restarted encoder and counted
    // once.
    ASSERT_TRUE(encoder->write_frame(frame_of(BIG_WIDTH, BIG_HEIGHT, 0)).has_value());
    EXPECT_TRUE(encoder->software_fallback());
    EXPECT_EQ(encoder->video_codec_name(), "libx264");
    EXPECT_EQ(encoder->frames_written(), 1U);
    EXPECT_TRUE(ffmpeg.flags().nvenc_disabled());
    EXPECT_EQ(logs.messages("Failed to write frame 0 to FFmpeg stdin").size(), 1U);
    EXPECT_EQ(
        logs.messages("[Encoder] Early pipe failure with h264_nvenc: Encoder error: Failed to write frame 0").size(),
        1U);
    EXPECT_EQ(logs.messages("[Encoder] Disabling NVENC for this session; falling back to software").size(), 1U);
    EXPECT_EQ(logs.messages("[Encoder] Restarting encode with a software encoder after h264_nvenc failure").size(), 1U);

    for (int i = 1; i < 10; ++i)
        ASSERT_TRUE(encoder->write_frame(frame_of(BIG_WIDTH, BIG_HEIGHT, static_cast<std::uint8_t>(i * 20))));
    auto finished = encoder->finish();
    ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
    EXPECT_EQ(probe_codec(output), "h264");
    EXPECT_EQ(ffmpeg.runs_with("-c:v libx264"), 1U);
}

TEST(EncoderFallback, RestartsOnlyOnceOnlyOnTheFirstFrameOnlyForHardware)
{
    struct Case {
        const char* name;
        std::string script;
        int failing_frame;
        bool software_fallback;
        std::size_t encode_runs;
    };
    // One 640 x 480 RGBA frame is 640 * 480 * 4 = 1228800 bytes, so head swallows frame 0 whole
    // and the script ends before frame 1. A restart would then lose the accepted frame, so the
    // error goes to the caller. In the last case both encoders exit, giving two encode runs and a
    // fallback that is still reported as used.
    const Case cases[] = {
        { "hardware failing on the second frame", nvenc_script("head -c 1228800 > /dev/null; exit 1"), 1, false, 1 },
        { "software encoder failing on the first frame", std::string(NO_HARDWARE) + "exit 1", 0, false, 1 },
        { "restarted encoder failing again", nvenc_script("exit 1", "exit 1"), 0, true, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFfmpeg ffmpeg(c.script);
        auto encoder = Encoder::create(mp4_config(ffmpeg.folder() / "out.mp4"), ffmpeg.tools());
        ASSERT_TRUE(encoder.has_value()) << encoder.error().to_string();
        Result<void> written;
        int frame = 0;
        // The failing write still advances the counter before the loop stops, hence the minus one
        // below: frame 0 passes, frame 1 fails, the counter ends at 2 and the failing index is 1.
        for (; frame < 3 && written; ++frame)
            written = encoder->write_frame(frame_of(BIG_WIDTH, BIG_HEIGHT, 9));
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(frame - 1, c.failing_frame);
        EXPECT_EQ(written.error().kind(), ErrorKind::Encoder);
        EXPECT_TRUE(
            written.error().message().starts_with(fmt::format("Failed to write frame {} to FFmpeg: ", c.failing_frame)))
            << written.error().message();
        EXPECT_EQ(encoder->software_fallback(), c.software_fallback);
        // Counting pipe:0 leaves out the runs that list or probe encoders, which read no frames.
        EXPECT_EQ(ffmpeg.runs_with("pipe:0"), c.encode_runs);
        encoder->abort();
    }
}

TEST(EncoderAbort, AHardwareEncoderThatBrokeMidwayIsSkippedLater)
{
    FakeFfmpeg ffmpeg(nvenc_script("head -c 1228800 > /dev/null; echo 'OpenEncodeSession failed' >&2; exit 1"));
    auto encoder = Encoder::create(mp4_config(ffmpeg.folder() / "out.mp4"), ffmpeg.tools());
    ASSERT_TRUE(encoder.has_value());
    ASSERT_TRUE(encoder->write_frame(frame_of(BIG_WIDTH, BIG_HEIGHT, 1)).has_value());
    ASSERT_FALSE(encoder->write_frame(frame_of(BIG_WIDTH, BIG_HEIGHT, 2)).has_value());
    // The failed write alone leaves NVENC enabled for the session. The abort that follows is what
    // turns it off, so callers must not skip it after an error.
    EXPECT_FALSE(ffmpeg.flags().nvenc_disabled());
    encoder->abort(); // what a pipeline does after a failed write
    EXPECT_TRUE(ffmpeg.flags().nvenc_disabled());
}

TEST(EncoderFinish, HardwareFailureAtTheEndDisablesTheVendor)
{
    // The script reads all its input, so the write succeeds and the failure shows only in the exit
    // status that finish collects. The blank lines between the numbered ones test that the error
    // text drops them.
    FakeFfmpeg ffmpeg(nvenc_script("cat > /dev/null; for i in $(seq 1 20); do echo \"line $i\" >&2; echo >&2; done; "
                                   "echo 'OpenEncodeSession failed' >&2; exit 1"));
    auto encoder = Encoder::create(mp4_config(ffmpeg.folder() / "out.mp4", 320, 240), ffmpeg.tools());
    ASSERT_TRUE(encoder.has_value());
    ASSERT_TRUE(encoder->write_frame(frame_of(320, 240, 1)).has_value());
    auto finished = encoder->finish();
    ASSERT_FALSE(finished.has_value());
    std::string tail;
    for (int i = 10; i <= 20; ++i)
        tail += fmt::format("line {}\n", i);
    EXPECT_EQ(finished.error(),
        AppError::encoder("FFmpeg exited with error (exit code: 1): " + tail + "OpenEncodeSession failed"));
    EXPECT_TRUE(ffmpeg.flags().nvenc_disabled());
    EXPECT_FALSE(encoder->software_fallback());
}

TEST(EncoderWriteFrame, RefusesAFrameOfTheWrongSize)
{
    test::TempDir dir;
    auto encoder = Encoder::create(mp4_config(dir.path() / "hd.mp4", 1920, 1080), real_ffmpeg_without_hardware());
    ASSERT_TRUE(encoder.has_value()) << encoder.error().to_string();
    // One byte short of 1920 * 1080 * 4 = 8294400. The refusal must leave the encoder usable, so
    // the next full frame is accepted and is the only one counted.
    auto short_frame = encoder->write_frame(Bytes(1920 * 1080 * 4 - 1));
    ASSERT_FALSE(short_frame.has_value());
    EXPECT_EQ(short_frame.error(),
        AppError::encoder("Frame size mismatch: expected 8294400 bytes, got 8294399 (1920x1080x4)"));
    EXPECT_TRUE(encoder->write_frame(frame_of(1920, 1080, 50)).has_value());
    EXPECT_EQ(encoder->frames_written(), 1U);
    auto finished = encoder->finish();
    EXPECT_TRUE(finished.has_value()) << finished.error().to_string();
}

TEST(EncoderLifecycle, FinishWithoutFramesAndUseAfterFinish)
{
    test::TempDir dir;
    const fs::path output = dir.path() / "empty.gif";
    EncoderConfig gif {
        .output_path = output, .width = 64, .height = 64, .fps = 10, .output_format = OutputFormat::Gif
    };
    auto encoder = Encoder::create(gif, real_ffmpeg_without_hardware());
    ASSERT_TRUE(encoder.has_value()) << encoder.error().to_string();
    EXPECT_EQ(encoder->video_codec_name(), ""); // no "-c:v": no restart or vendor switch can happen
    auto finished = encoder->finish();
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error(), AppError::encoder("FFmpeg completed without receiving any video frames"));
    EXPECT_FALSE(fs::exists(output));

    EXPECT_EQ(encoder->write_frame(frame_of(64, 64, 0)).error(), AppError::encoder("FFmpeg process not running"));
    // The first finish ended the process, even though it returned an error, so a second one has
    // nothing to do and succeeds, and an abort may still follow.
    EXPECT_TRUE(encoder->finish().has_value());
    encoder->abort();
}

TEST(EncoderCreate, ReportsAMissingOrUnstartableFfmpeg)
{
    test::TempDir dir;
    auto missing = Encoder::create(mp4_config(dir.path() / "a.mp4"), EncoderTools { .ffmpeg = dir.path() / "none" });
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::FfmpegNotFound);

    test::write_text(dir.path() / "not-executable", "#!/bin/sh\n");
    auto refused
        = Encoder::create(mp4_config(dir.path() / "a.mp4"), EncoderTools { .ffmpeg = dir.path() / "not-executable" });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), AppError::encoder("Failed to start FFmpeg: Permission denied (os error 13)"));

    FakeFfmpeg counting("exit 0");
    EncoderConfig prores_mp4 = mp4_config(dir.path() / "a.mp4");
    prores_mp4.video_codec = VideoCodec::Prores;
    auto refused_prores = Encoder::create(prores_mp4, counting.tools());
    ASSERT_FALSE(refused_prores.has_value());
    EXPECT_EQ(refused_prores.error(), AppError::encoder("ProRes cannot be stored in MP4; choose MOV for ProRes"));
    EXPECT_EQ(test::count_lines(counting.runs_log()), 0U); // ffmpeg is never started

    EncoderConfig bad_fps = mp4_config(dir.path() / "a.mp4");
    bad_fps.fps = 0;
    auto refused_config = Encoder::create(bad_fps, real_ffmpeg_without_hardware());
    ASSERT_FALSE(refused_config.has_value());
    EXPECT_EQ(refused_config.error().kind(), ErrorKind::Encoder);
}

TEST(EncoderAbort, RemovesOnlyAnIncompleteOutput)
{
    struct Case {
        std::size_t size;
        bool kept;
    };
    for (const Case c : { Case { 512, false }, Case { 2'000'000, true } }) {
        SCOPED_TRACE(c.size);
        // The empty loop leaves the last argument, the output path, in the variable last. After
        // writing the file the script keeps reading its input, so the child is still running when
        // abort comes.
        FakeFfmpeg ffmpeg(fmt::format(
            "{}for last; do :; done; head -c {} /dev/zero > \"$last\"; cat > /dev/null", NO_HARDWARE, c.size));
        const fs::path output = ffmpeg.folder() / "partial.mp4";
        auto encoder = Encoder::create(mp4_config(output, 320, 240), ffmpeg.tools());
        ASSERT_TRUE(encoder.has_value());
        ASSERT_TRUE(encoder->write_frame(frame_of(320, 240, 3)).has_value());
        // The child writes at its own pace; an abort before the file has its full size would judge
        // a smaller file and could delete the one meant to be kept.
        wait_for_size(output, c.size);
        encoder->abort();
        EXPECT_EQ(fs::exists(output), c.kept);
    }
}

TEST(EncoderFinish, ADroppedFinishedEncoderLeavesItsOutput)
{
    // A run with null among its arguments succeeds at once and writes nothing, so a decoding check
    // of the output passes although 100 zero bytes are no video. Any other encode run writes those
    // bytes to its last argument.
    FakeFfmpeg ffmpeg(fmt::format("{}case \" $* \" in *\" null \"*) exit 0 ;; esac\n"
                                  "for last; do :; done; head -c 100 /dev/zero > \"$last\"; cat > /dev/null",
        NO_HARDWARE));
    const fs::path output = ffmpeg.folder() / "tiny.mp4";
    {
        // The inner scope destroys the encoder before the size is checked. At 100 bytes the file
        // is smaller than the one abort deletes in the test above, so a destructor that treated a
        // finished encode as aborted would show up here.
        auto encoder = Encoder::create(mp4_config(output, 320, 240), ffmpeg.tools());
        ASSERT_TRUE(encoder.has_value());
        ASSERT_TRUE(encoder->write_frame(frame_of(320, 240, 3)).has_value());
        auto finished = encoder->finish();
        ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
    }
    EXPECT_EQ(fs::file_size(output), 100U);
}

TEST(EncoderRegistry, AHungFfmpegAtFinishCanBeKilled)
{
    // exec puts sleep in place of the shell under the same process id, so the registered pid is
    // the hung process itself and its name in /proc tells when the hang has begun.
    FakeFfmpeg ffmpeg(std::string(NO_HARDWARE) + "cat > /dev/null; exec sleep 30");
    auto encoder = Encoder::create(mp4_config(ffmpeg.folder() / "hung.mp4", 320, 240), ffmpeg.tools());
    ASSERT_TRUE(encoder.has_value());
    auto pids = ffmpeg.registry().pids();
    ASSERT_EQ(pids.size(), 1u);
    const std::uint32_t pid = pids.back();
    ASSERT_TRUE(encoder->write_frame(frame_of(320, 240, 3)).has_value());

    // Written by the killer thread and read only after join, so it needs no lock.
    bool registered_while_waiting = false;
    std::thread killer([&] {
        // The script reaches its sleep once finish has closed its input, while finish waits for it.
        (void)test::wait_until(
            [&] { return test::read_text("/proc/" + std::to_string(pid) + "/comm") == "sleep\n"; }, 10s);
        auto now = ffmpeg.registry().pids();
        // Looked up before kill_all, because the child has to stay registered while finish waits;
        // taken out earlier, it could not be killed this way and finish would wait for the full 30
        // seconds of sleep.
        registered_while_waiting = std::find(now.begin(), now.end(), pid) != now.end();
        ffmpeg.registry().kill_all();
    });
    const auto start = std::chrono::steady_clock::now();
    auto finished = encoder->finish();
    killer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(registered_while_waiting);
    ASSERT_FALSE(finished.has_value());
    EXPECT_TRUE(finished.error().message().starts_with("FFmpeg exited with error (signal: 9"))
        << finished.error().message();
    EXPECT_TRUE(ffmpeg.registry().pids().empty());
}

TEST(ValidateOutputVideo, ChecksThatTheOutputDecodes)
{
    test::TempDir dir;
    FakeFfmpeg counting("exit 1");
    auto missing = validate_output_video(counting.path(), dir.path() / "missing.mp4");
    EXPECT_EQ(missing.error(),
        AppError::encoder("FFmpeg produced an empty output: " + (dir.path() / "missing.mp4").string()));
    test::write_text(dir.path() / "zero.mp4", "");
    EXPECT_FALSE(validate_output_video(counting.path(), dir.path() / "zero.mp4").has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "zero.mp4"));
    EXPECT_EQ(test::count_lines(counting.runs_log()), 0U); // no ffmpeg run for an empty output

    // Neither file decodes, so both are refused, but only the one below 1024 bytes is deleted: 500
    // goes, 2,000,000 stays.
    for (std::size_t size : { std::size_t { 500 }, std::size_t { 2'000'000 } }) {
        SCOPED_TRACE(size);
        const fs::path junk = dir.path() / fmt::format("junk{}.mp4", size);
        test::write_text(junk, std::string(size, 'j'));
        auto result = validate_output_video("ffmpeg", junk);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().message().starts_with("Output video validation failed: "))
            << result.error().message();
        EXPECT_EQ(fs::exists(junk), size >= 1024);
    }
    // Reuses the large junk file that the loop left behind, as an empty or missing file would be
    // refused before ffmpeg is started. A failed start has its own message, apart from that of a
    // failed decode.
    auto unstartable = validate_output_video(dir.path() / "no-ffmpeg", dir.path() / "junk2000000.mp4");
    ASSERT_FALSE(unstartable.has_value());
    EXPECT_TRUE(unstartable.error().message().starts_with("Failed to validate output video: "));
}

TEST(ValidateOutputVideo, NeedsAVideoFrameThatDecodes)
{
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> make;
        const char* file;
        bool valid;
    };
    // The sine tone is sound media that ffmpeg can decode, so a clean decode alone is not enough:
    // a file with no video frame must be refused too.
    const Case cases[] = {
        { "H.264 in MP4", { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1" }, "clip.mp4", true },
        { "VP9 in WebM", { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libvpx-vp9" },
            "clip.webm", true },
        { "sound only", { "-f", "lavfi", "-i", "sine=duration=1" }, "tone.m4a", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.path() / c.file;
        ASSERT_TRUE(test::make_media(file, c.make));
        auto result = validate_output_video("ffmpeg", file);
        EXPECT_EQ(result.has_value(), c.valid) << (result ? "" : result.error().message());
    }
}

TEST(ForceSoftwareEncode, TheEncoderStartsSoftwareWhileTheSwitchIsOn)
{
    FakeFfmpeg ffmpeg(nvenc_script("exec ffmpeg \"$@\""));
    // The switch covers the whole process, not one runtime, so it goes off again before the second
    // encoder is created; that one then takes NVENC with the same fake.
    set_force_software_encode(true);
    EXPECT_TRUE(force_software_encode());
    {
        auto encoder = Encoder::create(mp4_config(ffmpeg.folder() / "forced.mp4", 320, 240), ffmpeg.tools());
        ASSERT_TRUE(encoder) << encoder.error().to_string();
        EXPECT_EQ(encoder->video_codec_name(), "libx264");
        ASSERT_TRUE(encoder->write_frame(frame_of(320, 240, 90)));
        ASSERT_TRUE(encoder->finish());
    }
    set_force_software_encode(false);
    EXPECT_FALSE(force_software_encode());
    EXPECT_EQ(ffmpeg.runs_with("h264_nvenc"), 0U);
    EXPECT_EQ(ffmpeg.runs_with("libx264"), 1U);

    auto encoder = Encoder::create(mp4_config(ffmpeg.folder() / "free.mp4", 320, 240), ffmpeg.tools());
    ASSERT_TRUE(encoder) << encoder.error().to_string();
    EXPECT_EQ(encoder->video_codec_name(), "h264_nvenc");
    encoder->abort();
}

TEST(ForceSoftwareEncode, KeepsHardwareOutOfEveryRecipe)
{
    test::LogCapture logs;
    set_force_software_encode(true);
    const MediaTools never_started { .ffmpeg = "ffmpeg-that-is-never-started" };
    EXPECT_EQ(usable_hw_encoders(never_started, false), UsableHwEncoders {});
    EncoderConfig config { .output_path = "/out.mp4", .width = 320, .height = 240 };
    // The positions are fixed: an argument added or removed ahead of the codec pair moves it, and
    // both checks must move with it.
    EXPECT_EQ(Encoder::build_args(config, never_started, false)[13], "-c:v");
    EXPECT_EQ(Encoder::build_args(config, never_started, false)[14], "libx264");
    set_force_software_encode(false);
    // The log holds the one line written when the switch went on; neither the queries nor
    // switching it off add another.
    EXPECT_EQ(logs.messages(), std::vector<std::string> { "[Encoder] Force software encode enabled" });
    EXPECT_EQ(usable_hw_encoders(never_started, true), UsableHwEncoders {});

    HwEncoderSupport all { true, true, true, true, true, true, true, true };
    HwEncoderSessionFlags flags;
    // Naming one encoder disables its whole vendor: hevc_qsv takes h264_qsv with it, while both
    // NVENC and both AMF encoders stay usable.
    flags.disable_for_session("hevc_qsv");
    EXPECT_EQ(usable_hw_encoders(all, flags),
        (UsableHwEncoders { .h264_nvenc = true, .h264_amf = true, .hevc_nvenc = true, .hevc_amf = true }));
}
