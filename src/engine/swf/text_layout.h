#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/swf/draw_item.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_types.h"

// Static text drawn from the outlines of a movie's embedded fonts. Outlines and advances are in font units,
// 1024 to the em, for every font; positions and text sizes are in twips.
namespace vantrel::swf {

// Font-unit box of a glyph: (0, 0) to (advance, 1024).
struct GlyphBounds {
    float x_min { 0 };
    float y_min { 0 };
    float x_max { 0 };
    float y_max { 1024 };

    bool operator==(const GlyphBounds&) const = default;
};

struct GlyphRecord {
    // The outline as a shape without fill or line styles; shared, not copied, by the glyph runs.
    std::shared_ptr<const ShapeCharacter> shape;
    GlyphBounds bounds;
    float advance { 512 }; // font units; 512 when the font gives none
    std::uint16_t font_id { 0 };
};

struct FontGlyphs {
    std::uint16_t font_id { 0 };
    std::string name;
    std::vector<GlyphRecord> glyphs; // in glyph-index order
    std::map<std::uint16_t, std::size_t> code_map; // code → index into glyphs; a later glyph wins a code
    std::vector<KerningRecord> kerning;
    // em square, ascent, descent (unsigned) and leading (signed); the second is the baseline without snapping.
    std::array<float, 4> metrics {};
    bool bold { false };
    bool italic { false };
    bool has_layout { false };
};

struct GlyphRun {
    std::shared_ptr<const ShapeCharacter> shape;
    GlyphBounds bounds;
    float advance { 0 };
    std::uint16_t font_id { 0 };
    FloatColor color {};
    float x { 0 }; // snapped pen position, font units
    float baseline { 0 };
    float size { 0 }; // twips
};

struct TextLayout {
    std::vector<GlyphRun> runs; // in the order of the text's glyph indices
    Matrix matrix; // identity
    TextBounds bounds; // the text character's, pixels
    float total_advance { 0 }; // advances of the placed glyphs, without kerning or corrections
};

// The fonts of the loaded movie and the layout rules. Filled once per load; read-only while frames are
// composed. Belongs to its render engine's thread.
class TextLayoutEngine {
public:
    static constexpr float GRID_STEP = 1.0f;
    static constexpr float BASELINE_RATIO = 0.8f;
    static constexpr bool SNAP_BASELINE = true;
    static constexpr bool SPREAD_ROUNDING_ERROR = true;

    // Adds (or replaces) the glyph table of every font character of the dictionary.
    void extract_fonts(const std::unordered_map<std::uint16_t, Character>& dictionary);
    // Places the glyphs of one text on a line; none when there is no font at all. A text naming a font that
    // is not embedded uses the first font of the table.
    std::optional<TextLayout> layout_text_runs(const TextCharacter& text) const;

    const std::map<std::uint16_t, FontGlyphs>& fonts() const { return m_fonts; }

private:
    std::map<std::uint16_t, FontGlyphs> m_fonts;
};

// One draw item per drawn glyph, in run order, under the text object's placement matrix. A glyph without an
// outline (a space) draws nothing: its advance is already in the pen. A glyph whose outline cannot be
// tessellated is drawn as a filled rectangle of its advance and 800 font units.
std::vector<DrawItem> render_text_glyphs(const TextLayout& layout, const Matrix& placement);

} // namespace vantrel::swf
