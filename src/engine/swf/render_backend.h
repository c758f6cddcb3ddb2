#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/swf/draw_item.h"
#include "engine/swf/rendered_frame.h"

namespace vantrel::swf {

struct RenderSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };

    bool operator==(const RenderSize&) const = default;
};

// The one interface between the render engine and a renderer (the GPU renderer, or the CPU rasterizer as its
// fallback). A renderer has a fixed size, given when it is made; every frame it returns has that size, a
// timestamp of 0.0 and a frame index of 0. No operation reports an error: a renderer that fails inside still
// returns a frame of the right size. Belongs to the engine that made it and is used only on that engine's thread.
class RenderBackend {
public:
    virtual ~RenderBackend() = default;

    // Fills the renderer's own target with the colour word (see pack_color_word). A step of the GPU renderer's
    // render(); the CPU renderer does nothing.
    virtual void clear(std::uint32_t color) = 0;
    // Draws the items onto the current target without clearing it, each as a solid fill of its colour (a bitmap
    // item's bitmap is not used). A step of the GPU renderer's render(); the CPU renderer does nothing.
    virtual void draw(std::span<const DrawItem> items) = 0;
    // A complete frame: the background colour word, then the items in painter's order (the first lies lowest).
    // The GPU renderer draws all bitmap items first, as one layer, then the vector items over it; the CPU
    // renderer keeps the given order for both kinds.
    virtual RenderedFrame render(std::uint32_t background, std::span<const DrawItem> items) = 0;
    // A frame showing one bitmap stretched to the renderer's size (bilinear, aspect not kept), replacing the
    // background; an empty bitmap or one with a zero side gives the background alone. Both renderers do it on
    // the CPU with compose_bitmap_frame().
    virtual RenderedFrame compose_bitmap(
        std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, std::uint32_t background)
        = 0;
    virtual RenderSize size() const = 0;
};

// Writes the colour word's four bytes into `count` consecutive pixels from `pixels`.
void fill_pixels(std::uint8_t* pixels, std::size_t count, std::uint32_t color);

// A frame of `size` filled with the background colour word.
RenderedFrame background_frame(RenderSize size, std::uint32_t background);

// compose_bitmap as both renderers do it: the background, then the bitmap resized from width × height to `size`
// copied over it from the first byte, as many bytes as the shorter of the two holds.
RenderedFrame compose_bitmap_frame(RenderSize size, std::span<const std::uint8_t> rgba, std::uint32_t width,
    std::uint32_t height, std::uint32_t background);

} // namespace vantrel::swf
