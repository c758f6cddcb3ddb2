#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "core/json.h"
#include "core/result.h"
#include "engine/media/media_probe.h"

// The analysis the web page shows for one media file: the probe record, the machine's hardware encoders and
// the output settings that suit the file. Texts are fixed English or keys of the page's language files.
namespace vantrel::pipeline {

struct FormatRecommendation {
    Goal goal { Goal::FormatConvert };
    OutputFormat output_format { OutputFormat::Mp4 };
    std::optional<VideoCodec> video_codec;
    std::string rationale_key;
    std::string rationale;
    bool can_remux { false };
    std::optional<std::string> preset_id;
    std::optional<std::uint8_t> quality;
    std::optional<CompressTier> compress_tier;
    std::vector<std::string> note_keys;

    json::OrderedJson to_json() const;
    bool operator==(const FormatRecommendation&) const = default;
};

struct MediaAnalysis {
    media::MediaInfo media;
    std::vector<std::string> hw_encoders;
    bool can_remux_to_mp4 { false };
    // None for an audio-only input: every video output would be refused for it, so nothing is suggested.
    std::optional<FormatRecommendation> recommendation;
    std::vector<std::string> subtitle_warnings;

    // {"media", "hw_encoders", "can_remux_to_mp4", "recommendation" (null when none), "subtitle_warnings"}.
    Result<json::OrderedJson> to_json() const;
};

inline constexpr std::uint64_t LARGE_FILE_BYTES = 524'288'000; // 500 MiB
inline constexpr std::uint64_t COMPRESS_FILE_BYTES = 838'860'800; // 800 MiB

// Probes the file (its error is returned unchanged), lists the hardware encoders (the first call in the process
// runs the encoder probe) and recommends. Blocks; logs nothing of its own.
Result<MediaAnalysis> analyze_media_file(const std::filesystem::path& path, const media::MediaTools& tools);
// The recommendation part alone, for a probed record and an encoder list.
MediaAnalysis analyze_media_info(media::MediaInfo info, std::vector<std::string> hw_encoders);

} // namespace vantrel::pipeline
