#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/result.h"

namespace vantrel {

// A picture's size in pixels.
struct ImageSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };

    bool is_empty() const { return width == 0 || height == 0; }
    std::uint64_t pixel_count() const { return std::uint64_t(width) * height; }
    bool operator==(const ImageSize&) const = default;
};

// An 8-bit RGBA picture: rows top to bottom without padding, R, G, B, A per pixel, straight alpha. The byte count
// is always width × height × 4: it is checked when the image is made and the size never changes afterwards, so
// readers index the bytes without checking them again. A default image is 0 × 0. A plain value; any thread may
// use its own copy.
class RgbaImage {
public:
    static constexpr std::size_t CHANNELS = 4;

    RgbaImage() = default;

    // width × height × 4 for the size; none when it would not fit in memory's address range.
    static std::optional<std::size_t> byte_count_for(ImageSize);

    // A transparent black image. Fails (AppError::Other) when the byte count overflows.
    static Result<RgbaImage> create(ImageSize);
    // An image over the given bytes. Fails (AppError::Other) unless they are exactly width × height × 4.
    static Result<RgbaImage> from_bytes(ImageSize, std::vector<std::uint8_t> bytes);
    static Result<RgbaImage> from_bytes(ImageSize, std::span<const std::uint8_t> bytes);

    ImageSize size() const { return m_size; }
    std::uint32_t width() const { return m_size.width; }
    std::uint32_t height() const { return m_size.height; }
    bool empty() const { return m_bytes.empty(); }
    std::size_t byte_count() const { return m_bytes.size(); }
    std::size_t row_bytes() const { return std::size_t(m_size.width) * CHANNELS; }

    std::span<std::uint8_t> bytes() { return m_bytes; }
    std::span<const std::uint8_t> bytes() const { return m_bytes; }
    std::uint8_t* data() { return m_bytes.data(); }
    const std::uint8_t* data() const { return m_bytes.data(); }
    // The pixel bytes, leaving a 0 × 0 image behind.
    std::vector<std::uint8_t> take_bytes();

    bool operator==(const RgbaImage&) const = default;

private:
    RgbaImage(ImageSize size, std::vector<std::uint8_t> bytes)
        : m_bytes(std::move(bytes))
        , m_size(size)
    {
    }

    std::vector<std::uint8_t> m_bytes;
    ImageSize m_size;
};

} // namespace vantrel
