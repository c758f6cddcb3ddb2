/*
 * Converts test movies with SwfPipeline from start to finish and checks the files that come out.
 * Each test passes a movie as bytes, the settings and an output path to `convert`, which fills a
 * PipelineJob, runs it and returns the result, the job's control and the last progress report. The
 * helpers then read the output back through ffprobe as text or through ffmpeg as raw RGBA, so
 * sizes, frame counts, codecs and colours are judged from the file itself. Tests that need ffmpeg
 * to fail, or to be absent, swap the tool path in the options.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/pipeline/swf_pipeline.h"
#include "platform/files.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/media_tools.h"
#include "support/swf_test_movies.h"
#include "support/temp_home.h"

// Whole SWF conversions: movies from the test writer, the real render engine and ffmpeg, outputs checked with
// ffprobe.
namespace vantrel::pipeline {
namespace {

namespace fs = std::filesystem;
using test::TestMovieSpec;

// What a run leaves behind. The control is shared with the job, so its state and percentage can
// still be read after the pipeline is gone; `last_current` and `last_total` stay 0 when no
// progress was reported.
struct Conversion {
    Result<fs::path> result;
    std::shared_ptr<JobControl> control;
    std::uint32_t last_current { 0 };
    std::uint32_t last_total { 0 };
};

// The rarely changed parts of a job. An initialiser that names `.tools` replaces the whole default
// below, so `{ .tools = { .ffmpeg = x } }` leaves `ffprobe` to the default of MediaTools and not
// to the name given here.
struct ConvertOptions {
    SwfPipelineOptions pipeline {};
    media::MediaTools tools { .ffmpeg = "ffmpeg", .ffprobe = "ffprobe" };
    // Called after each progress report with the reported frames, on the pipeline thread.
    std::function<void(JobControl&, std::uint32_t current)> on_progress {};
    // Stays empty for a movie that exists only in memory; set it when the run has to know which
    // file on disk the bytes came from.
    fs::path input_path {};
};

// Takes the movie and settings by value and moves them into the job, so a caller that passes a
// table row keeps its own copy for the next check.
Conversion convert(std::vector<std::uint8_t> movie, ConvertSettings settings, const fs::path& output,
    const ConvertOptions& options = {})
{
    PipelineJob job;
    job.job_id = "job";
    job.settings = std::move(settings);
    job.tools = options.tools;
    job.output_path = output;
    job.control = std::make_shared<JobControl>();
    // Copied before the job is moved into `run`: the progress callback and the returned Conversion
    // both need the control afterwards.
    auto control = job.control;
    // Shared rather than local to the callback, since the callback travels with the job while the
    // numbers are read here after the run. The pair starts as 0, 0.
    auto last = std::make_shared<std::pair<std::uint32_t, std::uint32_t>>();
    // The report is stored before the hook runs, so a hook that cancels at frame 200 still leaves
    // 200 as the last report.
    job.report_progress
        = [control, last, on_progress = options.on_progress](std::uint32_t current, std::uint32_t total) {
              *last = { current, total };
              if (on_progress)
                  on_progress(*control, current);
          };
    job.input = SwfInput { std::move(movie), "movie", options.input_path };
    SwfPipeline pipeline(options.pipeline);
    auto result = pipeline.run(std::move(job));
    return { std::move(result), control, last->first, last->second };
}

// ffprobe ends its output with a newline, so "550\n" has to become "550" before it can be
// compared. Line breaks between values stay; only those at the end go.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// One entry of the first stream of a kind ("v:0", "a:0"): empty when there is no such stream.
std::string probe(const fs::path& file, const std::string& stream, const std::string& entry)
{
    // `-count_frames` makes ffprobe decode the stream, without which `nb_read_frames` has no
    // value. `nw=1:nk=1` drops the section wrapper and the key, leaving the bare value such as
    // "550".
    return trimmed(test::run_ffprobe({ "-v", "error", "-select_streams", stream, "-count_frames", "-show_entries",
        "stream=" + entry, "-of", "default=nw=1:nk=1", file.string() }));
}

// The number of frames that decode, as text. It does not rest on a count in the container's
// header, which matters for the partial outputs below.
std::string frames_of(const fs::path& file)
{
    return probe(file, "v:0", "nb_read_frames");
}

// Frame `index` of a video as RGBA bytes.
std::string rgba_frame(const fs::path& file, int index = 0)
{
    // The comma inside `eq()` is escaped because a bare one would end the filter; index 7 gives
    // `select=eq(n\,7)`. `pipe:1` sends the raw pixels to standard output, four bytes each with no
    // row padding.
    return test::run_ffmpeg({ "-i", file.string(), "-vf", "select=eq(n\\," + std::to_string(index) + ")", "-frames:v",
        "1", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1" });
}

// Channels are int so that -1 can mark a pixel that is not there and so that differences can go
// below zero.
struct Pixel {
    int r, g, b, a;
};

// `width` must be the width the frame was written with, and `x` must be below it. A buffer too
// short for the pixel gives -1 in every channel instead of a read past its end.
Pixel pixel_at(const std::string& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y)
{
    // For (275, 200) in a frame 550 wide this is (200 * 550 + 275) * 4 = 441100. The cast to
    // size_t comes first so the product is not worked out in 32 bits.
    const auto at = (std::size_t(y) * width + x) * 4;
    if (at + 4 > rgba.size())
        return { -1, -1, -1, -1 };
    // char may be signed, in which case a channel of 200 would read as -56 without the step
    // through unsigned char.
    auto byte = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(rgba[at + i])); };
    return { byte(0), byte(1), byte(2), byte(3) };
}

// Compares red, green and blue one by one and leaves alpha out, so a test of transparency has to
// check `a` itself. Callers pass 0 for lossless outputs and 12 or 16 for lossy video.
bool near(Pixel pixel, swf::Rgba colour, int tolerance)
{
    return std::abs(pixel.r - colour.r) <= tolerance && std::abs(pixel.g - colour.g) <= tolerance
        && std::abs(pixel.b - colour.b) <= tolerance;
}

// Default settings but for the format, so that each test shows just the options it is about.
ConvertSettings format(OutputFormat output_format)
{
    ConvertSettings settings;
    settings.output_format = output_format;
    return settings;
}

// The plain case: default settings must give an MP4 at the stage size of 550x400 with AAC sound,
// 48 frames for 48, and a control that ends as Finished at 100 percent.
TEST(SwfPipeline, Mp4WithTheMoviesSound)
{
    test::TempDir dir;
    auto out = convert(test::colour_cycle_movie({ .frames = 48, .sound = true }), {}, dir.path() / "movie.mp4");
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_EQ(*out.result, dir.path() / "movie.mp4");
    EXPECT_EQ(frames_of(*out.result), "48");
    EXPECT_EQ(probe(*out.result, "v:0", "width"), "550");
    EXPECT_EQ(probe(*out.result, "v:0", "height"), "400");
    EXPECT_EQ(probe(*out.result, "a:0", "codec_name"), "aac");
    EXPECT_EQ(out.control->state(), RunState::Finished);
    EXPECT_EQ(out.control->percent.load(), 100U);
    EXPECT_EQ(out.last_current, 48U);
    EXPECT_EQ(out.last_total, 48U);
    // Frame 7 rather than frame 0, so that a video which repeats its first frame or is shifted by
    // one would show another colour. The tolerance of 12 takes up the loss of video encoding and
    // colour conversion.
    auto centre = pixel_at(rgba_frame(*out.result, 7), 550, 275, 200);
    EXPECT_TRUE(near(centre, test::frame_colour(7), 12)) << centre.r << "," << centre.g << "," << centre.b;
}

// One table for what differs between formats and size or range options: picture size, number of
// frames and whether sound is carried over.
TEST(SwfPipeline, OutputKinds)
{
    // Expected numbers are strings because they are compared with ffprobe's text as it stands.
    struct Case {
        const char* name;
        ConvertSettings settings;
        std::string width, height, frames;
        bool audio;
    };
    // Builds a row's settings in one expression: start from the format, then let the row's lambda
    // change a few fields.
    auto with = [](OutputFormat output_format, auto change) {
        auto settings = format(output_format);
        change(settings);
        return settings;
    };
    const Case cases[] = {
        { "gif takes no sound", format(OutputFormat::Gif), "550", "400", "24", false },
        { "an odd custom size encodes even",
            with(OutputFormat::Mp4,
                [](auto& s) {
                    // Both sides are odd on purpose. The video must come out at 640x360, each side
                    // lowered to the even number below it.
                    s.width = 641;
                    s.height = 361;
                }),
            "640", "360", "24", true },
        { "frames 50 to 60 of a longer movie",
            with(OutputFormat::Mp4,
                [](auto& s) {
                    // The end frame is not part of the range: 50 to 60 takes frames 50 to 59,
                    // which is why the row expects 10 frames and not 11.
                    s.start_frame = 50;
                    s.end_frame = 60;
                }),
            "550", "400", "10", true },
        { "webm", format(OutputFormat::Webm), "550", "400", "24", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // A row that sets an end frame gets a movie of 100 frames, so its range lies well inside;
        // the others make do with 24. Sound is present in every movie, so the GIF row shows that
        // it is dropped and not merely missing.
        auto movie = test::colour_cycle_movie({ .frames = c.settings.end_frame ? 100U : 24U, .sound = true });
        auto out = convert(
            movie, c.settings, dir.path() / ("movie." + std::string(output_extension(c.settings.output_format))));
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        EXPECT_EQ(probe(*out.result, "v:0", "width"), c.width);
        EXPECT_EQ(probe(*out.result, "v:0", "height"), c.height);
        EXPECT_EQ(frames_of(*out.result), c.frames);
        // `probe` returns an empty string when the stream does not exist, so a codec name stands
        // for the presence of sound.
        EXPECT_EQ(!probe(*out.result, "a:0", "codec_name").empty(), c.audio);
    }
}

// The stage has a ratio of 1.375 and 320x180 one of about 1.78. Scaling that kept the stage's
// shape would leave bars at the sides, so the corners have to show the movie's colour as well as
// the centre.
TEST(SwfPipeline, ACustomSizeFillsTheFrame)
{
    test::TempDir dir;
    auto settings = format(OutputFormat::Mp4);
    settings.width = 320;
    settings.height = 180;
    auto out
        = convert(test::colour_cycle_movie({ .frames = 2, .full_stage = true }), settings, dir.path() / "movie.mp4");
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    auto rgba = rgba_frame(*out.result);
    // The exact byte count proves the frame is 320x180 before pixels are addressed with that
    // width.
    ASSERT_EQ(rgba.size(), 320U * 180 * 4);
    // 319 and 179 are the last column and row, so the four outermost corners are tested.
    for (auto [x, y] : { std::pair { 0u, 0u }, { 319u, 0u }, { 0u, 179u }, { 319u, 179u }, { 160u, 90u } }) {
        auto pixel = pixel_at(rgba, 320, x, y);
        EXPECT_TRUE(near(pixel, test::frame_colour(0), 16))
            << x << "," << y << ": " << pixel.r << "," << pixel.g << "," << pixel.b;
    }
}

// A range keeps the numbering of the whole movie in its file names, while progress counts only the
// frames of the range.
TEST(SwfPipeline, PngSequenceOfARangeIsNumberedByMovieFrame)
{
    test::TempDir dir;
    auto settings = format(OutputFormat::PngSeq);
    settings.start_frame = 50;
    settings.end_frame = 60;
    settings.output_dir = dir.path().string();
    auto out = convert(test::colour_cycle_movie({ .frames = 100 }), settings, dir.path() / "movie_png");
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_EQ(*out.result, dir.path() / "movie_png");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(*out.result))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. The numbers are padded to six digits, so sorting by
    // name is sorting by frame.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    // Expects frame_000050.png to frame_000059.png and, as the whole lists are compared, nothing
    // else in the folder.
    for (int frame = 50; frame < 60; ++frame)
        expected.push_back(fmt::format("frame_{:06}.png", frame));
    EXPECT_EQ(names, expected);
    auto rgba = rgba_frame(*out.result / "frame_000053.png");
    // PNG loses nothing, so the colour of movie frame 53 must match exactly. This also ties the
    // name of the file to the frame it holds.
    EXPECT_TRUE(near(pixel_at(rgba, 550, 275, 200), test::frame_colour(53), 0));
    // 10 of 10, not 60 of 100: progress is relative to the chosen range.
    EXPECT_EQ(out.last_current, 10U);
    EXPECT_EQ(out.last_total, 10U);
}

// Image files keep the movie's exact size, odd sides included; only videos need even ones.
TEST(SwfPipeline, ImageSequencesKeepAnOddStageSize)
{
    for (const auto output_format :
        { OutputFormat::PngSeq, OutputFormat::BmpSeq, OutputFormat::JpgSeq, OutputFormat::TiffSeq }) {
        SCOPED_TRACE(std::string(output_extension(output_format)));
        test::TempDir dir;
        auto settings = format(output_format);
        settings.output_dir = dir.path().string();
        auto out = convert(
            test::colour_cycle_movie({ .frames = 2, .width = 501, .height = 375 }), settings, dir.path() / "frames");
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(*out.result))
            files.push_back(entry.path());
        // Two frames must give two files and no extra ones, or the size checks below could be
        // looking at something that is not a frame.
        ASSERT_EQ(files.size(), 2u);
        for (const auto& file : files) {
            EXPECT_EQ(probe(file, "v:0", "width"), "501") << file;
            EXPECT_EQ(probe(file, "v:0", "height"), "375") << file;
        }
    }
}

// A header that counts 0 frames (ffmpeg's SWF muxer writes such files) gives way to the frames the timeline shows.
TEST(SwfPipeline, AHeaderOfNoFramesTakesTheShownFrames)
{
    test::TempDir dir;
    const auto ffmpeg_movie = dir.path() / "mjpeg.swf";
    VANTREL_NEED_MEDIA(test::make_media(ffmpeg_movie,
                           { "-f", "lavfi", "-i", "testsrc=size=320x240:rate=12:duration=3", "-c:v", "mjpeg" }),
        "an MJPEG SWF");
    struct Case {
        const char* name;
        std::vector<std::uint8_t> movie;
        std::string frames;
    };
    // 12 frames a second for 3 seconds makes the 36 of the first row. The second row's movie shows
    // 5 frames under a header that says 0.
    const Case cases[] = {
        { "ffmpeg's mjpeg movie", test::to_bytes(test::read_text(ffmpeg_movie)), "36" },
        { "a writer's movie declaring 0 frames", test::colour_cycle_movie({ .frames = 5, .declared_frames = 0 }), "5" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows write to the same path, so the second run also has to replace the output of
        // the first.
        auto out = convert(c.movie, format(OutputFormat::Mp4), dir.path() / "movie.mp4");
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        EXPECT_EQ(frames_of(*out.result), c.frames);
        // The total given with the progress must come from the counted frames too; taken from the
        // header it would be 0.
        EXPECT_EQ(out.last_total, std::stoul(c.frames));
    }
}

// An MP3 has no picture, so length and codec are what can be checked: the movie's 48 frames last 2
// seconds, give or take 0.2 for the encoder's padding.
TEST(SwfPipeline, AudioOnlyOutput)
{
    test::TempDir dir;
    auto out = convert(
        test::colour_cycle_movie({ .frames = 48, .sound = true }), format(OutputFormat::Mp3), dir.path() / "movie.mp3");
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_EQ(probe(*out.result, "a:0", "codec_name"), "mp3");
    EXPECT_NEAR(std::stod(probe(*out.result, "a:0", "duration")), 2.0, 0.2);
    EXPECT_EQ(out.control->percent.load(), 100U);
    // Progress of a sound-only job is not counted in frames: the last report is 2 here, where the
    // same 48 frames as MP4 end on 48.
    EXPECT_EQ(out.last_current, 2U);

    // Sound-only output from a movie without sound has nothing to write, so the run must fail with
    // an audio error rather than leave an empty file as a success.
    auto silent = convert(test::colour_cycle_movie({ .frames = 4 }), format(OutputFormat::Mp3), dir.path() / "s.mp3");
    ASSERT_FALSE(silent.result);
    EXPECT_TRUE(
        silent.result.error().to_string().starts_with("Audio error: No audio track found or extraction failed:"))
        << silent.result.error().to_string();
}

// Where the movie draws nothing the output is transparent, whatever background colour the settings name.
TEST(SwfPipeline, AlphaOutputsCarryTheMoviesTransparency)
{
    struct Case {
        const char* name;
        swf::RendererChoice renderer;
    };
    // The renderer is the only difference between the rows; both have to give the same alpha.
    const Case cases[] = { { "CPU renderer", swf::RendererChoice::Cpu }, { "GPU renderer", swf::RendererChoice::Gpu } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto settings = format(OutputFormat::AviAlpha);
        // A strong green, so that a frame filled with the background colour would be opaque at the
        // corner.
        settings.background_color = "#00FF00";
        auto out = convert(test::colour_cycle_movie({ .frames = 3 }), settings, dir.path() / "movie.avi",
            { .pipeline = { .renderer = c.renderer } });
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        EXPECT_EQ(frames_of(*out.result), "3");
        auto rgba = rgba_frame(*out.result);
        // (2, 2) lies where the movie draws nothing and the centre where it does, so one frame
        // shows both fully transparent and fully opaque pixels. The colour must match exactly,
        // without tolerance.
        auto corner = pixel_at(rgba, 550, 2, 2);
        EXPECT_EQ(corner.a, 0) << corner.r << "," << corner.g << "," << corner.b;
        auto centre = pixel_at(rgba, 550, 275, 200);
        EXPECT_EQ(centre.a, 255);
        EXPECT_TRUE(near(centre, test::frame_colour(0), 0));
    }
}

// A rate of 0 cannot be handed to an encoder. The run falls back to 12 frames a second and still
// encodes all 6 frames.
TEST(SwfPipeline, AMovieWithoutAFrameRateEncodesAt12Fps)
{
    test::TempDir dir;
    auto out = convert(test::colour_cycle_movie({ .frames = 6, .frame_rate = 0 }), {}, dir.path() / "movie.mp4");
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_EQ(probe(*out.result, "v:0", "r_frame_rate"), "12/1");
    EXPECT_EQ(frames_of(*out.result), "6");
}

// The frames encoded before the cancel stay as a video that plays.
TEST(SwfPipeline, CancelAfterSomeFramesKeepsThePartialOutput)
{
    test::TempDir dir;
    auto output = dir.path() / "movie.mp4";
    ConvertOptions options;
    // The hook runs inside the progress report for frame 200, and the run must see the cancel
    // before another frame goes out. That is why both the last report and the frames in the file
    // are exactly 200.
    options.on_progress = [](JobControl& control, std::uint32_t current) {
        if (current == 200)
            control.cancel = true;
    };
    auto out = convert(test::colour_cycle_movie({ .frames = 400, .width = 320, .height = 240 }), {}, output, options);
    // A cancelled run is a failed result even though its output stays on disk.
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().to_string(), "Job error: Cancelled by user");
    EXPECT_EQ(out.control->state(), RunState::Cancelled);
    EXPECT_EQ(out.last_current, 200U);
    EXPECT_EQ(frames_of(output), "200");
}

// An ffmpeg whose encoding runs end early: after `frames` frames, finishing the output, or (`finish` false) after
// reading `frames` frames' bytes, failing with nothing written.
fs::path ffmpeg_stopping_after(const fs::path& folder, int frames, bool finish, std::uint32_t frame_bytes)
{
    auto path = folder / "ffmpeg-stops";
    // `${@:1:$#-1}` is every argument but the last and `${@: -1}` is the last, the output path.
    // The frame limit goes between them because ffmpeg applies an option to the file named after
    // it. In the other form `head` swallows the bytes of the wanted frames and the script exits
    // with 1, which breaks the pipe under the writer.
    auto early_end = finish ? "exec ffmpeg \"${@:1:$#-1}\" -frames:v " + std::to_string(frames) + " \"${@: -1}\""
                            : "head -c " + std::to_string(frames * frame_bytes) + " >/dev/null; exit 1";
    // Only a command line that reads `pipe:0` is an encoding run. Every other call goes to the
    // real ffmpeg unchanged.
    test::write_text(
        path, "#!/bin/bash\ncase \"$*\" in *pipe:0*) " + early_end + " ;; *) exec ffmpeg \"$@\" ;; esac\n");
    // The file is written as plain text and needs the execute bits before it can be started.
    fs::permissions(path, fs::perms(0755));
    return path;
}

// The partial video of a failed write is kept, but the run fails and names it; a short one is not kept.
TEST(SwfPipeline, AWriteErrorFailsTheRunAndNamesAPartialOutput)
{
    struct Case {
        const char* name;
        int frames_taken;
        bool finish;
    };
    // 11 frames finished properly leave a playable file; 5 frames swallowed before the failure
    // leave none.
    const Case cases[] = { { "ffmpeg finished 11 frames", 11, true }, { "ffmpeg failed after 5 frames", 5, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::LogCapture log;
        auto output = dir.path() / "movie.mp4";
        ConvertOptions options;
        // A frame is 160 * 120 * 4 = 76800 bytes, so the failing row reads 384000 bytes before it
        // exits.
        options.tools.ffmpeg = ffmpeg_stopping_after(dir.path(), c.frames_taken, c.finish, 160 * 120 * 4);
        auto out
            = convert(test::colour_cycle_movie({ .frames = 60, .width = 160, .height = 120 }), {}, output, options);
        ASSERT_FALSE(out.result);
        auto text = out.result.error().to_string();
        // The frame number is left open: the pipe holds some data, so the writer can get past the
        // frame at which ffmpeg stopped before a write fails.
        EXPECT_TRUE(text.starts_with("Encoder error: Failed to write frame ")) << text;
        EXPECT_EQ(text.find("Cancelled"), std::string::npos);
        if (c.finish) {
            EXPECT_TRUE(text.ends_with("; partial output kept: " + output.string())) << text;
            EXPECT_EQ(frames_of(output), "11");
            EXPECT_EQ(log.messages("[Video Pipeline] Partial output saved (").size(), 1U);
        } else {
            // With no file kept, the message must not point the user to one.
            EXPECT_EQ(text.find("kept"), std::string::npos) << text;
            EXPECT_FALSE(fs::exists(output));
        }
    }
}

// The size check has to come before any side effect: the older output survives and ffmpeg is not
// needed to get the error.
TEST(SwfPipeline, RefusesARenderSizeNoEngineCanTakeBeforeAnything)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> movie;
        std::optional<std::uint32_t> width;
        std::string error_start;
    };
    // At 20 twips a pixel these are the bounds of a 550x400 stage with left and right swapped, so
    // the width is not a positive number.
    test::SwfWriter reversed({ .stage = { 11000, 0, 0, 8000 } });
    reversed.show_frame();
    // Only the width is overridden; the height stays the stage's 400, hence 20000x400. The second
    // row checks no more than the start of the message.
    const Case cases[] = {
        { "a custom width of 20000", test::colour_cycle_movie({ .frames = 2 }), 20000,
            "Render error: Invalid render size 20000x400" },
        { "a reversed stage rectangle", reversed.finish(), std::nullopt, "Render error: Invalid render size " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto output = dir.path() / "movie.mp4";
        test::write_text(output, "an older output");
        ConvertSettings settings;
        settings.width = c.width;
        // An ffmpeg that cannot start would fail any step that got as far as running it.
        auto out = convert(c.movie, settings, output, { .tools = { .ffmpeg = dir.path() / "no-ffmpeg" } });
        ASSERT_FALSE(out.result);
        EXPECT_TRUE(out.result.error().to_string().starts_with(c.error_start)) << out.result.error().to_string();
        EXPECT_EQ(test::read_text(output), "an older output");
    }
}

// Without the check, the removal of an older output at the output path would delete the input itself.
TEST(SwfPipeline, NeverWritesOverItsInput)
{
    // The link is tried as well because the two paths then differ as text while leading to the
    // same file.
    for (bool through_a_link : { false, true }) {
        SCOPED_TRACE(through_a_link ? "a link to the input" : "the input's own path");
        test::TempDir dir;
        auto movie = test::colour_cycle_movie({ .frames = 2 });
        auto input = dir.path() / "movie.swf";
        test::write_text(input, std::string(movie.begin(), movie.end()));
        auto output = input;
        if (through_a_link) {
            output = dir.path() / "movie.mp4";
            fs::create_symlink(input, output);
        }
        // The movie is passed as bytes, so `input_path` is the only thing that tells the run which
        // file it must not touch.
        auto out = convert(movie, {}, output, { .input_path = input });
        ASSERT_FALSE(out.result);
        // The message names the output path as it was given, not the target of the link.
        EXPECT_EQ(
            out.result.error().to_string(), "Job error: Output " + output.string() + " is the job's own input file");
        EXPECT_EQ(test::read_text(input), std::string(movie.begin(), movie.end()));
    }
}

} // namespace
} // namespace vantrel::pipeline
