/*
 * Builds the ffmpeg command lines for an analysis run and an encode run and executes them in order
 * under one job control. Both lists come from the same request, so codec, filters and bitrate
 * agree, and the log prefix links the runs: the first leaves statistics under it and the second
 * reads them. After each run cancellation is tested before the exit status. Progress is scaled so
 * that the first run ends at the halfway mark.
 */
#include "engine/pipeline/two_pass_encode.h"

#include <array>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/media/encoder_args.h"
#include "engine/media/output_files.h"
#include "engine/media/process_registry.h"
#include "engine/media/tool_locator.h"
#include "engine/pipeline/ffmpeg_run.h"

namespace vantrel::pipeline {

namespace {

std::string encoder_name(VideoCodec codec)
{
    return codec == VideoCodec::Hevc ? "libx265" : "libx264";
}

std::string filter_chain(const TwoPassRequest& request, const media::MediaInfo& media)
{
    std::vector<std::string> filters;
    if (request.width != media.width || request.height != media.height)
        filters.push_back(fmt::format("scale={}:{}:flags=bicubic", request.width, request.height));
    // A source rate of zero or less adds no fps step. The 0.05 tolerance ignores rounding in the
    // rate: 29.97 against 30 differs by 0.03 and is left alone, while 25 against 30 yields
    // fps=30.000.
    if (media.fps > 0 && std::abs(media.fps - request.fps) > 0.05)
        filters.push_back(fmt::format("fps={:.3f}", request.fps));
    filters.push_back("format=" + media::output_pix_fmt(media.pix_fmt, encoder_name(request.codec)));
    return fmt::format("{}", fmt::join(filters, ","));
}

} // namespace

std::vector<std::string> two_pass_args(const TwoPassRequest& request, const media::MediaInfo& media, int pass)
{
    auto encoder = encoder_name(request.codec);
    auto prefix = request.log_prefix.string();
    std::vector<std::string> args { "-y", "-hide_banner", "-loglevel", "warning" };
    if (pass == 2)
        args.insert(args.end(), { "-stats_period", "0.25", "-progress", "pipe:1", "-nostats" });
    args.insert(args.end(),
        { "-i", media::ffmpeg_file_arg(request.input), "-map", "0:v:0", "-vf", filter_chain(request, media) });
    // The trailing question mark makes the audio map optional, so a source without sound still
    // encodes.
    if (pass == 2)
        args.insert(args.end(), { "-map", "0:a:0?" });
    // Both passes must see the same frames: the null muxer would pass every frame through while the MP4 muxer
    // may duplicate one, and x264 then refuses statistics that are one frame short.
    args.insert(args.end(), { "-fps_mode", "passthrough" });
    args.insert(args.end(), { "-c:v", encoder, "-b:v", fmt::format("{}k", request.video_kbps) });
    if (request.codec == VideoCodec::Hevc) {
        // libx265 ignores -pass and -passlogfile: its own pass and stats options carry them.
        args.insert(args.end(), { "-x265-params", fmt::format("pass={}:stats={}.log:log-level=error", pass, prefix) });
    } else {
        args.insert(args.end(), { "-pass", std::to_string(pass), "-passlogfile", prefix });
    }
    if (pass == 1) {
        // The preset must match the one in pass 2: it sets options such as B-frames and weighted
        // prediction that x264 compares with the statistics.
        args.insert(args.end(), { "-an", "-f", "null", "-preset", "veryfast", "-threads", "0", "/dev/null" });
        return args;
    }
    // Audio never goes below 32k, even for a request of 0. The faststart flag moves the index to
    // the front of the file.
    args.insert(args.end(),
        { "-c:a", "aac", "-b:a", fmt::format("{}k", std::max<std::uint32_t>(request.audio_kbps, 32)), "-movflags",
            "+faststart", "-preset", "veryfast", "-threads", "0" });
    if (request.codec == VideoCodec::Hevc)
        args.insert(args.end(), { "-tag:v", "hvc1" });
    else
        args.insert(args.end(), { "-profile:v", "high" });
    args.push_back(media::ffmpeg_file_arg(request.output));
    return args;
}

void remove_pass_logs(const std::filesystem::path& prefix)
{
    const std::string base = prefix.string();
    constexpr std::array SUFFIXES = { ".log", "-0.log", "-0.log.mbtree", "-0.log.temp", "-0.log.mbtree.temp",
        ".log.cutree", ".log.temp", ".log.cutree.temp" };
    for (const char* suffix : SUFFIXES) {
        // The error code overload treats a missing file as normal and keeps a failed removal from
        // throwing out of the destructor that calls this.
        std::error_code ignored;
        std::filesystem::remove(base + suffix, ignored);
    }
}

Result<void> run_two_pass_encode(const media::MediaTools& tools, TwoPassRequest request, const media::MediaInfo& media,
    JobControl& control, const FrameProgressFn& report)
{
    return run_two_passes(
        tools, { two_pass_args(request, media, 1), two_pass_args(request, media, 2) }, request, control, report);
}

Result<void> run_two_passes(const media::MediaTools& tools, const std::array<std::vector<std::string>, 2>& passes,
    const TwoPassRequest& request, JobControl& control, const FrameProgressFn& report)
{
    const auto& ffmpeg = tools.ffmpeg;
    // At least 1, so a receiver that divides by the total never divides by zero.
    auto total = std::max<std::uint32_t>(request.total_frames, 1);
    auto half = request.total_frames / 2;
    if (report)
        report(0, total);
    // Declared before the first run so that its destructor clears the logs on each return below,
    // including those hidden in TRY.
    struct LogsRemoved {
        std::filesystem::path prefix;
        ~LogsRemoved() { remove_pass_logs(prefix); }
    } logs { request.log_prefix };

    auto first = TRY(run_controlled_ffmpeg(tools, passes[0], control, nullptr, "Failed to start two-pass FFmpeg"));
    // Tested before the exit status, or a stopped run could be reported as an encoder failure.
    if (first.cancelled)
        return AppError::job("Cancelled by user");
    if (!first.status.success())
        return AppError::encoder(
            fmt::format("Two-pass encode pass 1 failed: {}", last_lines_reversed(first.stderr_text, 6)));
    if (report)
        report(std::max<std::uint32_t>(half, 1), 2 * std::max<std::uint32_t>(half, 1));
    // Catches a cancel that arrives after pass 1 has ended, before pass 2 is started.
    if (control.cancel.load())
        return AppError::job("Cancelled by user");

    // With total_frames 300, half is 150 and frame 40 reports 190 of 300; the min keeps a larger
    // frame number from passing the total.
    auto on_frame = [&](std::uint32_t frame) {
        control.current_frame.store(frame);
        if (report)
            report(half + std::min(frame, half), total);
    };
    auto second = TRY(run_controlled_ffmpeg(tools, passes[1], control, on_frame, "Failed to start two-pass pass2"));
    if (second.cancelled) {
        media::keep_if_playable(ffmpeg, request.output);
        return AppError::job("Cancelled by user");
    }
    if (!second.status.success()) {
        media::remove_incomplete_output(request.output);
        return AppError::encoder(
            fmt::format("Two-pass encode pass 2 failed: {}", last_lines_reversed(second.stderr_text, 6)));
    }
    return {};
}

} // namespace vantrel::pipeline
