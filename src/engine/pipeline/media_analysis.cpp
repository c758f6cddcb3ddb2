/*
 * Turns a probed media record and a list of encoder names into subtitle warnings, note keys and at
 * most one suggested conversion, and writes the result as JSON. analyze_media_file probes and
 * hands over to analyze_media_info, which tries its rules in order and takes a row of a constant
 * table for the one that matches. The row supplies the fixed texts and settings, while the video
 * codec and the notes are worked out for each file. No state is kept between calls.
 */
#include "engine/pipeline/media_analysis.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/text.h"
#include "engine/media/hw_encoder_probe.h"
#include "engine/media/media_runtime.h"
#include "engine/media/tool_locator.h"
#include "engine/pipeline/target_size.h"

namespace vantrel::pipeline {

namespace {

// The values index RECOMMENDATIONS, so the order here and the order of the rows must change
// together.
enum class Recommendation { Remux, CompressLarge, HevcToH264, H264Compat, UhdCompat, DefaultMp4 };

// One row of fixed output settings. The lookup goes by position, so kind only shows which
// enumerator the row belongs to.
struct RecommendationInfo {
    Recommendation kind;
    std::string_view key;
    std::string_view rationale;
    Goal goal;
    bool can_remux;
    std::string_view preset_id;
    std::uint8_t quality;
    std::optional<CompressTier> compress_tier;
};

constexpr std::array RECOMMENDATIONS = {
    RecommendationInfo { Recommendation::Remux, "analyze.recommend.remux",
        "Source codecs look compatible \u2014 lossless remux to MP4 is available (size will not shrink).",
        Goal::FormatConvert, true, "compatible", 80, std::nullopt },
    RecommendationInfo { Recommendation::CompressLarge, "analyze.recommend.compress_large",
        "File is large \u2014 recommended compression keeps resolution and balances size vs quality.", Goal::Compress,
        false, "small_size", 75, CompressTier::Balanced },
    RecommendationInfo { Recommendation::HevcToH264, "analyze.recommend.hevc_to_h264",
        "Source is HEVC \u2014 convert to MP4 (H.264) for wider device compatibility while keeping resolution.",
        Goal::FormatConvert, false, "compatible", 80, std::nullopt },
    RecommendationInfo { Recommendation::H264Compat, "analyze.recommend.h264_compat",
        "Convert to MP4 (H.264) for wider device compatibility while keeping original resolution.", Goal::FormatConvert,
        false, "compatible", 80, std::nullopt },
    RecommendationInfo { Recommendation::UhdCompat, "analyze.recommend.uhd_compat",
        "4K source detected \u2014 MP4 (H.264) for compatibility; use Smaller file / H.265 if you need less size.",
        Goal::FormatConvert, false, "high_quality", 85, std::nullopt },
    RecommendationInfo { Recommendation::DefaultMp4, "analyze.recommend.default_mp4",
        "Use MP4 (H.264) for a reliable, widely playable result.", Goal::FormatConvert, false, "compatible", 80,
        std::nullopt },
};

// Image-based subtitles that MP4 cannot carry as soft subtitles.
constexpr std::array<std::string_view, 4> BITMAP_SUBTITLE_CODECS
    = { "xsub", "dvd_subtitle", "dvb_subtitle", "hdmv_pgs_subtitle" };

// Compared with the height alone: 3840x2160 reaches it, 3840x1600 does not.
constexpr std::uint32_t UHD_HEIGHT = 2160;

// The comparison is exact and case-sensitive, so the caller lower-cases the codec name first.
bool is_one_of(std::string_view value, std::initializer_list<std::string_view> names)
{
    for (auto name : names)
        if (value == name)
            return true;
    return false;
}

} // namespace

json::OrderedJson FormatRecommendation::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["goal"] = json::write_enum(goal);
    out["output_format"] = json::write_enum(output_format);
    out["video_codec"] = json::optional(video_codec, [](VideoCodec codec) { return json::write_enum(codec); });
    out["rationale_key"] = rationale_key;
    out["rationale"] = rationale;
    out["can_remux"] = can_remux;
    out["preset_id"] = json::nullable(preset_id);
    out["quality"] = json::nullable(quality);
    out["compress_tier"] = json::optional(compress_tier, [](CompressTier tier) { return json::write_enum(tier); });
    out["note_keys"] = note_keys;
    return out;
}

Result<json::OrderedJson> MediaAnalysis::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    // An error from the media record ends the function here, so no half-filled object is returned.
    out["media"] = TRY(media.to_json());
    out["hw_encoders"] = hw_encoders;
    out["can_remux_to_mp4"] = can_remux_to_mp4;
    out["recommendation"] = recommendation ? recommendation->to_json() : json::OrderedJson(nullptr);
    out["subtitle_warnings"] = subtitle_warnings;
    return out;
}

MediaAnalysis analyze_media_info(media::MediaInfo info, std::vector<std::string> hw_encoders)
{
    MediaAnalysis analysis;
    // Has to run before info is moved into the result. The answer also decides the large-file note
    // and the first rule below.
    analysis.can_remux_to_mp4 = can_remux_to_mp4(info);
    for (const auto& track : info.subtitle_tracks) {
        // The table holds lower-case names. The lowered name is also the one shown in the warning.
        auto codec = text::ascii_lower(track.codec_name);
        for (auto bitmap : BITMAP_SUBTITLE_CODECS)
            if (codec == bitmap)
                analysis.subtitle_warnings.push_back(fmt::format(
                    "Subtitle track #{} ({}) may not be preserved as soft subtitles in MP4.", track.index, codec));
    }
    // A zero in either dimension counts as no picture.
    const bool audio_only = info.width == 0 || info.height == 0;
    auto codec = text::ascii_lower(info.codec_name);

    std::vector<std::string> notes;
    if (info.audio_tracks.size() >= 2)
        notes.push_back("analyze.note.multiAudio");
    if (!info.subtitle_tracks.empty())
        notes.push_back("analyze.note.hasSubs");
    if (!analysis.subtitle_warnings.empty())
        notes.push_back("analyze.note.subCompat");
    // This threshold is lower than the one of the compress rule. A 600 MiB HEVC file that cannot
    // be remuxed gets this note but still matches the HEVC rule, while one of 900 MiB gets both
    // size notes and the compress row.
    if (info.file_size >= LARGE_FILE_BYTES && !analysis.can_remux_to_mp4)
        notes.push_back("analyze.note.largeFile");

    bool hevc_hardware = false;
    // A substring match, so a name such as hevc_nvenc counts.
    for (const auto& name : hw_encoders)
        hevc_hardware = hevc_hardware || name.find("hevc") != std::string::npos;

    // First matching row wins; the size rule comes before the codec rules.
    Recommendation kind = Recommendation::DefaultMp4;
    // Remuxing wins over size: a 2 GiB file that can be remuxed gets the remux row and no size
    // note.
    if (analysis.can_remux_to_mp4) {
        kind = Recommendation::Remux;
    } else if (info.file_size >= COMPRESS_FILE_BYTES) {
        kind = Recommendation::CompressLarge;
        notes.push_back("analyze.note.suggestCompress");
    } else if (is_one_of(codec, { "hevc", "h265" })) {
        kind = Recommendation::HevcToH264;
    } else if (is_one_of(codec, { "av1", "vp9", "vp8" })) {
        kind = Recommendation::H264Compat;
    } else if (info.height >= UHD_HEIGHT && hevc_hardware) {
        // Reached by codecs outside both lists, such as an H.264 source of 2160 lines that cannot
        // be remuxed. Without a HEVC encoder the same file keeps DefaultMp4, which differs in
        // quality (80, not 85), preset and texts.
        kind = Recommendation::UhdCompat;
        notes.push_back("analyze.note.hevcHw");
    }

    // info and hw_encoders are empty shells from here on; later code must read analysis.media and
    // the values computed above.
    analysis.media = std::move(info);
    analysis.hw_encoders = std::move(hw_encoders);
    // Without a picture the collected notes are dropped with the recommendation, but the media
    // record, encoder list, remux flag and subtitle warnings are still returned.
    if (audio_only)
        return analysis;

    const auto& row = RECOMMENDATIONS[static_cast<std::size_t>(kind)];
    auto& recommendation = analysis.recommendation.emplace();
    recommendation.goal = row.goal;
    recommendation.output_format = OutputFormat::Mp4;
    // Compression picks HEVC when an encoder for it is listed or the picture has at least 2160
    // lines, so a 1080-line file on a machine without one gets H.264. Remux leaves the codec unset
    // because the streams are not encoded again.
    if (kind == Recommendation::CompressLarge)
        recommendation.video_codec
            = hevc_hardware || analysis.media.height >= UHD_HEIGHT ? VideoCodec::Hevc : VideoCodec::H264;
    else if (kind != Recommendation::Remux)
        recommendation.video_codec = VideoCodec::H264;
    recommendation.rationale_key = row.key;
    recommendation.rationale = row.rationale;
    recommendation.can_remux = row.can_remux;
    recommendation.preset_id = std::string(row.preset_id);
    recommendation.quality = row.quality;
    recommendation.compress_tier = row.compress_tier;
    recommendation.note_keys = std::move(notes);
    return analysis;
}

Result<MediaAnalysis> analyze_media_file(const std::filesystem::path& path, const media::MediaTools& tools)
{
    // A failed probe returns here, before the encoder list is asked for.
    auto info = TRY(media::probe_media(path, tools));
    return analyze_media_info(std::move(info), media::available_hw_encoders(tools));
}

} // namespace vantrel::pipeline
