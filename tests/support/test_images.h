#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/rgba_image.h"

namespace vantrel::test {

// An image over bytes a test built for its size; a mismatch is a fault in the test.
inline RgbaImage image_of(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes)
{
    return MUST(RgbaImage::from_bytes({ width, height }, std::move(bytes)));
}

// Every pixel the same colour.
inline RgbaImage solid_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixel)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
        bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    return image_of(width, height, std::move(bytes));
}

} // namespace vantrel::test
