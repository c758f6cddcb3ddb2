#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_settings.h"
#include "core/convert_settings.h"
#include "core/enums.h"
#include "core/json.h"
#include "core/result.h"
#include "engine/media/media_probe.h"
#include "engine/media/tool_locator.h"

// The output planner: encoder numbers and a size estimate for a probed source and a job's settings. Pure
// arithmetic except estimate_output_for_file, which probes (and so blocks on ffprobe).
namespace vantrel::pipeline {

// The estimate command's answer; the JSON keys in field order.
struct OutputEstimate {
    std::uint64_t estimated_bytes { 0 };
    std::optional<std::uint32_t> video_bitrate_kbps {};
    std::uint32_t audio_bitrate_kbps { 0 };
    std::uint8_t quality { 75 };
    bool reachable { true };
    std::optional<std::uint64_t> min_reachable_bytes {};
    std::optional<std::string> warning {};
    bool uses_remux { false };

    static Result<OutputEstimate> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    bool operator==(const OutputEstimate&) const = default;
};

struct OutputPlan {
    OutputEstimate estimate {};
    RateControl rate_control { RateControl::Quality };
    std::optional<VideoCodec> video_codec {};

    bool operator==(const OutputPlan&) const = default;
};

// What a size target gives: the video bitrate to use, whether the target can be met at or above the height's
// floor bitrate, and the smallest size the floor allows.
struct TargetBitrate {
    std::uint32_t video_kbps { 0 };
    bool reachable { false };
    std::uint64_t min_reachable_bytes { 0 };

    bool operator==(const TargetBitrate&) const = default;
};

enum class StreamCopy : std::uint8_t { Forbidden, Allowed };

// Least video bitrate planned for an output height, in kbit/s.
std::uint32_t floor_video_kbps(std::uint32_t height);

TargetBitrate plan_target_bitrate(
    std::uint64_t target_bytes, double duration_secs, std::uint32_t height, std::uint32_t audio_kbps);

OutputPlan plan_output(const media::MediaInfo&, const ConvertSettings&, StreamCopy);

// False for compress goals, an explicit video bitrate (even 0), and custom goals with a size-driven tier.
bool settings_allow_stream_copy(const ConvertSettings&);

// A copy of the settings carrying the plan's quality, bitrates and rate control, and its codec when the
// settings name none.
ConvertSettings apply_output_plan(const media::MediaInfo&, const ConvertSettings&);

// Probes the source and plans it; the probe's error unchanged.
Result<OutputEstimate> estimate_output_for_file(const OutputEstimateRequest&, const media::MediaTools&);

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
