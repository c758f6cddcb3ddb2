/*
 * Checks that an RgbaImage holds four bytes for each pixel of its size, both when it is made and
 * after its bytes are taken. Making one can fail, so a result has to be tested before use.
 */
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/rgba_image.h"

namespace vantrel {
namespace {

TEST(RgbaImage, ChecksTheByteCountWhenMade)
{
    constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        const char* name;
        ImageSize size;
        std::size_t bytes;
        bool accepted;
    };
    // A shortage and a surplus are both refused: 3 × 2 × 4 = 24 bytes, so 23 and 25 fail. A zero
    // side leaves room for no bytes at all.
    const Case cases[] = {
        { "exact", { 3, 2 }, 24, true },
        { "empty", { 0, 0 }, 0, true },
        { "zero side", { 0, 7 }, 0, true },
        { "one byte short", { 3, 2 }, 23, false },
        { "one byte over", { 3, 2 }, 25, false },
        { "bytes for a zero side", { 0, 7 }, 4, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = RgbaImage::from_bytes(c.size, std::vector<std::uint8_t>(c.bytes, 7));
        ASSERT_EQ(image.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(image->size(), c.size);
            EXPECT_EQ(image->byte_count(), c.bytes);
        }
    }
    // 2^32 × 2^32 pixels × 4 would wrap a 64-bit count to a small number.
    EXPECT_FALSE(RgbaImage::byte_count_for({ U32_MAX, U32_MAX }).has_value());
    EXPECT_FALSE(RgbaImage::create({ U32_MAX, U32_MAX }).has_value());
    EXPECT_FALSE(RgbaImage::from_bytes({ U32_MAX, U32_MAX }, std::vector<std::uint8_t> {}).has_value());
    // The cast comes first because U32_MAX * 8 in 32 bits would wrap. The true count, 34359738360,
    // still fits in 64 bits.
    EXPECT_EQ(RgbaImage::byte_count_for({ U32_MAX, 2 }), std::uint64_t(U32_MAX) * 8);
}

TEST(RgbaImage, CreateIsTransparentBlackAndTakeLeavesEmpty)
{
    RgbaImage image = RgbaImage::create({ 2, 3 }).value();
    EXPECT_EQ(image.bytes().size(), 24U);
    EXPECT_EQ(image.row_bytes(), 8U);
    for (std::uint8_t byte : image.bytes())
        EXPECT_EQ(byte, 0);
    std::vector<std::uint8_t> bytes = image.take_bytes();
    EXPECT_EQ(bytes.size(), 24U);
    // Taking the bytes must reset the size as well; a 2 × 3 image with an empty buffer would break
    // the byte-count rule.
    EXPECT_EQ(image, RgbaImage {});
}

} // namespace
} // namespace vantrel
