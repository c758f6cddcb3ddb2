#include "engine/swf/render_backend.h"

#include <algorithm>
#include <cstring>

#include "engine/media/frame_ops.h"

namespace vantrel::swf {

void fill_pixels(std::uint8_t* pixels, std::size_t count, std::uint32_t color)
{
    // Eight pixels per store group; the bytes of the word are already in pixel order.
    auto const bytes = unpack_color_word(color);
    std::uint8_t pattern[32];
    for (std::size_t i = 0; i < sizeof pattern; i += 4)
        std::memcpy(pattern + i, bytes.data(), 4);
    std::uint8_t* const end = pixels + count * 4;
    for (; end - pixels >= 32; pixels += 32)
        std::memcpy(pixels, pattern, 32);
    for (; pixels != end; pixels += 4)
        std::memcpy(pixels, bytes.data(), 4);
}

RenderedFrame background_frame(RenderSize size, std::uint32_t background)
{
    RenderedFrame frame;
    frame.width = size.width;
    frame.height = size.height;
    std::size_t const pixel_count = std::size_t(size.width) * size.height;
    frame.rgba.resize(pixel_count * 4);
    fill_pixels(frame.rgba.data(), pixel_count, background);
    return frame;
}

RenderedFrame compose_bitmap_frame(RenderSize size, std::span<std::uint8_t const> rgba, std::uint32_t width,
    std::uint32_t height, std::uint32_t background)
{
    RenderedFrame frame = background_frame(size, background);
    if (rgba.empty() || width == 0 || height == 0)
        return frame;
    std::vector<std::uint8_t> const scaled = media::resize_bilinear(rgba, width, height, size.width, size.height);
    if (!scaled.empty() && !frame.rgba.empty())
        std::memcpy(frame.rgba.data(), scaled.data(), std::min(scaled.size(), frame.rgba.size()));
    return frame;
}

} // namespace vantrel::swf
