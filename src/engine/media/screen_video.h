#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "engine/media/video_stream.h"

// The native decoder of Screen Video (SWF codec 3) and Screen Video 2 (codec 6) VideoFrame payloads: 4-bit
// block sizes and 12-bit image sizes, then zlib-compressed blocks of BGR pixels (version 2 also the hybrid
// 15-bit/7-bit palette form, diff rows and priming from the key frame), blocks from the bottom-left corner.
namespace vantrel::media {

// A stream's decoding history; the caller keeps one per stream and passes it to every frame in turn. A fresh
// (default) history starts the stream over.
struct ScreenVideoHistory {
    // The last decoded picture; inter frames start from it.
    RgbaImage previous;
    // Version 2: the last key frame's picture and each block's uncompressed bytes in it (diff blocks and
    // primed blocks refer to these).
    RgbaImage key_frame;
    std::vector<std::vector<std::uint8_t>> key_blocks;
    std::uint32_t key_block_width { 0 };
    std::uint32_t key_block_height { 0 };
};

// Decodes one VideoFrame payload of a screen-video stream and updates `history`. Other codecs are refused (they
// need ffmpeg). AppError::Render saying why when the payload is empty, too short, declares a zero size or a size
// beyond the stream's coded size; a payload that ends inside the blocks gives the picture so far. Pixels no
// block wrote keep the previous picture, or are transparent black (codec 3) / opaque black (codec 6) without one.
Result<RgbaImage> decode_video_stream(
    std::span<const std::uint8_t> payload, const VideoStreamInfo&, ScreenVideoHistory& history);

// The same for a payload known to be screen video; `stream.codec` picks version 1 or 2.
Result<RgbaImage> decode_screen_video(
    std::span<const std::uint8_t> payload, const VideoStreamInfo& stream, ScreenVideoHistory& history);

} // namespace vantrel::media
