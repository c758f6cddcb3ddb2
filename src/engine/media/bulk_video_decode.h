#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/media/tool_locator.h"
#include "engine/media/video_stream.h"

// The bulk decode of one embedded video stream, for when streaming cannot deliver it: ffmpeg on the SWF copy,
// else the native screen-video decoder, else ffmpeg on an FLV file rebuilt from the VideoFrame payloads. Runs on
// the caller's thread; its ffmpeg children are not in the ProcessRegistry and end within the time limit.
namespace vantrel::media {

struct BulkDecodeOptions {
    // Each ffmpeg run is killed after this long.
    std::chrono::milliseconds time_limit { std::chrono::seconds(120) };
    // Frames × frame size held at once; a longer stream is decoded up to this much.
    std::uint64_t max_total_bytes { 1ull << 30 };
};

// All frames of one stream in decoding order, of video_output_size (the screen-video road: of each payload's
// own size), at least one; nothing when no road gives a frame. `payloads` are the stream's VideoFrame bodies in
// tag order; `source` is the movie (nullptr when the engine kept none); `fps` the movie's frame rate. Every
// ffmpeg run starts `tools.ffmpeg`.
std::optional<std::vector<RgbaImage>> decode_video_via_ffmpeg(const MediaTools& tools, const VideoStreamInfo& stream,
    std::span<const std::span<const std::uint8_t>> payloads, const SwfVideoSource* source,
    std::optional<ImageSize> target, double fps, const BulkDecodeOptions& options = {});

// Runs `ffmpeg` with two reader threads; gives its standard output when it exits with code 0 within
// `time_limit`, keeping at most `max_output_bytes` of it. Logs its standard error.
std::optional<std::string> run_ffmpeg_capture(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
    std::chrono::milliseconds time_limit, std::uint64_t max_output_bytes);

// Cuts raw RGBA into up to `expected` frames of width × height; a final partial frame and bytes beyond the
// expected count are dropped. Nothing when no whole frame is there.
std::optional<std::vector<RgbaImage>> slice_rgba_frames(
    std::span<const std::uint8_t> raw, std::uint32_t width, std::uint32_t height, std::size_t expected);

// Milliseconds per frame for FLV timestamps: 1000 / fps rounded, 1..2^32-1; 83 for a rate that is not finite or
// not above 0.1.
std::uint32_t flv_frame_duration_ms(double fps);

// A video-only FLV file of the payloads (empty ones skipped, but counted for timestamps). VP6 and VP6-alpha
// packets get the crop-adjustment byte that FLV carries and SWF does not. Nothing for codec 0 or when every
// payload is empty.
std::optional<std::vector<std::uint8_t>> build_flv(
    const VideoStreamInfo& stream, std::span<const std::span<const std::uint8_t>> payloads, double fps);

} // namespace vantrel::media
