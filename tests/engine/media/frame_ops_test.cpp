/*
 * Checks the pixel operations on small images made in memory: cropping, bilinear resizing, colour
 * parsing, flattening over a background and rescaling of crop rectangles. Most tests walk a table
 * of named cases, and SCOPED_TRACE adds the name to a failure. Resizing and flattening are also
 * compared with plain reference formulas over many inputs, where the results must match to the
 * byte. The crop rules build on each other: normalize_crop defines the rectangle that crop_frame
 * copies.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/frame_ops.h"
#include "support/test_images.h"

using namespace vantrel;
using namespace vantrel::media;
using vantrel::test::image_of;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every byte holds its own index (mod 256), so a copied region is easy to check.
RgbaImage counting_frame(std::uint32_t width, std::uint32_t height)
{
    Bytes bytes(static_cast<std::size_t>(width) * height * 4);
    // The counter is a uint8_t and wraps from 255 to 0, so pixel k starts with 4 * k mod 256:
    // pixel 63 holds 252 to 255 and pixel 64 starts again at 0.
    std::iota(bytes.begin(), bytes.end(), std::uint8_t { 0 });
    return image_of(width, height, std::move(bytes));
}

// Copies the rectangle as given, without clamping or rounding. Callers must pass the already
// normalised rectangle, and it must lie inside the frame.
RgbaImage expected_crop(const RgbaImage& frame, const CropConfig& rect)
{
    Bytes out;
    for (std::uint32_t row = 0; row < rect.height; ++row) {
        // The offset counts pixels first and bytes last. In an 8 pixel wide frame, a rectangle at
        // x = 3, y = 1 starts at (1 * 8 + 3) * 4 = 44, and its next row starts at 76.
        auto start = frame.bytes().begin() + ((rect.y + row) * frame.width() + rect.x) * 4;
        out.insert(out.end(), start, start + rect.width * 4);
    }
    return image_of(rect.width, rect.height, std::move(out));
}

} // namespace

TEST(NormalizeCrop, FollowsTheEvenSizeRules)
{
    struct Case {
        const char* name;
        CropConfig crop;
        std::uint32_t width;
        std::uint32_t height;
        CropConfig expected;
    };
    // The expected values follow from pulling the origin into the frame, limiting the size to what
    // is left and then making it even. For 5000,9000 in 640x480 the origin becomes 639,479 with 1
    // pixel left per side; a side of 1 grows to 2, and at the far edge it grows towards the
    // origin, giving 638,478. The oversized crop keeps 640 - 100 = 540 by 480 - 100 = 380. In the
    // last row, origin plus size would overflow 32 bits, so a plain sum cannot be used for the
    // limit.
    const Case cases[] = {
        { "odd whole frame rounds down to even", { 0, 0, 641, 481 }, 641, 481, { 0, 0, 640, 480 } },
        { "whole even frame", { 0, 0, 640, 480 }, 640, 480, { 0, 0, 640, 480 } },
        { "width 1 at the last column grows left", { 639, 0, 1, 480 }, 640, 480, { 638, 0, 2, 480 } },
        { "one pixel wide frame keeps width 1", { 0, 0, 1, 1 }, 1, 1, { 0, 0, 1, 1 } },
        { "origin beyond the frame is pulled in", { 5000, 9000, 10, 10 }, 640, 480, { 638, 478, 2, 2 } },
        { "zero size counts as 1", { 10, 10, 0, 0 }, 640, 480, { 10, 10, 2, 2 } },
        { "oversized crop is clamped", { 100, 100, 100000, 100000 }, 640, 480, { 100, 100, 540, 380 } },
        { "largest values do not wrap", { UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX }, 7, 5, { 5, 3, 2, 2 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_crop(c.crop, c.width, c.height), c.expected);
    }
}

TEST(CropFrame, CopiesTheNormalisedRectangle)
{
    RgbaImage odd = counting_frame(641, 481);
    // The request covers the whole odd frame, yet one column and one row must go. Because the
    // source rows stay 641 pixels wide, using the cropped width as the row step would shift the
    // rows after the first.
    RgbaImage cropped = crop_frame(odd, { 0, 0, 641, 481 });
    EXPECT_EQ(cropped.size(), (ImageSize { 640, 480 }));
    EXPECT_EQ(cropped, expected_crop(odd, { 0, 0, 640, 480 }));

    RgbaImage even = counting_frame(640, 480);
    EXPECT_EQ(crop_frame(even, { 0, 0, 640, 480 }), even);

    RgbaImage small = counting_frame(8, 6);
    // The odd side 3 is rounded down to 2 while the origin stays at 3,1; odd origins are allowed.
    EXPECT_EQ(crop_frame(small, { 3, 1, 3, 3 }), expected_crop(small, { 3, 1, 2, 2 }));
    // The last rows and columns: the copy ends exactly at the frame's last byte.
    EXPECT_EQ(crop_frame(small, { 7, 5, 1, 1 }), expected_crop(small, { 6, 4, 2, 2 }));
}

TEST(CropFrame, ZeroSidedFrameIsCopied)
{
    // A side of 0 leaves no pixel for even a 1x1 crop, so the frame must come back with its 0x10
    // size unchanged.
    RgbaImage empty = image_of(0, 10, {});
    EXPECT_EQ(crop_frame(empty, { 1, 1, 1, 1 }), empty);
}

TEST(ResizeBilinear, MatchesTheSamplingRules)
{
    struct Case {
        const char* name;
        Bytes source;
        // sw and sh are the sides of the source image; dw and dh are those of the target.
        std::uint32_t sw, sh, dw, dh;
        Bytes expected;
    };
    // Samples are spaced (source side - 1) / (target side - 1) apart. From 2 to 3 pixels the step
    // is 0.5, so the middle value is 0 + 255 * 0.5 = 127.5, rounded to 128; in the vertical case
    // 4.5 becomes 5. A target side of 1 has a step of 0 and reads the first pixel. The alpha case
    // gives 50 with colours still 0, so alpha does not weight the colours.
    const Case cases[] = {
        { "2x1 to 3x1: 127.5 rounds up", { 0, 0, 0, 0, 255, 255, 255, 255 }, 2, 1, 3, 1,
            { 0, 0, 0, 0, 128, 128, 128, 128, 255, 255, 255, 255 } },
        { "to 1x1 takes the top-left pixel", { 10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 4, 5, 6, 7, 8 }, 2, 2, 1, 1,
            { 10, 20, 30, 40 } },
        { "same size returns the input", { 1, 2, 3, 4, 5, 6, 7, 8 }, 2, 1, 2, 1, { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "zero source side gives zeros", {}, 0, 1, 2, 1, Bytes(8, 0) },
        { "zero target side gives an empty buffer", { 1, 2, 3, 4 }, 1, 1, 0, 5, {} },
        { "alpha is interpolated like colour", { 0, 0, 0, 0, 0, 0, 0, 100 }, 2, 1, 3, 1,
            { 0, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0, 100 } },
        { "1x2 to 1x3 vertical", { 0, 0, 0, 0, 9, 9, 9, 9 }, 1, 2, 1, 3, { 0, 0, 0, 0, 5, 5, 5, 5, 9, 9, 9, 9 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            resize_bilinear(image_of(c.sw, c.sh, c.source), { c.dw, c.dh }).value(), image_of(c.dw, c.dh, c.expected));
    }
}

// The sampling rules written out plainly, with std::round, for comparison.
Bytes reference_resize(const Bytes& source, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh)
{
    Bytes out(static_cast<std::size_t>(dw) * dh * 4);
    // Dividing by dw - 1 puts the last sample on the last source column: from 7 to 13 pixels the
    // step is 6 / 12 = 0.5 and sample 12 lands on column 6. A target side of 1 would divide by
    // zero and so gets a step of 0. Source sides must be at least 1, since sw - 1 wraps for 0.
    const float step_x = dw >= 2 ? static_cast<float>(sw - 1) / static_cast<float>(dw - 1) : 0.0F;
    const float step_y = dh >= 2 ? static_cast<float>(sh - 1) / static_cast<float>(dh - 1) : 0.0F;
    for (std::uint32_t i = 0; i < dh; ++i) {
        const float sy = static_cast<float>(i) * step_y;
        const auto y0 = static_cast<std::uint32_t>(std::floor(sy));
        // On the last source row there is no row below, so the row is paired with itself;
        // otherwise the read would run past the buffer. The same limit applies to x1.
        const std::uint32_t y1 = std::min(y0 + 1, sh - 1);
        const float fy = sy - static_cast<float>(y0);
        for (std::uint32_t j = 0; j < dw; ++j) {
            const float sx = static_cast<float>(j) * step_x;
            const auto x0 = static_cast<std::uint32_t>(std::floor(sx));
            const std::uint32_t x1 = std::min(x0 + 1, sw - 1);
            const float fx = sx - static_cast<float>(x0);
            for (std::uint32_t c = 0; c < 4; ++c) {
                auto p = [&](std::uint32_t x, std::uint32_t y) {
                    return static_cast<float>(source[(y * sw + x) * 4 + c]);
                };
                // Blends along x on both rows first and along y afterwards. The test compares
                // exact bytes, so another order or another float width could move a value across a
                // rounding border.
                const float top = p(x0, y0) + (p(x1, y0) - p(x0, y0)) * fx;
                const float bottom = p(x0, y1) + (p(x1, y1) - p(x0, y1)) * fx;
                // std::round takes halves away from zero, so 127.5 becomes 128. The clamp comes
                // before the cast because converting a float outside the range of uint8_t is
                // undefined.
                out[(i * dw + j) * 4 + c]
                    = static_cast<std::uint8_t>(std::clamp(std::round(top + (bottom - top) * fy), 0.0F, 255.0F));
            }
        }
    }
    return out;
}

TEST(ResizeBilinear, MatchesThePlainFormula)
{
    // The fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    // Unsigned arithmetic wraps modulo 2^32, which this kind of generator depends on.
    auto next = [&] { return seed = seed * 1103515245U + 12345U; };
    // Columns are source width, source height, target width and target height. The list mixes
    // growing and shrinking, includes a source side of 1 and a target side of 1, and has a
    // near-equal pair, 320x240 to 321x241, whose step is just under 1.
    const std::uint32_t sizes[][4] = { { 7, 5, 13, 11 }, { 64, 48, 17, 13 }, { 3, 3, 200, 1 }, { 1, 9, 5, 4 },
        { 320, 240, 321, 241 }, { 1920, 8, 1280, 5 }, { 33, 77, 2, 150 } };
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " -> " << size[2] << "x" << size[3]);
        Bytes source(static_cast<std::size_t>(size[0]) * size[1] * 4);
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        for (auto& byte : source)
            byte = static_cast<std::uint8_t>(next() >> 24);
        EXPECT_EQ(resize_bilinear(image_of(size[0], size[1], source), { size[2], size[3] }).value(),
            image_of(size[2], size[3], reference_resize(source, size[0], size[1], size[2], size[3])));
    }
}

TEST(ResizeBilinear, DownscaleKeepsCornersAndSize)
{
    RgbaImage source = counting_frame(64, 48);
    // The horizontal step is 63 / 16 = 3.9375, so column 16 lands on source column 63; vertically
    // 47 / 12 brings row 12 to source row 47. Averaging over an area instead of sampling would
    // change the corner pixels.
    RgbaImage out = resize_bilinear(source, { 17, 13 }).value();
    ASSERT_EQ(out.size(), (ImageSize { 17, 13 }));
    // Corner alignment: the four corners are copies of the source corners.
    auto pixel = [](const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
        auto at = image.bytes().begin() + (y * image.width() + x) * 4;
        return Bytes(at, at + 4);
    };
    EXPECT_EQ(pixel(out, 0, 0), pixel(source, 0, 0));
    EXPECT_EQ(pixel(out, 16, 0), pixel(source, 63, 0));
    EXPECT_EQ(pixel(out, 0, 12), pixel(source, 0, 47));
    EXPECT_EQ(pixel(out, 16, 12), pixel(source, 63, 47));
}

TEST(ParseHexColor, AcceptsOnlySixHexDigits)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<Rgb> expected;
    };
    // Blanks around the text are trimmed, including U+3000 and U+00A0, and leading number signs
    // are dropped however many there are. What remains must be six hex digits in either case:
    // FF3333 gives 255, 51, 51 because 0x33 is 51. The row ending in U+00E9 has six characters
    // after the number sign, so counting characters alone would let it through.
    const Case cases[] = {
        { "upper case", "#FF3333", Rgb { 255, 51, 51 } },
        { "lower case with blanks", "  #ff3333\t", Rgb { 255, 51, 51 } },
        { "unicode blanks", "\u3000#ff3333\u00a0", Rgb { 255, 51, 51 } },
        { "two number signs", "##00ff00", Rgb { 0, 255, 0 } },
        { "no number sign", "0a0B0c", Rgb { 10, 11, 12 } },
        { "three digits", "#fff", std::nullopt },
        { "seven digits", "#1234567", std::nullopt },
        { "a G among the digits", "#12G456", std::nullopt },
        { "empty", "", std::nullopt },
        { "only number signs", "###", std::nullopt },
        { "non-ASCII character", "#12345\u00e9", std::nullopt },
        { "colour name", "red", std::nullopt },
        { "blank inside", "#12 456", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_hex_color(c.text), c.expected);
    }
}

TEST(CompositeBackground, FlattensOverTheBackground)
{
    // packed() builds the background value, so these cases do not spell out the byte order
    // themselves.
    const std::uint32_t white = Rgb { 255, 255, 255 }.packed();
    struct Case {
        const char* name;
        Bytes pixel;
        std::uint32_t background;
        Bytes expected;
    };
    // The result is (1 - a) * background + a * colour with a = alpha / 255, and the output alpha
    // becomes 255. For alpha 128 over white, a is about 0.502, so 200 becomes 127 + 100.4 = 227
    // after rounding. Alpha 254 gives a = 0.996, below the 0.999 limit for opaque pixels, so it is
    // still blended: 100 becomes 99.6 + 1 = 101 and 0 becomes 1.
    const Case cases[] = {
        { "half alpha over white", { 200, 100, 0, 128 }, white, { 227, 177, 127, 255 } },
        { "transparent takes the background", { 200, 100, 0, 0 }, Rgb { 1, 2, 3 }.packed(), { 1, 2, 3, 255 } },
        { "opaque keeps its colour", { 200, 100, 0, 255 }, white, { 200, 100, 0, 255 } },
        { "254 is below the threshold", { 200, 100, 0, 254 }, white, { 200, 101, 1, 255 } },
        { "bits 24-31 are ignored", { 0, 0, 0, 0 }, 0xFF000000U | Rgb { 9, 8, 7 }.packed(), { 9, 8, 7, 255 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage frame = image_of(1, 1, c.pixel);
        composite_background(frame, c.background);
        EXPECT_EQ(frame, image_of(1, 1, c.expected));
    }
}

TEST(CompositeBackground, MatchesTheFormulaForEveryAlphaAndColour)
{
    // A background below 256 sets just the lowest byte of the packed value, which is compared with
    // red, the first byte of a pixel.
    for (std::uint32_t background : { 0U, 77U, 255U }) {
        Bytes bytes;
        for (int alpha = 0; alpha < 256; ++alpha)
            for (int colour = 0; colour < 256; ++colour)
                bytes.insert(bytes.end(), { std::uint8_t(colour), 0, 0, std::uint8_t(alpha) });
        // The image is a lookup table: the row is the alpha and the column is the colour. The
        // loops below must use the same layout, where (alpha * 256 + colour) * 4 is the red byte
        // of that pair.
        RgbaImage frame = image_of(256, 256, std::move(bytes));
        composite_background(frame, background);
        for (int alpha = 0; alpha < 256; ++alpha)
            for (int colour = 0; colour < 256; ++colour) {
                const float a = static_cast<float>(alpha) / 255.0F;
                const float expected = a >= 0.999F
                    ? static_cast<float>(colour)
                    : std::clamp(
                        std::round((1.0F - a) * static_cast<float>(background) + a * static_cast<float>(colour)), 0.0F,
                        255.0F);
                // ASSERT stops at the first mismatch; a wrong formula could otherwise print tens
                // of thousands of failures.
                ASSERT_EQ(frame.bytes()[(alpha * 256 + colour) * 4], static_cast<std::uint8_t>(expected))
                    << "alpha " << alpha << " colour " << colour << " background " << background;
            }
    }
}

TEST(ScaleCropRect, RescalesAndNormalises)
{
    struct Case {
        const char* name;
        // An empty optional means that no crop is needed. As a result it is correct only when the
        // whole target can be used as it is.
        std::optional<CropConfig> crop;
        std::uint32_t sw, sh, tw, th;
        std::optional<CropConfig> expected;
    };
    // Position and size are multiplied by target / source, rounded and then normalised. For
    // 1,1,3,3 from 2x2 to 1x1, 0.5 rounds to 1 and 1.5 to 2; limited to the 1x1 target this covers
    // everything, so no crop is left. Without a crop, the odd target 1281x721 still needs one to
    // reach the even size 1280x720. In the tiny case 1 * 10 / 1000 rounds to 0, is raised to 1 and
    // then made even as 2.
    const Case cases[] = {
        { "no crop, even target", std::nullopt, 1280, 720, 1280, 720, std::nullopt },
        { "no crop, odd target", std::nullopt, 1281, 721, 1281, 721, CropConfig { 0, 0, 1280, 720 } },
        { "doubled", CropConfig { 100, 50, 200, 100 }, 640, 360, 1280, 720, CropConfig { 200, 100, 400, 200 } },
        { "same size stays", CropConfig { 100, 50, 200, 100 }, 640, 360, 640, 360, CropConfig { 100, 50, 200, 100 } },
        { "zero source keeps the crop", CropConfig { 10, 10, 20, 20 }, 0, 0, 100, 100, CropConfig { 10, 10, 20, 20 } },
        { "zero target side", CropConfig { 10, 10, 20, 20 }, 100, 100, 0, 50, CropConfig { 0, 0, 1, 50 } },
        { "tiny scale keeps size 1 then even", CropConfig { 0, 0, 1, 1 }, 1000, 1000, 10, 10,
            CropConfig { 0, 0, 2, 2 } },
        { "halves round away from zero", CropConfig { 1, 1, 3, 3 }, 2, 2, 1, 1, std::nullopt },
        { "whole crop covering the target", CropConfig { 0, 0, 640, 360 }, 640, 360, 1280, 720, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scale_crop_rect(c.crop, c.sw, c.sh, c.tw, c.th), c.expected);
    }
}
