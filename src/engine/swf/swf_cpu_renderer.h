#pragma once

#include <cstdint>
#include <span>

#include "engine/swf/render_backend.h"

namespace vantrel::swf {

// The scan-line rasterizer behind RenderBackend, used when no GPU renderer can be made. Deterministic and
// byte-exact: every frame is a fresh buffer, so calls are independent. Holds only its size. A frame fails only
// when its pixels cannot be allocated.
class SwfCpuRenderer final : public RenderBackend {
public:
    SwfCpuRenderer(std::uint32_t width, std::uint32_t height)
        : m_size { width, height }
    {
    }

    void clear(std::uint32_t) override { }
    void draw(std::span<const DrawItem>) override { }
    // The background, then every item in the given order: vector items by fill_solid_triangles, bitmap items by
    // fill_textured_triangles.
    Result<RenderedFrame> render(std::uint32_t background, std::span<const DrawItem> items) override;
    Result<RenderedFrame> compose_bitmap(const RgbaImage& bitmap, std::uint32_t background) override;
    ImageSize size() const override { return m_size; }

private:
    ImageSize m_size;
};

// Rasterizes a vector item's triangles into `target` with the item's colour, blending translucent colours over what is
// there. Rows are sampled on their centre lines and each span reaches from the floor of its left edge to the ceiling of
// its right edge. Triangles with an index out of range, with a non-finite corner or lower than half a pixel, and pixels
// outside the target, are skipped.
void fill_solid_triangles(RgbaImage& target, const DrawItem& item);

// Rasterizes an item's triangles textured from `bitmap` (nearest texel, uv interpolated along the edges and
// across each span, clamped to the bitmap's edges), blending each texel by its own alpha. The item's colour is
// not used. An empty bitmap draws nothing. The GPU renderer builds its bitmap layer with this too.
void fill_textured_triangles(RgbaImage& target, const DrawItem& item, const RgbaImage& bitmap);

} // namespace vantrel::swf
