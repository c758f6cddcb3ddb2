#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/convert_settings.h"
#include "core/result.h"
#include "core/rgba_image.h"

// Pixel operations applied to frames between a frame source and the encoder. Every operation is a pure function;
// degenerate input gives a defined result. Any thread may call them.
namespace vantrel::media {

struct Rgb {
    std::uint8_t red { 0 };
    std::uint8_t green { 0 };
    std::uint8_t blue { 0 };

    // Red in bits 0-7, green in 8-15, blue in 16-23: the form composite_background takes.
    std::uint32_t packed() const { return red | (green << 8) | (static_cast<std::uint32_t>(blue) << 16); }
    bool operator==(const Rgb&) const = default;
};

// Brings a rectangle into a frame of width × height (both at least 1): origin pulled inside, sizes at least 1
// and clamped, then rounded down to even (a size of 1 becomes 2 when the frame allows), origin moved back so
// the even size fits.
CropConfig normalize_crop(const CropConfig&, std::uint32_t width, std::uint32_t height);

// Cuts the normalised crop out of the frame. A crop covering the whole frame (or an empty frame) gives a copy of
// the input.
RgbaImage crop_frame(const RgbaImage& frame, const CropConfig& crop);

// Corner-aligned bilinear resize in single precision, each channel (alpha included) on its own, rounded half
// away from zero. An empty frame gives a transparent image of the target size. Fails only when the target size
// overflows.
Result<RgbaImage> resize_bilinear(const RgbaImage& frame, ImageSize target);

// "#RRGGBB" (any number of leading '#', white space around it, hex digits of either case).
std::optional<Rgb> parse_hex_color(std::string_view);

// Flattens every pixel over the packed background colour (see Rgb::packed); afterwards every pixel is opaque.
void composite_background(RgbaImage& frame, std::uint32_t background);

// Rescales a crop given in a source frame to a target frame and normalises it there; none when no crop is
// needed (no crop asked, or the result covers the whole target frame).
std::optional<CropConfig> scale_crop_rect(const std::optional<CropConfig>& crop, std::uint32_t source_width,
    std::uint32_t source_height, std::uint32_t target_width, std::uint32_t target_height);

} // namespace vantrel::media
