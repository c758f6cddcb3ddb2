#include "engine/swf/render_backend.h"

#include <algorithm>
#include <cstring>

#include "engine/media/frame_ops.h"

namespace vantrel::swf {

RenderedFrame background_frame(RenderSize size, std::uint32_t background)
{
    RenderedFrame frame;
    frame.width = size.width;
    frame.height = size.height;
    std::size_t const pixel_count = std::size_t(size.width) * size.height;
    frame.rgba.resize(pixel_count * 4);
    auto const bytes = unpack_color_word(background);
    std::uint8_t* pixel = frame.rgba.data();
    for (std::size_t i = 0; i < pixel_count; ++i, pixel += 4)
        std::memcpy(pixel, bytes.data(), 4);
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
