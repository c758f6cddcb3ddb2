/*
 * Renders triangle lists and bitmaps into small frames and compares the RGBA bytes with values
 * worked out by hand or by a second copy of the blend rule. Items built by vector_item and
 * quad_item go through SwfCpuRenderer::render, and pixel_at reads the frame back for expect_pixels
 * and painted_pixels. Golden pixels pin chosen positions, while the painted count catches stray
 * pixels anywhere else. Blending is integer arithmetic that truncates, so a change in rounding by
 * a single step fails these tests. compose_bitmap and fill_solid_triangles are called directly,
 * the latter drawing in place.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/swf_cpu_renderer.h"
#include "support/test_images.h"

namespace vantrel::swf {
namespace {

using Pixel = std::array<std::uint8_t, 4>;
using test::image_of;

constexpr Pixel TRANSPARENT { 0, 0, 0, 0 };
constexpr Pixel WHITE { 255, 255, 255, 255 };
constexpr Pixel RED { 255, 0, 0, 255 };

// The vertex colour is white throughout; the colour under test is the one set on the item.
Vertex at(float x, float y, float u = 0, float v = 0)
{
    return { { x, y }, { 1, 1, 1, 1 }, { u, v } };
}

// Every three indices name one triangle. No bitmap is set, so the item is filled with its colour
// unless a caller adds one.
DrawItem vector_item(std::vector<Vertex> vertices, std::vector<std::uint32_t> indices, FloatColor color)
{
    DrawItem item;
    item.vertices = std::move(vertices);
    item.indices = std::move(indices);
    item.color = color;
    return item;
}

// The quad (x0, y0)-(x1, y1) as two triangles, uv (0, 0)-(u1, v1).
DrawItem quad_item(float x0, float y0, float x1, float y1, float u1 = 1, float v1 = 1)
{
    // The two triangles share the diagonal from (x0, y0) to (x1, y1). The item's colour stays at
    // its default, because a bitmap item does not use it.
    return vector_item(
        { at(x0, y0, 0, 0), at(x1, y0, u1, 0), at(x1, y1, u1, v1), at(x0, y1, 0, v1) }, { 0, 1, 2, 0, 2, 3 }, {});
}

Pixel pixel_at(RenderedFrame const& frame, std::uint32_t x, std::uint32_t y)
{
    // Rows follow each other without padding, 4 bytes a pixel. The cast makes the offset a size_t
    // before it is multiplied. x and y must lie inside the frame, as nothing checks them.
    std::uint8_t const* pixel = frame.image.data() + (std::size_t(y) * frame.image.width() + x) * 4;
    return { pixel[0], pixel[1], pixel[2], pixel[3] };
}

struct GoldenPixel {
    std::uint32_t x;
    std::uint32_t y;
    Pixel expected;
};

void expect_pixels(RenderedFrame const& frame, std::vector<GoldenPixel> const& golden)
{
    for (auto const& [x, y, expected] : golden) {
        // Names the position in a failure, since the comparison itself shows only the two colours.
        SCOPED_TRACE(testing::Message() << "pixel (" << x << ", " << y << ")");
        EXPECT_EQ(pixel_at(frame, x, y), expected);
    }
}

// Counts by colour, so a pixel painted in exactly the background's colour is missed; cases that
// use the count need a colour that differs from it.
std::size_t painted_pixels(RenderedFrame const& frame, Pixel background)
{
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < frame.image.height(); ++y)
        for (std::uint32_t x = 0; x < frame.image.width(); ++x)
            count += pixel_at(frame, x, y) != background;
    return count;
}

TEST(SwfCpuRenderer, SolidTrianglesFollowTheScanRules)
{
    std::uint32_t const transparent = 0;
    std::uint32_t const white = pack_color_word(255, 255, 255, 255);
    FloatColor const red { 1, 0, 0, 1 };
    struct Case {
        char const* name;
        std::uint32_t background;
        std::vector<DrawItem> items;
        std::vector<GoldenPixel> golden;
        // Left out where the golden pixels say enough. With an empty golden list and a count of 0,
        // the case asserts that nothing at all was drawn.
        std::optional<std::size_t> painted; // pixels that differ from the background
    };
    // Spans include both ends, so the first triangle has rows of 11, 10, down to 1 pixels, 66 in
    // all. Colour channels are limited to 0 to 1, multiplied by 255 and cut off: alpha 0.5 becomes
    // 127, and 0.003 becomes 0. Half-alpha red over white has k = 255 * 128 = 32640 and an alpha
    // of 127 + 128 = 255, so green is 32640 / 255 = 128. Over a transparent pixel k is 0, and red
    // is 255 * 127 / 127 = 255 with alpha 127.
    Case const cases[] = {
        { "right triangle: rows 10 to 20, row 10 columns 10 to 20", transparent,
            { vector_item({ at(10, 10), at(20, 10), at(10, 20) }, { 0, 1, 2 }, red) },
            { { 10, 10, RED }, { 20, 10, RED }, { 9, 10, TRANSPARENT }, { 21, 10, TRANSPARENT }, { 10, 9, TRANSPARENT },
                { 15, 15, RED }, { 16, 15, TRANSPARENT }, { 10, 20, RED }, { 11, 20, TRANSPARENT },
                { 10, 21, TRANSPARENT } },
            // Row r covers columns 10 to 30 - r.
            66 },
        { "0.4 pixel high triangle draws nothing", transparent,
            { vector_item({ at(0, 10), at(10, 10), at(5, 10.4f) }, { 0, 1, 2 }, red) }, {}, 0 },
        { "0.5 pixel high triangle draws its rows", transparent,
            { vector_item({ at(0, 10), at(10, 10), at(5, 10.5f) }, { 0, 1, 2 }, red) },
            // Sampled at y = 10.5 and 11.5, both below the apex: one pixel per row.
            { { 5, 10, RED }, { 5, 11, RED }, { 4, 10, TRANSPARENT }, { 5, 9, TRANSPARENT } }, 2 },
        { "half-alpha red over white", white,
            { vector_item({ at(0, 0), at(4, 0), at(0, 4) }, { 0, 1, 2 }, { 1.0f, 0, 0, 0.5f }) },
            { { 0, 0, { 255, 128, 128, 255 } } }, std::nullopt },
        { "half-alpha red over transparent keeps its alpha", transparent,
            { vector_item({ at(0, 0), at(4, 0), at(0, 4) }, { 0, 1, 2 }, { 1.0f, 0, 0, 0.5f }) },
            { { 0, 0, { 255, 0, 0, 127 } } }, std::nullopt },
        { "half-alpha red over translucent blue", pack_color_word(0, 0, 255, 128),
            { vector_item({ at(0, 0), at(4, 0), at(0, 4) }, { 0, 1, 2 }, { 1.0f, 0, 0, 0.5f }) },
            // k = 128 * 128, out_a = 127 + 64, red = 255 * 127 / 191, blue = 16384 / 191.
            { { 0, 0, { 169, 0, 85, 191 } } }, std::nullopt },
        { "near-opaque white over near-opaque white stays 255, not 256", pack_color_word(255, 255, 255, 254),
            { vector_item({ at(0, 0), at(4, 0), at(0, 4) }, { 0, 1, 2 }, { 1, 1, 1, 254.5f / 255 }) },
            // k = 254, out_a = 254, each channel (255 * 254 + 254) / 254 = 256.
            { { 0, 0, { 255, 255, 255, 254 } } }, std::nullopt },
        { "colour channels 1.2, -0.1, 0.5 give 255, 0, 127", transparent,
            { vector_item({ at(0, 0), at(4, 0), at(0, 4) }, { 0, 1, 2 }, { 1.2f, -0.1f, 0.5f, 1.0f }) },
            { { 0, 0, { 255, 0, 127, 255 } } }, std::nullopt },
        { "NaN channel gives 0", transparent,
            { vector_item(
                { at(0, 0), at(4, 0), at(0, 4) }, { 0, 1, 2 }, { std::numeric_limits<float>::quiet_NaN(), 1, 1, 1 }) },
            { { 0, 0, { 0, 255, 255, 255 } } }, std::nullopt },
        { "alpha byte 0 draws nothing", white,
            { vector_item({ at(0, 0), at(4, 0), at(0, 4) }, { 0, 1, 2 }, { 1, 0, 0, 0.003f }) }, {}, 0 },
        { "index equal to the vertex count skips only its triangle", transparent,
            { vector_item(
                { at(0, 0), at(4, 0), at(0, 4), at(20, 20), at(24, 20), at(20, 24) }, { 0, 1, 6, 3, 4, 5 }, red) },
            { { 0, 0, TRANSPARENT }, { 20, 20, RED } }, std::nullopt },
        { "seven indices draw two triangles", transparent,
            { vector_item(
                { at(0, 0), at(4, 0), at(0, 4), at(20, 20), at(24, 20), at(20, 24) }, { 0, 1, 2, 3, 4, 5, 0 }, red) },
            { { 0, 0, RED }, { 20, 20, RED } }, std::nullopt },
        { "non-finite corner skips only its triangle", transparent,
            { vector_item({ at(0, 0), at(std::numeric_limits<float>::infinity(), 0), at(0, 4),
                              at(std::numeric_limits<float>::quiet_NaN(), 8), at(20, 20), at(24, 20), at(20, 24) },
                { 0, 1, 2, 3, 5, 6, 4, 5, 6 }, red) },
            { { 0, 0, TRANSPARENT }, { 20, 20, RED } }, std::nullopt },
        { "huge coordinates are clipped to the frame", transparent,
            { vector_item({ at(-1e30f, -1e30f), at(3e30f, -1e30f), at(-1e30f, 3e30f) }, { 0, 1, 2 }, red) },
            { { 0, 0, RED }, { 31, 31, RED } }, 32 * 32 },
        { "second item lies over the first", transparent,
            { vector_item({ at(0, 0), at(8, 0), at(0, 8) }, { 0, 1, 2 }, red),
                vector_item({ at(0, 0), at(8, 0), at(0, 8) }, { 0, 1, 2 }, { 0, 0, 1, 1 }) },
            { { 0, 0, { 0, 0, 255, 255 } } }, std::nullopt },
        { "overlapping triangles of one item blend twice", white,
            { vector_item({ at(0, 0), at(4, 0), at(0, 4) }, { 0, 1, 2, 0, 1, 2 }, { 0, 0, 0, 0.5f }) },
            // 255 * 128 / 255 = 128, then 128 * 128 / 255 = 64.
            { { 0, 0, { 64, 64, 64, 255 } } }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new renderer for each case, so no pixels can carry over from the one before.
        SwfCpuRenderer renderer(32, 32);
        RenderedFrame const frame = renderer.render(c.background, c.items).value();
        // An ASSERT, because the golden positions below are read without a range check.
        ASSERT_EQ(frame.image.size(), (ImageSize { 32, 32 }));
        expect_pixels(frame, c.golden);
        if (c.painted) {
            // The background goes through unpack_color_word, so it is compared as the same four
            // bytes that pixel_at returns.
            EXPECT_EQ(painted_pixels(frame, unpack_color_word(c.background)), *c.painted);
        }
    }
}

// A bitmap whose texel (x, y) holds (x * 10, y * 10, 7, 255).
RgbaImage gradient_bitmap(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            bytes.insert(bytes.end(), { std::uint8_t(x * 10), std::uint8_t(y * 10), 7, 255 });
    return image_of(width, height, std::move(bytes));
}

// Must follow the same formula as gradient_bitmap, since the golden pixels are built from it.
Pixel texel(std::uint32_t x, std::uint32_t y)
{
    return { std::uint8_t(x * 10), std::uint8_t(y * 10), 7, 255 };
}

TEST(SwfCpuRenderer, TexturedTrianglesSampleNearestTexels)
{
    struct Case {
        char const* name;
        DrawItem item;
        std::vector<GoldenPixel> golden;
        std::optional<std::size_t> painted;
    };
    // Sets the bitmap on an item and hands it back, so that a case can be written as one
    // expression.
    auto with_bitmap = [](DrawItem item, RgbaImage bitmap) {
        item.bitmap = std::move(bitmap);
        return item;
    };
    // uv runs from 0 to 1 over the whole bitmap, and the texel is the product cut off to an
    // integer and held to the last one. In the quad scaled up twice, pixel 7 of 8 falls at 7 / 8 *
    // 4 = 3.5, which is texel 3. With uv up to 2 on a 4-texel bitmap, pixel 5 of 8 falls at texel
    // 5 and gets texel 3.
    Case const cases[] = {
        { "quad of the bitmap's size maps texel (x, y) to pixel (x, y)",
            with_bitmap(quad_item(0, 0, 7, 5), gradient_bitmap(7, 5)),
            [] {
                // Every pixel, the ones along the shared diagonal included.
                std::vector<GoldenPixel> golden;
                // Opaque texels make it harmless for both triangles to draw a pixel on the
                // diagonal; the check is that neither leaves a gap or takes a neighbour's texel.
                for (std::uint32_t y = 0; y < 5; ++y)
                    for (std::uint32_t x = 0; x < 7; ++x)
                        golden.push_back({ x, y, texel(x, y) });
                // The spans reach one column and one row further, with the last texels.
                golden.insert(golden.end(),
                    { { 7, 1, texel(6, 1) }, { 2, 5, texel(2, 4) }, { 7, 5, texel(6, 4) }, { 8, 1, TRANSPARENT },
                        { 1, 6, TRANSPARENT } });
                return golden;
            }(),
            8 * 6 },
        { "uv beyond 1 take the last row and column", with_bitmap(quad_item(0, 0, 8, 8, 2, 2), gradient_bitmap(4, 4)),
            { { 2, 2, texel(2, 2) }, { 5, 1, texel(3, 1) }, { 1, 6, texel(1, 3) }, { 7, 7, texel(3, 3) } },
            std::nullopt },
        { "quad scaled up twice repeats each texel", with_bitmap(quad_item(0, 0, 8, 6), gradient_bitmap(4, 3)),
            { { 0, 0, texel(0, 0) }, { 1, 1, texel(0, 0) }, { 2, 1, texel(1, 0) }, { 7, 5, texel(3, 2) } },
            std::nullopt },
        { "bitmap of zero width draws nothing", with_bitmap(quad_item(0, 0, 4, 4), image_of(0, 1, {})), {}, 0 },
        { "translucent texels blend and transparent ones leave the pixel",
            with_bitmap(quad_item(0, 0, 2, 1), image_of(2, 1, { 255, 0, 0, 127, 0, 255, 0, 0 })),
            { { 0, 0, { 255, 0, 0, 127 } }, { 1, 0, TRANSPARENT } }, std::nullopt },
        { "the item's colour is not applied",
            [&] {
                DrawItem item = with_bitmap(quad_item(0, 0, 1, 1), image_of(1, 1, { 1, 2, 3, 255 }));
                // With alpha 0 the item would vanish if its colour were multiplied in, and the
                // texel (1, 2, 3) would not come through.
                item.color = { 0, 0, 0, 0 };
                return item;
            }(),
            { { 0, 0, { 1, 2, 3, 255 } } }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SwfCpuRenderer renderer(16, 16);
        // render takes a span of items, so the single item is passed as a span of length 1.
        RenderedFrame const frame = renderer.render(0, std::span(&c.item, 1)).value();
        expect_pixels(frame, c.golden);
        if (c.painted) {
            EXPECT_EQ(painted_pixels(frame, TRANSPARENT), *c.painted);
        }
    }
}

TEST(SwfCpuRenderer, RenderWithoutItemsGivesTheBackground)
{
    // Width and height differ, so swapping them anywhere would show in the sizes.
    SwfCpuRenderer renderer(3, 2);
    // The alpha of 4 comes out unchanged and the other channels are not scaled by it: the
    // background is written as it is, not blended.
    RenderedFrame const frame = renderer.render(pack_color_word(1, 2, 3, 4), {}).value();
    EXPECT_EQ(frame.image.size(), (ImageSize { 3, 2 }));
    // A frame fresh from the renderer has index 0 and time 0.
    EXPECT_EQ(frame.frame_index, 0u);
    EXPECT_EQ(frame.timestamp_secs, 0.0);
    EXPECT_EQ(renderer.size(), (ImageSize { 3, 2 }));
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(pixel_at(frame, x, y), (Pixel { 1, 2, 3, 4 }));
}

} // namespace
} // namespace vantrel::swf

namespace vantrel::swf {
namespace {

// The bitmap is stretched to the whole frame without keeping its proportions: 100 x 50 grows by 2
// across and by 4 down. With either side 0 there is nothing to sample, and the background must
// remain.
TEST(ComposeBitmap, StretchesTheBitmapOverTheBackground)
{
    std::uint32_t const background = pack_color_word(0, 0, 255, 255);
    struct Case {
        char const* name;
        RgbaImage bitmap;
        // The one colour that the entire frame must have: the bitmap's when it covers the frame,
        // otherwise the background's.
        Pixel everywhere;
    };
    Case const cases[] = {
        { "100 x 50 bitmap fills a 200 x 200 frame", test::solid_image(100, 50, { 0, 200, 0, 255 }),
            { 0, 200, 0, 255 } },
        { "empty bitmap gives the background", {}, { 0, 0, 255, 255 } },
        { "zero width gives the background", image_of(0, 50, {}), { 0, 0, 255, 255 } },
        { "zero height gives the background", image_of(100, 0, {}), { 0, 0, 255, 255 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SwfCpuRenderer renderer(200, 200);
        RenderedFrame const frame = renderer.compose_bitmap(c.bitmap, background).value();
        ASSERT_EQ(frame.image.size(), (ImageSize { 200, 200 }));
        EXPECT_EQ(frame.frame_index, 0u);
        // Used the other way round here: the expected colour stands in as the background, so a
        // count of 0 means that no pixel differs from it.
        EXPECT_EQ(painted_pixels(frame, c.everywhere), 0u);
    }
}

} // namespace
} // namespace vantrel::swf

namespace vantrel::swf {
namespace {

// The blend rule written out once more, to check every pixel of a wide span against it: the fast paths for
// opaque destinations must agree with it byte for byte.
Pixel reference_blend(Pixel destination, Pixel source)
{
    std::uint32_t const sa = source[3];
    // Leaves early for alpha 0, which also keeps out_a at 1 or more, so the division below cannot
    // be by zero.
    if (sa == 0)
        return destination;
    if (sa == 255)
        return { source[0], source[1], source[2], 255 };
    // k is the destination's share, scaled by 255. For an opaque destination and sa = 127 it is
    // 255 * 128 = 32640, and out_a is 127 + 128 = 255.
    std::uint32_t const k = destination[3] * (255 - sa);
    std::uint32_t const out_a = sa + k / 255;
    Pixel result;
    // The order of the divisions matters, as each one cuts off. Source 229 at alpha 127 over an
    // opaque 100 gives (29083 + 12800) / 255 = 164. Cutting off k / 255 in out_a can push a
    // quotient to 256, which min holds at 255 before it would wrap to 0 in a byte.
    for (int i = 0; i < 3; ++i)
        result[i] = std::uint8_t(std::min((source[i] * sa + destination[i] * k / 255) / out_a, 255u));
    result[3] = std::uint8_t(out_a);
    return result;
}

TEST(FillSolidTriangles, BlendsEveryPixelByTheIntegerRule)
{
    constexpr std::uint32_t WIDTH = 64;
    constexpr std::uint32_t HEIGHT = 4;
    // These become the alpha bytes 25, 127 and 229, so each round takes the blending branch and
    // not the shortcuts for 0 and 255.
    for (float alpha : { 0.1f, 0.5f, 0.9f }) {
        SCOPED_TRACE(alpha);
        // Mostly opaque pixels of every value, with a translucent one in every fifth group of four.
        RgbaImage target = MUST(RgbaImage::create({ WIDTH, HEIGHT }));
        std::uint8_t* const buffer = target.data();
        for (std::size_t i = 0; i < target.byte_count(); i += 4) {
            std::size_t const pixel = i / 4;
            // 7 and 13 are odd, so over the 256 pixels red, green and blue each take every byte
            // value once.
            buffer[i] = std::uint8_t(pixel * 7);
            buffer[i + 1] = std::uint8_t(pixel * 13 + 1);
            buffer[i + 2] = std::uint8_t(255 - pixel);
            // Pixels 3, 23, 43 and so on up to 243 get their own number as alpha. Each sits beside
            // opaque pixels in its group of four, so code that handles four at a time must not
            // treat that group as opaque.
            buffer[i + 3] = pixel % 20 == 3 ? std::uint8_t(pixel) : 255;
        }
        // The fill draws in place, so the old pixels have to be copied before they can be blended
        // again for comparison.
        std::vector<std::uint8_t> const before(target.bytes().begin(), target.bytes().end());
        // One triangle far larger than the buffer: every pixel is blended once.
        DrawItem const item
            = vector_item({ at(-1, -1), at(1000, -1), at(-1, 1000) }, { 0, 1, 2 }, { 0.9f, 0.3f, 0.6f, alpha });
        fill_solid_triangles(target, item);
        // The item's colour as bytes, cut off and not rounded: 0.9 * 255 = 229.5 gives 229, and
        // 0.3 * 255 = 76.5 gives 76.
        Pixel const source { 229, 76, 153, std::uint8_t(alpha * 255.0f) };
        for (std::uint32_t y = 0; y < HEIGHT; ++y) {
            for (std::uint32_t x = 0; x < WIDTH; ++x) {
                std::size_t const offset = (y * WIDTH + x) * 4;
                Pixel const original { before[offset], before[offset + 1], before[offset + 2], before[offset + 3] };
                Pixel const actual { buffer[offset], buffer[offset + 1], buffer[offset + 2], buffer[offset + 3] };
                // Stops at the first wrong pixel, since one fault in the rule would otherwise be
                // reported for up to 256 of them.
                ASSERT_EQ(actual, reference_blend(original, source)) << "pixel " << x << ", " << y;
            }
        }
    }
}

} // namespace
} // namespace vantrel::swf
