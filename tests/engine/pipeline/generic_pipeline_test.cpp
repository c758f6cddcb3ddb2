/*
 * Converts generated clips with the generic pipeline and checks which road a job takes and what it
 * leaves behind. The roads are a stream copy, a single ffmpeg run, a two-pass encode and a frame
 * pipeline with a decoder and an encoder; log lines and ffprobe show which one ran.
 * `wrapped_ffmpeg` puts a script before the real tool to make one step fail, hang or end early,
 * while hooks given to `convert` pause or cancel the running job. The last tests start no process
 * and check the argument lists and the copy rule alone.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "engine/pipeline/frame_decoder.h"
#include "engine/pipeline/two_pass_encode.h"
#include "generic_run.h"
#include "support/child_processes.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace vantrel::pipeline {
namespace {

using namespace test_run;

// H.264 and AAC both fit into MOV, so nothing has to be encoded again.
TEST(GenericPipeline, Mp4ToMovIsAStreamCopy)
{
    Fixture f;
    auto input = f.make("clip.mp4",
        { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
            "-shortest", "-c:v", "libx264", "-c:a", "aac" });
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    ConvertSettings settings;
    settings.output_format = OutputFormat::Mov;
    auto out = convert(input, f.dir.path() / "clip.mov", settings);
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_EQ(probe_field(*out.result, "v:0", "codec_name"), "h264");
    // As many video packets out as in. They are counted by reading the file, so a track cut short
    // would show.
    EXPECT_EQ(probe_field(*out.result, "v:0", "nb_read_packets"), probe_field(input, "v:0", "nb_read_packets"));
    EXPECT_EQ(out.percent, 100U);
}

// MP4 is the default output. The video could be copied, but the PCM sound does not fit, and one
// such stream is enough to rule out the copy.
TEST(GenericPipeline, MovWithPcmToMp4IsTranscodedNotCopied)
{
    Fixture f;
    auto input = f.make("pcm.mov",
        { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
            "-shortest", "-c:v", "libx264", "-c:a", "pcm_s16le" });
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    auto out = convert(input, f.dir.path() / "pcm.mp4", ConvertSettings {});
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_EQ(probe_field(*out.result, "a:0", "codec_name"), "aac");
}

// Opus or any other sound of the input aside, the output must be H.264 with AAC, and progress must
// end with the last frame equal to the total.
TEST(GenericPipeline, MkvToMp4SingleProcessReachesTheEnd)
{
    Fixture f;
    auto input = f.make("clip.mkv", VIDEO_AUDIO_2S);
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    auto out = convert(input, f.dir.path() / "clip.mp4", ConvertSettings {});
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_EQ(out.percent, 100U);
    EXPECT_EQ(out.last_current, out.last_total);
    EXPECT_EQ(probe_field(*out.result, "v:0", "codec_name"), "h264");
    EXPECT_EQ(probe_field(*out.result, "a:0", "codec_name"), "aac");
}

// One second at 10 frames a second gives frames 0 to 9, so frame_000009.png must exist and
// frame_000010.png must not.
TEST(GenericPipeline, PngSequenceNumbersFromZero)
{
    Fixture f;
    auto input = f.make("ten.mp4", { "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1" });
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    ConvertSettings settings;
    settings.output_format = OutputFormat::PngSeq;
    settings.output_dir = f.dir.path().string();
    // The output path is empty for this format: the folder is made from `output_dir`, and the
    // result says which one it is.
    auto out = convert(input, {}, settings);
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_TRUE(fs::exists(*out.result / "frame_000000.png"));
    EXPECT_TRUE(fs::exists(*out.result / "frame_000009.png"));
    EXPECT_FALSE(fs::exists(*out.result / "frame_000010.png"));
}

// Pixel (x, y) of a packed RGB frame of the given width.
struct Rgb {
    int r, g, b;
};
// The offset has no bounds check, so callers assert the size of the frame first. For (30, 30) at
// width 160 it is (30 * 160 + 30) * 3 = 14490.
Rgb pixel(const std::string& rgb, int width, int x, int y)
{
    auto at = (static_cast<std::size_t>(y) * width + x) * 3;
    return { static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
        static_cast<unsigned char>(rgb[at + 2]) };
}

// Crop, image and text must look the same whether one ffmpeg run applies them or the frame
// pipeline does, so each road is checked by itself and then both against each other.
TEST(GenericPipeline, MkvToAviWithCropAndWatermarksOnBothRoads)
{
    Fixture f;
    // Black with a white box; the crop takes the box alone, so the whole output is white under the watermarks.
    auto input = f.make("box.mkv",
        { "-f", "lavfi", "-i",
            "color=c=black:size=320x240:rate=25:duration=2,drawbox=x=160:y=20:w=160:h=120:color=white:t=fill", "-f",
            "lavfi", "-i", "sine=frequency=440:duration=2", "-shortest" });
    auto mark = f.make("mark.png", { "-f", "lavfi", "-i", "color=c=red:size=40x40", "-frames:v", "1" });
    VANTREL_NEED_MEDIA(!input.empty() && !mark.empty(), "the fixture");
    ConvertSettings settings;
    settings.output_format = OutputFormat::Avi;
    // Exactly the white box: columns 160 to 319 and rows 20 to 139 of the source. A crop that is
    // off by more than rounding would let black in.
    settings.crop = CropConfig { .x = 160, .y = 20, .width = 160, .height = 120 };
    settings.watermark = WatermarkConfig { .image_path = mark.string(), .position = WatermarkPosition::TopLeft };
    settings.text_watermark = TextWatermarkConfig {};
    settings.text_watermark->text = "Vantrel";
    settings.text_watermark->position = WatermarkPosition::BottomRight;
    struct Case {
        const char* name;
        bool sidecar; // the sidecar sound keeps the run on the frame pipeline
    };
    const Case cases[] = { { "one ffmpeg run", false }, { "frame pipeline", true } };
    std::vector<std::string> frames;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.export_audio_sidecar = c.sidecar;
        test::LogCapture logs;
        // The flag becomes part of the name, clip_false.avi and clip_true.avi, so the second run
        // does not overwrite the first.
        auto out = convert(input, f.dir.path() / fmt::format("clip_{}.avi", c.sidecar), settings);
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        // Only the frame pipeline writes this line. Without the check, both cases could take the
        // same road and the comparison at the end would prove nothing.
        EXPECT_EQ(logs.messages("[Generic Pipeline] Encoder initialized").empty(), !c.sidecar);
        EXPECT_EQ(probe_field(*out.result, "v:0", "width"), "160");
        EXPECT_EQ(probe_field(*out.result, "v:0", "height"), "120");
        EXPECT_EQ(probe_field(*out.result, "a:0", "codec_type"), "audio");
        // 2 seconds at 25 frames a second.
        EXPECT_EQ(probe_field(*out.result, "v:0", "nb_read_packets"), "50");

        auto rgb = first_frame_rgb(*out.result);
        ASSERT_EQ(rgb.size(), 160U * 120 * 3);
        // The image covers 10 to 49 in both directions, so (30, 30) is near its middle and away
        // from blurred edges. The limits are wide because AVI output is lossy.
        auto inside_mark = pixel(rgb, 160, 30, 30); // the 40x40 image sits 10 pixels from the top left corner
        EXPECT_GT(inside_mark.r, 180);
        EXPECT_LT(inside_mark.g, 80);
        auto centre = pixel(rgb, 160, 80, 60); // black in the source, white inside the crop
        // Pure white would sum to 765 and black to 0.
        EXPECT_GT(centre.r + centre.g + centre.b, 600);
        int red_in_corner = 0; // the text, bottom right, in its red
        // Searches the lower right part of the picture for strong red with little green, which
        // leaves out the white ground. How many pixels the letters cover depends on the font, so a
        // low count of 30 is enough.
        for (int y = 60; y < 120; ++y)
            for (int x = 60; x < 160; ++x) {
                auto p = pixel(rgb, 160, x, y);
                red_in_corner += p.r > 150 && p.g < 110 ? 1 : 0;
            }
        EXPECT_GT(red_in_corner, 30);
        frames.push_back(std::move(rgb));
    }
    // Both roads draw the same picture, but for rounding in the colour conversions.
    ASSERT_EQ(frames.size(), 2U);
    // The mean difference for each of the 57600 channel bytes must stay below 4 of 255. A
    // watermark missing or misplaced on one road alone is caught by the checks above.
    double difference = 0;
    for (std::size_t i = 0; i < frames[0].size(); ++i)
        difference
            += std::abs(int(static_cast<unsigned char>(frames[0][i])) - int(static_cast<unsigned char>(frames[1][i])));
    EXPECT_LT(difference / double(frames[0].size()), 4.0);
}

// A video format cannot be made from sound alone. The error has to name the formats that can.
TEST(GenericPipeline, AudioInputToVideoFails)
{
    Fixture f;
    auto input = f.make("tone.wav", { "-f", "lavfi", "-i", "sine=duration=1" });
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    auto out = convert(input, f.dir.path() / "tone.mp4", ConvertSettings {});
    ASSERT_FALSE(out.result);
    EXPECT_EQ(
        out.result.error().message(), "Audio-only input requires an audio output format (MP3, AAC, M4A, FLAC, or WAV)");
}

// ffmpeg empties its output file when it opens it, so the refusal must come before it starts. The
// unchanged size shows the input was not touched.
TEST(GenericPipeline, OutputOverTheInputIsRefused)
{
    Fixture f;
    auto input = f.make("clip.mkv", VIDEO_AUDIO_2S);
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    auto size = fs::file_size(input);
    ConvertSettings settings;
    settings.output_format = OutputFormat::Mkv;
    auto out = convert(input, input, settings);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(fs::file_size(input), size);
}

// The files the run left in the program's temporary folder under TMPDIR.
std::vector<std::string> temp_leftovers(const fs::path& tmpdir)
{
    // The program's files at any depth: the user's private folder holds one folder (and lock) per instance.
    std::vector<std::string> names;
    // The walk uses error codes instead of exceptions, and an error ends the loop with the names
    // found so far.
    std::error_code error;
    // Polled while a run makes and removes its files: an entry gone under the walk ends the walk, not the test.
    for (fs::recursive_directory_iterator entry(tmpdir, error), end; !error && entry != end; entry.increment(error)) {
        auto name = entry->path().filename().string();
        // Separate from `error`, which would end the walk. If the entry has just vanished,
        // is_directory answers false and the name still counts.
        std::error_code kind_error;
        if (!entry->is_directory(kind_error) && name.starts_with("vantrel_"))
            names.push_back(name);
    }
    return names;
}

// Two passes must land within a tenth of the size asked for, with each codec's own way of keeping
// the statistics, and then clear those files away.
TEST(GenericPipeline, TwoPassHitsTheTargetSizeAndRemovesItsLogs)
{
    Fixture f;
    // H.264 at 30 fps copied into Matroska's millisecond time base: the MP4 muxer of the second pass would add a
    // frame the first pass never saw.
    auto mp4 = f.make("ten.mp4",
        { "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=10", "-f", "lavfi", "-i", "sine=duration=10",
            "-shortest", "-c:v", "libx264", "-c:a", "aac" });
    // If the first clip could not be made, the empty path is passed on and the check below deals
    // with both cases at once.
    auto input = mp4.empty() ? mp4 : f.make("ten.mkv", { "-i", mp4.string(), "-c", "copy" });
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    struct Case {
        const char* name;
        VideoCodec codec;
        const char* codec_name;
    };
    const Case cases[] = {
        { "x264 with its .mbtree file", VideoCodec::H264, "h264" },
        { "x265 through its own pass options", VideoCodec::Hevc, "hevc" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each codec gets its own temporary folder, so anything left over can be put down to the
        // run that made it.
        auto tmpdir = f.dir.path() / (std::string("tmp_") + c.codec_name);
        fs::create_directories(tmpdir);
        // Must be set before `convert`, as the run reads TMPDIR to place its files.
        test::ScopedEnv env { { "TMPDIR", tmpdir.string() } };
        ConvertSettings settings;
        settings.video_bitrate_kbps = 800;
        settings.audio_bitrate_kbps = 64;
        settings.video_codec = c.codec;
        settings.accurate_target_size = true;
        settings.preserve_subtitles = false;
        test::LogCapture logs;
        auto out = convert(input, f.dir.path() / (std::string("ten_") + c.codec_name + ".mp4"), settings);
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        EXPECT_FALSE(logs.messages("Software two-pass target-size encode").empty());
        // A fallback could also produce a file of about the right size, so it has to be ruled out
        // for the size to say anything about the two passes.
        EXPECT_EQ(logs.messages("retrying with frame pipeline"), std::vector<std::string> {});
        EXPECT_EQ(probe_field(*out.result, "v:0", "codec_name"), c.codec_name);
        // (800 + 64) kbit/s for 10 seconds is 8640000 bits or 1080000 bytes, so sizes from 972000
        // to 1188000 pass.
        double expected = (800 + 64) * 1000.0 * 10 / 8;
        double size = static_cast<double>(fs::file_size(*out.result));
        EXPECT_NEAR(size, expected, expected * 0.10);
        EXPECT_EQ(temp_leftovers(tmpdir), std::vector<std::string> {});
    }
}

// The state letters of this process's children, from /proc.
std::string state_of_children()
{
    // One letter for each child, such as "S" or "RS"; "T" is a stopped process. No children give
    // an empty string.
    std::string states;
    for (const auto& child : test::children_of_this_process())
        states += child.state;
    return states;
}

// Each road runs its own kind of child, and each must react to pause, resume and cancel. The
// 20-second clip in 1280x720 is there to keep the encoders busy long enough.
TEST(GenericPipeline, PauseStopsTheChildAndResumeContinuesIt)
{
    Fixture f;
    auto input = f.make("long.mkv", { "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20" });
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    // A real copy would be over before it could be paused. The spaces around the pattern and `$*`
    // make it match whole arguments, so other calls still reach ffmpeg.
    auto copy_stand_in = wrapped_ffmpeg(f.dir.path(), R"(case " $* " in *" -c copy "*) exec sleep 60;; esac)");
    struct Case {
        const char* name;
        OutputFormat format;
        bool two_pass;
        fs::path ffmpeg;
    };
    const Case cases[] = {
        { "single-process transcode", OutputFormat::Mp4, false, "ffmpeg" },
        { "two-pass encode", OutputFormat::Mp4, true, "ffmpeg" },
        { "stream copy (a stand-in child that copies for a minute)", OutputFormat::Mkv, false, copy_stand_in },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertSettings settings;
        settings.output_format = c.format;
        if (c.two_pass) {
            settings.video_bitrate_kbps = 1000;
            settings.accurate_target_size = true;
            settings.preserve_subtitles = false;
        }
        std::atomic<bool> saw_stopped { false };
        std::atomic<bool> saw_running_again { false };
        // The flag and the extension together give three different names: long_false.mp4,
        // long_true.mp4 and long_false.mkv.
        auto output = f.dir.path() / fmt::format("long_{}.{}", c.two_pass, output_extension(c.format));
        auto out = convert(
            input, output, settings,
            [&](JobControl& control) {
                // One deadline for all three waits, so a child that never stops or resumes ends in
                // a failed check and not in an endless loop.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                // Wait until a child exists, so that the pause falls on a running process.
                while (state_of_children().empty() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                control.pause.store(true);
                while (!saw_stopped && std::chrono::steady_clock::now() < deadline) {
                    // One stopped child is enough; other children of the run may be in another
                    // state.
                    saw_stopped = state_of_children().find('T') != std::string::npos;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                control.pause.store(false);
                while (!saw_running_again && std::chrono::steady_clock::now() < deadline) {
                    auto states = state_of_children();
                    // The check for an empty string is needed: with no child left there is no T
                    // either, and an ended child would pass as a resumed one.
                    saw_running_again = !states.empty() && states.find('T') == std::string::npos;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                // Reached even when a wait timed out, so the conversion ends in every case.
                control.cancel.store(true);
            },
            c.ffmpeg);
        EXPECT_TRUE(saw_stopped);
        EXPECT_TRUE(saw_running_again);
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error().message(), "Cancelled by user");
    }
}

// A fast road whose encoder fails must not fail the job: the frame pipeline makes the file
// instead, and the log keeps the reason.
TEST(GenericPipeline, FailedFastRoadFallsBackToTheFramePipeline)
{
    Fixture f;
    auto input = f.make("clip.mkv", VIDEO_AUDIO_2S);
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    struct Case {
        const char* name;
        bool two_pass;
        const char* failing_signature; // an argument only the failing road's command line has
    };
    const Case cases[] = {
        { "single-process transcode", false, "-filter_threads" },
        { "two-pass encode", true, "-passlogfile" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = f.dir.path() / (c.two_pass ? "two_pass" : "single");
        fs::create_directories(folder);
        // The script fails only for a command line with the signature in it, so probes and the
        // frame pipeline still get the real ffmpeg.
        auto ffmpeg = wrapped_ffmpeg(folder,
            fmt::format(R"(case " $* " in *" {} "*) echo "Unknown encoder 'libx264'" >&2; exit 1;; esac)",
                c.failing_signature));
        ConvertSettings settings;
        if (c.two_pass) {
            settings.video_bitrate_kbps = 600;
            settings.accurate_target_size = true;
            settings.preserve_subtitles = false;
        }
        test::LogCapture logs;
        auto out = convert(input, folder / "clip.mp4", settings, nullptr, ffmpeg);
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        auto fallback = logs.messages("[Fast Transcode] Failed, retrying with frame pipeline: ");
        // Exactly one retry is logged, and it must carry the text ffmpeg wrote to standard error.
        ASSERT_EQ(fallback.size(), 1U);
        EXPECT_NE(fallback[0].find("Unknown encoder"), std::string::npos);
        EXPECT_FALSE(logs.messages("[Generic Pipeline] Encoder initialized").empty());
        EXPECT_EQ(probe_field(*out.result, "v:0", "codec_name"), "h264");
        // All 50 frames of the 2-second clip come from the second attempt, with nothing missing
        // and nothing added by the failed one.
        EXPECT_EQ(probe_field(*out.result, "v:0", "nb_read_packets"), "50");
        EXPECT_EQ(probe_field(*out.result, "a:0", "codec_name"), "aac");
        EXPECT_EQ(out.percent, 100U);
    }
}

TEST(GenericPipeline, DecoderExitStatusDecidesTheOutcome)
{
    Fixture f;
    auto input = f.make("clip.mkv", VIDEO_AUDIO_2S);
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    // The decoder's command line ends in pipe:1; the stand-in lets three 320x240 frames through and then ends.
    constexpr const char* THREE_FRAMES = R"(if [ "$last" = "pipe:1" ]; then ffmpeg "$@" | head -c 921600; )";
    // The decoder delivers RGBA, so three frames are 3 * 320 * 240 * 4 = 921600 bytes.
    auto failing = wrapped_ffmpeg(f.dir.path() / "failing",
        std::string(THREE_FRAMES)
            + R"(echo "Error while decoding stream #0:0: Invalid data found when processing input" >&2; exit 1; fi)");
    auto short_input = wrapped_ffmpeg(f.dir.path() / "short", std::string(THREE_FRAMES) + "exit 0; fi");
    struct Case {
        const char* name;
        OutputFormat format;
        fs::path ffmpeg;
    };
    const Case cases[] = {
        { "frame pipeline, decoder fails", OutputFormat::Avi, failing },
        { "image sequence, decoder fails", OutputFormat::PngSeq, failing },
        // Far short of the 50 frames the probe promised: what was made is kept, but the job fails.
        { "frame pipeline, short input ends cleanly", OutputFormat::Avi, short_input },
        { "image sequence, short input ends cleanly", OutputFormat::PngSeq, short_input },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertSettings settings;
        settings.output_format = c.format;
        settings.export_audio_sidecar = true; // keeps the AVI on the frame pipeline
        settings.output_dir = c.ffmpeg.parent_path().string();
        // An image sequence gets an empty path and makes its folder under `output_dir`; the AVI is
        // named directly.
        auto output = is_image_sequence(c.format) ? fs::path() : c.ffmpeg.parent_path() / "clip.avi";
        auto out = convert(input, output, settings, nullptr, c.ffmpeg);
        ASSERT_FALSE(out.result);
        const auto text = out.result.error().to_string();
        // When the decoder fails, its own message must reach the user, and the checks on kept
        // output do not apply.
        if (c.ffmpeg == failing) {
            EXPECT_NE(text.find("Invalid data found when processing input"), std::string::npos) << text;
            continue;
        }
        EXPECT_NE(text.find("The input ended early: 3 of 50 frames"), std::string::npos) << text;
        // The searched text is 21 characters long and the path runs to the end of the message. An
        // image sequence has no other way to tell the test its folder, as the result holds an
        // error.
        auto kept = fs::path(text.substr(text.rfind("partial output kept: ") + 21));
        if (is_image_sequence(c.format)) {
            // Three frames numbered from zero end at 2.
            EXPECT_TRUE(fs::exists(kept / "frame_000002.png"));
            EXPECT_FALSE(fs::exists(kept / "frame_000003.png"));
        } else {
            EXPECT_EQ(probe_field(kept, "v:0", "nb_read_packets"), "3");
        }
    }
}

// The sound track goes through a temporary WAV, which must be gone wherever the cancel falls.
TEST(GenericPipeline, CancelMidRunLeavesNoTemporaryWav)
{
    Fixture f;
    auto input = f.make("long.mkv",
        { "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=20", "-shortest" });
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    struct Case {
        const char* name;
        std::uint32_t cancel_after_frames; // 0: as soon as the sound track's WAV exists
    };
    const Case cases[] = { { "during the sound extraction", 0 }, { "while frames are encoded", 10 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // tmp0 and tmp10: the leftovers of one case cannot be mistaken for those of the other.
        auto tmpdir = f.dir.path() / ("tmp" + std::to_string(c.cancel_after_frames));
        fs::create_directories(tmpdir);
        test::ScopedEnv env { { "TMPDIR", tmpdir.string() } };
        ConvertSettings settings;
        settings.output_format = OutputFormat::Avi;
        settings.export_audio_sidecar = true; // keeps the AVI on the frame pipeline
        std::atomic<bool> saw_wav { false };
        auto out = convert(input, f.dir.path() / "long.avi", settings, [&](JobControl& control) {
            (void)test::wait_until(
                [&] {
                    // `saw_wav` stays set once the file was seen, even if it is gone at the next
                    // poll.
                    for (const auto& name : temp_leftovers(tmpdir))
                        if (name.ends_with(".wav"))
                            saw_wav = true;
                    // With 0 the second condition holds at once, so the cancel comes as soon as
                    // the WAV appears. With 10 it waits until frames are being encoded as well.
                    return saw_wav && control.current_frame.load() >= c.cancel_after_frames;
                },
                std::chrono::seconds(60), std::chrono::milliseconds(5));
            // Sent even if the wait timed out, so the run still ends; the check on `saw_wav` then
            // reports the failure.
            control.cancel.store(true);
        });
        EXPECT_TRUE(saw_wav);
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error().message(), "Cancelled by user");
        EXPECT_EQ(temp_leftovers(tmpdir), std::vector<std::string> {});
    }
}

// Every road builds its own command line, so each has to pass on the chosen track, and so does the
// retry after a failed transcode.
TEST(GenericPipeline, ChosenAudioTrackIsTheOneMapped)
{
    Fixture f;
    // Track 0 is silence, track 1 a tone: the default track would give a silent output.
    auto input = f.make("two_tracks.mkv",
        { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
            "anullsrc=r=44100:cl=stereo", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-map", "0", "-map",
            "1", "-map", "2", "-t", "2", "-c:v", "libx264", "-c:a", "aac" });
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    auto failing_transcode = wrapped_ffmpeg(
        f.dir.path() / "fallback", R"(case " $* " in *" -filter_threads "*) echo "no encoder" >&2; exit 1;; esac)");
    struct Case {
        const char* name;
        OutputFormat format;
        fs::path ffmpeg;
    };
    const Case cases[] = {
        { "single-process transcode", OutputFormat::Mp4, "ffmpeg" },
        { "frame pipeline", OutputFormat::Avi, "ffmpeg" },
        { "audio-only output", OutputFormat::Mp3, "ffmpeg" },
        { "stream copy", OutputFormat::Mkv, "ffmpeg" },
        { "fallback after a failed transcode", OutputFormat::Mp4, failing_transcode },
    };
    // Two rows write MP4, so the row number keeps their outputs apart.
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertSettings settings;
        settings.output_format = c.format;
        settings.audio_track_index = 1;
        auto output = f.dir.path() / fmt::format("out{}.{}", row++, output_extension(c.format));
        auto out = convert(input, output, settings, nullptr, c.ffmpeg);
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        // ffprobe prints one line for each audio stream. One newline therefore means that the
        // other track was not taken along.
        auto streams = test::run_ffprobe({ "-v", "error", "-select_streams", "a", "-show_entries", "stream=index",
            "-of", "csv=p=0", output.string() });
        EXPECT_EQ(std::count(streams.begin(), streams.end(), '\n'), 1);
        // The tone is well above -40 dB and digital silence far below it, so the volume tells
        // which track was mapped.
        EXPECT_GT(mean_volume_db(output), -40.0);
    }
}

TEST(AudioExtractArgs, MapsTheChosenTrack)
{
    auto args
        = audio_extract_args("/in/a.mkv", "/tmp/x.wav", { .audio_track = 1, .start_secs = 2.5, .duration_secs = 0.0 });
    auto at = std::find(args.begin(), args.end(), "-map");
    ASSERT_NE(at, args.end());
    // The track index counts audio streams only and from zero, so 1 becomes the second audio
    // stream of the first input.
    EXPECT_EQ(*(at + 1), "0:a:1");
    EXPECT_EQ(*(std::find(args.begin(), args.end(), "-ss") + 1), "2.500000");
    EXPECT_EQ(std::find(args.begin(), args.end(), "-t"), args.end()); // a duration of 0 gives no -t
}

TEST(FfmpegInputs, ReachFfmpegAsAbsolutePaths)
{
    // Names ffmpeg would read as an option or a protocol when given as they are.
    const fs::path input = "-x.mp4";
    const fs::path output = "concat:a|b.mov";
    // The expected form is the working directory joined with the name. Neither file has to exist,
    // as only arguments are built.
    const auto in = (fs::current_path() / input).string();
    const auto out = (fs::current_path() / output).string();
    media::MediaInfo media;
    media.width = 320;
    media.height = 240;
    TwoPassRequest two_pass { .input = input, .output = output, .width = 320, .height = 240 };
    FrameDecoderRequest decode { .input = input, .width = 320, .height = 240 };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // False for commands that do not write to the output file: the first pass throws its
        // result away and the decoder writes to a pipe.
        bool names_output;
    };
    const Case cases[] = {
        { "stream copy", stream_copy_args(input, output, std::nullopt, false), true },
        { "sound extraction", audio_extract_args(input, output, {}), true },
        { "two-pass, first pass", two_pass_args(two_pass, media, 1), false },
        { "two-pass, second pass", two_pass_args(two_pass, media, 2), true },
        { "frame decoder", frame_decoder_args(decode), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto at = std::find(c.args.begin(), c.args.end(), "-i");
        ASSERT_NE(at, c.args.end());
        EXPECT_EQ(*(at + 1), in);
        if (c.names_output) {
            // ffmpeg takes its output as the last argument.
            EXPECT_EQ(c.args.back(), out);
        }
        // The bare name must not appear anywhere else in the command either, since ffmpeg would
        // read it as an option.
        for (const auto& arg : c.args)
            EXPECT_NE(arg, input.string());
    }
}

// Only arguments are built here, so the paths are made up and nothing is encoded.
TEST(TwoPassArgs, NullOutputAndHevcPassOptions)
{
    media::MediaInfo media;
    media.width = 640;
    media.height = 360;
    media.fps = 25;
    TwoPassRequest request { .input = "/in/a.mkv",
        .output = "/out/a.mp4",
        .codec = VideoCodec::Hevc,
        .width = 640,
        .height = 360,
        .fps = 25,
        .video_kbps = 900,
        .audio_kbps = 0,
        .total_frames = 10,
        .log_prefix = "/tmp/vantrel_x" };
    auto first = two_pass_args(request, media, 1);
    EXPECT_EQ(first.back(), "/dev/null");
    // x265 takes the pass and its statistics file inside its own parameter string; the file is the
    // log prefix with .log added.
    EXPECT_NE(std::find(first.begin(), first.end(), "pass=1:stats=/tmp/vantrel_x.log:log-level=error"), first.end());
    auto second = two_pass_args(request, media, 2);
    // The request asks for 0 kbit/s of sound, yet the second pass has to name 32k.
    EXPECT_NE(std::find(second.begin(), second.end(), "32k"), second.end());
    // The tag under which MP4 players commonly expect HEVC.
    EXPECT_NE(std::find(second.begin(), second.end(), "hvc1"), second.end());
}

// Starts from a MOV with H.264 and PCM and changes one thing at a time, so each answer hangs on a
// single codec or on the target container.
TEST(StreamCopyRule, EveryCopiedStreamMustFit)
{
    media::MediaInfo mov;
    mov.width = 320;
    mov.height = 240;
    mov.fps = 25;
    mov.codec_name = "h264";
    mov.input_format = InputFormat::Mov;
    media::MediaTrack pcm;
    pcm.codec_name = "pcm_s16le";
    mov.audio_tracks = { pcm };
    // Default settings ask for MP4, which rejects the PCM track although the H.264 video would
    // fit.
    ConvertSettings to_mp4;
    EXPECT_FALSE(can_stream_copy(mov, to_mp4));
    ConvertSettings to_mov;
    to_mov.output_format = OutputFormat::Mov;
    EXPECT_TRUE(can_stream_copy(mov, to_mov));
    // With AAC in place of PCM every stream fits into MP4.
    mov.audio_tracks[0].codec_name = "aac";
    EXPECT_TRUE(can_stream_copy(mov, to_mp4));
    // Now the sound fits and the ProRes video does not, which rules out the copy just the same.
    mov.codec_name = "prores";
    EXPECT_FALSE(can_stream_copy(mov, to_mp4));
}

} // namespace
} // namespace vantrel::pipeline
