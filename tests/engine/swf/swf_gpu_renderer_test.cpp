/*
 * Checks the Vulkan renderer mainly by giving the same draw items to the CPU renderer and
 * comparing the pictures. Items come from hand-made quads, seeded random scenes and seeded random
 * movies, the last both directly and through the render engine. Pixels at shape edges are masked
 * out and the others get a tolerance, because two rasterisers need not agree there. Further tests
 * cover row padding, texture reuse, the fallback for a failed frame and the choice of backend,
 * where the log lines are part of the expected result.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_gpu_renderer.h"
#include "engine/swf/swf_render_engine.h"
#include "support/frame_diff.h"
#include "support/log_capture.h"
#include "support/movie_items.h"
#include "support/recording_backend.h"
#include "support/swf_writer.h"
#include "support/temp_home.h"
#include "support/test_images.h"

// These tests drive the real Vulkan code; here and in CI it runs on lavapipe (mesa-vulkan-drivers).
namespace vantrel::swf {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

constexpr std::uint32_t WHITE = pack_color_word(255, 255, 255, 255);

// ADD_FAILURE records the error but does not stop the test, so a caller has to ASSERT_TRUE the
// pointer before using it.
std::unique_ptr<SwfGpuRenderer> make_gpu(std::uint32_t width, std::uint32_t height)
{
    auto renderer = SwfGpuRenderer::create(width, height);
    if (!renderer) {
        ADD_FAILURE() << renderer.error().to_string() << " (is mesa-vulkan-drivers installed?)";
        return nullptr;
    }
    return renderer.take_value();
}

Vertex at(float x, float y, float u = 0, float v = 0)
{
    return { { x, y }, { 0, 0, 0, 0 }, { u, v } };
}

// The quad (x0, y0)-(x1, y1) as two triangles with uv (0, 0)-(1, 1).
DrawItem quad(float x0, float y0, float x1, float y1, FloatColor color = { 0, 0, 0, 1 })
{
    // The corners run clockwise from the top left, with y pointing down. Triangle 0, 1, 2 is
    // therefore the upper-right half and 0, 2, 3 the lower-left half, which the test for dropped
    // triangles relies on.
    DrawItem item;
    item.vertices = { at(x0, y0, 0, 0), at(x1, y0, 1, 0), at(x1, y1, 1, 1), at(x0, y1, 0, 1) };
    item.indices = { 0, 1, 2, 0, 2, 3 };
    item.color = color;
    return item;
}

RgbaImage solid_bitmap(std::uint32_t width, std::uint32_t height, Pixel pixel)
{
    return test::solid_image(width, height, { pixel.begin(), pixel.end() });
}

// The item keeps quad's default colour, opaque black. It does not tint the bitmap: the painter's
// order test expects pure blue from a blue bitmap drawn this way.
DrawItem bitmap_quad(float x0, float y0, float x1, float y1, RgbaImage bitmap)
{
    DrawItem item = quad(x0, y0, x1, y1);
    item.bitmap = std::move(bitmap);
    return item;
}

// Rows are tightly packed at four bytes per pixel: in a frame 10 wide, pixel (3, 2) starts at byte
// (2 * 10 + 3) * 4 = 92. Nothing checks the range, so x and y must lie inside the frame.
Pixel pixel_at(const RenderedFrame& frame, std::uint32_t x, std::uint32_t y)
{
    std::uint8_t const* pixel = frame.image.data() + (std::size_t(y) * frame.image.width() + x) * 4;
    return { pixel[0], pixel[1], pixel[2], pixel[3] };
}

// "LEVEL target message" of the records whose message contains `part`.
std::vector<std::string> log_lines(const test::LogCapture& log, std::string_view part)
{
    // The lines are copies, so they may outlive the capture they came from. Only the message is
    // searched, not the target.
    std::vector<std::string> lines;
    for (const auto& record : log.records()) {
        if (record.message.find(part) != std::string::npos)
            lines.push_back(std::string(log::level_name(record.level)) + " " + record.target + " " + record.message);
    }
    return lines;
}

// Colours scaled by their alpha: what a translucent pixel contributes when it is shown.
RenderedFrame premultiplied(const RenderedFrame& frame)
{
    // Starts from a copy, so the frame's other fields and the alpha bytes stay as they are. Adding
    // 127 before the division rounds to nearest: 5 at alpha 128 gives (640 + 127) / 255 = 3, where
    // plain division would give 2.
    RenderedFrame result = frame;
    auto bytes = result.image.bytes();
    std::vector<std::uint8_t> pixels(bytes.begin(), bytes.end());
    for (std::size_t at = 0; at + 4 <= pixels.size(); at += 4)
        for (std::size_t channel = 0; channel < 3; ++channel)
            pixels[at + channel] = static_cast<std::uint8_t>((pixels[at + channel] * pixels[at + 3] + 127) / 255);
    result.image = RgbaImage::from_bytes(frame.image.size(), std::move(pixels)).value();
    return result;
}

// Renders the items again on a CPU renderer of the frame's own size and compares the two pictures.
// The background and items must be exactly those the GPU frame was made from, since the mask and
// the tolerances are derived from them too.
void expect_matches_cpu(const RenderedFrame& gpu, std::uint32_t background, const std::vector<DrawItem>& items)
{
    auto const [width, height] = gpu.image.size();
    SwfCpuRenderer cpu(width, height);
    RenderedFrame const expected = cpu.render(background, items).value();
    // Over a transparent background the GPU's 8-bit target holds premultiplied colours, so a nearly transparent
    // pixel's own colour is coarse; the colours as shown must agree.
    bool const translucent = background >> 24 != 255;
    auto const diff
        = test::compare_frames(translucent ? premultiplied(expected) : expected, translucent ? premultiplied(gpu) : gpu,
            test::edge_mask(width, height, items), test::pixel_tolerances(width, height, items));
    // A mask that covered the whole frame would leave no pixel to differ, so some pixels must
    // really have been compared.
    EXPECT_GT(diff.compared, 0u);
    EXPECT_EQ(diff.mismatched, 0u) << diff.first << " (largest difference " << diff.largest_delta << ")";
}

TEST(SwfGpuRenderer, FrameWithoutItemsHoldsTheBackground)
{
    // A row of 37 pixels is 148 bytes, not a multiple of 256, so the exact comparison below also
    // fails if padding gets into the picture.
    auto gpu = make_gpu(37, 21);
    ASSERT_TRUE(gpu);
    const std::uint32_t backgrounds[]
        = { WHITE, pack_color_word(12, 34, 56, 255), pack_color_word(1, 2, 3, 4), pack_color_word(0, 0, 0, 0) };
    for (std::uint32_t background : backgrounds) {
        SCOPED_TRACE(background);
        RenderedFrame const frame = gpu->render(background, {}).value();
        EXPECT_EQ(frame, background_frame({ 37, 21 }, background).value());
    }
}

TEST(SwfGpuRenderer, ReadBackRowsArePaddedTo256Bytes)
{
    struct Case {
        std::uint32_t width;
        std::uint32_t padded;
    };
    // A row takes four bytes per pixel, rounded up to a multiple of 256: 64 pixels are 256 bytes
    // and need no padding, 65 are 260 and take 512, and 1920 are 7680, which is already 30 * 256.
    for (const Case& c :
        { Case { 1, 256 }, Case { 64, 256 }, Case { 65, 512 }, Case { 100, 512 }, Case { 1920, 7680 } }) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(padded_row_bytes_for(c.width), c.padded);
    }

    // Width 100: each output row is the first 400 bytes of a 512-byte row; a stripe at the last column and a
    // distinct colour per row show that no row is shifted or takes padding.
    auto gpu = make_gpu(100, 8);
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu->padded_row_bytes(), 512u);
    std::vector<DrawItem> items;
    for (int row = 0; row < 8; ++row)
        items.push_back(quad(0, float(row), 100, float(row + 1), { row / 8.0f, 0, 1, 1 }));
    // Added last so that it covers the right end of every row drawn above.
    items.push_back(quad(99, 0, 100, 8, { 0, 1, 0, 1 }));
    RenderedFrame const frame = gpu->render(WHITE, items).value();
    ASSERT_EQ(frame.image.size(), (ImageSize { 100, 8 }));
    for (std::uint32_t row = 0; row < 8; ++row) {
        SCOPED_TRACE(row);
        // The colour is cut down to a whole byte, not rounded: row 1 has red 0.125, which is
        // 31.875 and must read 31.
        EXPECT_EQ(pixel_at(frame, 0, row), (Pixel { std::uint8_t(row / 8.0f * 255.0f), 0, 255, 255 }));
        EXPECT_EQ(pixel_at(frame, 98, row), pixel_at(frame, 0, row));
        EXPECT_EQ(pixel_at(frame, 99, row), (Pixel { 0, 255, 0, 255 }));
    }
}

TEST(SwfGpuRenderer, HalfAlphaBlendsOverWhite)
{
    auto gpu = make_gpu(16, 16);
    ASSERT_TRUE(gpu);
    RenderedFrame const frame = gpu->render(WHITE, std::vector { quad(0, 0, 16, 16, { 1, 0, 0, 0.5f }) }).value();
    // Green and blue are 0 * 0.5 + 255 * 0.5 = 127.5, so both 127 and 128 are accepted. Red stays
    // full because source and background both have it, and alpha ends at 0.5 + 1 * 0.5 = 1.
    Pixel const pixel = pixel_at(frame, 8, 8);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_NEAR(pixel[1], 127.5, 0.5);
    EXPECT_NEAR(pixel[2], 127.5, 0.5);
    EXPECT_EQ(pixel[3], 255);
}

TEST(SwfGpuRenderer, KeepsPaintersOrderAcrossBitmapAndVectorItems)
{
    Pixel const blue { 0, 0, 255, 255 };
    struct Case {
        const char* name;
        std::vector<DrawItem> items;
        Pixel centre;
    };
    // The bitmap covers 8 to 24 within the full-size quad, so pixel (16, 16) lies in both items
    // and shows which one was drawn last. In the translucent case the blue weighs 128/255 and the
    // red below it 127/255, hence 127, 0, 128.
    const Case cases[] = {
        { "vector item before a bitmap lies below it",
            { quad(0, 0, 32, 32, { 1, 0, 0, 1 }), bitmap_quad(8, 8, 24, 24, solid_bitmap(4, 4, blue)) }, blue },
        { "vector item after a bitmap lies above it",
            { bitmap_quad(8, 8, 24, 24, solid_bitmap(4, 4, blue)), quad(0, 0, 32, 32, { 1, 0, 0, 1 }) },
            { 255, 0, 0, 255 } },
        { "translucent texels blend over the item below",
            { quad(0, 0, 32, 32, { 1, 0, 0, 1 }), bitmap_quad(8, 8, 24, 24, solid_bitmap(2, 2, { 0, 0, 255, 128 })) },
            { 127, 0, 128, 255 } },
    };
    auto gpu = make_gpu(32, 32);
    ASSERT_TRUE(gpu);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderedFrame const frame = gpu->render(WHITE, c.items).value();
        Pixel const centre = pixel_at(frame, 16, 16);
        for (std::size_t channel = 0; channel < 4; ++channel)
            EXPECT_NEAR(centre[channel], c.centre[channel], 1) << "channel " << channel;
        expect_matches_cpu(frame, WHITE, c.items);
    }
}

TEST(SwfGpuRenderer, BitmapTexelsLandWhereTheCpuPutsThem)
{
    // A 4 × 3 bitmap of distinct texels, shown 1:1 and scaled by 3 at integer offsets; beside it the background.
    std::vector<std::uint8_t> texels;
    // Texel i is (20 * i, 255 - 20 * i, i), so its blue byte is its own index and a wrong pixel
    // tells which texel was sampled. The largest i is 11, which keeps 20 * i at 220 and within a
    // byte.
    for (std::uint8_t i = 0; i < 12; ++i)
        texels.insert(texels.end(), { std::uint8_t(i * 20), std::uint8_t(255 - i * 20), std::uint8_t(i), 255 });
    RgbaImage const bitmap = test::image_of(4, 3, std::move(texels));
    DrawItem not_a_number = bitmap_quad(2, 20, 10, 28, bitmap); // samples texel 0 everywhere, as on the CPU
    for (auto& vertex : not_a_number.vertices)
        vertex.uv = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() };
    std::vector<DrawItem> const items { bitmap_quad(2, 2, 6, 5, bitmap), bitmap_quad(10, 10, 22, 19, bitmap),
        bitmap_quad(30, 20, 40, 30, test::image_of(0, 4, {})), not_a_number };
    auto gpu = make_gpu(48, 32);
    ASSERT_TRUE(gpu);
    RenderedFrame const frame = gpu->render(pack_color_word(9, 9, 9, 255), items).value();
    expect_matches_cpu(frame, pack_color_word(9, 9, 9, 255), items);
    // The pixel's centre is (3.5, 3.5), and less the offset of 2 that is (1.5, 1.5): column 1, row
    // 1, so index 1 * 4 + 1 = 5.
    EXPECT_EQ(pixel_at(frame, 3, 3), (Pixel { 100, 155, 5, 255 })); // texel (1, 1)
    // At scale 3 the centre maps to (20.5 - 10) / 3 = 3.5 and (17.5 - 10) / 3 = 2.5: column 3, row
    // 2, so index 2 * 4 + 3 = 11.
    EXPECT_EQ(pixel_at(frame, 20, 17), (Pixel { 220, 35, 11, 255 })); // texel (3, 2)
    EXPECT_EQ(pixel_at(frame, 40, 8), (Pixel { 9, 9, 9, 255 })); // beside the bitmaps
    EXPECT_EQ(pixel_at(frame, 35, 25), (Pixel { 9, 9, 9, 255 })); // a bitmap with a zero side
    EXPECT_EQ(pixel_at(frame, 45, 30), (Pixel { 9, 9, 9, 255 }));
    // Inside the quad whose uv are not numbers; this is the colour of texel 0.
    EXPECT_EQ(pixel_at(frame, 6, 24), (Pixel { 0, 255, 0, 255 }));
}

TEST(SwfGpuRenderer, KeepsBitmapTexturesAndBuffersWhileFramesUseThem)
{
    RgbaImage const small = solid_bitmap(4, 4, { 0, 0, 255, 255 });
    RgbaImage const large = solid_bitmap(64, 64, { 0, 200, 0, 255 });
    // The same size and first 4096 bytes as `large`; only the last texel differs.
    RgbaImage changed = large;
    // This is the red byte of the last texel, at offset 64 * 64 * 4 - 4 = 16380. A texture lookup
    // that compared just the size and the leading bytes would take this image for `large` and show
    // the old picture.
    changed.data()[changed.byte_count() - 4] = 250;
    std::vector<DrawItem> const both { quad(0, 0, 64, 64, { 1, 0, 0, 1 }), bitmap_quad(0, 0, 64, 64, large),
        bitmap_quad(8, 8, 24, 24, small), bitmap_quad(40, 8, 56, 24, small) };
    std::vector<DrawItem> const only_changed { bitmap_quad(0, 0, 64, 64, changed) };
    std::vector<DrawItem> const no_bitmap { quad(0, 0, 32, 32, { 1, 0, 0, 1 }) };

    auto gpu = make_gpu(64, 64);
    ASSERT_TRUE(gpu);
    expect_matches_cpu(gpu->render(WHITE, both).value(), WHITE, both);
    EXPECT_EQ(gpu->bitmap_textures(), 2u); // one per distinct bitmap, not per item
    // Counted after the first frame, which has to create its textures and buffers. Drawing the
    // same items again must leave the number unchanged.
    std::uint64_t const allocations = gpu->render_allocations();
    for (int repeat = 0; repeat < 3; ++repeat)
        expect_matches_cpu(gpu->render(WHITE, both).value(), WHITE, both);
    EXPECT_EQ(gpu->render_allocations(), allocations);
    EXPECT_EQ(gpu->bitmap_textures(), 2u);

    RenderedFrame const frame = gpu->render(WHITE, only_changed).value();
    // The bitmap is drawn 1:1 over the whole frame, so the last pixel is the changed texel: 250 is
    // the new red, and 200 is the green it shares with `large`.
    EXPECT_EQ(pixel_at(frame, 63, 63), (Pixel { 250, 200, 0, 255 }));
    expect_matches_cpu(frame, WHITE, only_changed);
    EXPECT_EQ(gpu->bitmap_textures(), 1u); // the bitmaps this frame did not draw are released
    (void)gpu->render(WHITE, no_bitmap);
    EXPECT_EQ(gpu->bitmap_textures(), 0u);
}

// An index must be below the vertex count, a triangle needs three indices, and its vertices must
// be finite. A triangle that breaks a rule is left out by itself, and the rest of the item is
// still drawn.
TEST(SwfGpuRenderer, DropsTrianglesWithIndicesPastTheVertices)
{
    DrawItem item = quad(0, 0, 16, 16, { 0, 0, 1, 1 });
    // There are four vertices, so index 4 is one past the end. The trailing 3 has no partners to
    // form a triangle.
    item.indices = { 0, 1, 2, 0, 2, 4, 3 }; // second triangle out of range, then a remainder
    EXPECT_EQ(drawable_indices(item), (std::vector<std::uint32_t> { 0, 1, 2 }));
    DrawItem huge = item;
    // The largest 32-bit value would wrap to 0 if one were added to it, so the range check has to
    // hold without such a sum.
    huge.indices = { 0, 1, std::numeric_limits<std::uint32_t>::max() };
    EXPECT_TRUE(drawable_indices(huge).empty());
    DrawItem not_finite = quad(0, 0, 16, 16);
    // Vertex 3 belongs to the second triangle alone, so the first one survives.
    not_finite.vertices[3].position[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(drawable_indices(not_finite), (std::vector<std::uint32_t> { 0, 1, 2 }));

    auto gpu = make_gpu(16, 16);
    ASSERT_TRUE(gpu);
    // `huge` has no drawable triangle left and must add nothing to the frame, nor disturb the item
    // before it.
    std::vector<DrawItem> const items { item, huge };
    RenderedFrame const frame = gpu->render(WHITE, items).value();
    EXPECT_EQ(pixel_at(frame, 12, 4), (Pixel { 0, 0, 255, 255 })); // upper-right triangle drawn
    EXPECT_EQ(pixel_at(frame, 3, 12), (Pixel { 255, 255, 255, 255 })); // lower-left one dropped
    expect_matches_cpu(frame, WHITE, items);
}

// A GPU failure does not reach the caller of render as an error: the frame comes from the CPU
// renderer instead, with one warning that names the cause. The failure must not stick, so the same
// renderer is used for a second frame.
TEST(SwfGpuRenderer, FramesTheGpuCannotFinishAreRenderedOnTheCpu)
{
    struct Case {
        const char* name;
        bool fail_readback;
        std::uint32_t bitmap_width;
        const char* warning;
    };
    // The first case fails after drawing, when the pixels are read back; the second fails because
    // a bitmap side of 9000 exceeds the limit of 8192.
    const Case cases[] = {
        { "failed read-back mapping", true, 2,
            "WARN vantrel_lib::engine::swf_gpu_renderer [Render] GPU frame failed (Render error: SWF Readback Buffer: "
            "mapping failed), rendered on the CPU" },
        { "bitmap beyond the texture limit", false, 9000,
            "WARN vantrel_lib::engine::swf_gpu_renderer [Render] GPU frame failed (Render error: SWF Bitmap Texture: "
            "size 9000x2 outside 1 to 8192 per side), rendered on the CPU" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gpu = make_gpu(24, 24);
        ASSERT_TRUE(gpu);
        std::vector<DrawItem> items { quad(2, 2, 20, 20, { 0, 1, 0, 0.75f }),
            bitmap_quad(4, 4, 12, 12, solid_bitmap(c.bitmap_width, 2, { 255, 0, 255, 255 })) };
        // Created after the renderer, so that the capture covers the rendering and not the setup.
        test::LogCapture log;
        if (c.fail_readback)
            gpu->fail_next_readback_for_testing();
        RenderedFrame const frame = gpu->render(WHITE, items).value();
        // Not a transparent-black frame: the CPU renderer's picture of the same items.
        EXPECT_EQ(frame, SwfCpuRenderer(24, 24).render(WHITE, items).value());
        EXPECT_EQ(log_lines(log, "GPU frame failed"), (std::vector<std::string> { c.warning }));
        // The GPU still renders the next frame.
        items.pop_back();
        // The bitmap item has been removed, which clears the cause of the second case; the first
        // case's failure was requested for one read-back. The log must still hold just the earlier
        // warning.
        expect_matches_cpu(gpu->render(WHITE, items).value(), WHITE, items);
        EXPECT_EQ(log_lines(log, "GPU frame failed").size(), 1u);
    }
}

TEST(SwfGpuRenderer, RefusesSizesBeyondTheLimits)
{
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
    };
    // Zero is refused along with sizes above 8192. With the largest width, four bytes per pixel no
    // longer fit in 32 bits, so the refusal must not depend on a product that may wrap.
    const Case cases[] = {
        { "zero width", 0, 100 },
        { "zero height", 100, 0 },
        { "wider than 8192", 8193, 16 },
        { "taller than 8192", 16, 8193 },
        { "far beyond", std::numeric_limits<std::uint32_t>::max(), 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto renderer = SwfGpuRenderer::create(c.width, c.height);
        ASSERT_FALSE(renderer);
        EXPECT_EQ(renderer.error().kind(), ErrorKind::Render);
        EXPECT_NE(renderer.error().message().find("outside the device limits"), std::string::npos)
            << renderer.error().message();
    }
}

TEST(SwfGpuRenderer, ClearAndDrawWorkOnTheTarget)
{
    // clear and draw are steps of the GPU's own; render starts afresh, so they never leak into a frame.
    auto gpu = make_gpu(8, 8);
    ASSERT_TRUE(gpu);
    gpu->clear(pack_color_word(255, 0, 0, 255));
    std::vector<DrawItem> items { bitmap_quad(0, 0, 8, 8, solid_bitmap(1, 1, { 0, 0, 255, 255 })) };
    items[0].color = { 0, 1, 0, 1 };
    gpu->draw(items);
    // The target was cleared to red and then drawn over, so any rest of either step would show
    // against the plain white expected here.
    EXPECT_EQ(gpu->render(WHITE, {}).value(), background_frame({ 8, 8 }, WHITE).value());
}

TEST(SwfGpuRenderer, RandomScenesMatchTheCpuRenderer)
{
    // The seed is fixed so that a failing scene can be repeated. The scenes may still differ
    // between toolchains: the standard leaves the algorithm of uniform_real_distribution and the
    // evaluation order of function arguments open.
    std::mt19937 random(12);
    // The range reaches past the 120 x 90 frame on every side, so many shapes are cut off by its
    // borders.
    std::uniform_real_distribution<float> coordinate(-20.0f, 140.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto gpu = make_gpu(120, 90);
    ASSERT_TRUE(gpu);
    for (int scene = 0; scene < 20; ++scene) {
        SCOPED_TRACE(scene);
        std::vector<DrawItem> items;
        for (int i = 0; i < 12; ++i) {
            // Items 3, 7 and 11 are bitmaps placed between the vector items, so the two kinds have
            // to keep their order relative to each other.
            if (i % 4 == 3) {
                // Bitmaps at integer offsets and whole scales, so no pixel centre falls on a texel boundary.
                float const x = std::floor(coordinate(random) / 2);
                float const y = std::floor(coordinate(random) / 2);
                std::vector<std::uint8_t> texels;
                // A 5 x 4 bitmap has 20 texels. Every third one, starting with the first, gets a
                // random alpha and the others are opaque.
                for (int t = 0; t < 20; ++t)
                    texels.insert(texels.end(),
                        { std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()),
                            std::uint8_t(t % 3 ? 255 : random()) });
                RgbaImage bitmap = test::image_of(5, 4, std::move(texels));
                float const scale = float(1 + random() % 4);
                items.push_back(bitmap_quad(x, y, x + 5 * scale, y + 4 * scale, std::move(bitmap)));
                continue;
            }
            DrawItem item;
            for (int v = 0; v < 5; ++v)
                item.vertices.push_back(at(coordinate(random), coordinate(random)));
            // Five vertices make two triangles that meet at vertex 2.
            item.indices = { 0, 1, 2, 2, 3, 4 };
            // Odd items are opaque and even ones have a random alpha, so both kinds of blending
            // occur in a scene.
            item.color = { unit(random), unit(random), unit(random), i % 2 ? 1.0f : unit(random) };
            items.push_back(std::move(item));
        }
        // Every fourth scene over transparent black, as alpha outputs render: straight alpha on both renderers.
        std::uint32_t const background
            = scene % 4 == 1 ? 0 : pack_color_word(std::uint8_t(random()), std::uint8_t(random()), 40, 255);
        expect_matches_cpu(gpu->render(background, items).value(), background, items);
    }
}

// A movie of the test writer: translucent and opaque shapes with curved, self-crossing outlines, lossless
// bitmaps with an alpha plane and a line of text, all made from the seed.
test::Bytes random_movie(unsigned seed)
{
    // Everything random in the movie is drawn from this generator, so a seed gives the same movie
    // again in the same build. Adding or removing a draw changes all that follow it.
    std::mt19937 random(seed);
    // Values run from -200 to 2799 twips, which is -10 to just under 140 pixels, so outlines can
    // start beyond the left and top edges of the stage.
    auto coordinate = [&] { return std::int32_t(random() % 3000) - 200; }; // twips
    auto byte = [&] { return std::uint8_t(random()); };
    test::SwfWriter movie(test::SwfWriter::Header { .stage = { 0, 3200, 0, 2400 } }); // 160 x 120 pixels
    movie.background({ byte(), byte(), byte() });
    std::uint16_t id = 1;
    for (int i = 0; i < 6; ++i, ++id) {
        test::ShapeOutline outline;
        outline.move_to(coordinate(), coordinate()).fill1(1);
        for (int edge = 0; edge < 5; ++edge) {
            if (random() % 2)
                outline.line_to(coordinate(), coordinate());
            else
                outline.curve_to(coordinate(), coordinate(), coordinate(), coordinate());
        }
        // Shapes with an odd i are opaque; the others get an alpha from 40 to 239, so they are
        // visible and still translucent.
        std::uint8_t const alpha = i % 2 ? 255 : std::uint8_t(40 + random() % 200);
        movie.shape(id, 3, { 0, 3200, 0, 2400 }, { byte(), byte(), byte(), alpha }, outline);
    }
    for (int i = 0; i < 2; ++i, ++id) {
        // Both sides are between 3 and 22 pixels.
        std::uint16_t const width = std::uint16_t(3 + random() % 20);
        std::uint16_t const height = std::uint16_t(3 + random() % 20);
        test::Bytes pixels; // premultiplied ARGB
        for (int p = 0; p < width * height; ++p) {
            std::uint8_t const alpha = p % 5 ? 255 : byte();
            // Alpha comes first and goes in unscaled. A colour is multiplied by it: 200 at alpha
            // 128 is stored as 100. A colour byte that happens to equal alpha is stored as it is,
            // which is still valid, since a premultiplied colour may not exceed its alpha.
            for (std::uint8_t channel : { alpha, byte(), byte(), byte() })
                pixels.push_back(channel == alpha ? alpha : std::uint8_t(channel * alpha / 255));
        }
        movie.define_bits_lossless(2, id, 5, width, height, pixels);
    }
    test::FontSpec font { .id = id++ };
    // The text below refers to glyphs by their position in this list, so the order of the two
    // additions matters. Its entries 0, 1, 0 spell A, B, A with the same advances as given here.
    font.glyphs.push_back({ 'A', test::ShapeOutline::rectangle(0, -800, 500, 800), 600 });
    font.glyphs.push_back(
        { 'B', test::ShapeOutline().move_to(0, 0).fill1(1).line_to(300, -700).curve_to(600, -900, 700, 0).line_to(0, 0),
            800 });
    movie.font(font);
    movie.text(id++, 2, { 0, 3000, 0, 600 },
        { { .font_id = font.id,
            .height = 400,
            .color = Rgba { byte(), byte(), byte(), 255 },
            .x_offset = 100,
            .y_offset = 500,
            .glyphs = { { 0, 600 }, { 1, 800 }, { 0, 600 } } } });
    // Frame 1 places every character (the bitmaps directly) under a random matrix: scaled, sometimes rotated,
    // moved by fractions of a pixel.
    std::uint16_t depth = 1;
    // The ids run without a gap: shapes 1 to 6, bitmaps 7 and 8, the font 9 and the text 10. The
    // font is skipped because it cannot be placed, which leaves nine characters at depths 1 to 9.
    for (std::uint16_t placed = 1; placed < id; ++placed) {
        if (placed == font.id)
            continue;
        // Matrix factors are 16.16 fixed point, with 0x10000 as 1.0. The scale therefore lies from
        // 0.5 to just under 2.
        std::int32_t const scale = 0x8000 + std::int32_t(random() % 0x18000);
        // About one character in three gets a skew between -0.25 and 0.25. Used with opposite
        // signs in the matrix, it turns the character and scales it evenly instead of slanting it.
        std::int32_t const skew = random() % 3 ? 0 : std::int32_t(random() % 0x8000) - 0x4000;
        movie.place({ .depth = depth++,
            .character_id = placed,
            .matrix = Matrix { scale, skew, -skew, scale, coordinate(), coordinate() } });
    }
    movie.show_frame();
    return movie.finish();
}

TEST(SwfGpuRenderer, WriterMoviesMatchTheCpuRenderer)
{
    // Unscaled, and scaled by 1.5 at an offset that keeps pixel centres off texel boundaries.
    Matrix const placements[] = { Matrix::identity(), { 0x18000, 0, 0, 0x18000, 245, 145 } };
    // One renderer serves every seed, so textures and buffers kept from one movie must not show up
    // in the next.
    auto gpu = make_gpu(160, 120);
    ASSERT_TRUE(gpu);
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        auto movie = test::parse_movie_bytes(random_movie(seed));
        ASSERT_TRUE(movie);
        auto const items = test::movie_items(*movie, placements);
        // Guards against a movie that parses but yields next to nothing, for which the comparison
        // would prove little.
        ASSERT_GT(items.size(), 10u);
        std::uint32_t const background
            = pack_color_word(movie->background.r, movie->background.g, movie->background.b, 255);
        expect_matches_cpu(gpu->render(background, items).value(), background, items);
    }
}

// Compares the same movies as the test before, but with the items that the engine itself builds.
// The recording backend passes the work to the GPU renderer and keeps the background and items it
// was given, so the CPU renderer can repeat exactly that call.
TEST(SwfGpuRenderer, WriterMoviesThroughTheEngineMatchTheCpuRenderer)
{
    auto gpu = make_gpu(160, 120);
    ASSERT_TRUE(gpu);
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        // The recorder wraps `gpu` without owning it, so `gpu` must outlive the engine.
        auto recorder = std::make_unique<test::RecordingBackend>(*gpu);
        // Taken before the move below empties `recorder`. The engine then owns the object, and the
        // reference is good for as long as the engine lives.
        test::RecordingBackend& recorded = *recorder;
        auto engine = RenderEngine::create_with(std::move(recorder), media::MediaTools {}).take_value();
        ASSERT_TRUE(engine->load_swf(random_movie(seed)));
        ASSERT_TRUE(engine->prepare_frame(0));
        RenderedFrame const on_gpu = engine->render_frame(0).take_value();
        // A single call shows that the recorded items belong to this frame.
        ASSERT_EQ(recorded.render_calls, 1u);
        ASSERT_GT(recorded.last_items.size(), 8u);
        ASSERT_TRUE(std::any_of(recorded.last_items.begin(), recorded.last_items.end(),
            [](const DrawItem& item) { return item.is_bitmap(); }));
        RenderedFrame on_cpu = SwfCpuRenderer(160, 120).render(recorded.last_background, recorded.last_items).value();
        // The engine's frame carries its index and time, which a direct call to the CPU renderer
        // is not told. Copying them leaves the pixels as the thing to compare.
        on_cpu.frame_index = on_gpu.frame_index;
        on_cpu.timestamp_secs = on_gpu.timestamp_secs;
        auto mask = test::edge_mask(160, 120, recorded.last_items);
        // The random matrices can put a pixel's centre on the border between two texels, where
        // rounding decides which one is sampled. Such pixels are masked as well.
        test::mask_texel_boundaries(mask, 160, 120, recorded.last_items);
        auto const diff
            = test::compare_frames(on_cpu, on_gpu, mask, test::pixel_tolerances(160, 120, recorded.last_items));
        EXPECT_GT(diff.compared, 0u);
        EXPECT_EQ(diff.mismatched, 0u) << diff.first << " (largest difference " << diff.largest_delta << ")";
    }
}

// The automatic choice takes a GPU and passes over a CPU implementation of Vulkan (lavapipe here); forcing the GPU
// renderer takes any adapter.
TEST(RenderBackendChoice, TheGpuUnlessItsOnlyAdapterRunsOnTheCpu)
{
    auto adapter = preferred_gpu_adapter();
    ASSERT_TRUE(adapter) << "no Vulkan adapter";
    // The expected result depends on the machine, so the table below is built from the adapter
    // actually found.
    const bool cpu_adapter = adapter->type == platform::gpu::AdapterType::Cpu;
    const std::string gpu_line
        = "INFO vantrel_lib::engine::swf_render_engine [RenderEngine] Using GPU renderer (Vulkan) 64x48";
    struct Case {
        RendererChoice choice;
        bool gpu;
        std::string line;
    };
    const Case cases[] = {
        { RendererChoice::Automatic, !cpu_adapter,
            cpu_adapter ? "INFO vantrel_lib::engine::swf_render_engine [RenderEngine] Using CPU renderer 64x48: the "
                          "only Vulkan adapter ("
                    + adapter->name + ") runs on the CPU"
                        : gpu_line },
        { RendererChoice::Gpu, true, gpu_line },
        { RendererChoice::Cpu, false,
            "INFO vantrel_lib::engine::swf_render_engine [RenderEngine] Using CPU renderer 64x48" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.choice));
        test::LogCapture log;
        auto backend = create_render_backend(64, 48, c.choice);
        // Both casts are checked, so a backend of some third type would fail either way.
        EXPECT_EQ(dynamic_cast<SwfGpuRenderer*>(backend.get()) != nullptr, c.gpu);
        EXPECT_EQ(dynamic_cast<SwfCpuRenderer*>(backend.get()) != nullptr, !c.gpu);
        // The whole list is compared: a second line with this tag, such as a fallback warning,
        // would fail the test even if the right backend was chosen.
        EXPECT_EQ(log_lines(log, "[RenderEngine]"), std::vector<std::string> { c.line });
    }
}

// Runs in a fresh process: with VK_ICD_FILENAMES naming a missing file the loader finds no driver. Reports what
// went wrong on standard error and exits with 0 when all is as expected.
[[noreturn]] void check_fallback_without_adapter()
{
    test::TempDir dir;
    std::string const missing = (dir.path() / "missing_icd.json").string();
    // Loaders differ in which of the two variables they read, so both are set. This has to come
    // before the first Vulkan call of the process.
    test::ScopedEnv env { { "VK_ICD_FILENAMES", missing }, { "VK_DRIVER_FILES", missing } };
    std::vector<std::string> problems;
    auto direct = SwfGpuRenderer::create(64, 48);
    if (direct || direct.error() != AppError::render("No suitable GPU adapter found"))
        problems.push_back("SwfGpuRenderer::create did not fail with \"No suitable GPU adapter found\"");

    std::vector<std::string> lines;
    // Declared outside the block so that the backend outlives the log capture and can still be
    // used for rendering below.
    std::unique_ptr<RenderBackend> backend;
    {
        test::LogCapture log;
        backend = create_render_backend(64, 48);
        lines = log_lines(log, "[RenderEngine]");
    }
    std::vector<std::string> const expected {
        "WARN vantrel_lib::engine::swf_render_engine [RenderEngine] GPU renderer "
        "failed (Render error: No suitable GPU adapter found), falling back to CPU"
    };
    // Exactly one warning is expected. The frames are then compared without tolerance, since both
    // should come from the same CPU code.
    if (lines != expected)
        problems.push_back("log lines: " + (lines.empty() ? std::string("none") : lines.front()));
    if (!dynamic_cast<SwfCpuRenderer*>(backend.get())) {
        problems.push_back("not the CPU renderer");
    } else {
        std::vector<DrawItem> const items { quad(3, 3, 40, 30, { 1, 0.5f, 0, 0.5f }),
            bitmap_quad(10, 10, 20, 20, solid_bitmap(2, 2, { 0, 0, 255, 255 })) };
        if (backend->render(WHITE, items).value() != SwfCpuRenderer(64, 48).render(WHITE, items).value())
            problems.push_back("frames differ from the CPU renderer's");
    }
    for (const auto& problem : problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    // The test that starts this process looks for the first of these texts on standard error, so
    // the wording there and here must match.
    std::fprintf(stderr, problems.empty() ? "fallback as expected\n" : "fallback wrong\n");
    std::exit(problems.empty() ? 0 : 1);
}

TEST(RenderBackendChoice, FallsBackToTheCpuWithoutAnAdapter)
{
    // The process keeps the first Vulkan instance it makes, and the loader reads the variable only then.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program anew for the child, whereas a plain fork would
    // inherit an instance made by earlier tests. Exit code and text must both match, and problems
    // printed by the child appear in the failure message.
    EXPECT_EXIT(check_fallback_without_adapter(), testing::ExitedWithCode(0), "fallback as expected");
}

} // namespace
} // namespace vantrel::swf
