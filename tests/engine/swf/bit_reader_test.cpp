/*
 * Feeds hand-made byte strings to BitReader and read_shape_records() and compares the decoded
 * rectangles, matrices, colour transforms and outlines. Fields are packed from the highest bit of
 * each byte, often after a field that gives their width, so one wrong width shifts what follows.
 * Input that ends too early must give an error and never a partial value.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/bit_reader.h"
#include "engine/swf/tag_parser.h"
#include "support/swf_writer.h"

namespace vantrel::swf {
namespace {

using test::hex;

// Lets one table hold good and failing input: a failure becomes nullopt, whatever its message. A
// present value is moved out of the result.
template<typename T> std::optional<T> value_or_nullopt(Result<T> result)
{
    if (!result)
        return std::nullopt;
    return result.take_value();
}

// Byte strings below are assembled by hand from the file format's bit layouts, not by the test writer.
TEST(ReadRect, DecodesOrRejects)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<Rect> expected;
    };
    // Five bits give the width of four signed fields. 0x16 0xC0 starts with 00010, width 2, then
    // 11, 01, 10 and 00 read as -1, 1, -2 and 0. 0x78 announces 15 bits per field with three bits
    // left. Stage sizes are in twentieths of a pixel, so 550 is 11000.
    const Case cases[] = {
        { "zero-bit fields", { 0x00 }, Rect {} },
        { "2-bit signed fields", { 0x16, 0xC0 }, Rect { .x_min = -1, .x_max = 1, .y_min = -2, .y_max = 0 } },
        { "550 x 400 stage", hex("78 00 05 5F 00 00 0F A0 00"), Rect { 0, 11000, 0, 8000 } },
        { "fields run past the end", { 0x78 }, std::nullopt },
        { "empty input", {}, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BitReader bits(c.bytes);
        EXPECT_EQ(value_or_nullopt(bits.read_rect()), c.expected);
    }
}

TEST(ReadMatrix, DecodesEachOptionalPart)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<Matrix> expected;
    };
    // Scale and skew are 16.16 fixed point: 0x10000 is 1.0 and 0x8000 is 0.5. Absent parts keep
    // the identity's values.
    const Case cases[] = {
        { "identity in one byte", { 0x00 }, Matrix {} },
        { "translation only", hex("0C A5 80"), Matrix { 0x10000, 0, 0, 0x10000, 20, -20 } },
        { "scale, skew and translation", hex("CD 00 00 08 00 0C 50 00 18 00 03 29 60"),
            Matrix { 0x20000, 0x8000, -0x8000, 0x8000, 20, -20 } },
        { "scale fields cut short", hex("CD 00 00"), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BitReader bits(c.bytes);
        EXPECT_EQ(value_or_nullopt(bits.read_matrix()), c.expected);
    }
}

TEST(ReadColorTransform, MultipliersThenAdditions)
{
    // Multipliers are in 1/256 steps, so 256 leaves a channel unchanged. Without alpha its
    // multiplier stays 256 and its addition 0.
    auto alpha_bytes = hex("E8 80 40 04 03 FF F6 05 00 00 14");
    auto plain_bytes = hex("65 00 40 7F 80");
    auto cut_bytes = hex("E8 80");
    BitReader with_alpha(alpha_bytes);
    EXPECT_EQ(
        value_or_nullopt(with_alpha.read_color_transform(true)), (ColorTransform { 128, 256, 64, 255, -10, 20, 0, 5 }));
    BitReader without_alpha(plain_bytes);
    EXPECT_EQ(value_or_nullopt(without_alpha.read_color_transform(false)),
        (ColorTransform { 128, 64, 255, 256, 0, 0, 0, 0 }));
    BitReader cut(cut_bytes);
    EXPECT_FALSE(cut.read_color_transform(true));
}

TEST(ReadShapeRecords, HandAssembledOutline)
{
    // Move to (100, 100) with fill 1, then horizontal, vertical, general and curved edges, then the end record.
    auto bytes = hex("15 0C 8C 9D C6 46 AC ED 67 94 46 A5 2A C0 00");
    BitReader bits(bytes);
    auto records = read_shape_records(bits, 1, 1, 0);
    ASSERT_TRUE(records) << records.error().message();
    // The move gives a position, the edges give offsets from the point reached so far.
    ShapeRecords expected {
        StyleChangeRecord { Point { 100, 100 }, std::nullopt, 1u, std::nullopt, std::nullopt },
        StraightEdgeRecord { 200, 0 },
        StraightEdgeRecord { 0, -50 },
        StraightEdgeRecord { 30, 40 },
        CurvedEdgeRecord { 10, 10, 10, -10 },
    };
    EXPECT_EQ(*records, expected);
}

TEST(ReadShapeRecords, CutInsideARecordFails)
{
    // The same outline cut after five bytes: the move is complete, but the first edge has just
    // four of the nine bits of its length.
    auto bytes = hex("15 0C 8C 9D C6");
    BitReader bits(bytes);
    EXPECT_FALSE(read_shape_records(bits, 1, 1, 0));
}

TEST(BitReader, FieldsAndBytesStayInBounds)
{
    std::vector<std::uint8_t> bytes { 0xA5, 0x01, 0x02 };
    BitReader bits(bytes);
    EXPECT_EQ(bits.read_unsigned(3).value(), 5u);
    EXPECT_EQ(bits.read_signed(5).value(), 5); // 00101
    // Byte values are little-endian, unlike the bit fields: 01 02 reads as 0x0201.
    EXPECT_EQ(bits.read_u16().value(), 0x0201);
    EXPECT_FALSE(bits.read_u8());
    EXPECT_FALSE(bits.read_unsigned(1));
    EXPECT_FALSE(bits.read_unsigned(33));

    std::vector<std::uint8_t> signed_bytes { 0xFF, 0xFF, 0xFF, 0xFF };
    BitReader full(signed_bytes);
    // The full width of 32 bits is the edge case for sign extension.
    EXPECT_EQ(full.read_signed(32).value(), -1);

    std::vector<std::uint8_t> text { 'a', 'b' };
    BitReader unterminated(text);
    // A string needs its closing zero byte; running out of input is not an end.
    EXPECT_FALSE(unterminated.read_string());

    std::vector<std::uint8_t> encoded { 0xFF, 0x01 };
    BitReader varint(encoded);
    // Seven bits per byte, lowest first, the top bit meaning that more follow: 127 + (1 x 128) =
    // 255.
    EXPECT_EQ(varint.read_encoded_u32().value(), 255u);
}

} // namespace
} // namespace vantrel::swf
