#include "engine/pipeline/target_size.h"

#include <array>

#include "core/text.h"

namespace vantrel::pipeline {

namespace {
constexpr std::array<std::string_view, 5> PASSTHROUGH_CODECS = { "h264", "avc1", "hevc", "h265", "mpeg4" };
}

bool is_passthrough_codec(InputFormat input, std::string_view video_codec)
{
    if (input != InputFormat::Mp4 && input != InputFormat::Mov)
        return false;
    auto codec = text::ascii_lower(video_codec);
    if (codec.empty())
        return true;
    for (auto name : PASSTHROUGH_CODECS)
        if (codec == name)
            return true;
    return false;
}

} // namespace vantrel::pipeline
