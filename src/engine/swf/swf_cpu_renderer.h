#pragma once

#include <cstdint>
#include <span>

#include "engine/swf/render_backend.h"

namespace vantrel::swf {

// The scan-line rasterizer behind RenderBackend, used when no GPU renderer can be made. Deterministic and
// byte-exact: every frame is a fresh buffer, so calls are independent. Holds only its size.
class SwfCpuRenderer final : public RenderBackend {
public:
    SwfCpuRenderer(std::uint32_t width, std::uint32_t height)
        : m_width(width)
        , m_height(height)
    {
    }

    void clear(std::uint32_t) override { }
    void draw(std::span<const DrawItem>) override { }
    // The background, then every item in the given order: vector items by fill_solid_triangles, bitmap items by
    // fill_textured_triangles.
    RenderedFrame render(std::uint32_t background, std::span<const DrawItem> items) override;
    RenderedFrame compose_bitmap(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
        std::uint32_t background) override;
    RenderSize size() const override { return { m_width, m_height }; }

private:
    std::uint32_t m_width { 0 };
    std::uint32_t m_height { 0 };
};

// Rasterizes a vector item's triangles into `buffer` (RGBA rows of `width` pixels, `height` rows) with the
// item's colour, blending translucent colours over what is there. Rows are sampled on their centre lines and
// each span reaches from the floor of its left edge to the ceiling of its right edge. Triangles with an index
// out of range, with a non-finite corner or lower than half a pixel, and pixels outside the buffer, are skipped.
void fill_solid_triangles(
    std::span<std::uint8_t> buffer, const DrawItem& item, std::uint32_t width, std::uint32_t height);

// Rasterizes an item's triangles textured from `bitmap` (nearest texel, uv interpolated along the edges and
// across each span), blending each texel by its own alpha. The item's colour is not used. A bitmap with a zero
// side draws nothing; texels beyond the bitmap's bytes are skipped. The GPU renderer builds its bitmap layer
// with this too.
void fill_textured_triangles(std::span<std::uint8_t> buffer, const DrawItem& item, const DrawBitmap& bitmap,
    std::uint32_t width, std::uint32_t height);

} // namespace vantrel::swf
