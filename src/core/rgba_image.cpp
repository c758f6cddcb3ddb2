/*
 * Makes RGBA images whose buffer length matches their size. Each factory first works out the byte
 * count, which also rejects sizes too big to address, and only then calls the private constructor,
 * which checks nothing itself.
 */
#include "core/rgba_image.h"

#include <cstddef>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace vantrel {

namespace {

AppError size_error(ImageSize size, std::string_view why)
{
    return AppError::other(fmt::format("RGBA image {}x{}: {}", size.width, size.height, why));
}

// For 2x3 exactly 24 bytes pass, while 23 or 25 fail; a size with a zero side passes only with no
// bytes.
Result<void> check_byte_count(ImageSize size, std::size_t actual)
{
    const std::optional<std::size_t> count = RgbaImage::byte_count_for(size);
    if (!count)
        return size_error(size, "too large");
    if (actual != *count)
        return size_error(size, fmt::format("{} bytes, {} expected", actual, *count));
    return {};
}

} // namespace

std::optional<std::size_t> RgbaImage::byte_count_for(ImageSize size)
{
    // Two 32-bit sides multiply exactly in 64 bits; only the channel factor can overflow.
    constexpr std::uint64_t MAX_PIXELS = std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max()) / CHANNELS;
    const std::uint64_t pixels = size.pixel_count();
    // Testing before the multiplication keeps the product within ptrdiff_t, so neither it nor the
    // cast can lose bits.
    if (pixels > MAX_PIXELS)
        return std::nullopt;
    return static_cast<std::size_t>(pixels * CHANNELS);
}

Result<RgbaImage> RgbaImage::create(ImageSize size)
{
    const std::optional<std::size_t> count = byte_count_for(size);
    if (!count)
        return size_error(size, "too large");
    return RgbaImage(size, std::vector<std::uint8_t>(*count));
}

Result<RgbaImage> RgbaImage::from_bytes(ImageSize size, std::vector<std::uint8_t> bytes)
{
    TRY(check_byte_count(size, bytes.size()));
    return RgbaImage(size, std::move(bytes));
}

Result<RgbaImage> RgbaImage::from_bytes(ImageSize size, std::span<const std::uint8_t> bytes)
{
    TRY(check_byte_count(size, bytes.size()));
    return RgbaImage(size, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> RgbaImage::take_bytes()
{
    // The size is cleared along with the buffer so that the emptied image still keeps the
    // byte-count rule.
    m_size = {};
    return std::exchange(m_bytes, {});
}

} // namespace vantrel
