// A media run's life with real ffmpeg: where it writes, how a damaged input, a cancel and a refusing file
// system end it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "engine/media/media_probe.h"
#include "generic_run.h"
#include "support/child_processes.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace vantrel::pipeline {
namespace {

using namespace test_run;

// The container's duration in seconds as ffprobe states it; 0 when the file is missing, does not open, states
// none or its first video frame does not decode.
double playable_duration(const fs::path& file)
{
    // The error_code overload reports a failed lookup by returning false instead of throwing, so
    // such a path also ends as 0.
    std::error_code error;
    if (!fs::exists(file, error))
        return 0;
    // `nw=1:nk=1` drops the section wrapper and the key, which leaves a bare number on stdout for
    // std::stod.
    const std::vector<std::string> probe_args { "-v", "error", "-show_entries", "format=duration", "-of",
        "default=nw=1:nk=1", file.string() };
    // A header can state a duration even when the media behind it is damaged, so one video frame
    // is decoded into the null muxer as well. The explicit map makes a file without video fail
    // here.
    const std::vector<std::string> decode_args { "-v", "error", "-i", file.string(), "-map", "0:v:0", "-frames:v", "1",
        "-f", "null", "-" };
    auto probe = platform::run_to_completion("ffprobe", probe_args);
    auto decode = platform::run_to_completion("ffmpeg", decode_args);
    // Each run can fail in two ways: the process gives no result, or it ends with a failing
    // status. Either one counts as not playable.
    if (!probe || !probe->status.success() || !decode || !decode->status.success())
        return 0;
    try {
        // std::stod stops at the trailing newline and throws on text such as "N/A", which the
        // handler turns into 0.
        return std::stod(probe->stdout_bytes);
    } catch (const std::exception&) {
        return 0;
    }
}

// Waits (up to the run's own end) until the run has encoded `frames` frames.
void wait_for_frames(const JobControl& control, std::uint32_t frames)
{
    (void)test::wait_until([&] { return control.current_frame.load() >= frames; }, std::chrono::seconds(120));
}

TEST(MediaRun, NeverWritesOverAFileAtThePlannedName)
{
    Fixture f;
    auto input = f.make("clip.mkv", VIDEO_AUDIO_2S);
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    struct Case {
        OutputFormat format;
        const char* next_name;
    };
    const Case cases[] = {
        { OutputFormat::Avi, "clip_1.avi" },
        { OutputFormat::Mp4, "clip_1.mp4" },
        { OutputFormat::Mp3, "clip_1.mp3" },
        { OutputFormat::Mkv, "clip_1.mkv" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(output_extension(c.format)));
        // The input is itself `clip.mkv` in the fixture's root. Without a folder per format, the
        // Mkv case would plan that same path and the placeholder text would overwrite the input.
        auto folder = f.dir.path() / std::string(output_extension(c.format));
        fs::create_directories(folder);
        auto planned = folder / fmt::format("clip.{}", output_extension(c.format));
        // Appeared after the name was planned: someone else's file.
        vantrel::test::write_text(planned, "not ours");
        ConvertSettings settings;
        settings.output_format = c.format;
        auto out = convert(input, planned, settings);
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        // The result carries the path really written, which here differs from the planned one.
        EXPECT_EQ(*out.result, folder / c.next_name);
        EXPECT_EQ(vantrel::test::read_text(planned), "not ours");
        EXPECT_GT(fs::file_size(*out.result), 1024U);
    }
}

TEST(MediaRun, InputCutShortFailsAndKeepsThePartialOutput)
{
    Fixture f;
    // 3 s at 25 frames per second gives the 75 frames expected in the message below. `+faststart`
    // moves the index ahead of the samples; with the index at the end, the cut would remove it and
    // the input would not open at all.
    auto full = f.make("full.mp4",
        { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-pix_fmt", "yuv420p", "-movflags",
            "+faststart" });
    VANTREL_NEED_MEDIA(!full.empty(), "the fixture");
    // The index at the front stays whole; the second half of the samples is gone.
    auto bytes = vantrel::test::read_text(full);
    auto input = f.dir.path() / "half.mp4";
    vantrel::test::write_text(input, bytes.substr(0, bytes.size() / 2));
    struct Case {
        const char* name;
        OutputFormat format;
        std::optional<std::uint32_t> width;
    };
    const Case cases[] = {
        { "frame pipeline", OutputFormat::Avi, std::nullopt },
        { "single-process transcode", OutputFormat::Mp4, 160 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertSettings settings;
        settings.output_format = c.format;
        settings.width = c.width;
        // 160x120 halves the 320x240 source in both directions, so the aspect ratio stays 4:3. The
        // other case leaves both dimensions unset.
        if (c.width)
            settings.height = 120;
        auto output = f.dir.path() / fmt::format("out.{}", output_extension(c.format));
        auto out = convert(input, output, settings);
        ASSERT_FALSE(out.result);
        const auto& message = out.result.error().message();
        EXPECT_NE(message.find("The input ended early: "), std::string::npos) << message;
        // The count of frames reached is left open because it depends on where the byte cut falls;
        // the total is fixed by the fixture.
        EXPECT_NE(message.find(" of 75 frames ("), std::string::npos) << message;
        EXPECT_NE(message.find("FFmpeg: "), std::string::npos) << message;
        EXPECT_NE(message.find("partial output kept: " + output.string()), std::string::npos) << message;
        auto duration = playable_duration(output);
        // Half the bytes is roughly, not exactly, 1.5 of the 3 seconds, hence the wide window. The
        // lower bound also rejects the 0 that stands for a missing or undecodable file, the upper
        // one a full-length output.
        EXPECT_GT(duration, 0.5);
        EXPECT_LT(duration, 2.5);
    }
}

TEST(MediaRun, CancelLeavesAPlayableOutputOrNone)
{
    Fixture f;
    // 30 s at 25 frames per second is 750 frames, so a cancel after about 20 arrives with most of
    // the work still ahead.
    auto input = f.make("long.mkv",
        { "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=30", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=30", "-shortest" });
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    struct Case {
        const char* name;
        OutputFormat format;
        bool pause_first;
    };
    const Case cases[] = {
        { "single-process MP4", OutputFormat::Mp4, false },
        { "WebM through the frame pipeline", OutputFormat::Webm, false },
        { "AVI paused, then cancelled", OutputFormat::Avi, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertSettings settings;
        settings.output_format = c.format;
        auto output = f.dir.path() / fmt::format("long.{}", output_extension(c.format));
        // Runs on the watcher thread. Capturing `c` by reference holds because `convert` joins
        // that thread before it returns.
        auto out = convert(input, output, settings, [&](JobControl& control) {
            wait_for_frames(control, 20);
            if (c.pause_first) {
                control.set_paused(true);
                // Gives the pause time to take hold, so that the cancel meets a paused run instead
                // of racing with the pause.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            control.request_cancel();
        });
        ASSERT_FALSE(out.result);
        // Compared whole, so a cancel that surfaces as an ffmpeg failure does not pass.
        EXPECT_EQ(out.result.error().message(), "Cancelled by user");
        std::error_code error;
        // Both endings are accepted: no file at all, or one that states a duration and decodes.
        if (fs::exists(output, error)) {
            EXPECT_GT(playable_duration(output), 0) << "a broken file stays under the final name";
        }
    }
}

TEST(MediaRun, ErrorsCarryTheToolsOwnCause)
{
    Fixture f;
    auto input = f.make("clip.mkv", VIDEO_AUDIO_2S);
    VANTREL_NEED_MEDIA(!input.empty(), "the fixture");
    // Tools running under another user's rights must be able to enter and read this directory, so
    // group and others get read and execute. Mode bits do not hold back root, which is why the
    // refusals below need such tools.
    fs::permissions(f.dir.path(),
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec);
    auto ffmpeg = vantrel::test::unprivileged_media_tools(f.dir.path() / "tools");
    media::MediaTools tools { .ffmpeg = ffmpeg, .ffprobe = ffmpeg.parent_path() / "ffprobe" };

    // Unreadable since it was imported.
    auto locked = f.dir.path() / "locked.mkv";
    // A copy is locked because the original must stay readable for the second half of the test.
    fs::copy_file(input, locked);
    fs::permissions(locked, fs::perms::owner_write);
    // Probed directly because `convert` uses default tools for its probe and expects that probe to
    // succeed.
    auto probed = media::probe_media(locked, tools);
    ASSERT_FALSE(probed);
    EXPECT_NE(probed.error().message().find("Permission denied"), std::string::npos) << probed.error().to_string();

    // An output folder that refuses new files, written by an ffmpeg of those rights.
    auto folder = f.dir.path() / "read-only";
    fs::create_directories(folder);
    // Read and execute without write lets the folder be listed and entered, but no file can be
    // created in it.
    fs::permissions(folder,
        fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);
    ConvertSettings settings;
    settings.output_format = OutputFormat::Avi;
    // The restricted ffmpeg does the conversion; the probe inside `convert` still uses the default
    // tools.
    auto out = convert(input, folder / "clip.avi", settings, nullptr, ffmpeg);
    ASSERT_FALSE(out.result);
    EXPECT_NE(out.result.error().message().find("Permission denied"), std::string::npos)
        << out.result.error().to_string();
    // Deleting entries in a folder needs write permission on it, so the owner gets that back
    // before the fixture goes out of scope.
    fs::permissions(folder, fs::perms::owner_all);
}

} // namespace
} // namespace vantrel::pipeline
