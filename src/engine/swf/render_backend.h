#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result.h"
#include "core/rgba_image.h"
#include "engine/swf/draw_item.h"
#include "engine/swf/rendered_frame.h"

namespace vantrel::swf {

// The one interface between the render engine and a renderer (the GPU renderer, or the CPU rasterizer as its
// fallback). A renderer has a fixed size, given when it is made; every frame it returns has that size, a
// timestamp of 0.0 and a frame index of 0. A frame the renderer cannot make is an AppError::Render for the
// caller, never a blank picture. Belongs to the engine that made it and is used only on that engine's thread.
class RenderBackend {
public:
    virtual ~RenderBackend() = default;

    // Fills the renderer's own target with the colour word (see pack_color_word). A step of the GPU renderer's
    // render(); the CPU renderer does nothing.
    virtual void clear(std::uint32_t color) = 0;
    // Draws the items onto the current target without clearing it, each as a solid fill of its colour (a bitmap
    // item's bitmap is not used). A step of the GPU renderer's render(); the CPU renderer does nothing.
    virtual void draw(std::span<const DrawItem> items) = 0;
    // A complete frame: the background colour word, then the items in painter's order (the first lies lowest),
    // vector and bitmap items alike, on both renderers.
    virtual Result<RenderedFrame> render(std::uint32_t background, std::span<const DrawItem> items) = 0;
    // A frame showing one bitmap stretched to the renderer's size (bilinear, aspect not kept), replacing the
    // background; an empty bitmap gives the background alone. Both renderers do it on the CPU with
    // compose_bitmap_frame().
    virtual Result<RenderedFrame> compose_bitmap(const RgbaImage& bitmap, std::uint32_t background) = 0;
    virtual ImageSize size() const = 0;
};

// Writes the colour word's four bytes into `count` consecutive pixels from `pixels`.
void fill_pixels(std::uint8_t* pixels, std::size_t count, std::uint32_t color);

// A frame of `size` filled with the background colour word. Fails (AppError::Render) when its pixels cannot be
// allocated.
Result<RenderedFrame> background_frame(ImageSize size, std::uint32_t background);

// compose_bitmap as both renderers do it: the bitmap resized to `size`, or the background for an empty bitmap.
Result<RenderedFrame> compose_bitmap_frame(ImageSize size, const RgbaImage& bitmap, std::uint32_t background);

} // namespace vantrel::swf
