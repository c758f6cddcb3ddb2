/*
 * Produces whole frames of a requested size, either in one solid colour or from a bitmap stretched
 * to fill it. Failed image operations and exhausted memory both come back as render errors, so
 * callers need not catch std::bad_alloc.
 */
#include "engine/swf/render_backend.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "engine/media/frame_ops.h"

namespace vantrel::swf {

namespace {

AppError out_of_memory(ImageSize size)
{
    return AppError::render(fmt::format("no memory for a {}x{} frame", size.width, size.height));
}

} // namespace

void fill_pixels(std::uint8_t* pixels, std::size_t count, std::uint32_t color)
{
    // Eight pixels per store group; the bytes of the word are already in pixel order.
    auto const bytes = unpack_color_word(color);
    std::uint8_t pattern[32];
    for (std::size_t i = 0; i < sizeof pattern; i += 4)
        std::memcpy(pattern + i, bytes.data(), 4);
    std::uint8_t* const end = pixels + count * 4;
    // For 10 pixels, this loop copies 8 in one block and the next one copies the remaining 2
    // singly.
    for (; end - pixels >= 32; pixels += 32)
        std::memcpy(pixels, pattern, 32);
    for (; pixels != end; pixels += 4)
        std::memcpy(pixels, bytes.data(), 4);
}

Result<RenderedFrame> background_frame(ImageSize size, std::uint32_t background)
{
    try {
        auto image = RgbaImage::create(size);
        if (!image)
            return AppError::render(image.error().message());
        RenderedFrame frame { image.take_value() };
        fill_pixels(frame.image.data(), frame.image.byte_count() / 4, background);
        return frame;
    } catch (std::bad_alloc const&) {
        return out_of_memory(size);
    }
}

Result<RenderedFrame> compose_bitmap_frame(ImageSize size, RgbaImage const& bitmap, std::uint32_t background)
{
    // The background colour matters only here; otherwise the resized bitmap is the entire frame.
    if (bitmap.empty())
        return background_frame(size, background);
    // The result type carries the failure, so an allocation that throws is turned into an error
    // naming the requested size.
    try {
        auto scaled = media::resize_bilinear(bitmap, size);
        if (!scaled)
            return AppError::render(scaled.error().message());
        return RenderedFrame { scaled.take_value() };
    } catch (std::bad_alloc const&) {
        return out_of_memory(size);
    }
}

} // namespace vantrel::swf
