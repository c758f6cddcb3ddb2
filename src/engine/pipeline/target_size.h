#pragma once

#include <string_view>

#include "core/enums.h"
#include "engine/media/media_probe.h"

namespace vantrel::pipeline {

// True when an MP4 or MOV input's video can be copied into the output as it is: the codec name, ASCII-lowered,
// is empty or one of h264, avc1, hevc, h265, mpeg4. False for every other input kind.
bool is_passthrough_codec(InputFormat input, std::string_view video_codec);

// True for an audio codec (ASCII case ignored) that ffmpeg's MP4 muxer stores as it is, without experimental
// switches: aac, mp3, mp2, ac3, eac3, alac, opus. PCM, FLAC and Vorbis are not.
bool is_mp4_audio_codec(std::string_view audio_codec);

// A probed input whose streams can all be copied into MP4: a video that is_passthrough_codec accepts and audio
// tracks that is_mp4_audio_codec accepts. An audio-only input is not a remux to MP4.
bool can_remux_to_mp4(const media::MediaInfo&);

} // namespace vantrel::pipeline
