/*
 * Converts real SWF movies to MP4 and checks that the conversion succeeds and, for embedded video,
 * that the frames show something. The first test shares the corpus among several threads, which
 * take files by an atomic index and gather counts and failures for one report after the join. The
 * second converts a fixed list one by one and decodes its frames again with ffmpeg. Both read the
 * header first, as it decides how many frames are asked for and how large they are.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/pipeline/swf_pipeline.h"
#include "engine/swf/swf_runtime.h"
#include "platform/files.h"
#include "support/media_tools.h"
#include "support/swf_corpus.h"
#include "support/temp_home.h"

// The shared corpus through the whole SWF road: every movie with a timeline becomes an MP4 of its first frames.
namespace vantrel::pipeline {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t FRAMES_PER_MOVIE = 3;
// Larger stages are converted at this size at most, to keep the run short.
constexpr std::uint32_t MAX_WIDTH = 400;
constexpr std::uint32_t MAX_HEIGHT = 300;

// A file that can't be read gives an empty vector, not an error, so callers have to check for it
// or let the header probe decide.
std::vector<std::uint8_t> read_movie(const fs::path& path)
{
    auto text = platform::read_file(path);
    if (!text)
        return {};
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

// Each call builds its own job, control and pipeline, so threads can convert at the same time. The
// stem of the output names both the job and the movie.
Result<fs::path> convert(std::vector<std::uint8_t> movie, ConvertSettings settings, const fs::path& output)
{
    PipelineJob job;
    job.job_id = output.stem().string();
    job.settings = std::move(settings);
    job.tools = { .ffmpeg = "ffmpeg", .ffprobe = "ffprobe" };
    job.output_path = output;
    job.control = std::make_shared<JobControl>();
    job.input = SwfInput { std::move(movie), output.stem().string() };
    return SwfPipeline().run(std::move(job));
}

ConvertSettings first_frames(const swf::SwfHeader& header, std::uint32_t frames)
{
    ConvertSettings settings;
    settings.end_frame = frames;
    // The sides are limited independently: a 1000 x 200 stage gets a width of 400 and no height
    // setting.
    if (header.width > MAX_WIDTH)
        settings.width = MAX_WIDTH;
    if (header.height > MAX_HEIGHT)
        settings.height = MAX_HEIGHT;
    return settings;
}

TEST(SwfPipelineCorpus, EveryMovieWithATimelineConvertsToMp4)
{
    const auto files = test::swf_corpus_movies();
    VANTREL_NEED_SWF_CORPUS(!files.empty());
    test::TempDir dir;
    std::atomic<std::size_t> next { 0 };
    std::atomic<std::size_t> with_timeline { 0 };
    std::atomic<std::size_t> converted { 0 };
    std::atomic<std::size_t> refused_stageless { 0 };
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    auto worker = [&] {
        // The increment returns the old value in one atomic step, so no two workers get the same
        // file. Near the end the index may pass the size by as much as one per worker, and that
        // stops them.
        for (auto index = next++; index < files.size(); index = next++) {
            const auto& path = files[index];
            auto movie = read_movie(path);
            auto header = swf::probe_swf_header(movie);
            // Files without a readable header or without frames are left out of the counts, so
            // they are neither successes nor failures.
            if (!header || header->frame_count == 0)
                continue;
            ++with_timeline;
            // Named by index, because many corpus movies share a file name such as test.swf and
            // would collide between workers.
            auto output = dir.path() / (std::to_string(index) + ".mp4");
            const bool has_a_stage = header->width != 0 && header->height != 0;
            auto result = convert(std::move(movie), first_frames(*header, FRAMES_PER_MOVIE), output);
            if (result) {
                // A render error is accepted only when a side of the stage is 0. Any other error,
                // and a render error on a real stage, counts as a failure.
                ++converted;
            } else if (!has_a_stage && result.error().kind() == ErrorKind::Render) {
                ++refused_stageless; // nothing to draw on: refused before the first frame
            } else {
                std::lock_guard lock(failures_mutex);
                failures.push_back(
                    fs::relative(path, *test::swf_corpus_folder()).string() + ": " + result.error().to_string());
            }
            // Removing the output at once keeps disk use low. The error code form is needed since
            // a refused movie may leave no file, and an exception leaving a thread would end the
            // whole program.
            std::error_code ignored;
            fs::remove(output, ignored);
        }
    };
    std::vector<std::thread> workers;
    // Two thirds of the cores, from 1 to 8: 6 cores give 4 workers and 16 give 8. An unknown core
    // count is reported as 0 and gives 1.
    const auto count = std::clamp(std::thread::hardware_concurrency() * 2 / 3, 1U, 8U);
    for (unsigned i = 0; i < count; ++i)
        workers.emplace_back(worker);
    for (auto& thread : workers)
        thread.join();
    // Threads finish in varying order, so sorting keeps the report the same from run to run. The
    // lock is no longer needed after the join.
    std::sort(failures.begin(), failures.end());
    std::printf("converted %zu of %zu corpus movies with a timeline (%zu files); %zu without a stage refused\n",
        converted.load(), with_timeline.load(), files.size(), refused_stageless.load());
    for (const auto& failure : failures)
        std::printf("  not converted: %s\n", failure.c_str());
    // Without this check, a corpus in which no header could be read would pass with no failures.
    EXPECT_GT(with_timeline.load(), 0U);
    EXPECT_TRUE(failures.empty());
}

// Whether a picture shows more than one colour (a decoded frame of uniform colour is blank).
bool shows_a_picture(const std::string& rgba)
{
    int lowest = 255, highest = 0;
    for (std::size_t at = 0; at + 4 <= rgba.size(); at += 4) {
        // Brightness weighs red, green and blue 2 : 5 : 1, so white gives 255 and pure red 63. The
        // casts matter where char is signed: a byte of 200 would otherwise count as -56.
        int luma = (static_cast<unsigned char>(rgba[at]) * 2 + static_cast<unsigned char>(rgba[at + 1]) * 5
                       + static_cast<unsigned char>(rgba[at + 2]))
            / 8;
        lowest = std::min(lowest, luma);
        highest = std::max(highest, luma);
    }
    // Small differences, such as compression noise, don't count: 24 is still blank and 25 is a
    // picture. Empty data leaves 0 - 255 and is blank too.
    return highest - lowest > 24;
}

TEST(SwfPipelineCorpus, EmbeddedVideoMoviesGiveFramesThatAreNotBlank)
{
    const auto folder = test::swf_corpus_folder();
    VANTREL_NEED_SWF_CORPUS(folder.has_value());
    constexpr std::uint32_t FRAMES = 10;
    const char* movies[] = {
        "visual/video/colorconversion/h263/test.swf", // Sorenson H.263
        "visual/video/deblocking/test.swf", // Sorenson H.263
        "visual/video/colorconversion/vp6/test.swf", // VP6
        "visual/video/vp6_dispsize/test.swf", // VP6
        "visual/video/colorconversion/vp6a/test.swf", // VP6 with alpha
        "visual/video/vp6_alphaoffset/test.swf", // VP6 with alpha
    };
    test::TempDir dir;
    for (const char* name : movies) {
        SCOPED_TRACE(name);
        auto movie = read_movie(*folder / name);
        ASSERT_FALSE(movie.empty());
        auto header = swf::probe_swf_header(movie);
        ASSERT_TRUE(header) << header.error().to_string();
        // Short movies are checked only as far as they go, since asking for a frame past the end
        // would give no data.
        const auto frames = std::min(FRAMES, header->frame_count);
        auto output = dir.path() / "video.mp4";
        auto result = convert(movie, first_frames(*header, frames), output);
        ASSERT_TRUE(result) << result.error().to_string();
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            // The filter counts frames from 0, and the backslash keeps the comma from ending the
            // filter. Each pass writes one raw RGBA picture to standard output; an empty result
            // means that the MP4 has fewer frames than requested.
            auto rgba
                = test::run_ffmpeg({ "-i", result->string(), "-vf", "select=eq(n\\," + std::to_string(frame) + ")",
                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1" });
            ASSERT_FALSE(rgba.empty()) << "frame " << frame;
            EXPECT_TRUE(shows_a_picture(rgba)) << "frame " << frame << " is blank";
        }
        // A run never writes over a file at its planned name: the next movie gets the same name again.
        fs::remove(*result);
    }
}

} // namespace
} // namespace vantrel::pipeline
