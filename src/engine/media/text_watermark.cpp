/*
 * Turns strings into pixels with FreeType, either as an outlined watermark image or as a block of
 * lines. Both paths open a FontStack over a list of candidate files, lay the characters out along
 * a baseline, rasterise the glyphs into one CoverageMask and colour that mask last. The primary
 * font has to be open before any layout, since font 0 gives the missing glyph and, for text
 * blocks, the line metrics. A placed glyph names its font by position in the stack, so it can be
 * drawn only with the stack that laid it out.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include "core/log.h"
#include "core/text.h"
#include "engine/media/frame_ops.h"
#include "engine/media/pixel_math.h"
#include "engine/media/system_text.h"
#include "engine/media/watermark.h"
#include "platform/files.h"
#include "platform/system_fonts.h"

namespace vantrel::media {

namespace {

constexpr Rgb DEFAULT_TEXT_COLOR { 255, 51, 51 };
constexpr Rgb DEFAULT_OUTLINE_COLOR { 255, 255, 255 };
// Outline pixels share this one alpha; their edge is not smoothed.
constexpr std::uint8_t OUTLINE_ALPHA = 220;
// Coverage from which a pixel takes the text colour. Beside a covered pixel, coverage 31 becomes
// outline, while 32 becomes text with alpha 32.
constexpr std::uint8_t SOLID_COVERAGE = 32;
// A text image this large can only come from a broken font; refuse it rather than allocate it.
constexpr std::uint64_t MAX_TEXT_IMAGE_PIXELS = 64'000'000;

struct FontFamilyFile {
    std::string_view family;
    std::string_view file;
};

// Keys are in lower case because font_candidate_files compares them with the lower-cased family,
// and the whole name has to match.
constexpr FontFamilyFile FAMILY_FILES[] = {
    { "hei", "simhei.ttf" },
    { "deng", "Deng.ttf" },
    { "segoe", "segoeui.ttf" },
    { "candara", "Candara.ttf" },
    { "calibri", "calibri.ttf" },
    { "georgia", "georgia.ttf" },
};

// Both default lists are in order of preference. A file may come up twice when the configured
// family names it too; FontStack skips a path it already has open.
constexpr std::string_view CJK_DEFAULT_FILES[] = {
    "Deng.ttf",
    "simhei.ttf",
    "Candara.ttf",
    "calibri.ttf",
    "segoeui.ttf",
    "arial.ttf",
    "msyh.ttf",
    "msyh.ttc",
};
constexpr std::string_view LATIN_DEFAULT_FILES[] = {
    "Candara.ttf",
    "calibri.ttf",
    "corbel.ttf",
    "georgia.ttf",
    "segoeui.ttf",
    "Deng.ttf",
    "arial.ttf",
    "msyh.ttf",
    "simhei.ttf",
    "msyh.ttc",
};

// The family each Windows font file carries, for finding the same font installed under another file name.
constexpr FontFamilyFile WINDOWS_FILE_FAMILIES[] = {
    { "SimHei", "simhei.ttf" },
    { "DengXian", "Deng.ttf" },
    { "Segoe UI", "segoeui.ttf" },
    { "Candara", "Candara.ttf" },
    { "Calibri", "calibri.ttf" },
    { "Corbel", "corbel.ttf" },
    { "Georgia", "georgia.ttf" },
    { "Arial", "arial.ttf" },
    { "Microsoft YaHei", "msyh.ttf" },
    { "Microsoft YaHei", "msyh.ttc" },
};

// Installed fonts that stand in on systems without the Windows fonts.
const std::vector<std::string_view> LATIN_FALLBACK_FAMILIES = { "DejaVu Sans", "Liberation Sans", "Noto Sans" };
const std::vector<std::string_view> CJK_FALLBACK_FAMILIES = {
    "Noto Sans CJK SC",
    "Source Han Sans SC",
    "WenQuanYi Micro Hei",
    "WenQuanYi Zen Hei",
    "Droid Sans Fallback",
};

// Covers CJK punctuation, the ideographs with extension A, the compatibility ideographs and the
// full-width forms. Kana and Hangul syllables lie outside these ranges, so text made only of them
// counts as not CJK.
bool is_cjk(char32_t c)
{
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// FT_Done_FreeType also frees the faces still open in the library, so each Face must go first. The
// functions below ensure it by declaring the Library before the FontStack.
struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter>;
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

// FT_Error_String gives null when FreeType was built without its error texts; the number is
// reported then.
std::string freetype_error_text(FT_Error error)
{
    const char* text = FT_Error_String(error);
    return text ? std::string(text) : fmt::format("FreeType error {}", error);
}

// One open font: the file's bytes must outlive the face. k scales its font units to pixels.
struct OpenFont {
    std::filesystem::path path;
    // Held by pointer so that the bytes keep their address when the OpenFont moves, as it does
    // when m_fonts grows. Declared before the face, so it is destroyed after it.
    std::unique_ptr<std::string> bytes;
    Face face;
    float k { 0 };
};

// Counted without the primary font, so a stack holds at most five.
constexpr std::size_t MAX_FALLBACK_FONTS = 4;

// FreeType reads from `bytes` for as long as the face lives and makes no copy. Index 0 picks the
// first face of a collection such as a .ttc file.
Result<Face> open_face(FT_Library library, const std::string& bytes)
{
    FT_Face face = nullptr;
    FT_Error error = FT_New_Memory_Face(
        library, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()), 0, &face);
    if (error)
        return AppError::other(freetype_error_text(error));
    return Face(face);
}

// Opens the first candidate from `next` on that reads as a font, and moves `next` past it.
std::optional<OpenFont> next_usable_font(
    FT_Library library, std::span<const std::filesystem::path> candidates, std::size_t& next)
{
    while (next < candidates.size()) {
        // Advanced before the checks, so a candidate that fails any of them is not tried again.
        const std::filesystem::path& path = candidates[next++];
        // With an error code, exists() gives false for a path it cannot query instead of throwing.
        std::error_code error;
        if (!std::filesystem::exists(path, error))
            continue;
        auto bytes = platform::read_file(path);
        if (!bytes || bytes->empty())
            continue;
        auto owned = std::make_unique<std::string>(bytes.take_value());
        auto face = open_face(library, *owned);
        if (!face) {
            log::debug(WATERMARK_LOG_TARGET, "[Watermark] Skip unreadable font face {}", path.string());
            continue;
        }
        // k is still 0 here; FontStack::add sets it once the metrics are known.
        return OpenFont { path, std::move(owned), face.take_value() };
    }
    return std::nullopt;
}

// Ascender and descender (negative) in font units: the horizontal header's, or the OS/2 typographic values when
// the font's selection flags ask for them.
std::pair<float, float> vertical_metrics(FT_Face face)
{
    constexpr FT_UShort USE_TYPO_METRICS = 1 << 7;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // Version 0xFFFF is how FreeType marks a missing OS/2 table.
    if (os2 && os2->version != 0xFFFF && (os2->fsSelection & USE_TYPO_METRICS))
        return { static_cast<float>(os2->sTypoAscender), static_cast<float>(os2->sTypoDescender) };
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (hhea)
        return { static_cast<float>(hhea->Ascender), static_cast<float>(hhea->Descender) };
    return { static_cast<float>(face->ascender), static_cast<float>(face->descender) };
}

// Starts inverted, with the minimum above the maximum, so the first box added replaces all four
// values. If nothing is added it stays inverted, which render_text_watermark tests for.
struct Bounds {
    float min_x { std::numeric_limits<float>::max() };
    float min_y { std::numeric_limits<float>::max() };
    float max_x { std::numeric_limits<float>::lowest() };
    float max_y { std::numeric_limits<float>::lowest() };

    void add(const Bounds& other)
    {
        min_x = std::min(min_x, other.min_x);
        min_y = std::min(min_y, other.min_y);
        max_x = std::max(max_x, other.max_x);
        max_y = std::max(max_y, other.max_y);
    }
};

// A laid-out glyph: its index, its pen position and, when it has an outline, its control box in font units.
struct PlacedGlyph {
    std::size_t font { 0 };
    FT_UInt index { 0 };
    float x { 0 };
    std::optional<FT_BBox> box;
};

// The glyph's pixel bounds at (x, y) (y downward, on the baseline): scaled box, outward to whole pixels.
Bounds pixel_bounds(const FT_BBox& box, float k, float x, float y)
{
    // The y axis flips: the font's yMax gives the top row. With k = 1/64 at (10, 0), a box of x
    // 100..900 and y -200..1400 spans x 11.56..24.06 and y -21.88..3.13, which widens to columns
    // 11..25 and rows -22..4.
    return { std::floor(x + static_cast<float>(box.xMin) * k), std::floor(y - static_cast<float>(box.yMax) * k),
        std::ceil(x + static_cast<float>(box.xMax) * k), std::ceil(y - static_cast<float>(box.yMin) * k) };
}

// Positions are in pixels from the start of the line. The caret is the pen after the last glyph,
// so it serves as the line's width, including that glyph's advance.
struct Layout {
    std::vector<PlacedGlyph> glyphs;
    float caret { 0 };
};

// What a font size in pixels measures: the line from ascender to descender, or the em square.
enum class FontSize : std::uint8_t { LineHeight, Em };

// The drawing fonts: the first usable candidate, and later candidates opened on demand for characters it
// lacks (a CJK font without Latin letters, for one). Each glyph is drawn with the first font that has it.
class FontStack {
public:
    FontStack(FT_Library library, std::span<const std::filesystem::path> candidates, float size,
        FontSize measure = FontSize::LineHeight)
        : m_library(library)
        , m_candidates(candidates)
        , m_size(size)
        , m_measure(measure)
    {
    }

    // Opens the primary font; false when no candidate is a font.
    Result<bool> open_primary()
    {
        std::optional<OpenFont> font = next_usable_font(m_library, m_candidates, m_next);
        if (!font)
            return false;
        log::info(WATERMARK_LOG_TARGET, "[Watermark] Using font {}", font->path.string());
        // A primary font without usable metrics ends the drawing with an error, whereas
        // open_fallback passes over such a font and goes on.
        TRY(add(std::move(*font)));
        return true;
    }

    // The font and glyph index that draw `c`: the primary font's missing glyph when no font has it.
    std::pair<std::size_t, FT_UInt> glyph_for(char32_t c)
    {
        // Walks the open fonts in order and opens one more when it runs past the last, which makes
        // m_fonts[i] valid again. Fallbacks stay open, so a later character finds them without
        // another search. If no font has the character, the result is glyph 0 of font 0.
        for (std::size_t i = 0;; ++i) {
            if (i == m_fonts.size() && !open_fallback())
                break;
            if (FT_UInt index = FT_Get_Char_Index(m_fonts[i].face.get(), c))
                return { i, index };
        }
        return { 0, 0 };
    }

    // The reference lasts until the next glyph_for that opens a fallback, since m_fonts may then
    // reallocate. Fetch it after glyph_for, as lay_out does.
    OpenFont& font(std::size_t index) { return m_fonts[index]; }
    FT_Library library() const { return m_library; }

private:
    // Works out the font's own scale, so fonts with different units come out at the same size. For
    // size 40, ascender 1900, descender -500 and 2048 units per em, LineHeight gives k = 40 / 2400
    // and Em gives 40 / 2048.
    Result<void> add(OpenFont font)
    {
        const auto [ascender, descender] = vertical_metrics(font.face.get());
        // A zero or negative height would make k infinite or negative.
        if (!(ascender - descender > 0.0F))
            return AppError::pipeline("Failed to parse font: the font has no usable ascender and descender");
        const float units = m_measure == FontSize::Em && font.face->units_per_EM > 0
            ? static_cast<float>(font.face->units_per_EM)
            : ascender - descender;
        font.k = m_size / units;
        m_fonts.push_back(std::move(font));
        return {};
    }

    bool open_fallback()
    {
        // The primary font counts in the size, so the last fallback opens while four fonts are
        // held. Each turn uses up a candidate, so skipping fonts cannot loop forever.
        while (m_fonts.size() <= MAX_FALLBACK_FONTS) {
            std::optional<OpenFont> font = next_usable_font(m_library, m_candidates, m_next);
            if (!font)
                return false;
            bool seen = std::any_of(
                m_fonts.begin(), m_fonts.end(), [&](const OpenFont& open) { return open.path == font->path; });
            // Copied because the font is moved into add() before the log line needs its path.
            const std::filesystem::path path = font->path;
            if (seen || !add(std::move(*font)))
                continue;
            log::info(
                WATERMARK_LOG_TARGET, "[Watermark] Using font {} for characters the first font lacks", path.string());
            return true;
        }
        return false;
    }

    FT_Library m_library;
    // A view of the caller's list, which has to outlive the stack.
    std::span<const std::filesystem::path> m_candidates;
    float m_size;
    FontSize m_measure;
    // The first candidate not yet tried, shared by the primary font and the fallbacks, so no
    // position in the list is opened twice.
    std::size_t m_next { 0 };
    std::vector<OpenFont> m_fonts;
};

// Controls, white space, the zero-width space and the byte order mark have nothing to show.
// lay_out takes them from the primary font, so a font lacking them does not cause fallbacks to be
// opened.
bool needs_glyph(char32_t c)
{
    return c > 0x20 && !text::is_unicode_white_space(c) && !(c >= 0x7F && c < 0xA0) && c != 0x200B && c != 0xFEFF;
}

// Sets the text on one line from x = 0 and stops at the first glyph that would start at or beyond
// `cut_x`; infinity measures the whole text. After a stop the caret is the width up to that point,
// not of the full text.
Layout lay_out(FontStack& fonts, std::u32string_view text, float cut_x)
{
    Layout layout;
    std::optional<PlacedGlyph> previous;
    for (char32_t c : text) {
        auto [font_index, index] = needs_glyph(c)
            ? fonts.glyph_for(c)
            : std::pair<std::size_t, FT_UInt> { 0, FT_Get_Char_Index(fonts.font(0).face.get(), c) };
        OpenFont& font = fonts.font(font_index);
        FT_Face face = font.face.get();
        // Glyph indices mean something only within their own font, so a pair that spans two fonts
        // gets no kerning.
        if (previous && previous->font == font_index && FT_HAS_KERNING(face)) {
            FT_Vector delta {};
            if (FT_Get_Kerning(face, previous->index, index, FT_KERNING_UNSCALED, &delta) == 0)
                layout.caret += static_cast<float>(delta.x) * font.k;
        }
        // Glyphs starting this far right can never show in the frame; stop so a huge text stays small.
        if (layout.caret >= cut_x)
            break;
        PlacedGlyph glyph { font_index, index, layout.caret, std::nullopt };
        float advance = 0;
        // Unscaled loading gives font units, free of hinting, so no pixel size has to be set on
        // the face and k does the scaling. A glyph that fails to load keeps its place with no
        // advance and no box.
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) == 0) {
            advance = static_cast<float>(face->glyph->metrics.horiAdvance);
            if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_contours > 0) {
                FT_BBox box;
                FT_Outline_Get_CBox(&face->glyph->outline, &box);
                glyph.box = box;
            }
        }
        layout.glyphs.push_back(glyph);
        layout.caret += advance * font.k;
        previous = glyph;
    }
    return layout;
}

// The coverage of an image, one byte a pixel, row by row.
struct CoverageMask {
    explicit CoverageMask(ImageSize image_size)
        : size(image_size)
        , values(static_cast<std::size_t>(image_size.width) * image_size.height)
    {
    }

    ImageSize size;
    std::vector<std::uint8_t> values;
};

// Rasterises one glyph of its font in `fonts` at (x, y) into the mask.
void draw_glyph(FontStack& fonts, const PlacedGlyph& glyph, float x, float y, CoverageMask& mask)
{
    FT_Library library = fonts.library();
    FT_Face face = fonts.font(glyph.font).face.get();
    const float k = fonts.font(glyph.font).k;
    const std::uint32_t width = mask.size.width, height = mask.size.height;
    // Loaded again because a face holds one glyph at a time and the layout has since loaded
    // others.
    if (FT_Load_Glyph(face, glyph.index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0
        || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return;
    const FT_Outline& source = face->glyph->outline;
    // Callers draw only glyphs that have a box; the dereference relies on that.
    const Bounds bounds = pixel_bounds(*glyph.box, k, x, y);
    const auto columns = static_cast<unsigned>(bounds.max_x - bounds.min_x);
    const auto rows = static_cast<unsigned>(bounds.max_y - bounds.min_y);
    if (columns == 0 || rows == 0)
        return;

    // The points are rewritten in a copy, so the glyph's own outline stays in font units while the
    // loop reads from it.
    FT_Outline outline;
    if (FT_Outline_New(library, source.n_points, source.n_contours, &outline) != 0)
        return;
    FT_Outline_Copy(&source, &outline);
    // Into the glyph bitmap's own y-up 26.6 space: its bottom-left corner is (min_x, max_y) of the image.
    for (int i = 0; i < outline.n_points; ++i) {
        const float px = x + static_cast<float>(source.points[i].x) * k - bounds.min_x;
        const float py = bounds.max_y - (y - static_cast<float>(source.points[i].y) * k);
        // 26.6 units are 64 to a pixel, so px = 2.5 is stored as 160. For a baseline at 30 and a
        // point 20 pixels above it, the image row is 10; with max_y = 34, py is 24.
        outline.points[i].x = std::lround(px * 64.0F);
        outline.points[i].y = std::lround(py * 64.0F);
    }
    std::vector<unsigned char> buffer(static_cast<std::size_t>(columns) * rows);
    FT_Bitmap bitmap {};
    bitmap.rows = rows;
    bitmap.width = columns;
    // A positive pitch puts the top row first, so row j of the buffer lies j rows below min_y in
    // the image.
    bitmap.pitch = static_cast<int>(columns);
    bitmap.buffer = buffer.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    const FT_Error error = FT_Outline_Get_Bitmap(library, &outline, &bitmap);
    FT_Outline_Done(library, &outline);
    if (error)
        return;

    for (unsigned j = 0; j < rows; ++j) {
        // Signed and wide, because a glyph may start above or left of the image; the parts outside
        // are skipped one by one.
        const std::int64_t image_y = static_cast<std::int64_t>(bounds.min_y) + j;
        if (image_y < 0 || image_y >= height)
            continue;
        for (unsigned i = 0; i < columns; ++i) {
            const std::int64_t image_x = static_cast<std::int64_t>(bounds.min_x) + i;
            const float c = buffer[j * columns + i] / 255.0F;
            // Coverage of 1 or 2 out of 255 falls below the limit and is dropped, so it cannot
            // seed an outline around a nearly empty pixel.
            if (c <= 0.01F || image_x < 0 || image_x >= width)
                continue;
            std::uint8_t& target
                = mask.values[static_cast<std::size_t>(image_y) * width + static_cast<std::size_t>(image_x)];
            // The larger value wins where glyphs overlap, so a glyph's soft edge does not thin out
            // the one drawn before it.
            target = std::max(target, round_to_byte(c * 255.0F));
        }
    }
}

// Stamps a square around each covered pixel and marks those pixels in it that are too faint to be
// text; a thickness of 2 reaches over 5 by 5 pixels. The result holds either 0 or OUTLINE_ALPHA.
// The work grows with the square of the thickness, which the caller keeps at 8 or less.
std::vector<std::uint8_t> outline_mask(const CoverageMask& mask, int thickness)
{
    const std::vector<std::uint8_t>& coverage = mask.values;
    const std::uint32_t width = mask.size.width, height = mask.size.height;
    std::vector<std::uint8_t> outline(coverage.size());
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (coverage[static_cast<std::size_t>(y) * width + x] == 0)
                continue;
            for (int dy = -thickness; dy <= thickness; ++dy) {
                const std::int64_t ny = static_cast<std::int64_t>(y) + dy;
                if (ny < 0 || ny >= height)
                    continue;
                for (int dx = -thickness; dx <= thickness; ++dx) {
                    const std::int64_t nx = static_cast<std::int64_t>(x) + dx;
                    // A pixel does not outline itself: a faint one needs a covered neighbour to
                    // become outline.
                    if ((dx == 0 && dy == 0) || nx < 0 || nx >= width)
                        continue;
                    const std::size_t at = static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx);
                    if (coverage[at] < SOLID_COVERAGE)
                        outline[at] = OUTLINE_ALPHA;
                }
            }
        }
    }
    return outline;
}

// Splits a paragraph into the lines that fit `width` when wrapping (at spaces; a word wider than the line keeps
// a line of its own), or gives it whole.
std::vector<std::u32string> wrap_paragraph(
    FontStack& fonts, std::u32string_view paragraph, float first_width, float width, bool wrap)
{
    if (!wrap)
        return { std::u32string(paragraph) };
    // Words and the space are measured apart, so kerning across a space is not counted in the
    // fitted width.
    const float space = lay_out(fonts, U" ", std::numeric_limits<float>::infinity()).caret;
    std::vector<std::u32string> lines;
    std::u32string line;
    float line_width = 0;
    std::size_t start = 0;
    // The test includes the end, so an empty paragraph still passes once and yields one empty
    // line. After the last word `start` is one past the size, which ends the loop.
    while (start <= paragraph.size()) {
        std::size_t end = paragraph.find(U' ', start);
        if (end == std::u32string_view::npos)
            end = paragraph.size();
        const std::u32string_view word = paragraph.substr(start, end - start);
        const float word_width = lay_out(fonts, word, std::numeric_limits<float>::infinity()).caret;
        // The first line has its own room, since an indent narrows it.
        const float room = lines.empty() ? first_width : width;
        // With room for 100, a space of 5 and words of 40, 50 and 30, the first two make 95 and
        // stay together; the third would make 130 and starts a new line. A line that is still
        // empty accepts any word, however wide.
        if (!line.empty() && line_width + space + word_width > room) {
            lines.push_back(std::move(line));
            line.clear();
            line_width = 0;
        }
        // An empty line takes no space before its word, so spaces at the start of a line vanish,
        // while a run of spaces between two words on a line is kept.
        if (!line.empty()) {
            line += U' ';
            line_width += space;
        }
        line += word;
        line_width += word_width;
        start = end + 1;
    }
    // The last line is added even when empty, so there is at least one line and a blank paragraph
    // keeps its height.
    lines.push_back(std::move(line));
    return lines;
}

} // namespace

bool contains_cjk(std::string_view text)
{
    const std::u32string characters = text::decode_utf8(text);
    return std::any_of(characters.begin(), characters.end(), is_cjk);
}

// The configured family comes first, then the defaults for the script. An unknown or empty family
// adds nothing and leaves the defaults in charge.
std::vector<std::string_view> font_candidate_files(std::string_view font_family, bool cjk)
{
    std::vector<std::string_view> files;
    const std::string family = text::ascii_lower(text::trim_unicode(font_family));
    for (const FontFamilyFile& entry : FAMILY_FILES)
        if (entry.family == family)
            files.push_back(entry.file);
    if (cjk)
        files.insert(files.end(), std::begin(CJK_DEFAULT_FILES), std::end(CJK_DEFAULT_FILES));
    else
        files.insert(files.end(), std::begin(LATIN_DEFAULT_FILES), std::end(LATIN_DEFAULT_FILES));
    return files;
}

std::vector<std::filesystem::path> system_font_candidates(std::string_view font_family, std::string_view text)
{
    const bool cjk = contains_cjk(text);
    std::vector<std::filesystem::path> paths;
    for (std::string_view file : font_candidate_files(font_family, cjk)) {
        std::string_view family;
        for (const FontFamilyFile& entry : WINDOWS_FILE_FAMILIES)
            if (entry.file == file)
                family = entry.family;
        for (auto& path : platform::find_font_files(file, family))
            paths.push_back(std::move(path));
    }
    const std::u32string characters = text::decode_utf8(text::trim_unicode(text));
    for (auto& path : platform::fallback_font_files(characters, cjk ? CJK_FALLBACK_FAMILIES : LATIN_FALLBACK_FAMILIES))
        paths.push_back(std::move(path));
    return paths;
}

Result<PreparedWatermark> render_text_watermark(
    const TextWatermarkConfig& config, std::uint32_t frame_width, std::uint32_t frame_height)
{
    // Checked before the font search, which would be wasted on blank text.
    if (text::trim_unicode(config.text).empty())
        return AppError::pipeline("Text watermark is empty");
    const std::vector<std::filesystem::path> candidates = system_font_candidates(config.font_family, config.text);
    return render_text_watermark(config, frame_width, frame_height, candidates);
}

Result<PreparedWatermark> render_text_watermark(const TextWatermarkConfig& config, std::uint32_t frame_width,
    std::uint32_t frame_height, std::span<const std::filesystem::path> font_candidates)
{
    const std::string_view trimmed = text::trim_unicode(config.text);
    if (trimmed.empty())
        return AppError::pipeline("Text watermark is empty");
    const float size = static_cast<float>(std::clamp<std::uint32_t>(config.font_size, 10, 256));
    // A NaN passes through std::clamp unchanged, so it is replaced by full opacity first.
    const float opacity = std::isnan(config.opacity) ? 1.0F : std::clamp(config.opacity, 0.0F, 1.0F);
    const Rgb color = parse_hex_color(config.color).value_or(DEFAULT_TEXT_COLOR);
    const Rgb outline_color = parse_hex_color(config.outline_color).value_or(DEFAULT_OUTLINE_COLOR);

    FT_Library raw_library = nullptr;
    if (FT_Error error = FT_Init_FreeType(&raw_library))
        return AppError::pipeline(fmt::format("Failed to parse font: {}", freetype_error_text(error)));
    Library library(raw_library);
    FontStack fonts(library.get(), font_candidates, size);
    if (!TRY(fonts.open_primary()))
        return AppError::pipeline("No system font found for text watermark");

    const std::u32string characters = text::decode_utf8(trimmed);
    // The text runs from the image's left edge, so glyphs beyond the frame's width are not needed;
    // the two extra sizes leave slack. This also bounds the image's width for very long text.
    const Layout layout = lay_out(fonts, characters, static_cast<float>(frame_width) + 2.0F * size);
    Bounds bounds;
    for (const PlacedGlyph& glyph : layout.glyphs)
        if (glyph.box)
            bounds.add(pixel_bounds(*glyph.box, fonts.font(glyph.font).k, glyph.x, 0.0F));
    // Without a single outline the bounds are still inverted. A box of one size in height then
    // stands in, 0.8 above the baseline and 0.2 below, so the image has a usable size.
    if (!std::isfinite(bounds.min_x) || !(bounds.min_x < bounds.max_x))
        bounds = { 0.0F, -0.8F * size, std::max(size, layout.caret), 0.2F * size };

    // One thirty-second of the size: 64 gives 2, 256 gives 8, and 10 rounds to 0 and is raised to
    // 1.
    const int thickness = std::clamp(static_cast<int>(std::round(size * 0.03125F)), 1, 8);
    // Leaves the outline its full thickness plus four pixels on each side.
    const float border = static_cast<float>(thickness + 4);
    const double width_f = std::max(std::ceil(static_cast<double>(bounds.max_x - bounds.min_x) + 2.0 * border), 8.0);
    const double height_f = std::max(std::ceil(static_cast<double>(bounds.max_y - bounds.min_y) + 2.0 * border), 8.0);
    // Compared as doubles, before the casts, so an enormous size is refused rather than converted
    // out of range.
    if (width_f * height_f > static_cast<double>(MAX_TEXT_IMAGE_PIXELS))
        return AppError::pipeline(
            fmt::format("Failed to parse font: text image of {}x{} pixels is too large", width_f, height_f));
    const auto width = static_cast<std::uint32_t>(width_f);
    const auto height = static_cast<std::uint32_t>(height_f);
    // Shifts the bounds so their top-left corner lands at (border, border). With a border of 6,
    // min_x = -3 and min_y = -50, the pen starts at 9 and the baseline is row 56. Glyph bounds and
    // border are whole pixels, so the shift keeps each glyph's fraction of a pixel and its
    // measured box still fits.
    const float offset_x = border - bounds.min_x;
    const float offset_y = border - bounds.min_y;

    CoverageMask mask(ImageSize { width, height });
    for (const PlacedGlyph& glyph : layout.glyphs)
        if (glyph.box)
            draw_glyph(fonts, glyph, offset_x + glyph.x, offset_y, mask);
    const std::vector<std::uint8_t> outline = outline_mask(mask, thickness);
    const std::vector<std::uint8_t>& coverage = mask.values;

    RgbaImage image = TRY(RgbaImage::create({ width, height }));
    for (std::size_t i = 0; i < coverage.size(); ++i) {
        std::uint8_t* pixel = image.data() + i * 4;
        // Text wins over outline where both could apply. Coverage goes into alpha alone and the
        // colour is stored at full strength, not multiplied by it.
        if (coverage[i] >= SOLID_COVERAGE) {
            pixel[0] = color.red, pixel[1] = color.green, pixel[2] = color.blue, pixel[3] = coverage[i];
        } else if (outline[i] != 0) {
            pixel[0] = outline_color.red, pixel[1] = outline_color.green, pixel[2] = outline_color.blue;
            pixel[3] = outline[i];
        }
    }

    const Placement place = place_watermark(config.position, frame_width, frame_height, width, height);
    log::info(WATERMARK_LOG_TARGET, "[Watermark] text \"{}\" {}x{} at ({}, {}), color={}, outline={}, opacity={:.0f}%",
        trimmed, width, height, place.x, place.y, config.color, config.outline_color, opacity * 100.0F);
    // Capped at the largest signed value, so a huge position cannot turn negative.
    auto to_i32 = [](std::uint32_t v) {
        return static_cast<std::int32_t>(std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max()));
    };
    // Opacity travels beside the image; the pixels' alpha does not include it.
    return PreparedWatermark { std::move(image), to_i32(place.x), to_i32(place.y), opacity };
}

Result<RgbaImage> draw_text_block(
    const TextBlock& block, ImageSize size, std::span<const std::filesystem::path> font_candidates)
{
    // Multiplied in 64 bits, so large sides cannot wrap below the limit, and checked before the
    // image is allocated.
    if (static_cast<std::uint64_t>(size.width) * size.height > MAX_TEXT_IMAGE_PIXELS)
        return AppError::pipeline(
            fmt::format("Failed to parse font: text image of {}x{} pixels is too large", size.width, size.height));
    RgbaImage image = TRY(RgbaImage::create(size));
    FT_Library raw_library = nullptr;
    if (FT_Error error = FT_Init_FreeType(&raw_library))
        return AppError::pipeline(fmt::format("Failed to parse font: {}", freetype_error_text(error)));
    Library library(raw_library);
    const float em = std::isfinite(block.em_size) ? std::clamp(block.em_size, 1.0F, 1024.0F) : 12.0F;
    FontStack fonts(library.get(), font_candidates, em, FontSize::Em);
    if (!TRY(fonts.open_primary()))
        return AppError::pipeline("No system font found for text");

    const auto [ascender, descender] = vertical_metrics(fonts.font(0).face.get());
    const float ascent = ascender * fonts.font(0).k;
    // At least one pixel, so strongly negative leading cannot keep the baseline from moving down.
    // With k = 0.01, ascender 1900, descender -500 and leading 2, the ascent is 19 and the line
    // height 26.
    const float line_height = std::max((ascender - descender) * fonts.font(0).k + block.leading, 1.0F);
    const float left = block.left_margin;
    const float right = static_cast<float>(size.width) - block.right_margin;
    CoverageMask mask(size);
    float baseline = block.top_margin + ascent;
    std::u32string_view rest = block.text;
    // baseline - ascent is the top of the line; once it passes the bottom edge nothing more can
    // show, so the rest of the text is not laid out.
    while (baseline - ascent < static_cast<float>(size.height)) {
        // find gives npos, larger than any size, when no '\n' is left; min turns that into the end
        // of the text.
        const std::size_t end = std::min(rest.find(U'\n'), rest.size());
        const auto lines
            = wrap_paragraph(fonts, rest.substr(0, end), right - left - block.indent, right - left, block.word_wrap);
        for (std::size_t i = 0; i < lines.size() && baseline - ascent < static_cast<float>(size.height); ++i) {
            const float start = left + (i == 0 ? block.indent : 0.0F);
            // Glyphs starting an em or more past the right margin are not laid out, which bounds
            // the work on a long unwrapped line.
            const Layout layout = lay_out(fonts, lines[i], right - start + em);
            float x = start;
            if (block.align == TextAlign::Right)
                x = right - layout.caret;
            else if (block.align == TextAlign::Center)
                x = start + (right - start - layout.caret) / 2.0F;
            for (const PlacedGlyph& glyph : layout.glyphs)
                if (glyph.box)
                    draw_glyph(fonts, glyph, x + glyph.x, baseline, mask);
            baseline += line_height;
        }
        // Tested before the newline is removed, as the last paragraph has none. Text that ends in
        // '\n' therefore has one more, empty paragraph.
        if (end == rest.size())
            break;
        rest.remove_prefix(end + 1);
    }

    const std::vector<std::uint8_t>& coverage = mask.values;
    for (std::size_t i = 0; i < coverage.size(); ++i) {
        if (coverage[i] == 0)
            continue;
        std::uint8_t* pixel = image.data() + i * 4;
        pixel[0] = block.color[0], pixel[1] = block.color[1], pixel[2] = block.color[2];
        // Coverage scales the colour's own alpha: 128 of 255 with alpha 128 gives about 64.
        pixel[3] = round_to_byte(static_cast<float>(coverage[i]) * static_cast<float>(block.color[3]) / 255.0F);
    }
    return image;
}

} // namespace vantrel::media
