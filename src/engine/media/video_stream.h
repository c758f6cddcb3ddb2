#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rgba_image.h"

// What the embedded-video decoders share: the stream descriptor, the decoded picture, the output size rule and
// the filter chain.
namespace vantrel::media {

inline constexpr std::string_view VIDEO_DECODER_LOG_TARGET = "vantrel_lib::engine::video_decoder";

// SWF video codec ids (DefineVideoStream's CodecID).
inline constexpr std::uint8_t SWF_VIDEO_NONE = 0;
inline constexpr std::uint8_t SWF_VIDEO_H263 = 2;
inline constexpr std::uint8_t SWF_VIDEO_SCREEN = 3;
inline constexpr std::uint8_t SWF_VIDEO_VP6 = 4;
inline constexpr std::uint8_t SWF_VIDEO_VP6_ALPHA = 5;
inline constexpr std::uint8_t SWF_VIDEO_SCREEN_V2 = 6;
inline constexpr std::uint8_t SWF_VIDEO_H264 = 7;

// One embedded SWF video stream, filled by the SWF engine from its DefineVideoStream tag.
struct VideoStreamInfo {
    std::uint16_t id { 0 }; // character id
    std::uint16_t width { 0 }; // coded size in pixels
    std::uint16_t height { 0 };
    std::uint8_t codec { SWF_VIDEO_NONE };
    bool operator==(const VideoStreamInfo&) const = default;
};

// A SWF file as ffmpeg's SWF reader must get it: uncompressed (FWS), since it cannot read LZMA bodies and loses
// frames of zlib ones (the SWF engine makes the copy once per movie). `video_stream_count` is the number of
// DefineVideoStream characters: with exactly one, a stream that ffmpeg does not find by its id may be taken as
// ffmpeg's first video stream.
struct SwfVideoSource {
    std::shared_ptr<const std::vector<std::uint8_t>> uncompressed_swf;
    std::size_t video_stream_count { 0 };
};

// The largest decoded picture accepted (8192 × 8192 RGBA); a stream that asks for more is not decoded.
inline constexpr std::uint64_t MAX_VIDEO_FRAME_BYTES = 8192ull * 8192 * 4;

// True when the bytes begin like an uncompressed SWF file ("FWS" and the rest of the 8-byte header).
bool is_uncompressed_swf(std::span<const std::uint8_t> file);

// "H263", "Vp6", …; "Unknown(<id>)" for an id outside the table.
std::string video_codec_name(std::uint8_t codec);

// The size frames are delivered at: a target whose sides both exceed 1, rounded down to even numbers; else the
// coded size rounded down to even numbers and raised to at least 2.
ImageSize video_output_size(const VideoStreamInfo&, std::optional<ImageSize> target);

// ffmpeg's -vf text: the lanczos scale to `size`, behind a deblock and denoise pass for H.263 and VP6 (deblock
// only for VP6 with alpha, since the denoiser would drop the alpha plane).
std::string video_filter_chain(std::uint8_t codec, ImageSize size);

} // namespace vantrel::media
