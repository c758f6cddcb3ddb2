// Generic media pipeline: each ffmpeg road (stream copy, single-process transcode, two-pass, image sequence,
// audio-only) against the same ffmpeg work run bare; the frame pipeline with crop + scale + image watermark
// against ffmpeg doing the same in one filter graph; the 10 s 1080p30 -> 720p x264 job against HandBrakeCLI on
// the same settings (a skip line when HandBrakeCLI is absent). Runs interleave; medians; the ratio is ours / peer.
//
//   generic_pipeline_bench [repetitions, default 3] [only the comparisons whose name holds this text]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/media/media_probe.h"
#include "engine/pipeline/generic_pipeline.h"
#include "peer_comparison.h"
#include "platform/child_process.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using bench::run_tool;
using Args = std::vector<std::string>;

fs::path work_dir()
{
    static const fs::path dir = bench::make_work_dir("vantrel_generic_bench");
    return dir;
}

// An ffmpeg that writes each command line (one argument a line, then an empty line) to a log and runs the real
// one: the bare peers replay exactly what a road ran.
fs::path recording_ffmpeg()
{
    auto path = work_dir() / "recording" / "ffmpeg";
    fs::create_directories(path.parent_path());
    std::ofstream script(path);
    script << "#!/bin/sh\nfor arg; do printf '%s\\n' \"$arg\"; done >> \"$(dirname \"$0\")/runs.log\"\n"
              "echo >> \"$(dirname \"$0\")/runs.log\"\nexec ffmpeg \"$@\"\n";
    script.close();
    fs::permissions(path, fs::perms(0755));
    return path;
}

std::vector<Args> recorded_runs()
{
    auto log = work_dir() / "recording" / "runs.log";
    std::vector<Args> runs;
    std::ifstream in(log);
    Args current;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            runs.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    fs::remove(log);
    return runs;
}

bool contains(const Args& args, std::string_view value)
{
    return std::find(args.begin(), args.end(), value) != args.end();
}

// The probe of each source, made once: the router probes before a road starts.
Result<media::MediaInfo> probed(const fs::path& input)
{
    static std::map<fs::path, media::MediaInfo> known;
    if (auto found = known.find(input); found != known.end())
        return found->second;
    auto info = TRY(media::probe_media(input, media::MediaTools {}));
    known.emplace(input, info);
    return info;
}

Result<fs::path> run_pipeline(
    const fs::path& input, const fs::path& output, ConvertSettings settings, const fs::path& ffmpeg = "ffmpeg")
{
    auto info = TRY(probed(input));
    pipeline::PipelineJob job;
    job.job_id = "bench";
    job.settings = std::move(settings);
    job.output_path = output;
    job.tools.ffmpeg = ffmpeg;
    job.control = std::make_shared<pipeline::JobControl>();
    job.input = pipeline::MediaInput { input, info };
    pipeline::GenericPipeline road;
    return road.run(std::move(job));
}

bool make_sources(const fs::path& mp4, const fs::path& mkv, const fs::path& mark)
{
    return bench::run_ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000:duration=10", "-shortest", "-c:v", "libx264", "-preset",
               "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", mp4.string() })
        && bench::run_ffmpeg({ "-i", mp4.string(), "-c", "copy", mkv.string() })
        && bench::run_ffmpeg(
            { "-f", "lavfi", "-i", "color=c=white@0.7:size=240x120", "-frames:v", "1", mark.string() });
}

// The road's own commands as it ran them, picked by an argument only they carry.
std::vector<Args> road_commands(const std::vector<Args>& runs, std::string_view marker)
{
    std::vector<Args> picked;
    for (const auto& run : runs)
        if (contains(run, marker))
            picked.push_back(run);
    return picked;
}

std::function<bool()> replay(std::vector<Args> commands)
{
    return [commands = std::move(commands)] {
        bool ok = !commands.empty();
        for (const auto& args : commands)
            ok = run_tool("ffmpeg", args) && ok;
        return ok;
    };
}

std::function<bool()> ours(const fs::path& input, const fs::path& output, const ConvertSettings& settings)
{
    return [=] {
        if (is_image_sequence(settings.output_format)) {
            std::error_code ignored;
            fs::remove_all(output, ignored);
        }
        auto result = run_pipeline(input, output, settings);
        if (!result)
            std::fprintf(stderr, "pipeline: %s\n", result.error().to_string().c_str());
        return result.has_value();
    };
}

// Runs a road once through the recording ffmpeg and gives what it ran.
std::vector<Args> record(const fs::path& input, const fs::path& output, const ConvertSettings& settings)
{
    auto result = run_pipeline(input, output, settings, recording_ffmpeg());
    if (!result)
        std::fprintf(stderr, "recording run: %s\n", result.error().to_string().c_str());
    return recorded_runs();
}

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const bench::PeerTable table(repetitions, argc > 2 ? argv[2] : "");
    const auto dir = work_dir();
    const auto mp4 = dir / "source.mp4";
    const auto mkv = dir / "source.mkv";
    const auto mark = dir / "mark.png";
    if (!make_sources(mp4, mkv, mark)) {
        std::fprintf(stderr, "ffmpeg could not make the 10 s 1080p30 source\n");
        return 1;
    }
    std::printf("source: 10 s 1920x1080 30 fps H.264 + AAC; %d repetitions, medians\n", repetitions);
    table.print_header();

    // Stream copy: MP4 to MOV.
    {
        ConvertSettings settings;
        settings.output_format = OutputFormat::Mov;
        auto out = dir / "copy.mov";
        table.compare({ "stream copy (mp4 -> mov)", "bare ffmpeg, same command", ours(mp4, out, settings),
            replay(road_commands(record(mp4, out, settings), "copy")), 1.03 });
    }
    // Single-process transcode: MKV to MP4 at the source size.
    {
        ConvertSettings settings;
        auto out = dir / "single.mp4";
        table.compare({ "single-process transcode (mkv -> mp4)", "bare ffmpeg, same command", ours(mkv, out, settings),
            replay(road_commands(record(mkv, out, settings), "-filter_threads")), 1.03 });
    }
    // Two-pass at a target bitrate.
    {
        ConvertSettings settings;
        settings.video_bitrate_kbps = 2500;
        settings.accurate_target_size = true;
        settings.preserve_subtitles = false;
        auto out = dir / "two_pass.mp4";
        table.compare({ "two-pass encode (2500 kbit/s)", "bare ffmpeg, same two commands", ours(mkv, out, settings),
            replay(road_commands(record(mkv, out, settings), "-passlogfile")), 1.03 });
    }
    // Image sequence: 300 PNG frames at 1280x720, against ffmpeg's own PNG writer with its defaults (RGB, no row
    // filters) and with the settings ours has (RGBA, a filter chosen per row).
    {
        ConvertSettings settings;
        settings.output_format = OutputFormat::PngSeq;
        settings.width = 1280;
        settings.height = 720;
        settings.output_dir = dir.string();
        auto folder = dir / "frames_bare";
        auto pattern = (folder / "frame_%06d.png").string();
        auto sequence = [=] {
            auto result = run_pipeline(mp4, {}, settings);
            if (result) {
                std::error_code ignored;
                fs::remove_all(*result, ignored);
            }
            return result.has_value();
        };
        auto bare = [=](const Args& png_options) {
            return [=] {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
                fs::create_directories(folder);
                Args args { "-y", "-loglevel", "warning", "-i", mp4.string(), "-vf", "scale=1280:720" };
                args.insert(args.end(), png_options.begin(), png_options.end());
                args.insert(args.end(), { "-start_number", "0", pattern });
                return run_tool("ffmpeg", args);
            };
        };
        table.compare({ "image sequence (300 png, 1280x720)", "ffmpeg PNGs, its defaults", sequence, bare({}), 1.03 });
        table.compare({ "image sequence (300 png, 1280x720)", "ffmpeg PNGs, RGBA + row filters", sequence,
            bare({ "-pix_fmt", "rgba", "-pred", "mixed" }), 1.03 });
    }
    // Audio-only: MP3.
    {
        ConvertSettings settings;
        settings.output_format = OutputFormat::Mp3;
        auto out = dir / "audio.mp3";
        auto commands = record(mp4, out, settings);
        std::vector<Args> work;
        for (const auto& run : commands)
            if (contains(run, "-vn"))
                work.push_back(run); // the sound extraction and the MP3 encode, not the output check
        table.compare(
            { "audio-only (mp3)", "bare ffmpeg, same two commands", ours(mp4, out, settings), replay(work), 1.03 });
        table.compare({ "audio-only (mp3)", "one ffmpeg encode from the source", ours(mp4, out, settings), [=] {
                           return run_tool("ffmpeg",
                               { "-y", "-loglevel", "warning", "-i", mp4.string(), "-map", "0:a:0", "-vn", "-ar",
                                   "44100", "-ac", "2", "-codec:a", "libmp3lame", "-b:a", "160k", out.string() });
                       } });
    }
    // Frame pipeline: crop + scale to 1280x720 + image watermark, against one filter graph with the encoder's own
    // arguments.
    {
        ConvertSettings settings;
        settings.crop = CropConfig { .x = 160, .y = 90, .width = 1600, .height = 900 };
        settings.width = 1280;
        settings.height = 720;
        settings.watermark = WatermarkConfig { .image_path = mark.string(), .position = WatermarkPosition::TopLeft };
        auto out = dir / "frames.mp4";
        auto runs = record(mkv, out, settings);
        Args bare { "-y", "-loglevel", "warning", "-i", mkv.string(), "-i", mark.string(), "-filter_complex",
            "[0:v]crop=1600:900:160:90,scale=1280:720[c];[c][1:v]overlay=10:10[v]", "-map", "[v]", "-map", "0:a:0" };
        for (const auto& run : runs) {
            auto input = std::find(run.begin(), run.end(), "pipe:0");
            if (input == run.end())
                continue;
            auto at = input + 1;
            while (at != run.end() && (*at == "-i" || *at == "-map"))
                at += 2; // the sound track and the maps
            bare.insert(bare.end(), at, run.end());
        }
        table.compare({ "frame pipeline (crop+scale+watermark)", "ffmpeg, one filter graph", ours(mkv, out, settings),
            [=] { return run_tool("ffmpeg", bare); }, 1.25 });
    }
    // The 720p x264 job against HandBrakeCLI with the preset and CRF our command line uses.
    {
        ConvertSettings settings;
        settings.width = 1280;
        settings.height = 720;
        auto out = dir / "720p.mp4";
        auto runs = road_commands(record(mp4, out, settings), "-filter_threads");
        auto value_after = [&](std::string_view option, std::string fallback) {
            if (!runs.empty())
                if (auto at = std::find(runs[0].begin(), runs[0].end(), option);
                    at != runs[0].end() && at + 1 != runs[0].end())
                    return *(at + 1);
            return fallback;
        };
        auto preset = value_after("-preset", "medium");
        auto crf = value_after("-crf", "23");
        const std::string handbrake = "HandBrakeCLI";
        if (!platform::run_to_completion(handbrake, Args { "--version" },
                { .stdout_mode = platform::Stdio::Null, .stderr_mode = platform::Stdio::Null })) {
            std::printf("%-44s skipped: HandBrakeCLI not found\n", "720p x264 job vs HandBrakeCLI");
        } else {
            auto hb_out = dir / "handbrake.mp4";
            table.compare({ "720p x264 job (1080p30 10 s)", "HandBrakeCLI x264 " + preset + " q" + crf,
                ours(mp4, out, settings), [=] {
                    return run_tool(handbrake,
                        { "-i", mp4.string(), "-o", hb_out.string(), "-f", "av_mp4", "-e", "x264", "--encoder-preset",
                            preset, "-q", crf, "-w", "1280", "-l", "720", "--crop", "0:0:0:0", "--non-anamorphic", "-r",
                            "30", "--cfr", "-E", "av_aac", "-B", "128", "--mixdown", "stereo" });
                } });
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
