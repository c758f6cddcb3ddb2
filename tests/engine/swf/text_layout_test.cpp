/*
 * Checks how a text character becomes positioned glyph runs, and how those runs become draw items.
 * Small builders make fonts, texts and an engine filled from a character dictionary; the engine
 * lays a text out against one of its fonts, and render_text_glyphs() turns that layout and a
 * placement matrix into coloured triangles. Fonts have to be extracted before the layout, since an
 * engine without fonts returns none. Pen positions are in font units, sizes and baselines in twips
 * (20 to a pixel), and drawn vertices in pixels.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "engine/swf/text_layout.h"

namespace vantrel::swf {
namespace {

// Installs itself as the log sink for its own lifetime and gives the sink back with nullptr when
// it ends. It has to be constructed before the call whose warnings are wanted; messages of other
// levels are dropped.
class CapturedLog : public log::Sink {
public:
    CapturedLog() { log::replace_for_testing(this); }
    ~CapturedLog() override { log::replace_for_testing(nullptr); }
    void write(log::Level level, std::string_view, std::string_view message) override
    {
        // The message arrives as a view, so emplace_back() copies its text into a string that can
        // be read after the logging call has returned.
        if (level == log::Level::Warn)
            warnings.emplace_back(message);
    }
    std::vector<std::string> warnings;
};

// A square of `side` font units at the origin; every glyph of the test fonts is one, sized by its index.
ShapeRecords square_glyph(std::int32_t side)
{
    // Y grows downwards, so starting at -side and closing at 0 puts the square on top of the
    // baseline. The first edge, record 1, runs right by `side`; ChoosesTheFont reads its dx to
    // tell fonts apart.
    return { StyleChangeRecord { Point { 0, -side }, {}, {}, {}, {} }, StraightEdgeRecord { side, 0 },
        StraightEdgeRecord { 0, side }, StraightEdgeRecord { -side, 0 }, StraightEdgeRecord { 0, -side } };
}

// Builds a font whose optional tables stay empty unless given, so a case can leave out the code
// table or the advances and meet the fallback for it.
FontCharacter font(std::uint16_t id, std::size_t glyphs, std::vector<std::uint16_t> codes = {},
    std::vector<std::int32_t> advances = {}, std::vector<KerningRecord> kerning = {})
{
    FontCharacter font;
    font.id = id;
    // Sides run 100, 101, 102 and so on, so no two glyphs of one font share an outline and a run
    // can be traced back to its index.
    for (std::size_t i = 0; i < glyphs; ++i)
        font.glyph_shapes.push_back(square_glyph(100 + std::int32_t(i)));
    font.codes = std::move(codes);
    font.advances = std::move(advances);
    font.kerning = std::move(kerning);
    // Layout data counts as present only with advances, so a case that passes kerning must pass
    // advances too.
    font.has_layout = !font.advances.empty();
    return font;
}

// The height is in pixels and decides the font size: 30 pixels are 600 twips, which becomes size
// 600, while 10 pixels are only 200 and are raised to the minimum of 240.
TextCharacter text(std::vector<std::uint16_t> content, float height = 10, std::optional<std::uint16_t> font_id = {})
{
    TextCharacter text;
    text.id = 50;
    text.bounds = { 0, 0, 100, height };
    text.font_id = font_id;
    // Opaque red in bytes; the runs are expected to carry it as floats, 255 becoming 1.
    text.color = { 255, 0, 0, 255 };
    text.content = std::move(content);
    return text;
}

// Fills an engine by the same route for each test: fonts go into a dictionary under their own id,
// then extract_fonts() picks them up. Two fonts with one id would leave just the first, because
// emplace() keeps an existing entry.
TextLayoutEngine engine_with(std::vector<FontCharacter> fonts)
{
    std::unordered_map<std::uint16_t, Character> dictionary;
    for (auto& font : fonts)
        dictionary.emplace(font.id, std::move(font));
    TextLayoutEngine engine;
    engine.extract_fonts(dictionary);
    return engine;
}

// Which glyph of the font each run came from, by its outline.
std::vector<std::size_t> glyph_indices_of(
    TextLayout const& layout, TextLayoutEngine const& engine, std::uint16_t font_id)
{
    // at() throws for a font the engine did not extract, so a wrong id ends the test instead of
    // giving an empty list.
    auto const& glyphs = engine.fonts().at(font_id).glyphs;
    std::vector<std::size_t> indices;
    for (auto const& run : layout.runs) {
        // A run whose shape belongs to no glyph of the font adds nothing, which makes the list
        // shorter than the expected one and fails the comparison.
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            if (glyphs[i].shape == run.shape)
                indices.push_back(i);
        }
    }
    return indices;
}

TEST(LayoutTextRuns, PlacesGlyphs)
{
    struct Case {
        char const* name;
        FontCharacter font;
        TextCharacter text;
        std::vector<std::size_t> glyphs; // indices into the font
        std::vector<float> pen;
        // Size is in twips and does not scale the pen: at size 240 a second glyph still starts at
        // 512, the default advance in font units.
        float size;
        float baseline;
    };
    // In the first kerning case the pen goes 0, then 0 + 500 - 40 = 460 for the pair (0, 1), then
    // 460 + 500 + 25 = 985 for (1, 0), then 985 + 500 = 1485, as (0, 0) has no entry. In the
    // skipped case index 9 draws nothing and adds no advance, yet the pair (9, 2) still applies:
    // 500 - 100 = 400.
    Case const cases[] = {
        { "10 pixels high gives the minimum size", font(1, 3), text({ 0, 1 }, 10), { 0, 1 }, { 0, 512 }, 240, 192 },
        { "30 pixels high gives size 600 and baseline 480", font(1, 3), text({ 2 }, 30), { 2 }, { 0 }, 600, 480 },
        { "without a code table the code is the glyph index", font(1, 4), text({ 3, 0, 2 }), { 3, 0, 2 },
            { 0, 512, 1024 }, 240, 192 },
        { "code 65 finds glyph 0, index 3 falls back to glyph 3", font(1, 4, { 65, 66, 67, 68 }), text({ 65, 3 }),
            { 0, 3 }, { 0, 512 }, 240, 192 },
        { "a later glyph with the same code wins it", font(1, 3, { 65, 65, 66 }), text({ 65 }), { 1 }, { 0 }, 240,
            192 },
        { "an index that is neither code nor glyph is skipped without advancing", font(1, 3, { 65, 66, 67 }),
            text({ 65, 7, 66 }), { 0, 1 }, { 0, 512 }, 240, 192 },
        { "advances come from the font", font(1, 3, {}, { 300, 700, 100 }), text({ 1, 0, 2, 1 }), { 1, 0, 2, 1 },
            { 0, 700, 1000, 1100 }, 240, 192 },
        { "kerning applies between the previous and the current index",
            font(1, 3, {}, { 500, 500, 500 }, { { 0, 1, -40 }, { 1, 0, 25 } }), text({ 0, 1, 0, 0 }), { 0, 1, 0, 0 },
            { 0, 460, 985, 1485 }, 240, 192 },
        { "kerning uses the previous index even when it was skipped",
            font(1, 3, {}, { 500, 500, 500 }, { { 9, 2, -100 } }), text({ 0, 9, 2 }), { 0, 2 }, { 0, 400 }, 240, 192 },
        { "kerning is not looked up for the first index", font(1, 3, {}, { 500, 500, 500 }, { { 0, 0, -100 } }),
            text({ 0 }), { 0 }, { 0 }, 240, 192 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TextLayoutEngine const engine = engine_with({ c.font });
        auto const layout = engine.layout_text_runs(c.text);
        ASSERT_TRUE(layout);
        EXPECT_EQ(glyph_indices_of(*layout, engine, 1), c.glyphs);
        std::vector<float> pen;
        for (auto const& run : layout->runs) {
            pen.push_back(run.x);
            EXPECT_EQ(run.size, c.size);
            EXPECT_EQ(run.baseline, c.baseline);
            EXPECT_EQ(run.color, (FloatColor { 1, 0, 0, 1 }));
            EXPECT_EQ(run.font_id, 1);
        }
        EXPECT_EQ(pen, c.pen);
        EXPECT_EQ(layout->bounds, c.text.bounds);
        EXPECT_EQ(layout->matrix, Matrix::identity());
    }
}

TEST(LayoutTextRuns, ChoosesTheFont)
{
    struct Case {
        char const* name;
        std::optional<std::uint16_t> font_id;
        // The layout does not need to be asked for its font id: the side of the only glyph gives
        // the font away.
        std::size_t glyph_side; // identifies the chosen font
    };
    // Font 4 has glyphs of side 100, font 9 of side 200.
    FontCharacter small = font(4, 1);
    FontCharacter large = font(9, 1);
    // The builder gives both fonts a first glyph of side 100, so this one is replaced to make them
    // distinguishable.
    large.glyph_shapes = { square_glyph(200) };
    Case const cases[] = {
        { "the named font", 9, 200 },
        { "a font that is not embedded gives the first font", 5, 100 },
        { "no font id gives the first font", std::nullopt, 100 },
    };
    // The dictionary is an unordered_map, so the order of this list is lost on the way; the
    // expected "first" font is the one with the lowest id, 4.
    TextLayoutEngine const engine = engine_with({ small, large });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const layout = engine.layout_text_runs(text({ 0 }, 10, c.font_id));
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->runs.size(), 1u);
        EXPECT_EQ(std::get<StraightEdgeRecord>(layout->runs[0].shape->records[1]).dx, std::int32_t(c.glyph_side));
    }
    // With no font at all there is nothing to fall back to, so the result is empty rather than a
    // layout without runs.
    EXPECT_FALSE(TextLayoutEngine().layout_text_runs(text({ 0 })));
}

TEST(LayoutTextRuns, WarnsWhenNoGlyphMatches)
{
    CapturedLog log;
    TextLayoutEngine const engine = engine_with({ font(3, 3, { 65, 66, 67 }) });
    // None of the eleven indices is a code (65 to 67) or a glyph index (0 to 2). The warning
    // counts all eleven but lists the first ten, so 17 is absent from the expected text.
    auto const layout = engine.layout_text_runs(text({ 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17 }));
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->runs.empty());
    ASSERT_EQ(log.warnings.size(), 1u);
    EXPECT_EQ(log.warnings[0],
        "[TextLayout] Text id=50: 0/11 glyphs matched! Font 3 has 3 glyph entries with codes: [65, 66, 67]. "
        "Indices: [7, 8, 9, 10, 11, 12, 13, 14, 15, 16]");
}

TEST(RenderTextGlyphs, DrawsOutlinesAndSkipsEmptyGlyphs)
{
    FontCharacter glyphs = font(1, 4);
    glyphs.glyph_shapes[1] = {}; // a space: no outline at all
    glyphs.glyph_shapes[2] = { StyleChangeRecord { Point { 0, 0 }, {}, {}, {}, {} } }; // a move and no edge
    // A single straight edge encloses no area. Having an edge, this glyph gets the substitute
    // rectangle, unlike glyph 2, which only moves the pen.
    glyphs.glyph_shapes[3] = { StyleChangeRecord { Point { 0, 0 }, {}, {}, {}, {} }, StraightEdgeRecord { 300, 0 } };
    TextLayoutEngine const engine = engine_with({ glyphs });
    // 51.2 pixels high: size 1024 twips, one twip per font unit; baseline round(0.8 × 1024) = 819.
    auto const layout = engine.layout_text_runs(text({ 0, 1, 2, 3 }, 51.2f));
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->runs.size(), 4u);
    // The scale entries of 0x10000 leave sizes as they are; the last two numbers move the text by
    // 200 and 400 twips, which is 10 and 20 pixels.
    Matrix const placement { 0x10000, 0, 0, 0x10000, 200, 400 };
    std::vector<DrawItem> const items = render_text_glyphs(*layout, placement);
    // The square glyph and the rectangle of the glyph whose outline gives no mesh; the space and the
    // edge-less glyph draw nothing.
    ASSERT_EQ(items.size(), 2u);

    DrawItem const& square = items[0];
    EXPECT_EQ(square.color, (FloatColor { 1, 0, 0, 1 }));
    EXPECT_FALSE(square.bitmap);
    // Starting values lie far outside the drawing, so the first vertex replaces them all.
    float min_x = 1e9f, min_y = 1e9f, max_x = -1e9f, max_y = -1e9f;
    for (auto const& vertex : square.vertices) {
        min_x = std::min(min_x, vertex.position[0]);
        min_y = std::min(min_y, vertex.position[1]);
        max_x = std::max(max_x, vertex.position[0]);
        max_y = std::max(max_y, vertex.position[1]);
    }
    // Side 100 font units = 100 twips above the baseline at 819 twips, moved by (200, 400) twips.
    EXPECT_NEAR(min_x, 10.0f, 1e-4);
    EXPECT_NEAR(max_x, 15.0f, 1e-4);
    // (400 + 819 - 100) / 20 = 55.95 and 1219 / 20 = 60.95: the square is 5 pixels high and ends
    // on the baseline.
    EXPECT_NEAR(min_y, (400 + 819 - 100) / 20.0f, 1e-4);
    EXPECT_NEAR(max_y, (400 + 819) / 20.0f, 1e-4);

    // Glyph 3 sits at pen 1536; its rectangle spans its advance and 800 font units below the baseline, in
    // the text's space.
    DrawItem const& rectangle = items[1];
    // Corners 0 and 2 are opposite each other, and both triangles share that diagonal, so checking
    // these two positions fixes the whole rectangle. It runs from (86.8, 60.95) to (112.4, 100.95)
    // pixels, the width being the default advance of 512.
    ASSERT_EQ(rectangle.vertices.size(), 4u);
    EXPECT_EQ(rectangle.indices, (std::vector<std::uint32_t> { 0, 1, 2, 0, 2, 3 }));
    EXPECT_EQ(rectangle.color, (FloatColor { 1, 0, 0, 1 }));
    EXPECT_EQ(rectangle.vertices[0].position, (std::array<float, 2> { (200 + 1536) / 20.0f, (400 + 819) / 20.0f }));
    EXPECT_EQ(rectangle.vertices[2].position,
        (std::array<float, 2> { (200 + 1536 + 512) / 20.0f, (400 + 819 + 800) / 20.0f }));
}

} // namespace
} // namespace vantrel::swf
