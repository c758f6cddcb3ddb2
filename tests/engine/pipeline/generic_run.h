#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/media_probe.h"
#include "engine/pipeline/generic_pipeline.h"
#include "platform/child_process.h"
#include "support/fake_tool.h"
#include "support/media_fixtures.h"
#include "support/media_tools.h"
#include "support/temp_home.h"

// Runs of the generic pipeline against the real ffmpeg, and what the tests read back from their outputs.
namespace vantrel::pipeline::test_run {

namespace fs = std::filesystem;

struct Fixture {
    vantrel::test::TempDir dir;
    fs::path make(const std::string& name, const std::vector<std::string>& args)
    {
        auto path = dir.path() / name;
        if (!vantrel::test::make_media(path, args))
            return {};
        return path;
    }
};

inline const std::vector<std::string> VIDEO_AUDIO_2S = { "-f", "lavfi", "-i",
    "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-shortest" };

struct Outcome {
    Result<fs::path> result;
    std::uint32_t last_current { 0 };
    std::uint32_t last_total { 0 };
    std::uint32_t percent { 0 };
    std::vector<std::string> notices {};
};

// Probes the input and runs the whole pipeline on this thread; `while_running` runs on a thread of its own
// with the run's control cells, and is joined before the outcome is returned.
inline Outcome convert(const fs::path& input, const fs::path& output, ConvertSettings settings,
    const std::function<void(JobControl&)>& while_running = nullptr, const fs::path& ffmpeg = "ffmpeg")
{
    auto info = media::probe_media(input, media::MediaTools {});
    EXPECT_TRUE(info) << (info ? "" : info.error().to_string());
    PipelineJob job;
    job.job_id = "job";
    job.settings = std::move(settings);
    job.output_path = output;
    job.tools.ffmpeg = ffmpeg;
    job.control = std::make_shared<JobControl>();
    auto control = job.control;
    auto current = std::make_shared<std::atomic<std::uint32_t>>(0);
    auto total = std::make_shared<std::atomic<std::uint32_t>>(0);
    job.report_progress = [current, total](std::uint32_t c, std::uint32_t t) {
        current->store(c);
        total->store(t);
    };
    auto notices = std::make_shared<std::vector<std::string>>();
    job.report_notice = [notices](const std::string& notice) { notices->push_back(notice); };
    job.input = MediaInput { input, info ? *info : media::MediaInfo {} };
    GenericPipeline pipeline;
    std::thread watcher;
    if (while_running)
        watcher = std::thread([&] { while_running(*control); });
    auto result = pipeline.run(std::move(job));
    if (watcher.joinable())
        watcher.join();
    return { std::move(result), current->load(), total->load(), control->percent.load(), *notices };
}

inline std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// One field of the first stream `stream` selects ("v:0", "a:0"); packets are counted.
inline std::string probe_field(const fs::path& file, const std::string& stream, const std::string& entry)
{
    return trimmed(vantrel::test::run_ffprobe({ "-v", "error", "-select_streams", stream, "-count_packets",
        "-show_entries", "stream=" + entry, "-of", "default=nw=1:nk=1", file.string() }));
}

// Width over height of the first video stream as a player shows it: its pixel shape applied and a quarter turn
// of its display matrix followed. 0 when there is no video.
inline double display_aspect(const fs::path& file)
{
    auto number = [](const std::string& text) {
        try {
            return std::stod(text);
        } catch (...) {
            return 0.0;
        }
    };
    double width = number(probe_field(file, "v:0", "width"));
    double height = number(probe_field(file, "v:0", "height"));
    auto sar = probe_field(file, "v:0", "sample_aspect_ratio");
    double shape = 1;
    if (auto colon = sar.find(':'); colon != std::string::npos) {
        double num = number(sar.substr(0, colon));
        double den = number(sar.substr(colon + 1));
        if (num > 0 && den > 0)
            shape = num / den;
    }
    auto rotation = trimmed(vantrel::test::run_ffprobe({ "-v", "error", "-select_streams", "v:0", "-show_entries",
        "stream_side_data=rotation", "-of", "default=nw=1:nk=1", file.string() }));
    bool quarter = std::abs(std::fmod(std::abs(number(rotation)), 180.0) - 90.0) < 1.0;
    if (height <= 0 || width <= 0)
        return 0;
    double aspect = width * shape / height;
    return quarter ? 1.0 / aspect : aspect;
}

inline std::string probe_format_name(const fs::path& file)
{
    return trimmed(vantrel::test::run_ffprobe(
        { "-v", "error", "-show_entries", "format=format_name", "-of", "default=nw=1:nk=1", file.string() }));
}

// The mean volume of the file's first audio stream in dB (ffmpeg's volumedetect); -200 when there is none.
inline double mean_volume_db(const fs::path& file)
{
    const std::vector<std::string> args { "-hide_banner", "-nostats", "-i", file.string(), "-map", "0:a:0", "-af",
        "volumedetect", "-f", "null", "-" };
    auto run = platform::run_to_completion("ffmpeg", args, { .stdout_mode = platform::Stdio::Null });
    if (!run)
        return -200;
    auto at = run->stderr_bytes.find("mean_volume: ");
    if (at == std::string::npos)
        return -200;
    return std::stod(run->stderr_bytes.substr(at + 13));
}

// The first video frame of a file as packed RGB bytes.
inline std::string first_frame_rgb(const fs::path& file)
{
    return vantrel::test::run_ffmpeg(
        { "-i", file.string(), "-map", "0:v:0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-" });
}

// A fake ffmpeg in `folder` that runs `cases` (shell code seeing the arguments in "$@" and the last one in
// $last) and otherwise hands every run to the real ffmpeg.
inline fs::path wrapped_ffmpeg(const fs::path& folder, std::string_view cases)
{
    return vantrel::test::write_fake_ffmpeg(folder, std::string(cases) + "\nexec ffmpeg \"$@\"");
}

} // namespace vantrel::pipeline::test_run
