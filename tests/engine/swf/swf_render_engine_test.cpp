/*
 * Writes small SWF files in memory, renders them with the CPU renderer and checks single pixels of
 * the result. A file goes from SwfWriter through load_swf into an engine, prepare_frame brings the
 * display list to a frame, and render_frame returns its image. That order is required, and going
 * back to an earlier frame needs a reset first. Text is judged by the extent of its red pixels,
 * since the shape of the letters depends on a system font. A few tests call the matrix, colour and
 * mesh functions directly.
 */
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_render_engine.h"
#include "support/swf_writer.h"

namespace vantrel::swf {
namespace {

using test::PlaceSpec;
using test::SwfCompression;
using test::SwfWriter;
using test::TagStream;
using Pixel = std::array<std::uint8_t, 4>;

// Pixels are four bytes each, row after row without padding, and x and y must lie inside the
// image. In a frame 550 wide, (150, 125) starts at byte (125 * 550 + 150) * 4 = 275600.
Pixel pixel(const RenderedFrame& frame, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* at = frame.image.data() + (std::size_t(y) * frame.image.width() + x) * 4;
    return { at[0], at[1], at[2], at[3] };
}

// SWF translations are in twips, 20 to a pixel, so translate(100, 100) stores 2000 in both fields.
Matrix translate(std::int32_t x_px, std::int32_t y_px)
{
    Matrix m;
    m.tx = x_px * 20;
    m.ty = y_px * 20;
    return m;
}

// Passing the renderer in makes the tests run on the CPU renderer, so the exact pixel values they
// expect do not depend on a graphics device.
std::unique_ptr<RenderEngine> engine_for(std::uint32_t width, std::uint32_t height)
{
    return RenderEngine::create_with(std::make_unique<SwfCpuRenderer>(width, height), media::MediaTools {})
        .take_value();
}

// The default size equals the writer's default stage, so one stage pixel is one image pixel. A
// load error is recorded with its text and the engine is still returned, so later checks may fail
// as a consequence.
std::unique_ptr<RenderEngine> load(const test::Bytes& file, std::uint32_t width = 550, std::uint32_t height = 400)
{
    auto engine = engine_for(width, height);
    auto loaded = engine->load_swf(file);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().to_string());
    return engine;
}

// Preparing must come before rendering, because it applies the tags up to the frame. Asking for
// the same frame twice is allowed.
RenderedFrame render(RenderEngine& engine, std::uint32_t frame)
{
    EXPECT_TRUE(engine.prepare_frame(frame));
    return engine.render_frame(frame).take_value();
}

constexpr Pixel WHITE { 255, 255, 255, 255 };
constexpr Pixel RED { 255, 0, 0, 255 };

TEST(RenderEngine, RefusesUnusableSizesAndRendersNothingUnloaded)
{
    // 16385 is too long for one side, while 16384 x 16384 is refused although neither side reaches
    // 16385: its area is too large. Spelling out std::pair once lets the other entries be plain
    // braces.
    for (auto [width, height] : { std::pair { 0u, 10u }, { 10u, 0u }, { 16385u, 10u }, { 16384u, 16384u } })
        EXPECT_FALSE(RenderEngine::create(width, height, media::MediaTools {})) << width << "x" << height;
    auto engine = RenderEngine::create(64, 48, media::MediaTools {}).take_value();
    EXPECT_EQ(engine->size(), (ImageSize { 64, 48 }));
    // Before a load both calls must report an error instead of returning an empty frame.
    auto unloaded = engine->render_frame(0);
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(unloaded.error().to_string(), "SWF runtime error: No SWF loaded");
    EXPECT_EQ(engine->prepare_frame(0).error().kind(), ErrorKind::SwfRuntime);
}

TEST(RenderEngine, LoadFailuresAreParseErrors)
{
    auto engine = engine_for(10, 10);
    // The first three bytes spell ABC, which is none of the SWF signatures, so the load fails
    // before the rest matters.
    auto bad_signature = engine->load_swf(test::hex("41 42 43 0A 20 00 00 00"));
    ASSERT_FALSE(bad_signature);
    EXPECT_TRUE(bad_signature.error().message().starts_with("SWF decompression failed: "));
    SwfWriter writer;
    writer.show_frame();
    auto damaged = writer.finish(SwfCompression::Zlib);
    // Twelve bytes leave the 8-byte header whole and cut the zlib data after four, so it is the
    // inflating that fails.
    damaged.resize(12);
    EXPECT_TRUE(engine->load_swf(damaged).error().message().starts_with("SWF decompression failed: "));
}

// The square is 100 x 50 px at (100, 100), so it covers x 100 to 199 and y 100 to 149. (99, 125)
// lies just left of it and (150, 151) just below. The same writer is finished three times, which
// relies on finish leaving its content in place.
TEST(RenderEngine, SquareColourAndPlaceInEveryCompression)
{
    SwfWriter swf;
    swf.background({ 0, 0, 255 }).rect_shape(1, 100 * 20, 50 * 20, { 255, 0, 0 });
    swf.place({ .depth = 1, .character_id = 1, .matrix = translate(100, 100) }).show_frame();
    for (auto compression : { SwfCompression::None, SwfCompression::Zlib, SwfCompression::Lzma }) {
        auto engine = load(swf.finish(compression));
        auto frame = render(*engine, 0);
        EXPECT_EQ(pixel(frame, 150, 125), RED);
        EXPECT_EQ(pixel(frame, 99, 125), (Pixel { 0, 0, 255, 255 }));
        EXPECT_EQ(pixel(frame, 150, 151), (Pixel { 0, 0, 255, 255 }));
        EXPECT_EQ(frame.frame_index, 0U);
    }
}

TEST(RenderEngine, CustomSizeScalesTheStage)
{
    // A stage whose rectangle does not start at 0: its origin moves to the frame's corner.
    SwfWriter swf(SwfWriter::Header { .stage = { 2000, 2000 + 11000, 1000, 1000 + 8000 } });
    swf.rect_shape(1, 100 * 20, 50 * 20, { 255, 0, 0 });
    // The stage begins at (2000, 1000) twips, which is (100, 50) px. Placing the square at (200,
    // 150) therefore shows it at (100, 100) in the frame.
    swf.place({ .depth = 1, .character_id = 1, .matrix = translate(100 + 100, 50 + 100) }).show_frame();
    auto file = swf.finish();
    auto stage = load(file, 550, 400);
    auto large = load(file, 1100, 800);
    auto small_frame = render(*stage, 0);
    auto large_frame = render(*large, 0);
    // A point (x, y) of the small frame matches (2x, 2y) of the large one. The points keep a
    // distance from the square's edges, where the two sizes may round differently.
    for (auto [x, y] :
        { std::pair { 150u, 125u }, { 101u, 101u }, { 198u, 148u }, { 98u, 125u }, { 150u, 152u }, { 20u, 20u } })
        EXPECT_EQ(pixel(small_frame, x, y), pixel(large_frame, 2 * x, 2 * y)) << x << "," << y;
    EXPECT_EQ(pixel(large_frame, 300, 250), RED);
}

// A sprite plays along with the main timeline and stays on its last frame when it runs out. With
// three sprite frames, main frames 2 to 5 all show blue.
TEST(RenderEngine, SpriteFramesClampToTheirLastFrame)
{
    TagStream inner;
    // The first frame places shape 1; the next two use a move at the same depth to swap in shapes
    // 2 and 3.
    for (std::uint16_t i = 0; i < 3; ++i) {
        if (i == 0)
            inner.place({ .depth = 1, .character_id = 1 });
        else
            inner.place({ .depth = 1, .character_id = std::uint16_t(1 + i), .move = true });
        inner.show_frame();
    }
    SwfWriter swf;
    swf.rect_shape(1, 400, 400, { 255, 0, 0 })
        .rect_shape(2, 400, 400, { 0, 255, 0 })
        .rect_shape(3, 400, 400, { 0, 0, 255 });
    // The sprite is placed once, and the following ShowFrame tags carry no placement. Any change
    // in the picture thus comes from the sprite's own frames.
    swf.sprite(10, 3, inner).place({ .depth = 1, .character_id = 10, .matrix = translate(10, 10) });
    for (int i = 0; i < 10; ++i)
        swf.show_frame();
    auto engine = load(swf.finish());
    ASSERT_EQ(engine->total_frames(), 10U);
    const Pixel expected[]
        = { RED, { 0, 255, 0, 255 }, { 0, 0, 255, 255 }, { 0, 0, 255, 255 }, { 0, 0, 255, 255 }, { 0, 0, 255, 255 } };
    for (std::uint32_t frame = 0; frame < 6; ++frame)
        EXPECT_EQ(pixel(render(*engine, frame), 20, 20), expected[frame]) << "frame " << frame;
    // A jump back is reset + prepare of the target.
    engine->reset();
    EXPECT_EQ(pixel(render(*engine, 0), 20, 20), RED);
}

// A button whose part is a sprite draws that sprite, playing its frames as the display list plays them.
TEST(RenderEngine, ButtonsDrawTheirSprites)
{
    TagStream inner;
    inner.place({ .depth = 1, .character_id = 1 }).show_frame();
    inner.place({ .depth = 1, .character_id = 2, .move = true }).show_frame();
    // Both button tags must give the same picture, so the test runs once for each version.
    for (std::uint8_t version : { 1, 2 }) {
        SCOPED_TRACE(version == 1 ? "DefineButton" : "DefineButton2");
        SwfWriter swf;
        swf.rect_shape(1, 400, 400, { 255, 0, 0 }).rect_shape(2, 400, 400, { 0, 255, 0 }).sprite(10, 2, inner);
        // The part's offset of 5 px adds to the button's 10 px, so the 20 px square covers 15 to
        // 34 on both axes. (25, 25) is inside, and (10, 10) would be coloured if the part's matrix
        // were ignored.
        swf.button(version, 20, { { .states = 1, .character_id = 10, .matrix = translate(5, 5) } });
        swf.place({ .depth = 1, .character_id = 20, .matrix = translate(10, 10) }).show_frame().show_frame();
        auto engine = load(swf.finish());
        EXPECT_EQ(pixel(render(*engine, 0), 25, 25), RED);
        EXPECT_EQ(pixel(render(*engine, 1), 25, 25), (Pixel { 0, 255, 0, 255 }));
        EXPECT_EQ(pixel(render(*engine, 1), 10, 10), WHITE);
    }
}

// Nested sprites are drawn down to a fixed depth, which bounds the recursion. Of 13 levels, 0 to
// 10 appear, and 11 and 12 are dropped without failing the render.
TEST(RenderEngine, NestingStopsBelowDepthTen)
{
    // Sprite 100 + k holds a 2x2 px square and, 4 px to its right, sprite 100 + k + 1.
    SwfWriter swf(SwfWriter::Header { .stage = { 0, 20 * 100, 0, 20 * 10 } });
    swf.rect_shape(1, 40, 40, { 255, 0, 0 });
    constexpr int LEVELS = 13;
    // Sprites are written from the innermost outwards, so that each one is already defined when
    // the sprite around it refers to it.
    for (int k = LEVELS - 1; k >= 0; --k) {
        TagStream inner;
        inner.place({ .depth = 1, .character_id = 1 });
        // The innermost sprite has no child, which ends the chain.
        if (k + 1 < LEVELS)
            inner.place({ .depth = 2, .character_id = std::uint16_t(101 + k), .matrix = translate(4, 0) });
        inner.show_frame();
        swf.sprite(std::uint16_t(100 + k), 1, inner);
    }
    // The 4 px offset puts the squares on rows 4 and 5. Row 5 is the one sampled, at x = 4k + 1.
    swf.place({ .depth = 1, .character_id = 100, .matrix = translate(0, 4) }).show_frame();
    auto engine = load(swf.finish(), 100, 10);
    auto frame = render(*engine, 0);
    // Level k's square sits at 4k px; levels 0..10 are drawn.
    for (int k = 0; k < LEVELS; ++k)
        EXPECT_EQ(pixel(frame, 4 * k + 1, 5), k <= 10 ? RED : WHITE) << "level " << k;
}

TEST(RenderEngine, ColourTransformAndMaskLayer)
{
    SwfWriter swf;
    swf.rect_shape(1, 400, 400, { 255, 255, 255 }).rect_shape(2, 400, 400, { 255, 0, 0 });
    ColorTransform half;
    // Multipliers are in units of 1/256, so 128 halves a channel. White becomes 255 * 128 / 256 =
    // 127.5, which is cut to the 127 expected below.
    half.red_mult = half.green_mult = half.blue_mult = 128;
    swf.background({ 0, 0, 0 });
    swf.place({ .depth = 1, .character_id = 1, .matrix = translate(10, 10), .color_transform = half });
    // A mask layer over the area of the second square.
    swf.place({ .depth = 2, .character_id = 2, .matrix = translate(100, 10), .clip_depth = 5 });
    swf.show_frame();
    auto engine = load(swf.finish());
    auto frame = render(*engine, 0);
    EXPECT_EQ(pixel(frame, 15, 15), (Pixel { 127, 127, 127, 255 }));
    // The mask shape is red, so a black pixel here shows that the mask layer itself is not
    // painted.
    EXPECT_EQ(pixel(frame, 105, 15), (Pixel { 0, 0, 0, 255 }));
}

// Frame 48 must be stamped 2.0 seconds, which is 48 divided by a rate of 24 frames per second.
// Rendering must not advance any state, so two renders of one prepared frame are equal in image,
// index and time.
TEST(RenderEngine, TimestampsAndRepeatedRenders)
{
    SwfWriter swf;
    swf.rect_shape(1, 400, 400, { 255, 0, 0 }).place({ .depth = 1, .character_id = 1 });
    for (int i = 0; i < 50; ++i)
        swf.show_frame();
    auto engine = load(swf.finish());
    ASSERT_TRUE(engine->prepare_frame(48));
    auto first = engine->render_frame(48).take_value();
    auto second = engine->render_frame(48).take_value();
    EXPECT_DOUBLE_EQ(first.timestamp_secs, 2.0);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(engine->prepare_frame(50)); // past the end: nothing changes
    EXPECT_TRUE(engine->has_optimized_graph());
}

TEST(RenderEngine, MovingShapeKeepsTheShapeCacheWithinItsBudget)
{
    // A shape of many edges moved by half a pixel on every one of 10,000 frames, each frame a new cache key.
    constexpr int POINTS = 200;
    // The first frame is written before the loop, which therefore starts at 1 and adds the other
    // 9,999.
    constexpr std::uint16_t FRAMES = 10000;
    test::ShapeOutline outline;
    outline.move_to(2000, 0).fill1(1);
    // Odd and even points alternate between two radii and form a star. The last index is even, so
    // the outline ends at angle 2 pi with radius 2000, on the point where it began.
    for (int i = 1; i <= POINTS; ++i) {
        double const angle = 2 * 3.14159265358979 * i / POINTS;
        double const radius = i % 2 == 0 ? 2000 : 1200;
        outline.line_to(
            std::int32_t(std::lround(radius * std::cos(angle))), std::int32_t(std::lround(radius * std::sin(angle))));
    }
    SwfWriter swf;
    swf.shape(1, 1, Rect { -2000, 2000, -2000, 2000 }, { 0, 0, 255 }, outline);
    swf.place({ .depth = 1, .character_id = 1, .matrix = translate(150, 150) });
    swf.show_frame();
    for (std::int32_t frame = 1; frame < FRAMES; ++frame) {
        Matrix matrix = translate(150, 150);
        // The offsets walk a 100 x 100 grid in steps of 10 twips, so no position occurs twice.
        // Frame 250 gets 50 * 10 = 500 in x and 2 * 10 = 20 in y.
        matrix.tx += frame % 100 * 10;
        matrix.ty += frame / 100 * 10;
        swf.place({ .depth = 1, .move = true, .matrix = matrix }).show_frame();
    }
    // The output is a tenth of the stage in each direction, which keeps the pixel work of 10,000
    // renders small.
    auto engine = load(swf.finish(), 55, 40);
    ASSERT_EQ(engine->total_frames(), FRAMES);
    for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
        ASSERT_TRUE(engine->prepare_frame(frame));
        ASSERT_TRUE(engine->render_frame(frame));
    }
    const ShapeCache& cache = engine->shape_cache();
    // One tessellation per frame shows that no lookup hit the cache, so it really was offered
    // 10,000 meshes.
    EXPECT_EQ(cache.tessellations(), FRAMES);
    EXPECT_LE(cache.used_bytes(), cache.budget_bytes());
    // Staying within the budget would prove little if the meshes had all fitted, so there must
    // also have been evictions.
    EXPECT_GT(cache.evictions(), 0u);
    EXPECT_LT(cache.size(), FRAMES);
}

// Without any placement the frame is filled up to its last corner with the background, which has
// no alpha of its own and comes out opaque.
TEST(RenderEngine, EmptyFrameIsTheBackground)
{
    SwfWriter swf;
    swf.background({ 10, 20, 30 }).show_frame();
    auto engine = load(swf.finish(), 8, 8);
    auto frame = render(*engine, 0);
    EXPECT_EQ(pixel(frame, 7, 7), (Pixel { 10, 20, 30, 255 }));
}

TEST(ComposeMatrix, ScalesChildTranslation)
{
    Matrix parent;
    // Matrix scales are 16.16 fixed point: 131072 is 2 * 65536, a scale of 2. The child's offset
    // of 200 is scaled by its parent and becomes 400.
    parent.a = parent.d = 131072;
    Matrix child;
    child.tx = 200;
    EXPECT_EQ(compose_matrix(parent, child).tx, 400);
    Matrix huge;
    huge.a = huge.d = INT32_MAX;
    EXPECT_EQ(compose_matrix(huge, huge).a, INT32_MAX); // saturates instead of wrapping
}

TEST(ApplyColorTransform, Rules)
{
    ColorTransform half;
    half.red_mult = half.green_mult = half.blue_mult = 128;
    // The arithmetic is done on the 0 to 255 scale: 255 * 128 / 256 is cut to 127 and then divided
    // by 255 again. Alpha has no multiplier set here and stays 1.
    auto grey = apply_color_transform({ 1, 1, 1, 1 }, half);
    EXPECT_FLOAT_EQ(grey[0], 127 / 255.0F);
    EXPECT_FLOAT_EQ(grey[3], 1.0F);
    ColorTransform alpha_add;
    alpha_add.alpha_add = 255;
    // 0.001 * 255 is about 0.26 and counts as alpha 0. Such a colour must stay invisible, although
    // adding 255 would otherwise make it opaque.
    EXPECT_FLOAT_EQ(apply_color_transform({ 1, 0, 0, 0.001F }, alpha_add)[3], 0.0F); // rounds to 0: untouched
    // The identity must skip the 8-bit rounding: 0.3 * 255 = 76.5 is not a whole step, so a round
    // trip would change the value and the exact comparison would fail.
    EXPECT_EQ(apply_color_transform({ 0.3F, 0.2F, 0.1F, 0.5F }, ColorTransform::identity()),
        (FloatColor { 0.3F, 0.2F, 0.1F, 0.5F }));
}

// Where the red ink of a frame lies: its pixel count, the box around it and its mean x.
struct Ink {
    std::size_t count { 0 };
    // The minima start at the largest value and the maxima at 0, so the first red pixel sets them
    // all. With no ink they keep these values, so check count before using the box.
    std::uint32_t min_x { UINT32_MAX }, max_x { 0 }, min_y { UINT32_MAX }, max_y { 0 };
    double mean_x { 0 };
};

Ink red_ink(const RenderedFrame& frame)
{
    Ink ink;
    double sum = 0;
    for (std::uint32_t y = 0; y < frame.image.height(); ++y)
        for (std::uint32_t x = 0; x < frame.image.width(); ++x) {
            const auto p = pixel(frame, x, y);
            // Antialiased edges blend the red text with the blue stage. A half-covered pixel has
            // red near 127 and is not counted, while the limits on green and blue keep out white
            // and blue.
            if (!(p[0] > 160 && p[1] < 140 && p[2] < 140))
                continue;
            ++ink.count;
            sum += x;
            ink.min_x = std::min(ink.min_x, x), ink.max_x = std::max(ink.max_x, x);
            ink.min_y = std::min(ink.min_y, y), ink.max_y = std::max(ink.max_y, y);
        }
    // The mean is set to 0 when there is no ink, which avoids dividing by zero.
    ink.mean_x = ink.count ? sum / double(ink.count) : 0;
    return ink;
}

// A field whose font brings no glyphs (a device font) on a blue stage; the field spans (100, 100)-(400, 200).
RenderedFrame field_frame(test::EditTextSpec field)
{
    // The spec is a copy, and its id, bounds and font are overwritten here. Callers can vary just
    // the remaining fields, such as text, alignment or border.
    field.id = 2;
    field.bounds = { 100 * 20, 400 * 20, 100 * 20, 200 * 20 };
    field.font_id = 1;
    SwfWriter swf;
    // Font 1 is defined with an empty glyph list, so the field's text has no outlines in the
    // movie.
    swf.background({ 0, 0, 255 }).font1(1, {}).edit_text(field);
    swf.place({ .depth = 1, .character_id = 2 }).show_frame();
    auto engine = load(swf.finish());
    return render(*engine, 0);
}

// A border brings a white background with it, whether the text is unset or empty. Without a border
// an empty field leaves the stage as it was.
TEST(RenderEngine, EmptyFieldsDrawOnlyTheBorderTheyAskFor)
{
    constexpr Pixel BLUE { 0, 0, 255, 255 };
    constexpr Pixel BLACK { 0, 0, 0, 255 };
    struct Case {
        const char* name;
        test::EditTextSpec field;
        Pixel inside, edge;
    };
    const Case cases[] = {
        { "bordered: a black frame around a white background", { .border = true }, WHITE, BLACK },
        { "bordered, with an empty text", { .text = "", .border = true }, WHITE, BLACK },
        { "no border: nothing", {}, BLUE, BLUE },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = field_frame(c.field);
        // The points at 101 lie one pixel inside the field and must already be white, so the
        // border is one pixel wide.
        for (auto [x, y] : { std::pair { 250u, 150u }, { 101u, 150u }, { 250u, 101u }, { 390u, 190u } })
            EXPECT_EQ(pixel(frame, x, y), c.inside) << x << "," << y;
        for (auto [x, y] : { std::pair { 100u, 150u }, { 250u, 100u } })
            EXPECT_EQ(pixel(frame, x, y), c.edge) << x << "," << y;
        // The far edges: the last pixel row and column of the field or, as the rasterizer rounds, the next one.
        EXPECT_TRUE(pixel(frame, 399, 150) == c.edge || pixel(frame, 400, 150) == c.edge);
        EXPECT_TRUE(pixel(frame, 250, 199) == c.edge || pixel(frame, 250, 200) == c.edge);
        // These points lie just outside the field on its four sides and must keep the stage's
        // blue.
        for (auto [x, y] : { std::pair { 98u, 150u }, { 250u, 98u }, { 250u, 201u }, { 402u, 150u } })
            EXPECT_EQ(pixel(frame, x, y), BLUE) << x << "," << y;
    }
}

// Text without glyphs is drawn with a system font at the field's size, colour and alignment, inside its bounds.
TEST(RenderEngine, FieldTextWithoutGlyphsUsesASystemFont)
{
    constexpr Rgba RED_TEXT { 255, 0, 0, 255 };
    const test::EditTextSpec hello { .text = "Hello", .height = 40 * 20, .color = RED_TEXT };
    // Each variant is a fresh copy of the same field with one change applied, so a difference in
    // ink comes from that change.
    auto with = [&](auto change) {
        auto field = hello;
        change(field);
        return field;
    };
    const Ink left = red_ink(field_frame(hello));
    // This has to stop the test, because without ink the box holds its start values and the
    // comparisons below would mean nothing.
    ASSERT_GT(left.count, 200u) << "no text drawn";
    // Not a box: the ink is a small part of the field, within its bounds and on its first line.
    EXPECT_LT(left.count, 300u * 100 / 4);
    EXPECT_GE(left.min_x, 100u);
    EXPECT_LT(left.min_x, 110u);
    EXPECT_GE(left.min_y, 100u);
    EXPECT_LT(left.max_y, 150u);
    EXPECT_NEAR(double(left.max_y - left.min_y), 30.0, 8.0); // cap height and descent of 40 px text

    // Alignment 2 centres the text, so its mean x must be near (100 + 400) / 2 = 250. Alignment 1
    // moves it to the right edge at 400.
    const Ink centre = red_ink(field_frame(with([](auto& f) { f.align = 2; })));
    EXPECT_NEAR(centre.mean_x, 250.0, 10.0);
    const Ink right = red_ink(field_frame(with([](auto& f) { f.align = 1; })));
    EXPECT_GT(right.max_x, 390u);
    EXPECT_LT(right.max_x, 400u);
    // The same letters are drawn, just at another place, where antialiasing can push some pixels
    // over or under the threshold. A tenth of the count is allowed for that.
    EXPECT_NEAR(double(right.count), double(left.count), left.count / 10.0);

    // HTML shows its text, not its markup; a password its asterisks.
    const Ink html = red_ink(field_frame(
        with([](auto& f) { f.text = "<p align=\"left\"><font size=\"40\">Hello</font></p>", f.html = true; })));
    // The font size 40 in the markup equals the field's height of 40 px, so the letters must match
    // exactly. Any markup drawn as text would add ink.
    EXPECT_EQ(html.count, left.count);
    const Ink password = red_ink(field_frame(with([](auto& f) { f.password = true; })));
    EXPECT_GT(password.count, 0u);
    EXPECT_NE(password.count, left.count);

    // A line too long for the field is cut at its bounds; with word wrap it goes on below.
    const std::string long_line = "Hello Hello Hello Hello Hello Hello Hello Hello";
    // Without word wrap the text stays on its first line, above y 150, and its ink ends before the
    // field's right edge at 400.
    const Ink cut = red_ink(field_frame(with([&](auto& f) { f.text = long_line; })));
    EXPECT_GT(cut.max_x, 380u);
    EXPECT_LT(cut.max_x, 400u);
    EXPECT_LT(cut.max_y, 150u);
    // Word wrap is switched on together with multiline. Ink below y 150 shows a second line, and
    // ink above y 200 shows that the lines are still cut at the field's lower edge.
    const Ink wrapped = red_ink(field_frame(with([&](auto& f) {
        f.text = long_line;
        f.word_wrap = true;
        f.multiline = true;
    })));
    EXPECT_GT(wrapped.max_y, 150u);
    EXPECT_LT(wrapped.max_y, 200u);
    EXPECT_LT(wrapped.max_x, 400u);
}

// The placeholder is built from the text's bounds alone. A width of 0.4 px is too thin and gives
// no mesh.
TEST(TextPlaceholderMesh, ThinTextDrawsNothing)
{
    TextCharacter text;
    text.bounds = { 0, 0, 0.4F, 10 };
    EXPECT_FALSE(text_placeholder_mesh(text, {}));
    text.bounds = { 1, 2, 10, 5 };
    auto mesh = text_placeholder_mesh(text, translate(1, 0));
    ASSERT_TRUE(mesh);
    // Vertex 2 is the corner opposite the origin: x is 1 + 10 plus the 1 px translation, which
    // makes 12, and y is 2 + 5 = 7.
    EXPECT_EQ(mesh->vertices[2].position, (std::array<float, 2> { 12, 7 }));
}

} // namespace
} // namespace vantrel::swf
