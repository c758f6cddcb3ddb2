/*
 * Works out bitrates, quality, codec and expected size for a conversion, and decides when streams
 * can be copied instead of encoded. plan_output settles the audio bitrate first, then takes the
 * first case that fits: an explicit video bitrate, a compress goal, a stream copy, or a plain
 * quality estimate. Size targets go through size_plan to plan_target_bitrate, which subtracts
 * sound and a reserve from the target and compares the rest with a floor for the height.
 * apply_output_plan writes the chosen numbers back into a copy of the settings, while
 * estimate_output_for_file returns only the estimate. The codec checks at the end compare
 * lower-cased names against fixed lists.
 */
#include "engine/pipeline/target_size.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/text.h"
#include "engine/media/encoder_args.h"
#include "engine/media/media_runtime.h"

namespace vantrel::pipeline {

namespace {
// Names are compared after ASCII lowering, so entries in both lists must be lower case to match.
constexpr std::array<std::string_view, 5> PASSTHROUGH_CODECS = { "h264", "avc1", "hevc", "h265", "mpeg4" };
constexpr std::array<std::string_view, 7> MP4_AUDIO_CODECS = { "aac", "mp3", "mp2", "ac3", "eac3", "alac", "opus" };
} // namespace

namespace {

// The quality number a tier stands for. For the two size-driven tiers, 70 is what a size plan
// reports next to its bitrate, and what the estimate uses when the output format takes no bitrate.
constexpr std::uint8_t tier_quality(CompressTier tier)
{
    switch (tier) {
    case CompressTier::HighQuality:
        return 90;
    case CompressTier::Balanced:
        return 75;
    case CompressTier::MaxCompress:
        return 55;
    case CompressTier::TargetSize:
    case CompressTier::Ratio:
        return 70;
    }
    return 75;
}

// Share of the baseline bit budget that a codec is expected to need. An unset codec counts as 1.0,
// like any codec not named here.
double codec_factor(std::optional<VideoCodec> codec)
{
    if (codec == VideoCodec::Hevc)
        return 0.6;
    if (codec == VideoCodec::Vp9)
        return 0.65;
    return 1.0;
}

// One step of the floor table: the bitrate for heights from min_height up to the next higher step.
struct HeightFloor {
    std::uint32_t min_height;
    std::uint32_t kbps;
};
// Must stay sorted from tallest to lowest, since floor_video_kbps takes the first row that fits:
// 1080 gives 1500, 1079 gives 800. The row for height 0 makes every height match.
constexpr std::array<HeightFloor, 6> HEIGHT_FLOORS = { {
    { 2160, 4000 },
    { 1440, 2500 },
    { 1080, 1500 },
    { 720, 800 },
    { 480, 500 },
    { 0, 300 },
} };

// Truncating, saturating conversion: NaN and negatives give 0, values beyond the type give its maximum.
template<typename T>
T saturate(double value)
{
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // here.
    if (!(value > 0))
        return 0;
    // The test needs >= because the 64-bit maximum rounds up to 2^64 as a double, a value the cast
    // below could not represent.
    if (value >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

std::uint32_t any_format_audio_kbps(const media::MediaInfo& media, const ConvertSettings& settings);

std::uint32_t planned_audio_kbps(const media::MediaInfo& media, const ConvertSettings& settings)
{
    // Mobile 3GP sound is encoded at 64 kbit/s at most.
    if (settings.output_format == OutputFormat::ThreeGp)
        return std::min<std::uint32_t>(any_format_audio_kbps(media, settings), 64);
    return any_format_audio_kbps(media, settings);
}

// An explicit bitrate wins, raised to at least 32. Otherwise the source's own rate is kept if
// asked for and known, and failing that 128 is used for a source with sound and 0 for a silent
// one.
std::uint32_t any_format_audio_kbps(const media::MediaInfo& media, const ConvertSettings& settings)
{
    if (settings.audio_bitrate_kbps)
        return std::max<std::uint32_t>(*settings.audio_bitrate_kbps, 32);
    if (settings.keep_audio_quality && media.audio_bitrate != 0) {
        // Rounds bits per second up to whole kbit/s before clamping: 96,001 becomes 97, 192,000
        // becomes 192 and is cut to 160.
        auto kbps = (media.audio_bitrate + 999) / 1000;
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kbps, 64, 160));
    }
    return media.has_audio || !media.audio_tracks.empty() ? 128 : 0;
}

bool has_visible_text_watermark(const ConvertSettings& settings)
{
    return settings.text_watermark && !text::trim_unicode(settings.text_watermark->text).empty();
}

// Estimates the size from picture area, frame rate and quality, with no target to meet. The
// quality stored in the plan is the one passed in, even where the arithmetic below bends it into
// the range 1 to 100.
OutputPlan quality_estimate(const media::MediaInfo& media, std::uint32_t audio_kbps, std::uint8_t quality,
    std::optional<VideoCodec> codec, RateControl rate_control)
{
    double level = quality == 0 ? 1.0 : std::min<double>(quality, 100);
    double fps = media.fps > 0 ? media.fps : 30.0;
    // Bits per pixel run linearly from about 0.08 to 0.20 with quality. At 1920x1080, 30 fps and
    // quality 75 that is 0.17, or about 10.6 Mbit/s; HEVC brings it to about 6.3 Mbit/s.
    double video_bps
        = static_cast<double>(media.width) * media.height * fps * (level / 100.0 * 0.12 + 0.08) * codec_factor(codec);
    // Durations under 0.1 s count as 0.1 s, so a source of unknown length still gets a small
    // estimate.
    double bits = std::max((audio_kbps * 1000.0 + video_bps) * std::max(media.duration_secs, 0.1) * 1.02, 1.0);
    OutputPlan plan;
    plan.estimate.estimated_bytes = saturate<std::uint64_t>(bits) / 8;
    plan.estimate.audio_bitrate_kbps = audio_kbps;
    plan.estimate.quality = quality;
    plan.rate_control = rate_control;
    plan.video_codec = codec;
    return plan;
}

// Plans for a wanted byte count. The rate control is variable bitrate because the size is steered
// by the bitrate; the tier's quality is only carried along.
OutputPlan size_plan(const media::MediaInfo& media, std::uint64_t target, std::uint32_t height,
    std::uint32_t audio_kbps, CompressTier tier, std::optional<VideoCodec> codec)
{
    auto bitrate = plan_target_bitrate(target, media.duration_secs, height, audio_kbps);
    OutputPlan plan;
    plan.estimate.video_bitrate_kbps = bitrate.video_kbps;
    plan.estimate.audio_bitrate_kbps = audio_kbps;
    plan.estimate.quality = tier_quality(tier);
    plan.estimate.min_reachable_bytes = bitrate.min_reachable_bytes;
    plan.rate_control = RateControl::Vbr;
    plan.video_codec = codec;
    // An unreachable target still yields a usable plan: it encodes at the floor bitrate, and the
    // estimate shows the smallest reachable size instead of the wanted one.
    if (bitrate.reachable) {
        plan.estimate.estimated_bytes = target;
    } else {
        plan.estimate.estimated_bytes = bitrate.min_reachable_bytes;
        plan.estimate.reachable = false;
        // Rounds up to whole units of 1,048,576 bytes, so 7,440,000 bytes is reported as 8 MB and
        // the hint is never below the real minimum.
        auto megabytes = (bitrate.min_reachable_bytes + 1'048'575) / 1'048'576;
        plan.estimate.warning = fmt::format(
            "Target size may be unreachable without lowering resolution or frame rate. Minimum about {} MB.",
            megabytes);
    }
    return plan;
}

using json::Required;
using E = OutputEstimate;
// Drives both reading and writing of the JSON, so a new member of OutputEstimate needs an entry
// here to appear in either.
constexpr std::array ESTIMATE_FIELDS = {
    JSON_FIELD(E, estimated_bytes, Required::Yes),
    JSON_FIELD(E, video_bitrate_kbps, Required::No),
    JSON_FIELD(E, audio_bitrate_kbps, Required::Yes),
    JSON_FIELD(E, quality, Required::Yes),
    JSON_FIELD(E, reachable, Required::Yes),
    JSON_FIELD(E, min_reachable_bytes, Required::No),
    JSON_FIELD(E, warning, Required::No),
    JSON_FIELD(E, uses_remux, Required::Yes),
};

} // namespace

Result<OutputEstimate> OutputEstimate::from_json(const json::Json& value)
{
    return json::read_record(value, "OutputEstimate", ESTIMATE_FIELDS, ESTIMATE_FIELDS.size());
}

json::OrderedJson OutputEstimate::to_json() const
{
    return MUST(json::write_record(*this, ESTIMATE_FIELDS));
}

std::uint32_t floor_video_kbps(std::uint32_t height)
{
    for (const auto& floor : HEIGHT_FLOORS)
        if (height >= floor.min_height)
            return floor.kbps;
    return HEIGHT_FLOORS.back().kbps;
}

// Splits a byte target into sound, reserve and video. The result starts as the unreachable answer
// at the floor bitrate and is replaced only when the video share reaches that floor.
TargetBitrate plan_target_bitrate(
    std::uint64_t target_bytes, double duration_secs, std::uint32_t height, std::uint32_t audio_kbps)
{
    auto floor_kbps = floor_video_kbps(height);
    TargetBitrate result { .video_kbps = floor_kbps, .reachable = false, .min_reachable_bytes = 0 };
    if (duration_secs > 0) {
        double base = (audio_kbps * 1000.0 + floor_kbps * 1000.0) * duration_secs;
        // Inverts the reserve taken further down, which is the larger of 2 % of the target and 64
        // kbit/s. For 60 s at height 720 with 128 kbit/s sound, the base is 55.68 Mbit, the second
        // term wins with 59.52 Mbit, and the minimum is 7,440,000 bytes.
        double bits = std::max(base / 0.98, base + 64'000.0 * duration_secs);
        result.min_reachable_bytes = saturate<std::uint64_t>(bits) / 8;
    }
    // Comes after the minimum is worked out, so a zero target with a known duration still reports
    // it. The negated test also stops a NaN duration before the division.
    if (target_bytes == 0 || !(duration_secs > 0))
        return result;
    double target_bits = static_cast<double>(target_bytes) * 8.0;
    double reserve = std::max(target_bits * 0.02, 64'000.0 * std::max(duration_secs, 0.1));
    // A 10,000,000 byte target for the same 60 s is 80 Mbit; less 7.68 for sound and 3.84 for the
    // reserve, 68.48 Mbit remain. That is 1141 kbit/s, above the floor of 800, so the target is
    // reachable.
    double available = target_bits - audio_kbps * 1000.0 * duration_secs - reserve;
    if (available > 0) {
        auto video_kbps = saturate<std::uint32_t>(std::floor(available / duration_secs / 1000.0));
        if (video_kbps >= floor_kbps)
            return { .video_kbps = video_kbps, .reachable = true, .min_reachable_bytes = result.min_reachable_bytes };
    }
    return result;
}

OutputPlan plan_output(const media::MediaInfo& media, const ConvertSettings& settings, StreamCopy stream_copy)
{
    auto audio_kbps = planned_audio_kbps(media, settings);
    auto height = std::max<std::uint32_t>(settings.height.value_or(media.height), 1);

    // An explicit bitrate outranks the goal, so a compress tier has no effect here. A value of 0
    // counts as none and falls through to the cases below.
    if (settings.video_bitrate_kbps && *settings.video_bitrate_kbps != 0) {
        auto video_kbps = *settings.video_bitrate_kbps;
        OutputPlan plan;
        double bytes = (audio_kbps * 1000.0 + video_kbps * 1000.0) * std::max(media.duration_secs, 0.1) * 1.02 * 0.125;
        plan.estimate.estimated_bytes = saturate<std::uint64_t>(bytes);
        plan.estimate.video_bitrate_kbps = video_kbps;
        plan.estimate.audio_bitrate_kbps = audio_kbps;
        plan.estimate.quality = settings.quality;
        plan.rate_control = RateControl::Vbr;
        plan.video_codec = settings.video_codec;
        return plan;
    }

    if (settings.goal == Goal::Compress) {
        auto tier = settings.compress_tier;
        auto codec = settings.video_codec;
        // HEVC is chosen only where the settings name no codec. Balanced needs an output height of
        // at least 720 for it; MaxCompress takes it at every height.
        if (!codec && ((tier == CompressTier::Balanced && height >= 720) || tier == CompressTier::MaxCompress))
            codec = VideoCodec::Hevc;
        bool size_target = (tier == CompressTier::TargetSize && settings.target_size_bytes.value_or(0) != 0)
            || tier == CompressTier::Ratio;
        // Must come before the size plans, which would set a bitrate that this output format does
        // not take. The estimate falls back to the tier's quality and is marked unreachable.
        if (size_target && !media::takes_video_bitrate(settings.output_format)) {
            auto plan = quality_estimate(media, audio_kbps, tier_quality(tier), codec, RateControl::Quality);
            plan.estimate.reachable = false;
            plan.estimate.warning
                = fmt::format("{} cannot be encoded to a target size: its size follows the quality setting.",
                    display_name(settings.output_format));
            return plan;
        }
        if (tier == CompressTier::TargetSize && settings.target_size_bytes.value_or(0) != 0)
            return size_plan(media, *settings.target_size_bytes, height, audio_kbps, tier, codec);
        if (tier == CompressTier::Ratio) {
            // Keeps the ratio within 0.05 and 0.95, with 0.5 when unset. The argument order
            // matters: std::max returns its first argument when the second is NaN, so NaN becomes
            // 0.05.
            float ratio = std::min(0.95F, std::max(0.05F, settings.size_ratio.value_or(0.5F)));
            auto target = saturate<std::uint64_t>(std::round(static_cast<double>(ratio) * media.file_size));
            return size_plan(media, target, height, audio_kbps, tier, codec);
        }
        // A quality of exactly 80 gives way to the tier's number and any other value is kept:
        // under Balanced, 80 becomes 75 while 81 stays 81. A TargetSize tier without a size also
        // lands here.
        auto quality = settings.quality == 80 ? tier_quality(tier) : settings.quality;
        return quality_estimate(media, audio_kbps, quality, codec, RateControl::Quality);
    }

    // Each of these needs the picture decoded and encoded again, which rules out a copy. A text
    // watermark counts only if something is left after trimming.
    bool changes_picture = settings.width || settings.height || settings.fps || settings.crop || settings.watermark
        || has_visible_text_watermark(settings);
    if (stream_copy == StreamCopy::Allowed && settings.goal == Goal::FormatConvert && !changes_picture) {
        OutputPlan plan;
        // A copy keeps the streams as they are, so the source's size serves as the estimate.
        plan.estimate.estimated_bytes = media.file_size;
        plan.estimate.audio_bitrate_kbps = audio_kbps;
        plan.estimate.quality = settings.quality;
        plan.estimate.uses_remux = true;
        plan.rate_control = settings.rate_control;
        plan.video_codec = settings.video_codec;
        return plan;
    }
    return quality_estimate(media, audio_kbps, settings.quality, settings.video_codec, settings.rate_control);
}

bool settings_allow_stream_copy(const ConvertSettings& settings)
{
    if (settings.goal == Goal::Compress || settings.video_bitrate_kbps)
        return false;
    auto tier = settings.compress_tier;
    // The tier matters only for custom goals; a tier left set on a format conversion does not
    // block the copy. Picture changes are not checked here, since plan_output does that itself.
    return !(settings.goal == Goal::Custom
        && (tier == CompressTier::MaxCompress || tier == CompressTier::TargetSize || tier == CompressTier::Ratio));
}

// Passes the copy permission on without looking at the source's codec. That does not alter the
// result, because for a format conversion the copy plan and the quality plan carry the same
// quality, bitrates, rate control and codec and differ only in the size estimate.
ConvertSettings apply_output_plan(const media::MediaInfo& media, const ConvertSettings& settings)
{
    auto resolved = settings;
    auto plan = plan_output(
        media, settings, settings_allow_stream_copy(settings) ? StreamCopy::Allowed : StreamCopy::Forbidden);
    resolved.quality = plan.estimate.quality;
    resolved.video_bitrate_kbps = plan.estimate.video_bitrate_kbps;
    // Planning the returned settings again is not neutral: a silent source's 0 is now an explicit
    // bitrate and would be raised to 32.
    resolved.audio_bitrate_kbps = plan.estimate.audio_bitrate_kbps;
    resolved.rate_control = plan.rate_control;
    if (!resolved.video_codec)
        resolved.video_codec = plan.video_codec;
    return resolved;
}

Result<OutputEstimate> estimate_output_for_file(const OutputEstimateRequest& request, const media::MediaTools& tools)
{
    auto media = TRY(tools.runtime->probes.probe(request.path, tools)); // the import probed it
    // Unlike apply_output_plan, this also asks whether the codec can be copied, since the answer
    // decides the size and the uses_remux flag shown.
    bool allowed
        = settings_allow_stream_copy(request.settings) && is_passthrough_codec(media.input_format, media.codec_name);
    return plan_output(media, request.settings, allowed ? StreamCopy::Allowed : StreamCopy::Forbidden).estimate;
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

bool is_mp4_audio_codec(std::string_view audio_codec)
{
    auto codec = text::ascii_lower(audio_codec);
    return std::find(MP4_AUDIO_CODECS.begin(), MP4_AUDIO_CODECS.end(), codec) != MP4_AUDIO_CODECS.end();
}

bool can_remux_to_mp4(const media::MediaInfo& info)
{
    // The size check is needed because an empty codec name passes is_passthrough_codec, which
    // would otherwise let an MP4 or MOV without a picture through.
    if (info.width == 0 || info.height == 0 || !is_passthrough_codec(info.input_format, info.codec_name))
        return false;
    // True for an empty track list, so a silent video qualifies; one track with another codec is
    // enough to refuse the whole input.
    return std::all_of(info.audio_tracks.begin(), info.audio_tracks.end(),
        [](const media::MediaTrack& track) { return is_mp4_audio_codec(track.codec_name); });
}

} // namespace vantrel::pipeline
