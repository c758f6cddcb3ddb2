/*
 * Declares the value types that describe a conversion job, with the defaults an object built in
 * code starts from. ConvertSettings is the centre: it optionally holds a crop, an image watermark
 * and a text watermark, and OutputEstimateRequest pairs it with a path. Reading goes through the
 * static from_json, which returns a Result, while to_json returns the JSON directly. Equality is
 * defaulted throughout, so a new member joins the comparison by itself.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/enums.h"
#include "core/json.h"

namespace vantrel {

// Crop rectangle in source pixels.
struct CropConfig {
    std::uint32_t x { 0 };
    std::uint32_t y { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };

    static Result<CropConfig> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    std::string fmt_debug() const;
    bool operator==(const CropConfig&) const = default;
};
// "None" or "Some(CropConfig { x: 10, y: 20, width: 300, height: 200 })".
std::string fmt_debug(const std::optional<CropConfig>&);

struct WatermarkConfig {
    std::string image_path;
    WatermarkPosition position { WatermarkPosition::BottomRight };
    // Compared exactly by the defaulted operator==, as is scale, so values that differ by a
    // rounding step make two records unequal.
    float opacity { 1.0F };
    float scale { 1.0F };

    static Result<WatermarkConfig> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    bool operator==(const WatermarkConfig&) const = default;
};

std::string default_font_family();
std::string default_ai_content_preset();

// Only text, position, opacity and font_size are required in JSON, although all but text carry an
// initializer here; colours and font family may be left out.
struct TextWatermarkConfig {
    std::string text;
    WatermarkPosition position { WatermarkPosition::BottomRight };
    float opacity { 1.0F };
    std::uint32_t font_size { 36 };
    std::string color { "#FF3333" };
    std::string outline_color { "#FFFFFF" };
    std::string font_family { default_font_family() };

    static Result<TextWatermarkConfig> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    bool operator==(const TextWatermarkConfig&) const = default;
};

// The per-job conversion settings; member order is the JSON key order and the array form's order.
struct ConvertSettings {
    OutputFormat output_format { OutputFormat::Mp4 };
    std::optional<VideoCodec> video_codec;
    // Width and height are separate optionals, so one can be set without the other.
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> fps;
    // The initializer serves objects built in code; from_json still demands the key.
    std::uint8_t quality { 75 };
    QualityTier quality_tier { QualityTier::Balanced };
    // With start_frame 10 and end_frame 20 the range is frames 10 to 19, ten frames in all.
    std::optional<std::uint32_t> start_frame;
    std::optional<std::uint32_t> end_frame; // one past the last frame
    std::optional<WatermarkConfig> watermark;
    std::optional<CropConfig> crop;
    bool alpha_channel { false };
    std::optional<std::string> output_dir;
    std::optional<std::string> background_color;
    bool export_audio_sidecar { false };
    std::optional<TextWatermarkConfig> text_watermark;
    Goal goal { Goal::FormatConvert };
    CompressTier compress_tier { CompressTier::Balanced };
    // 64 bits wide because a 32-bit count of bytes would stop just short of 4 GiB.
    std::optional<std::uint64_t> target_size_bytes;
    std::optional<float> size_ratio;
    bool allow_downscale { false };
    bool allow_fps_drop { false };
    bool keep_audio_quality { true };
    RateControl rate_control { RateControl::Quality };
    std::optional<std::uint32_t> video_bitrate_kbps;
    std::optional<std::uint32_t> audio_bitrate_kbps;
    bool preserve_subtitles { true };
    std::optional<std::uint32_t> audio_track_index;
    bool accurate_target_size { false };
    bool ai_enhance { false };
    QualityTier ai_quality_tier { QualityTier::Balanced };
    std::string ai_content_preset { default_ai_content_preset() };

    static Result<ConvertSettings> from_json(const json::Json&);
    json::OrderedJson to_json() const;
    bool operator==(const ConvertSettings&) const = default;
};

// The "request" argument of estimate_output.
struct OutputEstimateRequest {
    std::string path;
    ConvertSettings settings;

    static Result<OutputEstimateRequest> from_json(const json::Json&);
    bool operator==(const OutputEstimateRequest&) const = default;
};

} // namespace vantrel
