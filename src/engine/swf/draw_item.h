#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/rgba_image.h"

// The records that cross the renderer interface. Everything here is plain data in output pixels; both renderers
// read it, neither changes it.
namespace vantrel::swf {

// Red, green, blue, alpha in 0..1 (straight alpha).
using FloatColor = std::array<float, 4>;

// One corner of a triangle; 32 bytes, laid out as the GPU vertex buffer expects it.
struct Vertex {
    // x, y in frame pixels: origin at the top-left corner, x to the right, y downwards.
    std::array<float, 2> position {};
    // Carried for the mesh's own use; the renderers fill with the item's colour instead.
    FloatColor color {};
    // Bitmap coordinates in 0..1 across the item's bitmap, (0, 0) the top-left texel; bitmap items only.
    std::array<float, 2> uv {};

    bool operator==(const Vertex&) const = default;
};
static_assert(sizeof(Vertex) == 32);

// A run of a mesh's indices drawn in one colour. Meshes made by the tessellator hold at most one range,
// covering all their indices; the renderers do not read ranges.
struct DrawRange {
    FloatColor color {};
    std::uint32_t first_index { 0 };
    std::uint32_t index_count { 0 };

    bool operator==(const DrawRange&) const = default;
};

// One mesh to draw. `indices` is a triangle list: each consecutive triple indexes `vertices`; a remainder of
// one or two indices is ignored, and a triangle with an index out of range is skipped. With `bitmap` the item
// is a bitmap item (textured by nearest texel, `color` unused); without it a vector item filled with `color`.
struct DrawItem {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<DrawRange> ranges;
    std::optional<RgbaImage> bitmap;
    FloatColor color {};

    bool is_bitmap() const { return bitmap.has_value(); }
    bool operator==(const DrawItem&) const = default;
};

// The background (clear) colour word: a pixel's R, G, B, A bytes as a little-endian u32, red in bits 0 to 7,
// alpha in bits 24 to 31.
constexpr std::uint32_t pack_color_word(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha)
{
    return std::uint32_t(red) | std::uint32_t(green) << 8 | std::uint32_t(blue) << 16 | std::uint32_t(alpha) << 24;
}

// The word's bytes in pixel order: red, green, blue, alpha.
constexpr std::array<std::uint8_t, 4> unpack_color_word(std::uint32_t word)
{
    return { std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16), std::uint8_t(word >> 24) };
}

} // namespace vantrel::swf
