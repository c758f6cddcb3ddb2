#include "engine/media/video_stream.h"

#include <array>

#include <fmt/format.h>

namespace vantrel::media {

namespace {

struct SwfVideoCodecInfo {
    std::uint8_t id;
    std::string_view name;
    bool deblock; // blocky codecs get the deblock and denoise pass before scaling
};

constexpr std::array SWF_VIDEO_CODECS = {
    SwfVideoCodecInfo { SWF_VIDEO_NONE, "None", false },
    SwfVideoCodecInfo { SWF_VIDEO_H263, "H263", true },
    SwfVideoCodecInfo { SWF_VIDEO_SCREEN, "ScreenVideo", false },
    SwfVideoCodecInfo { SWF_VIDEO_VP6, "Vp6", true },
    SwfVideoCodecInfo { SWF_VIDEO_VP6_ALPHA, "Vp6WithAlpha", true },
    SwfVideoCodecInfo { SWF_VIDEO_SCREEN_V2, "ScreenVideoV2", false },
    SwfVideoCodecInfo { SWF_VIDEO_H264, "H264", false },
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
    return file.size() >= 8 && file[0] == 'F' && file[1] == 'W' && file[2] == 'S';
}

std::string video_codec_name(std::uint8_t codec)
{
    if (const auto* info = find_codec(codec))
        return std::string(info->name);
    return fmt::format("Unknown({})", codec);
}

FrameSize video_output_size(const VideoStreamInfo& stream, std::optional<FrameSize> target)
{
    if (target && target->width > 1 && target->height > 1)
        return { target->width & ~1u, target->height & ~1u };
    return { even_at_least_two(stream.width), even_at_least_two(stream.height) };
}

std::string video_filter_chain(std::uint8_t codec, FrameSize size)
{
    const auto* info = find_codec(codec);
    const std::string_view prefix
        = info && info->deblock ? std::string_view("deblock=filter=strong:block=8,hqdn3d=2:1.5:3:2.5,") : "";
    return fmt::format("{}scale={}:{}:flags=lanczos", prefix, size.width, size.height);
}

} // namespace vantrel::media
