/*
 * Turns embedded fonts and text characters into draw items in three stages. extract_fonts has to
 * come first, since layout_text_runs gives nothing while the font table is empty. Layout moves a
 * pen in font units over the text's values and records a run for each one it can match to a glyph,
 * sharing the outline by pointer. render_text_glyphs works from those runs without going back to
 * the font table: it scales each by text size over 1024, combines that with the placement matrix
 * and hands the outline to the tessellator.
 */
#include "engine/swf/text_layout.h"

#include <algorithm>
#include <cmath>

#include <fmt/ranges.h>

#include "core/log.h"
#include "engine/swf/saturating_cast.h"
#include "engine/swf/tessellator.h"

namespace vantrel::swf {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::text_layout";
constexpr float EM_UNITS = 1024.0f;
constexpr float MIN_TEXT_SIZE = 240.0f; // twips: 12 pixels
constexpr float ROUNDING_SPREAD_STEP = 20.0f;
constexpr float FALLBACK_HEIGHT = 800.0f; // font units
constexpr std::size_t LOGGED_INDICES = 10;

float snap(float value)
{
    return std::round(TextLayoutEngine::GRID_STEP * value) / TextLayoutEngine::GRID_STEP;
}

// An empty record list counts as no edges, and so does one holding nothing but style changes.
bool has_edges(ShapeCharacter const& shape)
{
    return std::any_of(shape.records.begin(), shape.records.end(),
        [](ShapeRecord const& record) { return !std::holds_alternative<StyleChangeRecord>(record); });
}

// The rectangle of a glyph that could not be tessellated, mapped to pixels.
DrawItem fallback_rectangle(GlyphRun const& run, Matrix const& placement)
{
    float const s = run.size / EM_UNITS;
    float const x1 = run.x + run.advance * s;
    float const y1 = run.baseline + FALLBACK_HEIGHT * s;
    double const a = placement.a / 65536.0;
    double const b = placement.b / 65536.0;
    double const c = placement.c / 65536.0;
    double const d = placement.d / 65536.0;
    DrawItem item;
    for (auto const& [u, v] : { std::array { run.x, run.baseline }, std::array { x1, run.baseline },
             std::array { x1, y1 }, std::array { run.x, y1 } }) {
        // The sum is in twips, as the translation is, so one division by 20 at the end brings both
        // to pixels.
        auto const px = float((a * u + c * v + placement.tx) / 20.0);
        auto const py = float((b * u + d * v + placement.ty) / 20.0);
        item.vertices.push_back({ { px, py }, run.color, { 0, 0 } });
    }
    item.indices = { 0, 1, 2, 0, 2, 3 };
    item.color = run.color;
    return item;
}

} // namespace

void TextLayoutEngine::extract_fonts(std::unordered_map<std::uint16_t, Character> const& dictionary)
{
    for (auto const& [id, character] : dictionary) {
        auto const* font = std::get_if<FontCharacter>(&character);
        if (!font)
            continue;
        FontGlyphs glyphs;
        glyphs.font_id = font->id;
        glyphs.name = font->name;
        for (std::size_t i = 0; i < font->glyph_shapes.size(); ++i) {
            // A font with fewer codes than glyphs uses the glyph's own index as its code, so glyph
            // 7 without a code is found under 7.
            std::uint16_t const code = i < font->codes.size() ? font->codes[i] : std::uint16_t(i);
            float const advance = i < font->advances.size() ? float(font->advances[i]) : 512.0f;
            auto shape = std::make_shared<ShapeCharacter>();
            shape->id = font->id;
            shape->records = font->glyph_shapes[i];
            glyphs.glyphs.push_back({ std::move(shape), GlyphBounds { 0, 0, advance, EM_UNITS }, advance, font->id });
            // Each pass appends exactly one glyph, so i is also its position in the vector and the
            // stored index stays in range.
            glyphs.code_map.insert_or_assign(code, i);
        }
        glyphs.kerning = font->kerning;
        glyphs.metrics = { float(font->em_square), float(font->ascent), float(font->descent), float(font->leading) };
        glyphs.bold = font->bold;
        glyphs.italic = font->italic;
        glyphs.has_layout = font->has_layout;
        log::info(LOG_TARGET, "[TextLayout] Extracted font id={}, glyphs={}, has_layout={}", font->id,
            glyphs.code_map.size(), glyphs.has_layout);
        // Comes after the log line because the table is moved from here. The key is the font's own
        // id, not the dictionary's.
        m_fonts.insert_or_assign(font->id, std::move(glyphs));
    }
}

std::optional<TextLayout> TextLayoutEngine::layout_text_runs(TextCharacter const& text) const
{
    if (m_fonts.empty())
        return std::nullopt;
    // A text without a font id takes the same path as one with an unknown id: the map's first
    // entry, which is the lowest font id. The emptiness check above keeps begin() valid.
    auto chosen = text.font_id ? m_fonts.find(*text.font_id) : m_fonts.end();
    FontGlyphs const& font = chosen != m_fonts.end() ? chosen->second : m_fonts.begin()->second;

    // Pixels to twips, with a floor: a box 10 pixels high gives 200 and is raised to 240, one of
    // 20 pixels gives 400.
    float const size = std::max(text.bounds.height * 20.0f, MIN_TEXT_SIZE);
    float const baseline = SNAP_BASELINE ? std::round(BASELINE_RATIO * size) / GRID_STEP * GRID_STEP : font.metrics[1];
    FloatColor const color { text.color.r / 255.0f, text.color.g / 255.0f, text.color.b / 255.0f,
        text.color.a / 255.0f };

    TextLayout layout;
    layout.bounds = text.bounds;
    float pen = 0;
    float error = 0;
    std::size_t matched = 0;
    std::size_t by_index = 0;
    for (std::size_t j = 0; j < text.content.size(); ++j) {
        std::uint16_t const index = text.content[j];
        GlyphRecord const* glyph = nullptr;
        // A value can be both a character code and a glyph index; the code wins, and the index is
        // tried only when no code matches.
        if (auto by_code = font.code_map.find(index); by_code != font.code_map.end()) {
            glyph = &font.glyphs[by_code->second];
        } else if (index < font.glyphs.size()) {
            glyph = &font.glyphs[index];
            ++by_index;
        } else {
            // A value that matches neither leaves no run and does not move the pen, yet it still
            // serves as the left side of the next value's kerning pair.
            continue;
        }
        ++matched;
        float x = 0;
        if (j > 0) {
            std::uint16_t const previous = text.content[j - 1];
            auto kerning = std::find_if(font.kerning.begin(), font.kerning.end(),
                [&](KerningRecord const& pair) { return pair.left_code == previous && pair.right_code == index; });
            // Added before snapping, so the adjustment shifts this glyph and everything after it.
            if (kerning != font.kerning.end())
                pen += float(kerning->adjustment);
            x = snap(pen);
            if (SPREAD_ROUNDING_ERROR) {
                error += std::abs(pen - x);
                if (error > ROUNDING_SPREAD_STEP) {
                    // Takes out whole steps of 20 and keeps the rest: an error of 20.5 moves the
                    // pen by 20 and leaves 0.5. x is already fixed, so the shift first shows at
                    // the next placed glyph.
                    float const correction = std::floor(error / ROUNDING_SPREAD_STEP) * ROUNDING_SPREAD_STEP;
                    pen += correction;
                    error -= correction;
                }
            }
        } else {
            x = snap(pen);
        }
        layout.runs.push_back(
            { glyph->shape, glyph->bounds, glyph->advance, glyph->font_id, color, x, baseline, size });
        pen += glyph->advance;
        layout.total_advance += glyph->advance;
    }

    log::debug(LOG_TARGET,
        "[TextLayout] Text id={}: {} glyph_indices, {} matched, {} runs created ({} by index fallback)", text.id,
        text.content.size(), matched, layout.runs.size(), by_index);
    // An empty text also matches nothing but is no cause for a warning.
    if (matched == 0 && !text.content.empty()) {
        std::vector<std::uint16_t> codes;
        for (auto const& [code, glyph_index] : font.code_map)
            codes.push_back(code);
        std::vector<std::uint16_t> const first_indices(
            text.content.begin(), text.content.begin() + std::min(text.content.size(), LOGGED_INDICES));
        log::warn(LOG_TARGET,
            "[TextLayout] Text id={}: 0/{} glyphs matched! Font {} has {} glyph entries with codes: {}. Indices: {}",
            text.id, text.content.size(), font.font_id, font.code_map.size(), codes, first_indices);
    }
    return layout;
}

std::vector<DrawItem> render_text_glyphs(TextLayout const& layout, Matrix const& placement)
{
    double const a = placement.a / 65536.0;
    double const b = placement.b / 65536.0;
    double const c = placement.c / 65536.0;
    double const d = placement.d / 65536.0;
    std::vector<DrawItem> items;
    std::size_t fallbacks = 0;
    for (GlyphRun const& run : layout.runs) {
        // A glyph without edges (a space) has nothing to draw; the pen already moved past it.
        if (!run.shape || !has_edges(*run.shape))
            continue;
        float const s = run.size / EM_UNITS;
        // Font units to twips: at size 240 the factor is 240 / 1024, so a pen position of 1024
        // becomes 240 twips.
        auto const origin_x = saturating_cast<std::int32_t>(s * run.x);
        auto const origin_y = saturating_cast<std::int32_t>(s * run.baseline);
        // The font-unit-to-twip scale, snapped to 16.16.
        double const scale = saturating_cast<std::int32_t>(s * 65536.0f) / 65536.0;
        // The glyph is scaled first and placed second. Its origin goes through the placement's
        // scale and skew too, so the glyphs of a rotated text follow the rotated line. At size 240
        // under an identity placement the scale entries are 15360, which is 0.234375 in 16.16.
        Matrix const glyph_matrix { saturating_cast<std::int32_t>(a * scale * 65536.0),
            saturating_cast<std::int32_t>(b * scale * 65536.0), saturating_cast<std::int32_t>(c * scale * 65536.0),
            saturating_cast<std::int32_t>(d * scale * 65536.0),
            saturating_cast<std::int32_t>(a * origin_x + c * origin_y + placement.tx),
            saturating_cast<std::int32_t>(b * origin_x + d * origin_y + placement.ty) };
        if (auto mesh = tessellate_shape(outline_of(*run.shape), glyph_matrix)) {
            // Glyph outlines carry no fill styles, so the colour has to come from the run.
            items.push_back(to_draw_item(std::move(*mesh), run.color));
            continue;
        }
        // Glyphs without edges were skipped above, so what arrives here has an outline that gave
        // no mesh, such as one whose box is thinner than 0.1 pixel.
        items.push_back(fallback_rectangle(run, placement));
        ++fallbacks;
    }
    if (fallbacks > 0)
        log::debug(LOG_TARGET, "[TextLayout] {} glyphs rendered as rect fallback (empty shape_records)", fallbacks);
    return items;
}

} // namespace vantrel::swf
