#include "engine/pipeline/target_size.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace vantrel::pipeline {

namespace {
constexpr std::array<std::string_view, 5> PASSTHROUGH_CODECS = { "h264", "avc1", "hevc", "h265", "mpeg4" };
constexpr std::array<std::string_view, 7> MP4_AUDIO_CODECS = { "aac", "mp3", "mp2", "ac3", "eac3", "alac", "opus" };
} // namespace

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

bool is_mp4_audio_codec(std::string_view audio_codec)
{
    auto codec = text::ascii_lower(audio_codec);
    return std::find(MP4_AUDIO_CODECS.begin(), MP4_AUDIO_CODECS.end(), codec) != MP4_AUDIO_CODECS.end();
}

bool can_remux_to_mp4(const media::MediaInfo& info)
{
    if (info.width == 0 || info.height == 0 || !is_passthrough_codec(info.input_format, info.codec_name))
        return false;
    return std::all_of(info.audio_tracks.begin(), info.audio_tracks.end(),
        [](const media::MediaTrack& track) { return is_mp4_audio_codec(track.codec_name); });
}

} // namespace vantrel::pipeline
