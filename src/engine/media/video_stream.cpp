/*
 * Works out the name, output size and ffmpeg filter text for an embedded SWF video stream. One
 * constant table ties a codec id to its name and to the filters that run before scaling; the name
 * and the filter text both come from a search of it, each with its own fallback for an id it
 * lacks. Sizes are made even without using the table.
 */
#include "engine/media/video_stream.h"

#include <array>

#include <fmt/format.h>

namespace vantrel::media {

namespace {

struct SwfVideoCodecInfo {
    std::uint8_t id;
    std::string_view name;
    std::string_view filters; // put before the scale filter: blocky codecs are deblocked (and denoised)
};

constexpr std::string_view DEBLOCK_AND_DENOISE = "deblock=filter=strong:block=8,hqdn3d=2:1.5:3:2.5,";
// hqdn3d has no formats with alpha: ffmpeg would drop the alpha plane before it.
constexpr std::string_view DEBLOCK_ONLY = "deblock=filter=strong:block=8,";

constexpr std::array SWF_VIDEO_CODECS = {
    SwfVideoCodecInfo { SWF_VIDEO_NONE, "None", "" },
    SwfVideoCodecInfo { SWF_VIDEO_H263, "H263", DEBLOCK_AND_DENOISE },
    SwfVideoCodecInfo { SWF_VIDEO_SCREEN, "ScreenVideo", "" },
    SwfVideoCodecInfo { SWF_VIDEO_VP6, "Vp6", DEBLOCK_AND_DENOISE },
    SwfVideoCodecInfo { SWF_VIDEO_VP6_ALPHA, "Vp6WithAlpha", DEBLOCK_ONLY },
    SwfVideoCodecInfo { SWF_VIDEO_SCREEN_V2, "ScreenVideoV2", "" },
    SwfVideoCodecInfo { SWF_VIDEO_H264, "H264", "" },
};

const SwfVideoCodecInfo* find_codec(std::uint8_t id)
{
    for (const auto& codec : SWF_VIDEO_CODECS) {
        if (codec.id == id)
            return &codec;
    }
    return nullptr;
}

std::uint32_t even_at_least_two(std::uint32_t value)
{
    value &= ~1u;
    return value < 2 ? 2 : value;
}

} // namespace

bool is_uncompressed_swf(std::span<const std::uint8_t> file)
{
    // The length is tested first, so a shorter input is never indexed.
    return file.size() >= 8 && file[0] == 'F' && file[1] == 'W' && file[2] == 'S';
}

std::string video_codec_name(std::uint8_t codec)
{
    if (const auto* info = find_codec(codec))
        return std::string(info->name);
    return fmt::format("Unknown({})", codec);
}

ImageSize video_output_size(const VideoStreamInfo& stream, std::optional<ImageSize> target)
{
    // One side of 0 or 1 discards the whole target: 1×500 gives the coded size.
    if (target && target->width > 1 && target->height > 1)
        return { target->width & ~1u, target->height & ~1u };
    return { even_at_least_two(stream.width), even_at_least_two(stream.height) };
}

std::string video_filter_chain(std::uint8_t codec, ImageSize size)
{
    const auto* info = find_codec(codec);
    // Non-empty table filters end in a comma, so they join straight onto the scale; an unknown id
    // gets the scale alone.
    return fmt::format("{}scale={}:{}:flags=lanczos", info ? info->filters : "", size.width, size.height);
}

} // namespace vantrel::media
