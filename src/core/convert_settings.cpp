#include "core/convert_settings.h"

#include <fmt/format.h>

namespace vantrel {

using json::Required;

namespace {

template<typename E>
json::OrderedJson opt_enum(const std::optional<E>& value)
{
    return value ? json::write_enum(*value) : json::OrderedJson(nullptr);
}

template<typename R>
json::OrderedJson opt_record(const std::optional<R>& value)
{
    return value ? value->to_json() : json::OrderedJson(nullptr);
}

} // namespace

std::string default_font_family()
{
    return "auto";
}

std::string default_ai_content_preset()
{
    return "general";
}

Result<CropConfig> CropConfig::from_json(const json::Json& value)
{
    static constexpr std::array FIELDS = {
        JSON_FIELD(CropConfig, x, Required::Yes),
        JSON_FIELD(CropConfig, y, Required::Yes),
        JSON_FIELD(CropConfig, width, Required::Yes),
        JSON_FIELD(CropConfig, height, Required::Yes),
    };
    CropConfig record;
    TRY(json::read_record(value, "CropConfig", FIELDS, FIELDS.size(), record));
    return record;
}

json::OrderedJson CropConfig::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["x"] = x;
    out["y"] = y;
    out["width"] = width;
    out["height"] = height;
    return out;
}

std::string CropConfig::fmt_debug() const
{
    return fmt::format("CropConfig {{ x: {}, y: {}, width: {}, height: {} }}", x, y, width, height);
}

std::string fmt_debug(const std::optional<CropConfig>& crop)
{
    return crop ? fmt::format("Some({})", crop->fmt_debug()) : std::string("None");
}

Result<WatermarkConfig> WatermarkConfig::from_json(const json::Json& value)
{
    static constexpr std::array FIELDS = {
        JSON_FIELD(WatermarkConfig, image_path, Required::Yes),
        JSON_FIELD(WatermarkConfig, position, Required::Yes),
        JSON_FIELD(WatermarkConfig, opacity, Required::Yes),
        JSON_FIELD(WatermarkConfig, scale, Required::Yes),
    };
    WatermarkConfig record;
    TRY(json::read_record(value, "WatermarkConfig", FIELDS, FIELDS.size(), record));
    return record;
}

json::OrderedJson WatermarkConfig::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["image_path"] = image_path;
    out["position"] = json::write_enum(position);
    out["opacity"] = json::f32(opacity);
    out["scale"] = json::f32(scale);
    return out;
}

Result<TextWatermarkConfig> TextWatermarkConfig::from_json(const json::Json& value)
{
    static constexpr std::array FIELDS = {
        JSON_FIELD(TextWatermarkConfig, text, Required::Yes),
        JSON_FIELD(TextWatermarkConfig, position, Required::Yes),
        JSON_FIELD(TextWatermarkConfig, opacity, Required::Yes),
        JSON_FIELD(TextWatermarkConfig, font_size, Required::Yes),
        JSON_FIELD(TextWatermarkConfig, color, Required::No),
        JSON_FIELD(TextWatermarkConfig, outline_color, Required::No),
        JSON_FIELD(TextWatermarkConfig, font_family, Required::No),
    };
    TextWatermarkConfig record;
    TRY(json::read_record(value, "TextWatermarkConfig", FIELDS, 4, record));
    return record;
}

json::OrderedJson TextWatermarkConfig::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["text"] = text;
    out["position"] = json::write_enum(position);
    out["opacity"] = json::f32(opacity);
    out["font_size"] = font_size;
    out["color"] = color;
    out["outline_color"] = outline_color;
    out["font_family"] = font_family;
    return out;
}

Result<ConvertSettings> ConvertSettings::from_json(const json::Json& value)
{
    using S = ConvertSettings;
    static constexpr std::array FIELDS = {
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
    static_assert(FIELDS.size() == 32);
    ConvertSettings record;
    TRY(json::read_record(value, "ConvertSettings", FIELDS, 13, record));
    return record;
}

json::OrderedJson ConvertSettings::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["output_format"] = json::write_enum(output_format);
    out["video_codec"] = opt_enum(video_codec);
    out["width"] = json::nullable(width);
    out["height"] = json::nullable(height);
    out["fps"] = fps ? json::f64(*fps) : json::OrderedJson(nullptr);
    out["quality"] = quality;
    out["quality_tier"] = json::write_enum(quality_tier);
    out["start_frame"] = json::nullable(start_frame);
    out["end_frame"] = json::nullable(end_frame);
    out["watermark"] = opt_record(watermark);
    out["crop"] = opt_record(crop);
    out["alpha_channel"] = alpha_channel;
    out["output_dir"] = json::nullable(output_dir);
    out["background_color"] = json::nullable(background_color);
    out["export_audio_sidecar"] = export_audio_sidecar;
    out["text_watermark"] = opt_record(text_watermark);
    out["goal"] = json::write_enum(goal);
    out["compress_tier"] = json::write_enum(compress_tier);
    out["target_size_bytes"] = json::nullable(target_size_bytes);
    out["size_ratio"] = size_ratio ? json::f32(*size_ratio) : json::OrderedJson(nullptr);
    out["allow_downscale"] = allow_downscale;
    out["allow_fps_drop"] = allow_fps_drop;
    out["keep_audio_quality"] = keep_audio_quality;
    out["rate_control"] = json::write_enum(rate_control);
    out["video_bitrate_kbps"] = json::nullable(video_bitrate_kbps);
    out["audio_bitrate_kbps"] = json::nullable(audio_bitrate_kbps);
    out["preserve_subtitles"] = preserve_subtitles;
    out["audio_track_index"] = json::nullable(audio_track_index);
    out["accurate_target_size"] = accurate_target_size;
    out["ai_enhance"] = ai_enhance;
    out["ai_quality_tier"] = json::write_enum(ai_quality_tier);
    out["ai_content_preset"] = ai_content_preset;
    return out;
}

Result<OutputEstimateRequest> OutputEstimateRequest::from_json(const json::Json& value)
{
    static constexpr std::array FIELDS = {
        JSON_FIELD(OutputEstimateRequest, path, Required::Yes),
        JSON_FIELD(OutputEstimateRequest, settings, Required::Yes),
    };
    OutputEstimateRequest record;
    TRY(json::read_record(value, "OutputEstimateRequest", FIELDS, FIELDS.size(), record));
    return record;
}

} // namespace vantrel
