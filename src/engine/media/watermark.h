#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convert_settings.h"
#include "core/result.h"
#include "core/rgba_image.h"
#include "engine/media/image_codec.h"

// Image and text watermarks. A job prepares each watermark once for its output frame size and blends it into
// every frame with PreparedWatermark::apply (the image watermark first, the text second). Nothing here keeps
// state between calls; any thread may prepare or apply.
namespace vantrel::media {

inline constexpr std::string_view WATERMARK_LOG_TARGET = "vantrel_lib::engine::watermark";

// An RGBA image (straight alpha) with its top-left corner in the output frame and its opacity. Read-only once
// made; one watermark can serve any number of frames, also from several threads.
struct PreparedWatermark {
    RgbaImage image;
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    float opacity { 1.0F };

    // Blends into an RGBA frame in place: colour = frame × (1 − a) + watermark × a with a = alpha / 255 ×
    // opacity; the frame's alpha stays. What lies outside the frame is clipped.
    void apply(RgbaImage& frame) const;

    bool operator==(const PreparedWatermark&) const = default;
};

struct Placement {
    std::uint32_t x { 0 };
    std::uint32_t y { 0 };
    bool operator==(const Placement&) const = default;
};

// Top-left corner for a watermark of w × h in a frame of fw × fh: 10-pixel margins, subtractions saturating at 0.
Placement place_watermark(WatermarkPosition, std::uint32_t frame_width, std::uint32_t frame_height, std::uint32_t width,
    std::uint32_t height);

// The size an image of iw × ih takes in a frame of fw × fh at the given scale (0.05 to 1): at least 8 × 1
// pixels, and within the frame less 20 pixels, keeping the proportions.
std::pair<std::uint32_t, std::uint32_t> watermark_image_size(std::uint32_t image_width, std::uint32_t image_height,
    float scale, std::uint32_t frame_width, std::uint32_t frame_height);

// Resamples RGBA with a separable triangle (linear) filter, wider when shrinking so every source pixel counts;
// colour is filtered premultiplied by alpha so transparent pixels do not bleed their hidden colour. An empty
// image gives a transparent one. Fails only when the target size overflows.
Result<RgbaImage> resample_triangle(const RgbaImage&, ImageSize);

// Decodes the configured image (codec by extension), scales, places and sets the opacity.
// AppError::Pipeline "Watermark image not found: {}" or "Failed to load watermark {}: {}".
Result<PreparedWatermark> load_watermark_image(
    const WatermarkConfig&, std::uint32_t frame_width, std::uint32_t frame_height);

// True when the text holds a CJK character (U+3000-303F, 3400-4DBF, 4E00-9FFF, F900-FAFF, FF00-FFEF).
bool contains_cjk(std::string_view text);

// The Windows font files a text watermark tries, in order: the family's own file (hei, deng, segoe, candara,
// calibri, georgia; matched trimmed and without regard to case), then the default list for CJK or other text.
std::vector<std::string_view> font_candidate_files(std::string_view font_family, bool cjk);

// The installed font files for those candidates, in the same order, then installed fonts that can draw the
// text (DejaVu Sans for Latin text; Noto CJK, Droid Sans Fallback and the like for CJK text).
std::vector<std::filesystem::path> system_font_candidates(std::string_view font_family, std::string_view text);

// A text watermark drawn on one line in the configured colour with a fixed-alpha outline, placed like an image
// watermark. The text is cut where it would reach well past the frame's right edge, so its image stays about
// as wide as the frame. AppError::Pipeline "Text watermark is empty", "No system font found for text
// watermark" or "Failed to parse font: {}".
Result<PreparedWatermark> render_text_watermark(
    const TextWatermarkConfig&, std::uint32_t frame_width, std::uint32_t frame_height);
// The same with the font files to try given in order.
Result<PreparedWatermark> render_text_watermark(const TextWatermarkConfig&, std::uint32_t frame_width,
    std::uint32_t frame_height, std::span<const std::filesystem::path> font_candidates);

} // namespace vantrel::media
