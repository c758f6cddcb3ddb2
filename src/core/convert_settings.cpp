/*
 * Maps the conversion settings records to and from JSON through constexpr field tables. Each
 * from_json hands its table to json::read_record, and the to_json methods give the same table to
 * json::write_record, so one table edit changes both directions. ConvertSettings nests the crop
 * and both watermark records, and OutputEstimateRequest in turn nests ConvertSettings. Two default
 * strings and the debug text of a crop are produced here as well.
 */
#include "core/convert_settings.h"

#include <fmt/format.h>

namespace vantrel {

using json::Required;

namespace {

constexpr std::array CROP_FIELDS = {
    JSON_FIELD(CropConfig, x, Required::Yes),
    JSON_FIELD(CropConfig, y, Required::Yes),
    JSON_FIELD(CropConfig, width, Required::Yes),
    JSON_FIELD(CropConfig, height, Required::Yes),
};

constexpr std::array WATERMARK_FIELDS = {
    JSON_FIELD(WatermarkConfig, image_path, Required::Yes),
    JSON_FIELD(WatermarkConfig, position, Required::Yes),
    JSON_FIELD(WatermarkConfig, opacity, Required::Yes),
    JSON_FIELD(WatermarkConfig, scale, Required::Yes),
};

// The required entries come first and the optional ones last. TextWatermarkConfig::from_json
// passes a literal 4, the number of those leading required entries, so keep this order when adding
// a key.
constexpr std::array TEXT_WATERMARK_FIELDS = {
    JSON_FIELD(TextWatermarkConfig, text, Required::Yes),
    JSON_FIELD(TextWatermarkConfig, position, Required::Yes),
    JSON_FIELD(TextWatermarkConfig, opacity, Required::Yes),
    JSON_FIELD(TextWatermarkConfig, font_size, Required::Yes),
    JSON_FIELD(TextWatermarkConfig, color, Required::No),
    JSON_FIELD(TextWatermarkConfig, outline_color, Required::No),
    JSON_FIELD(TextWatermarkConfig, font_family, Required::No),
};

using S = ConvertSettings;
// Entries follow the member order of ConvertSettings, which fixes the key order on output. Only
// output_format, quality and alpha_channel are required.
constexpr std::array SETTINGS_FIELDS = {
    JSON_FIELD(S, output_format, Required::Yes),
    JSON_FIELD(S, video_codec, Required::No),
    JSON_FIELD(S, width, Required::No),
    JSON_FIELD(S, height, Required::No),
    JSON_FIELD(S, fps, Required::No),
    JSON_FIELD(S, quality, Required::Yes),
    JSON_FIELD(S, quality_tier, Required::No),
    JSON_FIELD(S, start_frame, Required::No),
    JSON_FIELD(S, end_frame, Required::No),
    JSON_FIELD(S, watermark, Required::No),
    JSON_FIELD(S, crop, Required::No),
    JSON_FIELD(S, alpha_channel, Required::Yes),
    JSON_FIELD(S, output_dir, Required::No),
    JSON_FIELD(S, background_color, Required::No),
    JSON_FIELD(S, export_audio_sidecar, Required::No),
    JSON_FIELD(S, text_watermark, Required::No),
    JSON_FIELD(S, goal, Required::No),
    JSON_FIELD(S, compress_tier, Required::No),
    JSON_FIELD(S, target_size_bytes, Required::No),
    JSON_FIELD(S, size_ratio, Required::No),
    JSON_FIELD(S, allow_downscale, Required::No),
    JSON_FIELD(S, allow_fps_drop, Required::No),
    JSON_FIELD(S, keep_audio_quality, Required::No),
    JSON_FIELD(S, rate_control, Required::No),
    JSON_FIELD(S, video_bitrate_kbps, Required::No),
    JSON_FIELD(S, audio_bitrate_kbps, Required::No),
    JSON_FIELD(S, preserve_subtitles, Required::No),
    JSON_FIELD(S, audio_track_index, Required::No),
    JSON_FIELD(S, accurate_target_size, Required::No),
    JSON_FIELD(S, ai_enhance, Required::No),
    JSON_FIELD(S, ai_quality_tier, Required::No),
    JSON_FIELD(S, ai_content_preset, Required::No),
};
// Stops the build when an entry is added or dropped here without updating the count. It cannot
// notice a member added to the struct alone: such a member takes part in operator== but has no
// JSON key.
static_assert(SETTINGS_FIELDS.size() == 32);

constexpr std::array ESTIMATE_REQUEST_FIELDS = {
    JSON_FIELD(OutputEstimateRequest, path, Required::Yes),
    JSON_FIELD(OutputEstimateRequest, settings, Required::Yes),
};

} // namespace

std::string default_font_family()
{
    return "auto";
}

// Initializes ConvertSettings::ai_content_preset. EnhanceJobRequest::from_json falls back to the
// same word through its own literal, so a change here does not reach it.
std::string default_ai_content_preset()
{
    return "general";
}

Result<CropConfig> CropConfig::from_json(const json::Json& value)
{
    return json::read_record(value, "CropConfig", CROP_FIELDS, CROP_FIELDS.size());
}

json::OrderedJson CropConfig::to_json() const
{
    // The return type has no room for an error, so MUST unwraps the Result that write_record
    // gives.
    return MUST(json::write_record(*this, CROP_FIELDS));
}

std::string CropConfig::fmt_debug() const
{
    // Doubled braces are fmt's escape for one literal brace; the four single pairs take x, y,
    // width and height in that order.
    return fmt::format("CropConfig {{ x: {}, y: {}, width: {}, height: {} }}", x, y, width, height);
}

std::string fmt_debug(const std::optional<CropConfig>& crop)
{
    return crop ? fmt::format("Some({})", crop->fmt_debug()) : std::string("None");
}

Result<WatermarkConfig> WatermarkConfig::from_json(const json::Json& value)
{
    return json::read_record(value, "WatermarkConfig", WATERMARK_FIELDS, WATERMARK_FIELDS.size());
}

json::OrderedJson WatermarkConfig::to_json() const
{
    return MUST(json::write_record(*this, WATERMARK_FIELDS));
}

Result<TextWatermarkConfig> TextWatermarkConfig::from_json(const json::Json& value)
{
    return json::read_record(value, "TextWatermarkConfig", TEXT_WATERMARK_FIELDS, 4);
}

json::OrderedJson TextWatermarkConfig::to_json() const
{
    return MUST(json::write_record(*this, TEXT_WATERMARK_FIELDS));
}

Result<ConvertSettings> ConvertSettings::from_json(const json::Json& value)
{
    // The 13 is a literal and not derived from the table, so it does not move when entries are
    // inserted or reordered.
    return json::read_record(value, "ConvertSettings", SETTINGS_FIELDS, 13);
}

json::OrderedJson ConvertSettings::to_json() const
{
    return MUST(json::write_record(*this, SETTINGS_FIELDS));
}

Result<OutputEstimateRequest> OutputEstimateRequest::from_json(const json::Json& value)
{
    // The request is only read, never written back, which is why it has no to_json beside it.
    return json::read_record(value, "OutputEstimateRequest", ESTIMATE_REQUEST_FIELDS, ESTIMATE_REQUEST_FIELDS.size());
}

} // namespace vantrel
