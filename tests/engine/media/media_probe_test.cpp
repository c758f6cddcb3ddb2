/*
 * Tests how a media file becomes a MediaInfo, from whole files down to single lines of text. The
 * first tests make small clips with the real ffmpeg and probe them. Others replace ffprobe with a
 * script that fails, hangs or is missing, which forces the fallback: reading the description that
 * ffmpeg prints for an input. Hand-written ffprobe reports and ffmpeg banners then cover odd
 * values that real files rarely contain. The last tests fix the JSON form of the result.
 */
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/media/media_probe.h"
#include "platform/child_process.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/media_tools.h"
#include "support/record_json.h"
#include "support/temp_home.h"

namespace vantrel::media {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each real-ffmpeg test works in a private home so no shared ffmpeg folder of the machine is picked up.
class ProbeReal : public ::testing::Test {
protected:
    test::TempHome home;
    test::TempDir dir;

    // Returns an empty path when ffmpeg could not make the file, which the callers turn into an
    // early end of the test instead of probing nothing.
    fs::path make(const std::string& name, const std::vector<std::string>& args)
    {
        auto path = dir.path() / name;
        if (!test::make_media(path, args))
            return {};
        return path;
    }
};

// Declares the variable in the caller's scope and is several statements long, so it cannot be the
// unbraced body of an if or a loop. The arguments go through __VA_ARGS__ because a braced list
// contains commas that the preprocessor would split on.
#define MAKE_OR_SKIP(var, name, ...)                                                                                   \
    auto var = make(name, __VA_ARGS__);                                                                                \
    VANTREL_NEED_MEDIA(!var.empty(), name)

// Two seconds at 25 frames per second, so 50 frames; the counts expected below rest on this.
const std::vector<std::string> TESTSRC_2S { "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2" };

// Takes the first list by value, so extending it leaves shared lists such as TESTSRC_2S as they
// are.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(ProbeReal, H264AacMp4)
{
    auto path = test::make_h264_aac_mp4(dir.path());
    VANTREL_NEED_MEDIA(!path.empty(), "an H.264 MP4");
    test::LogCapture log;
    auto info = probe_media(path, {}).value();
    // The length of a UUID in text form: 32 hexadecimal digits and four hyphens.
    EXPECT_EQ(info.id.size(), 36u);
    EXPECT_EQ(info.file_path, path);
    EXPECT_EQ(info.file_name, "clip.mp4");
    EXPECT_EQ(info.file_size, fs::file_size(path));
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 240u);
    EXPECT_EQ(info.fps, 25.0);
    EXPECT_EQ(info.total_frames, 50u);
    EXPECT_NEAR(info.duration_secs, 2.0, 0.05);
    EXPECT_TRUE(info.has_audio);
    EXPECT_EQ(info.codec_name, "h264");
    EXPECT_EQ(info.pix_fmt, "yuv420p");
    EXPECT_EQ(info.input_format, InputFormat::Mp4);
    ASSERT_EQ(info.audio_tracks.size(), 1u);
    const auto& audio = info.audio_tracks[0];
    // The index is the stream's position among all streams of the file. The video is stream 0, so
    // the first audio track has index 1.
    EXPECT_EQ(audio.index, 1u);
    EXPECT_EQ(audio.codec_name, "aac");
    EXPECT_EQ(audio.channels, 1u);
    EXPECT_EQ(audio.sample_rate, 48000u); // a JSON string in ffprobe's report
    EXPECT_GT(audio.bitrate, 100'000u); // also a string
    // The file's audio bitrate is that of its first audio track.
    EXPECT_EQ(info.audio_bitrate, audio.bitrate);
    EXPECT_TRUE(info.subtitle_tracks.empty());
    // Compares the whole log, so a successful probe writes this one line and no warning.
    EXPECT_EQ(log.messages(),
        std::vector<std::string> { "[Probe] " + path.native()
            + " -> 320x240, fps=25, pix_fmt=yuv420p, duration=2.0s, frames=50, audio=true (1), subs=0" });
    EXPECT_EQ(log.records()[0].target, "vantrel_lib::engine::media_probe");
    EXPECT_NE(probe_media(path, {}).value().id, info.id); // a new id every time
}

TEST_F(ProbeReal, MkvWithHevcTwoAudioTracksAndSubtitles)
{
    test::write_text(dir.path() / "s.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    // The order of the -map options fixes the stream numbers checked below: video 0, the two tones
    // 1 and 2, subtitles 3. The quotes in the second title test that tags pass through JSON
    // unharmed.
    MAKE_OR_SKIP(path, "movie.mkv",
        concat(TESTSRC_2S,
            { "-f", "lavfi", "-i", "sine=f=440:duration=2", "-f", "lavfi", "-i", "sine=f=880:duration=2", "-i",
                (dir.path() / "s.srt").native(), "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-c:v", "libx265",
                "-x265-params", "log-level=error", "-c:a", "aac", "-c:s", "srt", "-metadata:s:a:0", "language=eng",
                "-metadata:s:a:0", "title=Main", "-metadata:s:a:1", "language=fra", "-metadata:s:a:1",
                "title=Commentaire \"b\"", "-metadata:s:s:0", "language=eng" }));
    auto info = probe_media(path, {}).value();
    EXPECT_EQ(info.codec_name, "hevc");
    EXPECT_EQ(info.input_format, InputFormat::Mkv);
    EXPECT_EQ(info.fps, 25.0);
    // No nb_frames in Matroska: the count comes from the format's duration (a string) x fps.
    EXPECT_EQ(info.total_frames, static_cast<std::uint32_t>(std::round(info.duration_secs * 25)));
    EXPECT_NEAR(info.duration_secs, 2.0, 0.1);
    ASSERT_EQ(info.audio_tracks.size(), 2u);
    EXPECT_EQ(info.audio_tracks[0].language, "eng");
    EXPECT_EQ(info.audio_tracks[0].title, "Main");
    EXPECT_EQ(info.audio_tracks[1].index, 2u);
    EXPECT_EQ(info.audio_tracks[1].language, "fra");
    EXPECT_EQ(info.audio_tracks[1].title, "Commentaire \"b\"");
    ASSERT_EQ(info.subtitle_tracks.size(), 1u);
    EXPECT_EQ(info.subtitle_tracks[0].index, 3u);
    // The encoder is called srt, but ffprobe reports the codec as subrip.
    EXPECT_EQ(info.subtitle_tracks[0].codec_name, "subrip");
    EXPECT_EQ(info.subtitle_tracks[0].language, "eng");
    // Tracks share one type, so the fields that make sense only for audio stay zero here.
    EXPECT_EQ(info.subtitle_tracks[0].channels, 0u);
}

// A picture attached to a song is cover art, never the video: such files are audio-only.
TEST_F(ProbeReal, CoverArtIsNotVideo)
{
    MAKE_OR_SKIP(cover, "cover.png", { "-f", "lavfi", "-i", "color=c=red:s=500x500:d=1", "-frames:v", "1" });
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* codec;
    };
    // MP3 and M4A store the picture in different ways, while both mark the stream as attached_pic,
    // the mark that the readers have to respect.
    const Case cases[] = {
        { "song.mp3", { "-c:a", "libmp3lame", "-c:v", "png", "-id3v2_version", "3" }, "mp3" },
        { "song.m4a", { "-c:a", "aac", "-c:v", "mjpeg" }, "aac" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = concat({ "-f", "lavfi", "-i", "sine=f=440:duration=2", "-i", cover.native(), "-map", "0", "-map",
                               "1", "-disposition:v", "attached_pic" },
            c.args);
        MAKE_OR_SKIP(path, c.name, args);
        for (bool fallback : { false, true }) {
            SCOPED_TRACE(fallback ? "ffmpeg's description" : "ffprobe's report");
            // The same file goes through both readers, since a fallback that took the cover for
            // video would turn a song into a film of 500 x 500 pixels.
            auto info = fallback
                ? media_info_from_ffmpeg_banner(test::run_ffmpeg_banner(path), path, InputFormat::Audio).value()
                : probe_media(path, {}).value();
            EXPECT_EQ(info.width, 0u);
            EXPECT_EQ(info.height, 0u);
            EXPECT_EQ(info.fps, 0.0);
            EXPECT_EQ(info.total_frames, 0u);
            EXPECT_TRUE(info.has_audio);
            // ffmpeg's description yields neither codec name nor tracks, so these are checked on
            // ffprobe's report only.
            if (!fallback) {
                EXPECT_EQ(info.codec_name, c.codec);
                EXPECT_NEAR(info.duration_secs, 2.0, 0.1);
                ASSERT_EQ(info.audio_tracks.size(), 1u);
            }
        }
    }
}

// A clip turned a quarter is shown, and decoded, with its sides exchanged.
TEST_F(ProbeReal, RotationGivesTheDisplayedSize)
{
    MAKE_OR_SKIP(plain, "plain.mp4",
        { "-f", "lavfi", "-i", "testsrc=size=64x36:rate=25:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p" });
    struct Case {
        const char* name;
        const char* rotate;
        std::uint32_t width;
        std::uint32_t height;
    };
    // A turn by 90 or 270 degrees exchanges 64 x 36 for 36 x 64; 0 and 180 degrees leave the sides
    // alone.
    const Case cases[] = {
        { "quarter.mp4", "90", 36, 64 },
        { "other_quarter.mp4", "270", 36, 64 },
        { "half.mp4", "180", 64, 36 },
        { "none.mp4", "0", 64, 36 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream is copied, not encoded again, so the stored picture stays 64 x 36 and only
        // the rotation mark differs.
        MAKE_OR_SKIP(
            path, c.name, { "-i", plain.native(), "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + c.rotate });
        auto banner = media_info_from_ffmpeg_banner(test::run_ffmpeg_banner(path), path, InputFormat::Mp4).value();
        auto info = probe_media(path, {}).value();
        // What a decoder reading frames of the probed size gets from ffmpeg.
        auto y4m = test::run_ffmpeg(
            { "-i", path.native(), "-frames:v", "1", "-pix_fmt", "yuv444p", "-f", "yuv4mpegpipe", "-" });
        // A YUV4MPEG stream begins with one text line that carries the size, followed by binary
        // frames. ffmpeg applies the rotation while decoding, so this is the size that a reader of
        // raw frames has to expect.
        const std::string header = y4m.substr(0, y4m.find('\n'));
        for (const auto& [what, probed] : { std::pair { "ffprobe", info }, std::pair { "ffmpeg banner", banner } }) {
            SCOPED_TRACE(what);
            EXPECT_EQ(probed.width, c.width);
            EXPECT_EQ(probed.height, c.height);
            // The blanks around the numbers force whole values, so W36 cannot match inside W360.
            EXPECT_NE(header.find(fmt::format(" W{} H{} ", probed.width, probed.height)), std::string::npos) << header;
        }
    }
}

TEST_F(ProbeReal, AudioOnly)
{
    MAKE_OR_SKIP(m4a, "voice.m4a", { "-f", "lavfi", "-i", "sine=f=440:duration=2", "-c:a", "aac" });
    // The same sound in a container that could hold video. The probe has to accept it without a
    // picture size.
    MAKE_OR_SKIP(mp4, "voice.mp4", { "-f", "lavfi", "-i", "sine=f=440:duration=2", "-c:a", "aac" });
    for (const auto& path : { m4a, mp4 }) {
        SCOPED_TRACE(path.filename().native());
        auto info = probe_media(path, {}).value();
        EXPECT_EQ(info.width, 0u);
        EXPECT_EQ(info.height, 0u);
        EXPECT_EQ(info.fps, 0.0);
        EXPECT_EQ(info.total_frames, 0u);
        EXPECT_EQ(info.codec_name, "aac");
        EXPECT_EQ(info.pix_fmt, "");
        EXPECT_TRUE(info.has_audio);
        EXPECT_NEAR(info.duration_secs, 2.0, 0.1);
    }
    // The input format follows the kind of file and not its content: the sound in the .mp4 is
    // still Mp4.
    EXPECT_EQ(probe_media(m4a, {}).value().input_format, InputFormat::Audio);
    EXPECT_EQ(probe_media(mp4, {}).value().input_format, InputFormat::Mp4);
}

TEST_F(ProbeReal, Vp9Webm)
{
    MAKE_OR_SKIP(path, "clip.webm",
        concat(TESTSRC_2S, { "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k" }));
    auto info = probe_media(path, {}).value();
    EXPECT_EQ(info.codec_name, "vp9");
    EXPECT_EQ(info.input_format, InputFormat::WebM);
    EXPECT_FALSE(info.has_audio);
    EXPECT_NEAR(info.duration_secs, 2.0, 0.05);
    // WebM is a form of Matroska and stores no frame count either, so this is 2 s x 25 fps.
    EXPECT_EQ(info.total_frames, 50u);
}

TEST_F(ProbeReal, VariableFrameRateCountComesFromNbFrames)
{
    // 25 frames in the first second, then one every 0.2 s: 30 frames, not duration x 25.
    MAKE_OR_SKIP(path, "vfr.mp4",
        concat(TESTSRC_2S,
            { "-vf", "select='lt(n\\,25)+not(mod(n\\,5))'", "-fps_mode", "vfr", "-c:v", "libx264", "-pix_fmt",
                "yuv420p" }));
    auto info = probe_media(path, {}).value();
    EXPECT_EQ(info.total_frames, 30u);
    // Makes sure that the clip can tell the two ways of counting apart; otherwise the check above
    // would prove nothing.
    EXPECT_NE(info.total_frames, static_cast<std::uint32_t>(std::round(info.duration_secs * info.fps)));
}

TEST_F(ProbeReal, TruncatedMp4FailsClearly)
{
    auto path = test::make_h264_aac_mp4(dir.path(), "cut.mp4"); // moov at the end: cutting loses it
    VANTREL_NEED_MEDIA(!path.empty(), "an H.264 MP4");
    fs::resize_file(path, fs::file_size(path) / 2);
    test::LogCapture log;
    auto info = probe_media(path, {});
    // Both tools fail on this file. The caller gets the reason from the ffmpeg fallback, while
    // ffprobe's reason goes to the log.
    ASSERT_FALSE(info.has_value());
    // The tools' own reason, not only what is missing.
    EXPECT_EQ(info.error().to_string(),
        "System error: Cannot read " + path.native() + ": Invalid data found when processing input");
    ASSERT_EQ(log.messages("Falling back").size(), 1u);
    const auto warning = log.messages("Falling back")[0];
    EXPECT_TRUE(warning.starts_with("[Probe] ffprobe failed for " + path.native() + ": ")) << warning;
    // ffprobe's own reason reaches the log.
    EXPECT_NE(warning.find("System error: ffprobe error: "), std::string::npos) << warning;
    // An empty reason would leave the full stop right behind the colon.
    EXPECT_EQ(warning.find("ffprobe error: ."), std::string::npos) << warning;
    EXPECT_NE(warning.find("moov atom not found"), std::string::npos) << warning;
}

TEST_F(ProbeReal, RejectedBeforeAnyTool)
{
    // None of these files holds media, so an error that speaks only of the format shows that the
    // name was judged first.
    test::write_text(dir.path() / "clip.XYZ", "x");
    test::write_text(dir.path() / "README", "x");
    test::write_text(dir.path() / "clip.", "x");
    test::write_text(dir.path() / ".mp4", "x");
    struct Case {
        fs::path path;
        std::string text;
    };
    // The message keeps the extension's own case. "clip." has an empty extension, while README and
    // .mp4 have none at all, since a leading dot does not start one. The missing file has a bad
    // extension too, yet reports the IO error: existence is checked before the format.
    const Case cases[] = {
        { dir.path() / "clip.XYZ", "Job error: Unsupported input format: XYZ" },
        { dir.path() / "README", "Job error: Unsupported input format: unknown" },
        { dir.path() / "clip.", "Job error: Unsupported input format: " },
        { dir.path() / ".mp4", "Job error: Unsupported input format: unknown" },
        { dir.path() / "missing.xyz", "IO error: No such file or directory (os error 2)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native());
        auto info = probe_media(c.path, {});
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(info.error().to_string(), c.text);
    }
}

// The names all end in .mp4, so the extension check lets them through and the kind of file has to
// stop them.
TEST_F(ProbeReal, OnlyRegularFiles)
{
    auto fifo = dir.path() / "pipe.mp4";
    // Opening a pipe that has no writer blocks, so a tool started on it would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto device = dir.path() / "zero.mp4";
    // An endless source, which a tool could read without ever reaching an end.
    fs::create_symlink("/dev/zero", device);
    auto folder = dir.path() / "folder.mp4";
    fs::create_directories(folder);
    for (const auto& path : { fifo, device, folder }) {
        SCOPED_TRACE(path.native());
        auto start = std::chrono::steady_clock::now();
        auto info = probe_media(path, {});
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(info.error().to_string(), "IO error: not a regular file: " + path.native());
        // Far more than a check of the file's type needs, but short enough to notice a tool that
        // was left waiting.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    // A link to a regular file is probed as that file.
    auto path = test::make_h264_aac_mp4(dir.path());
    VANTREL_NEED_MEDIA(!path.empty(), "an H.264 MP4");
    fs::create_symlink(path, dir.path() / "link.mp4");
    EXPECT_EQ(probe_media(dir.path() / "link.mp4", {}).value().width, 320u);
}

TEST_F(ProbeReal, AwkwardFileNames)
{
    auto made = test::make_h264_aac_mp4(dir.path());
    VANTREL_NEED_MEDIA(!made.empty(), "an H.264 MP4");
    // The working folder belongs to the whole process. The destructor restores it even when an
    // ASSERT leaves the test early, and it does so before the fixture deletes the folder.
    struct Cwd {
        fs::path saved = fs::current_path();
        ~Cwd() { fs::current_path(saved); }
    } cwd;
    fs::current_path(dir.path());
    // Names that a command line can misread: two look like options, one like a network address,
    // and one contains both kinds of quotes and blanks.
    for (const char* name : { "-i x.mp4", "it's a \"clip\".mp4", "http:x.mp4", "-y.mp4" }) {
        SCOPED_TRACE(name);
        fs::copy_file(made, dir.path() / name);
        auto info = probe_media(name, {}); // relative on purpose
        ASSERT_TRUE(info.has_value()) << info.error().to_string();
        EXPECT_EQ(info->width, 320u);
        EXPECT_EQ(info->file_name, name);
        // The path comes back as the caller gave it, still relative.
        EXPECT_EQ(info->file_path, fs::path(name));
    }
}

// The tools are fakes: ffmpeg is the real one behind a link, ffprobe a script.
class ProbeWithFakeFfprobe : public ProbeReal {
protected:
    // The base class is built first, so dir exists by the time this initialiser uses it.
    fs::path tools = dir.path() / "tools";
    MediaTools settings;

    void SetUp() override
    {
        fs::create_directories(tools);
        // Asks the shell where ffmpeg is, because the link needs a full path rather than a name to
        // be searched for.
        auto real = platform::run_to_completion("/bin/sh", std::vector<std::string> { "-c", "command -v ffmpeg" });
        ASSERT_TRUE(real && real->status.success());
        // The output of command -v ends with a newline, which has to go before the text can serve
        // as a path.
        fs::create_symlink(std::string(text_trim(real->stdout_bytes)), tools / "ffmpeg");
        // The ffprobe named here does not exist yet. A test writes its own script there, or leaves
        // it out to try a missing tool.
        settings = { .ffmpeg = tools / "ffmpeg", .ffprobe = tools / "ffprobe" };
    }
    static std::string_view text_trim(std::string_view text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.remove_suffix(1);
        return text;
    }
};

// The import's probe serves the job's start while the file is unchanged; a changed file or other tools probe
// again.
TEST_F(ProbeReal, CacheKeepsTheProbeOfAnUnchangedFile)
{
    MAKE_OR_SKIP(clip, "clip.mp4", TESTSRC_2S);
    // Makes a wrapper that adds one line to its own .runs file and then becomes the real ffprobe.
    // The number of lines is the number of probes that were not answered from the cache.
    auto counting = [&](const std::string& name) {
        auto program = dir.path() / name;
        test::write_script(program, "echo run >> '" + program.native() + ".runs'\nexec ffprobe \"$@\"");
        return MediaTools { .ffmpeg = "ffmpeg", .ffprobe = program };
    };
    auto tools = counting("probe_a");
    auto runs = [&](const MediaTools& t) { return test::count_lines(t.ffprobe.native() + ".runs"); };
    ProbeCache cache;
    auto first = cache.probe(clip, tools);
    auto second = cache.probe(clip, tools);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(runs(tools), 1u);
    EXPECT_EQ(second->width, 320u);
    // A cached answer still gets an id of its own, so the same file imported twice gives two
    // distinct entries.
    EXPECT_NE(second->id, first->id);

    auto other = counting("probe_b");
    // Same file, other tools: the earlier result must not be used, since another ffprobe may
    // report something else.
    ASSERT_TRUE(cache.probe(clip, other));
    EXPECT_EQ(runs(other), 1u);

    // Overwrites the clip under the same path, which the cache has to notice.
    ASSERT_TRUE(test::make_media(clip, { "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1" }));
    auto changed = cache.probe(clip, tools);
    ASSERT_TRUE(changed);
    // The earlier run plus one for the changed file; the probe with other tools was counted in its
    // own file.
    EXPECT_EQ(runs(tools), 2u);
    EXPECT_EQ(changed->width, 64u);
    // A failed probe is not kept.
    test::write_text(clip, "not a movie");
    EXPECT_FALSE(cache.probe(clip, tools));
    EXPECT_FALSE(cache.probe(clip, tools));
    // The two failures each started ffprobe again, so 2 + 2 = 4. Keeping a failure would have
    // stopped the count at 3.
    EXPECT_EQ(runs(tools), 4u);
}

TEST_F(ProbeWithFakeFfprobe, BannerFallbackMatchesTheProbe)
{
    struct Input {
        const char* name;
        std::vector<std::string> args;
    };
    // The second clip has no sound and a fractional rate, 30000/1001 or about 29.97, which ffmpeg
    // prints rounded. Hence the tolerance of 0.01 on the rate.
    const Input inputs[] = {
        { "clip.mp4",
            concat(TESTSRC_2S,
                { "-f", "lavfi", "-i", "sine=duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-shortest" }) },
        { "clip.mkv",
            { "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30000/1001:duration=3", "-c:v", "libx264", "-pix_fmt",
                "yuv420p" } },
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        auto path = make(input.name, input.args);
        VANTREL_NEED_MEDIA(!path.empty(), input.name);
        fs::remove(tools / "ffprobe");
        // Has to run before the log capture starts, because the whole log is compared below.
        auto expected = probe_media(path, {}).value(); // the system's ffprobe
        test::write_script(tools / "ffprobe", "echo 'ffprobe: broken' >&2\nexit 1");
        test::LogCapture log;
        auto fallback = probe_media(path, settings).value();
        EXPECT_EQ(fallback.width, expected.width);
        EXPECT_EQ(fallback.height, expected.height);
        EXPECT_NEAR(fallback.fps, expected.fps, 0.01);
        EXPECT_NEAR(fallback.duration_secs, expected.duration_secs, 0.05);
        EXPECT_EQ(fallback.has_audio, expected.has_audio);
        // ffmpeg's description says only whether there is sound, so the tracks, their bitrate and
        // the codec name stay empty.
        EXPECT_TRUE(fallback.audio_tracks.empty());
        EXPECT_EQ(fallback.audio_bitrate, 0u);
        EXPECT_EQ(fallback.codec_name, "");
        // ffprobe's error output is quoted unchanged, so its final newline stands before the full
        // stop.
        EXPECT_EQ(log.messages(),
            std::vector<std::string> { "[Probe] ffprobe failed for " + path.native()
                + ": System error: ffprobe error: ffprobe: broken\n. Falling back to ffmpeg -i" });
    }
}

TEST_F(ProbeWithFakeFfprobe, MissingFfprobe)
{
    auto path = test::make_h264_aac_mp4(dir.path());
    VANTREL_NEED_MEDIA(!path.empty(), "an H.264 MP4");
    test::LogCapture log;
    // A missing ffprobe is handled like a failing one: the description from ffmpeg still gives the
    // size.
    auto info = probe_media(path, settings).value();
    EXPECT_EQ(info.width, 320u);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_NE(
        log.messages()[0].find("FFmpeg not found. Please place ffmpeg in 3rd/ffmpeg/ directory."), std::string::npos);
    // Without ffmpeg either (nor on PATH), the fallback's own error is the answer.
    fs::remove(tools / "ffmpeg");
    // The search path must lose the system's folders too, or a lookup there could still find an
    // ffmpeg.
    test::ScopedEnv no_path { { "PATH", tools.native() } };
    EXPECT_EQ(probe_media(path, settings).error().kind(), ErrorKind::FfmpegNotFound);
}

TEST_F(ProbeWithFakeFfprobe, HungToolIsKilledAtTheTimeLimit)
{
    auto path = test::make_h264_aac_mp4(dir.path());
    VANTREL_NEED_MEDIA(!path.empty(), "an H.264 MP4");
    test::write_script(tools / "ffprobe", "exec sleep 30");
    // The entry is a link to the real ffmpeg. It is removed first so that writing the fake cannot
    // reach through the link.
    fs::remove(tools / "ffmpeg");
    test::write_fake_ffmpeg(tools, "exec sleep 30");
    auto start = std::chrono::steady_clock::now();
    auto info = probe_media(path, settings, { .timeout = 300ms });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().to_string(), "System error: Media probe timed out after 0.3 s: " + path.native());
    // The fake ffmpeg's run log shows that it was never started. A file on which ffprobe hung is
    // not handed to a second tool.
    EXPECT_EQ(test::count_lines(tools / "runs.log"), 0u); // no fallback on the same file

    // ffprobe fails, the fallback hangs: the same limit holds.
    test::write_script(tools / "ffprobe", "exit 1");
    auto fallback = probe_media(path, settings, { .timeout = 300ms });
    ASSERT_FALSE(fallback.has_value());
    EXPECT_EQ(fallback.error().to_string(), "System error: Media probe timed out after 0.3 s: " + path.native());
}

// ---- The report reader on hand-written reports ----

Result<MediaInfo> from_report(
    const std::string& streams, const std::string& format = "{}", InputFormat input = InputFormat::Mp4)
{
    // Joins raw JSON texts without checking them, so a test can pass values of the wrong type as
    // well as proper ones.
    return media_info_from_ffprobe_report(
        "{\"streams\":" + streams + ",\"format\":" + format + "}", "/x/in.mp4", input);
}

TEST(FfprobeReport, VideoStreamRules)
{
    struct Case {
        const char* name;
        // Must not be empty, since it is placed behind a comma in the stream object.
        std::string video; // members of the video stream besides the size
        std::string format;
        double fps;
        std::uint32_t frames;
        double duration;
    };
    // The frame count is nb_frames, else nb_read_frames, else duration x rate, rounded: 10 s x
    // 24000/1001 is 239.76 and gives 240, and 3.5 s x 25 is 87.5 and gives 88. Going the other
    // way, 50 frames over 2 s give a rate of 25. A duration can also come from ticks: 900000 x
    // 1/90000 is 10 s. What cannot be read counts as zero and is no error.
    const Case cases[] = {
        { "avg rate when r_frame_rate is 0/0", R"("r_frame_rate":"0/0","avg_frame_rate":"24000/1001","duration":10)",
            "{}", 24000.0 / 1001, 240, 10 },
        { "no rate and nb_frames not a number", R"("r_frame_rate":"0/0","avg_frame_rate":"0/0","nb_frames":"N/A")",
            "{}", 0, 0, 0 },
        { "rate from nb_frames over duration", R"("r_frame_rate":"N/A","nb_frames":50,"duration":2)", "{}", 25, 50, 2 },
        { "nb_frames as a decimal string", R"("r_frame_rate":"25/1","nb_frames":"1234","duration":"2.0")", "{}", 25,
            1234, 2 },
        { "nb_read_frames when nb_frames is 0", R"("r_frame_rate":"25/1","nb_frames":0,"nb_read_frames":77)", "{}", 25,
            77, 0 },
        { "duration from duration_ts x time_base",
            R"("r_frame_rate":"25/1","duration_ts":900000,"time_base":"1/90000")", "{}", 25, 250, 10 },
        { "stream duration as a decimal string", R"("r_frame_rate":"25/1","duration":"4.000000")", "{}", 25, 100, 4 },
        { "format duration as text", R"("r_frame_rate":"25/1")", R"({"duration":"3.5"})", 25, 88, 3.5 },
        { "format duration as a number", R"("r_frame_rate":"25/1")", R"({"duration":2})", 25, 50, 2 },
        { "10 s at 29.97 fps", R"("r_frame_rate":"30000/1001","duration":10)", "{}", 30000.0 / 1001, 300, 10 },
        { "no upper bound on the rate", R"("r_frame_rate":"90000/1","duration":1)", "{}", 90000, 90000, 1 },
        { "blanks make a decimal text unreadable", R"("r_frame_rate":"25/1","duration":" 4")", "{}", 25, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = from_report(R"([{"codec_type":"video","width":64,"height":48,)" + c.video + "}]", c.format).value();
        EXPECT_NEAR(info.fps, c.fps, 1e-9);
        EXPECT_EQ(info.total_frames, c.frames);
        EXPECT_NEAR(info.duration_secs, c.duration, 1e-9);
    }
}

TEST(FfprobeReport, PictureSize)
{
    struct Case {
        const char* name;
        std::string streams;
        std::uint32_t width;
        std::uint32_t height;
        const char* codec;
    };
    // Both ways of marking a rotation are covered, the display matrix and the rotate tag. Cover
    // art is passed over wherever it stands: before the real video, the second stream supplies
    // size and codec; beside sound alone, the size is 0 x 0 and the codec is that of the audio.
    const Case cases[] = {
        { "rotation in the display matrix",
            R"([{"codec_type":"video","codec_name":"h264","width":640,"height":360,)"
            R"("side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}]}])",
            360, 640, "h264" },
        { "rotation as the older tag", R"([{"codec_type":"video","width":640,"height":360,"tags":{"rotate":"270"}}])",
            360, 640, "" },
        { "a half turn", R"([{"codec_type":"video","width":640,"height":360,"side_data_list":[{"rotation":180}]}])",
            640, 360, "" },
        { "side data without a rotation",
            R"([{"codec_type":"video","width":640,"height":360,)"
            R"("side_data_list":[{"side_data_type":"CPB properties"}]}])",
            640, 360, "" },
        { "cover art before the video",
            R"([{"codec_type":"video","codec_name":"mjpeg","width":500,"height":500,)"
            R"("disposition":{"attached_pic":1}},{"codec_type":"video","codec_name":"h264","width":64,"height":48}])",
            64, 48, "h264" },
        { "cover art beside the sound",
            R"([{"codec_type":"audio","codec_name":"mp3"},)"
            R"({"codec_type":"video","codec_name":"mjpeg","width":500,"height":500,"r_frame_rate":"90000/1",)"
            R"("disposition":{"default":0,"attached_pic":1}}])",
            0, 0, "mp3" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = from_report(c.streams).value();
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.codec_name, c.codec);
        // The cover art carries a rate of 90000/1, which must not be reported as the rate of the
        // file.
        if (c.width == 0) {
            EXPECT_EQ(info.fps, 0.0);
        }
    }
}

TEST(FfprobeReport, TracksAndNames)
{
    // Mixes usable and odd values. Codec and pixel format names become lower case, "64" and
    // "+44100" are read as numbers, "abc" gives 0, and a language that is not a string gives an
    // empty one. The data stream, the second video and the bare 17 are ignored.
    auto info = from_report(R"([
        {"index":0,"codec_type":"video","codec_name":"H264","pix_fmt":"YUV420P","width":"64","height":48},
        {"index":1,"codec_type":"audio","codec_name":"AAC","channels":2,"sample_rate":"+44100","bit_rate":"128000",
         "tags":{"language":"eng","title":"Main"}},
        {"index":2,"codec_type":"audio","codec_name":"mp3","sample_rate":48000,"bit_rate":"abc"},
        {"index":3,"codec_type":"subtitle","codec_name":"hdmv_pgs_subtitle","tags":{"language":7}},
        {"index":4,"codec_type":"data"},
        {"index":5,"codec_type":"video","width":1,"height":1},
        17])")
                    .value();
    EXPECT_EQ(info.codec_name, "h264");
    EXPECT_EQ(info.pix_fmt, "yuv420p");
    EXPECT_EQ(info.width, 64u);
    ASSERT_EQ(info.audio_tracks.size(), 2u);
    EXPECT_EQ(info.audio_tracks[0], (MediaTrack { 1, "aac", "eng", 2, 44100, 128000, "Main" }));
    EXPECT_EQ(info.audio_tracks[1], (MediaTrack { 2, "mp3", "", 0, 48000, 0, "" }));
    EXPECT_EQ(info.audio_bitrate, 128000u);
    ASSERT_EQ(info.subtitle_tracks.size(), 1u);
    EXPECT_EQ(info.subtitle_tracks[0], (MediaTrack { 3, "hdmv_pgs_subtitle", "", 0, 0, 0, "" }));
}

TEST(FfprobeReport, Failures)
{
    struct Case {
        const char* name;
        std::string report;
        InputFormat input;
        std::string text;
    };
    // The same empty stream list gives different texts for Mp4 and Audio, because an audio file is
    // not expected to have video. A width of zero is an error even though a height is given.
    const Case cases[] = {
        { "not JSON", "{", InputFormat::Mp4, "System error: ffprobe JSON parse error: " },
        { "no streams", R"({"format":{}})", InputFormat::Mp4, "System error: No streams found in ffprobe output" },
        { "streams not an array", R"({"streams":{}})", InputFormat::Mp4,
            "System error: No streams found in ffprobe output" },
        { "no stream at all", R"({"streams":[]})", InputFormat::Mp4,
            "System error: No video stream found in ffprobe output" },
        { "audio kind without streams", R"({"streams":[]})", InputFormat::Audio,
            "System error: No audio or video stream found in: /x/in.mp4" },
        { "no size", R"({"streams":[{"codec_type":"video","width":0,"height":48}]})", InputFormat::Mp4,
            "System error: Could not determine video resolution for: /x/in.mp4" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = media_info_from_ffprobe_report(c.report, "/x/in.mp4", c.input);
        ASSERT_FALSE(info.has_value());
        // Only the beginning is compared, since the JSON parser's own message follows the first
        // text.
        EXPECT_TRUE(info.error().to_string().starts_with(c.text)) << info.error().to_string();
    }
}

TEST(FfmpegBanner, Lines)
{
    struct Case {
        const char* name;
        std::string banner;
        InputFormat input;
        std::uint32_t width;
        std::uint32_t height;
        double fps;
        double duration;
        bool audio;
    };
    // The codec tag contains 0x31637661, which has the form of a width and a height. The reader
    // must go past it to 1920x1080.
    const std::string video
        = "  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 1920x1080 [SAR 1:1 DAR 16:9], ";
    const auto side_data = [](const char* degrees) {
        return fmt::format("    Side data:\n      displaymatrix: rotation of {} degrees\n", degrees);
    };
    // The rotation stands on lines of its own below the stream line, so the reader has to remember
    // which stream it is in.
    const auto turned = [&](const char* degrees) { return video + "25 fps, 25 tbr\n" + side_data(degrees); };
    // The duration 00:01:23.45 is 60 + 23.45 = 83.45 s, and N/A counts as 0. "fps" goes before
    // "tbr", but an unreadable fps gives 0 and does not move on to the tbr of 30. A displaymatrix
    // below the audio line belongs to that stream and leaves the video's sides alone.
    const Case cases[] = {
        { "fps before tbr",
            "  Duration: 00:01:23.45, start: 0.000000, bitrate: 1000 kb/s\r\n" + video + "29.97 fps, 30 tbr, 90k tbn\n",
            InputFormat::Mp4, 1920, 1080, 29.97, 83.45, false },
        { "tbr without fps", "  Duration: N/A\n" + video + "30 tbr, 90k tbn\n", InputFormat::Mp4, 1920, 1080, 30, 0,
            false },
        { "codec tag is not a size", "  Stream #0:0: Video: mpeg2video (0x0021), 720x576, 25 fps\n", InputFormat::Mpeg,
            720, 576, 25, 0, false },
        { "later duration wins", "Duration: 5\nDuration: 00:00:02.5\n" + video + "25 fps\n", InputFormat::Mp4, 1920,
            1080, 25, 2.5, false },
        { "an unreadable fps token stops the search", video + "abc fps, 30 tbr\n", InputFormat::Mp4, 1920, 1080, 0, 0,
            false },
        { "audio stream", "  Stream #0:1(eng): Audio: aac (LC), 48000 Hz, stereo\n", InputFormat::Audio, 0, 0, 0, 0,
            true },
        { "audio line lets a sizeless non-audio kind pass", "  Stream #0:1: Audio: aac\n", InputFormat::Mp4, 0, 0, 0, 0,
            true },
        { "cover art is not video",
            "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n"
            "  Stream #0:1: Video: png, rgb24(pc), 500x500, 90k tbr, 90k tbn (attached pic)\n",
            InputFormat::Audio, 0, 0, 0, 0, true },
        { "a quarter turn exchanges the sides", turned("-90.00"), InputFormat::Mp4, 1080, 1920, 25, 0, false },
        { "a half turn keeps them", turned("180.00"), InputFormat::Mp4, 1920, 1080, 25, 0, false },
        { "the rotation of another stream's side data",
            video + "25 fps\n  Stream #0:1: Audio: aac\n" + side_data("90.00"), InputFormat::Mp4, 1920, 1080, 25, 0,
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = media_info_from_ffmpeg_banner(c.banner, "/x/in", c.input).value();
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_NEAR(info.fps, c.fps, 1e-9);
        EXPECT_NEAR(info.duration_secs, c.duration, 1e-9);
        EXPECT_EQ(info.has_audio, c.audio);
        // The description holds no frame count, so it is worked out: 83.45 x 29.97 rounds to 2501,
        // and 2.5 x 25 = 62.5 rounds to 63. Without a duration or a rate it stays 0.
        EXPECT_EQ(info.total_frames, c.duration > 0 && c.fps > 0 ? std::round(c.duration * c.fps) : 0);
        EXPECT_TRUE(info.audio_tracks.empty());
    }
    auto too_big = media_info_from_ffmpeg_banner(
        "  Stream #0:0: Video: hevc, yuv420p, 8192x4320, 25 fps\n", "/x/big.mkv", InputFormat::Mkv);
    // This size is not accepted from a banner. As there is no audio line either, the result is an
    // error and not an info with an empty picture.
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error().to_string(), "System error: Could not determine video resolution for: /x/big.mkv");
}

// A number alone counts as a whole rate and may be negative, but a zero or negative denominator
// gives nothing. So does a leading blank, and an absent value can be passed straight in.
TEST(ProbeHelpers, ParseRational)
{
    EXPECT_NEAR(parse_rational("30000/1001").value(), 29.97, 0.001);
    EXPECT_EQ(parse_rational("25"), 25.0);
    EXPECT_EQ(parse_rational("-3"), -3.0);
    EXPECT_EQ(parse_rational("0/0"), std::nullopt);
    EXPECT_EQ(parse_rational("1/-2"), std::nullopt);
    EXPECT_EQ(parse_rational("N/A"), std::nullopt);
    EXPECT_EQ(parse_rational(" 25"), std::nullopt);
    EXPECT_EQ(parse_rational(std::nullopt), std::nullopt);
}

TEST(ProbeHelpers, JsonForm)
{
    MediaInfo info;
    info.id = "id";
    info.file_path = "/m/a.mkv";
    info.file_name = "a.mkv";
    info.file_size = 10;
    info.width = 4;
    info.height = 2;
    info.fps = 25;
    info.total_frames = 50;
    info.duration_secs = 2;
    info.has_audio = true;
    info.codec_name = "h264";
    info.input_format = InputFormat::Mkv;
    info.audio_tracks = { { 1, "aac", "eng", 2, 48000, 128000, "Main" } };
    info.audio_bitrate = 128000;
    // Compares the exact text, so the order of the members is part of the check. Whole numbers in
    // floating-point fields keep their ".0", and the unset pixel format and empty subtitle list
    // are written out instead of left out.
    EXPECT_EQ(json::dump(info.to_json().value()),
        R"({"id":"id","file_path":"/m/a.mkv","file_name":"a.mkv","file_size":10,"width":4,"height":2,"fps":25.0,)"
        R"("total_frames":50,"duration_secs":2.0,"has_audio":true,"codec_name":"h264","pix_fmt":"","input_format":"mkv",)"
        R"("audio_tracks":[{"index":1,"codec_name":"aac","language":"eng","channels":2,"sample_rate":48000,)"
        R"("bitrate":128000,"title":"Main"}],"subtitle_tracks":[],"audio_bitrate":128000})");
}

TEST(ProbeHelpers, JsonRoundTrip)
{
    MediaTrack commentary { 2, "opus", "fra", 1, 24000, 32000, "Commentary \"two\"" };
    MediaTrack subtitles { 3, "subrip", "deu", 0, 0, 0, "" };
    // Filled by position, so the values must follow the order in which MediaInfo declares its
    // members. A new member in the middle would shift those after it.
    MediaInfo info { "id-7", "/m/b.webm", "b.webm", 4096, 1920, 1080, 59.94, 600, 10.01, true, "vp9", "yuv420p",
        InputFormat::WebM, { commentary }, { subtitles }, 32000 };
    // Each value is paired with its JSON text. The quotes in the title need escaping there, and
    // the default value shows that an unset input format is written as mp4.
    const test::JsonCase<MediaInfo> infos[] = {
        { "streams of each kind", info,
            R"({"id":"id-7","file_path":"/m/b.webm","file_name":"b.webm","file_size":4096,"width":1920,)"
            R"("height":1080,"fps":59.94,"total_frames":600,"duration_secs":10.01,"has_audio":true,)"
            R"("codec_name":"vp9","pix_fmt":"yuv420p","input_format":"webm","audio_tracks":[{"index":2,)"
            R"("codec_name":"opus","language":"fra","channels":1,"sample_rate":24000,"bitrate":32000,)"
            R"("title":"Commentary \"two\""}],"subtitle_tracks":[{"index":3,"codec_name":"subrip",)"
            R"("language":"deu","channels":0,"sample_rate":0,"bitrate":0,"title":""}],"audio_bitrate":32000})" },
        { "defaults", {},
            R"({"id":"","file_path":"","file_name":"","file_size":0,"width":0,"height":0,"fps":0.0,)"
            R"("total_frames":0,"duration_secs":0.0,"has_audio":false,"codec_name":"","pix_fmt":"",)"
            R"("input_format":"mp4","audio_tracks":[],"subtitle_tracks":[],"audio_bitrate":0})" },
    };
    test::expect_json_round_trips(infos);
    // Tracks are also checked on their own, since they have a JSON form apart from the file that
    // holds them.
    const test::JsonCase<MediaTrack> tracks[] = {
        { "audio", commentary,
            R"({"index":2,"codec_name":"opus","language":"fra","channels":1,"sample_rate":24000,)"
            R"("bitrate":32000,"title":"Commentary \"two\""})" },
        { "defaults", {},
            R"({"index":0,"codec_name":"","language":"","channels":0,"sample_rate":0,"bitrate":0,"title":""})" }
    };
    test::expect_json_round_trips(tracks);
}

} // namespace
} // namespace vantrel::media
