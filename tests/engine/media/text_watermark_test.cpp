/*
 * Renders text watermarks with the fonts installed on the machine and checks font choice,
 * refusals, pixel values, size limits and log lines. The render tests either let
 * render_text_watermark find fonts itself or hand it an explicit candidate list, often built from
 * latin_font. Results are read as raw RGBA bytes, four to a pixel with alpha last. Glyph shapes
 * depend on the installed font, so drawn text is checked with lower bounds, while exact sizes come
 * from a zero-width space, which draws nothing.
 */
#include <cstdlib>
#include <fstream>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include "engine/media/image_codec.h"
#include "engine/media/watermark.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

using namespace vantrel;
using namespace vantrel::media;
namespace fs = std::filesystem;

namespace {

TextWatermarkConfig text_config(std::string text)
{
    // Fields other than the text keep their defaults, so tests that change nothing more also pin
    // those defaults: size 36, colour #FF3333, a white outline and full opacity.
    TextWatermarkConfig config;
    config.text = std::move(text);
    return config;
}

std::size_t solid_pixels(const PreparedWatermark& watermark)
{
    // Counts the pixels of the letters themselves. Outline pixels have alpha 220 and are left out,
    // and so is a letter pixel that happens to have exactly that alpha, so the count is a lower
    // bound.
    std::size_t count = 0;
    const auto bytes = watermark.image.bytes();
    // Starts at 3 and steps by 4 to visit just the alpha bytes. The comparison adds 1 or 0.
    for (std::size_t i = 3; i < bytes.size(); i += 4)
        count += bytes[i] >= 32 && bytes[i] != 220;
    return count;
}

// Saves the watermark over a dark background for a look (VANTREL_WATERMARK_PNG_DIR).
void save_for_viewing(const PreparedWatermark& watermark, const std::string& name)
{
    const char* dir = std::getenv("VANTREL_WATERMARK_PNG_DIR");
    // Without the variable nothing is written, so ordinary runs leave no files behind.
    if (!dir)
        return;
    RgbaImage frame = MUST(RgbaImage::create(watermark.image.size()));
    std::uint8_t* const bytes = frame.data();
    for (std::size_t i = 0; i < frame.byte_count(); i += 4)
        bytes[i] = 30, bytes[i + 1] = 40, bytes[i + 2] = 90, bytes[i + 3] = 255;
    // The frame is only as large as the watermark, while x and y were computed for a whole video
    // frame. Drawn there, the text would land outside the picture, so a copy is moved to the
    // corner and the caller's watermark stays as it was.
    PreparedWatermark at_origin = watermark;
    at_origin.x = at_origin.y = 0;
    at_origin.apply(frame);
    auto png = MUST(encode_png(frame));
    // The folder has to exist already: ofstream creates files, not folders.
    std::ofstream(fs::path(dir) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

fs::path latin_font()
{
    // The sample text is plain Latin, so the first candidate is a font for Latin letters. With
    // none installed the result is an empty path, which callers may check before rendering.
    auto candidates = system_font_candidates("auto", "Vantrel");
    return candidates.empty() ? fs::path {} : candidates.front();
}

} // namespace

TEST(FontCandidateFiles, FamilyFileThenDefaults)
{
    using Files = std::vector<std::string_view>;
    const Files latin { "Candara.ttf", "calibri.ttf", "corbel.ttf", "georgia.ttf", "segoeui.ttf", "Deng.ttf",
        "arial.ttf", "msyh.ttf", "simhei.ttf", "msyh.ttc" };
    const Files cjk { "Deng.ttf", "simhei.ttf", "Candara.ttf", "calibri.ttf", "segoeui.ttf", "arial.ttf", "msyh.ttf",
        "msyh.ttc" };
    // Takes the list by value, so the shared lists stay unchanged. The default entry is not
    // removed: "calibri" gives calibri.ttf in front and again at its usual place.
    auto with_first = [](std::string_view first, Files rest) {
        rest.insert(rest.begin(), first);
        return rest;
    };
    struct Case {
        const char* family;
        bool cjk;
        Files expected;
    };
    // Case and outer spaces in the family name do not matter. "Segoe UI", "auto" and an empty name
    // put nothing in front, and the flag alone picks which default order follows.
    const Case cases[] = {
        { "  CALIBRI ", false, with_first("calibri.ttf", latin) },
        { "Segoe UI", false, latin },
        { "auto", false, latin },
        { "hei", true, with_first("simhei.ttf", cjk) },
        { "deng", false, with_first("Deng.ttf", latin) },
        { "", true, cjk },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        EXPECT_EQ(font_candidate_files(c.family, c.cjk), c.expected);
    }
}

TEST(ContainsCjk, ChecksTheCodePointRanges)
{
    // One matching character anywhere is enough, and the ranges reach beyond ideographs to
    // fullwidth letters and the ideographic space.
    EXPECT_FALSE(contains_cjk("Vantrel watermark"));
    EXPECT_TRUE(contains_cjk("abc\u4e2d"));
    EXPECT_TRUE(contains_cjk("\uff21")); // fullwidth A
    EXPECT_TRUE(contains_cjk("\u3000x")); // ideographic space
    EXPECT_FALSE(contains_cjk("\u00e9\u0416")); // Latin and Cyrillic
}

TEST(SystemFontCandidates, FindInstalledStandIns)
{
    // Calibri is asked for but DejaVu is expected: a family that is not installed is replaced by a
    // font that is.
    auto latin = system_font_candidates("calibri", "Vantrel");
    ASSERT_FALSE(latin.empty()) << "no Latin font installed (fonts-dejavu-core)";
    EXPECT_NE(latin.front().string().find("DejaVu"), std::string::npos) << latin.front();

    auto chinese = system_font_candidates("auto", "\u6c34\u5370\u6d4b\u8bd5");
    ASSERT_FALSE(chinese.empty()) << "no CJK font installed (fonts-droid-fallback)";
    // The first candidate must draw the characters: DejaVu lacks them.
    EXPECT_EQ(chinese.front().string().find("DejaVu"), std::string::npos) << chinese.front();
}

TEST(RenderTextWatermark, RefusesEmptyTextAndMissingFonts)
{
    // A space, a tab and an ideographic space: trimming has to cover U+3000 as well as ASCII
    // blanks for this to count as empty.
    auto empty = render_text_watermark(text_config(" \t\u3000 "), 640, 360);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), AppError::pipeline("Text watermark is empty"));

    test::TempDir dir;
    // Opening the stream and dropping it at once leaves a file of zero bytes.
    std::ofstream(dir.path() / "empty.ttf");
    std::ofstream(dir.path() / "damaged.ttf") << "not a font at all";
    // Three kinds of unusable font: absent, empty and not a font. When the whole list fails, the
    // error is the same as for having no font, not one about a particular file.
    const std::vector<fs::path> none { dir.path() / "missing.ttf", dir.path() / "empty.ttf",
        dir.path() / "damaged.ttf" };
    auto missing = render_text_watermark(text_config("Hello"), 640, 360, none);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), AppError::pipeline("No system font found for text watermark"));
}

TEST(RenderTextWatermark, SkipsUnreadableFontsAndUsesTheFirstGoodOne)
{
    const fs::path good = latin_font();
    ASSERT_FALSE(good.empty());
    test::TempDir dir;
    std::ofstream(dir.path() / "Candara.ttf") << "damaged";
    test::LogCapture logs;
    // The order is the point: the damaged file must be passed over without failing the render, and
    // the search must end at the good font before it reaches the last entry.
    const std::vector<fs::path> candidates { dir.path() / "Candara.ttf", good, dir.path() / "never.ttf" };
    auto watermark = render_text_watermark(text_config("  Word  "), 1920, 1080, candidates);
    ASSERT_TRUE(watermark.has_value()) << watermark.error().to_string();
    EXPECT_EQ(logs.messages("Using font"), std::vector<std::string> { "[Watermark] Using font " + good.string() });
    const auto lines = logs.messages("[Watermark] text");
    ASSERT_EQ(lines.size(), 1U);
    // The text is logged trimmed. The image size depends on the font, so the position is worked
    // out from it: the default place is bottom right with a 10-pixel margin, so an image 100 wide
    // would sit at x = 1920 - 100 - 10 = 1810.
    EXPECT_EQ(lines[0],
        fmt::format("[Watermark] text \"Word\" {}x{} at ({}, {}), color=#FF3333, outline=#FFFFFF, opacity=100%",
            watermark->image.width(), watermark->image.height(), 1920 - watermark->image.width() - 10,
            1080 - watermark->image.height() - 10));
}

TEST(RenderTextWatermark, PixelsAreTextOutlineOrTransparent)
{
    const fs::path font = latin_font();
    TextWatermarkConfig config = text_config("Vantrel 42");
    config.color = "red"; // not a hex colour: the default text colour
    // An empty outline colour gives the default white, which the pixel loop below expects.
    config.outline_color = "";
    config.font_size = 48;
    // Above the range: it is clamped to 1.
    config.opacity = 3;
    auto watermark = render_text_watermark(config, 1920, 1080, std::vector { font });
    ASSERT_TRUE(watermark.has_value()) << watermark.error().to_string();
    EXPECT_FLOAT_EQ(watermark->opacity, 1);
    std::size_t text = 0, outline = 0;
    for (std::size_t i = 0; i < watermark->image.byte_count(); i += 4) {
        const std::uint8_t* p = watermark->image.data() + i;
        if (p[3] == 0)
            continue;
        // Smoothed letter edges vary in alpha only, the colour bytes stay exactly 255, 51, 51.
        // Coverage below 32 must not survive as a text pixel, while outline pixels have the single
        // alpha 220.
        if (p[0] == 255 && p[1] == 51 && p[2] == 51 && p[3] >= 32)
            ++text;
        else if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 220)
            ++outline;
        else
            FAIL() << "unexpected pixel " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
    }
    EXPECT_GT(text, 500U);
    EXPECT_GT(outline, 200U);
    // Size 48 has a 2-pixel outline, so a 6-pixel border: nothing is drawn in the outermost 4 pixels.
    const auto [width, height] = watermark->image.size();
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            if (x < 4 || y < 4 || x >= width - 4 || y >= height - 4) {
                ASSERT_EQ(watermark->image.bytes()[(y * width + x) * 4 + 3], 0) << x << "," << y;
            }
        }
    save_for_viewing(*watermark, "latin.png");
}

TEST(RenderTextWatermark, SizeClampsAndFallbackBounds)
{
    const std::vector<fs::path> font { latin_font() };
    // A zero-width space has no outline: the fallback bounds give (36 + 2 × 5) square at size 36.
    auto blank = render_text_watermark(text_config("\u200b"), 640, 360, font);
    ASSERT_TRUE(blank.has_value()) << blank.error().to_string();
    EXPECT_EQ(blank->image.width(), 46U);
    EXPECT_EQ(blank->image.height(), 46U);
    // Unlike blanks, a zero-width space is not refused as empty: it yields a valid, wholly
    // transparent image.
    EXPECT_TRUE(
        std::all_of(blank->image.bytes().begin(), blank->image.bytes().end(), [](std::uint8_t b) { return b == 0; }));

    TextWatermarkConfig tiny = text_config("\u200b");
    tiny.font_size = 0; // drawn at 10: fallback 10 × 10 plus a 5-pixel border
    EXPECT_EQ(MUST(render_text_watermark(tiny, 640, 360, font)).image.width(), 20U);
    TextWatermarkConfig huge = text_config("\u200b");
    huge.font_size = 1000; // drawn at 256 with an 8-pixel outline: 256 + 2 × 12
    EXPECT_EQ(MUST(render_text_watermark(huge, 640, 360, font)).image.width(), 280U);
}

TEST(RenderTextWatermark, HugeTextIsCutNearTheFrameWidth)
{
    const std::vector<fs::path> font { latin_font() };
    // Uncut, this many letters at size 36 would need an image far wider than any frame.
    TextWatermarkConfig config = text_config(std::string(100000, 'W'));
    config.position = WatermarkPosition::TopRight;
    auto watermark = render_text_watermark(config, 640, 360, font);
    ASSERT_TRUE(watermark.has_value()) << watermark.error().to_string();
    EXPECT_GE(watermark->image.width(), 640U);
    // Room for about three letters of the default size 36 past the frame edge, plus 20 pixels for
    // borders: 640 + 108 + 20 = 768.
    EXPECT_LE(watermark->image.width(), 640U + 3 * 36 + 20);
    EXPECT_EQ(watermark->x, 0); // wider than the frame: the placement stops at 0
    // The text is cut, not wrapped into a tall block.
    EXPECT_LT(watermark->image.height(), 80U);
}

// Every character of the text has a glyph in the font (so none is drawn as a missing-glyph box).
bool font_covers(const fs::path& path, std::u32string_view text)
{
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    bool covers = FT_New_Face(library, path.c_str(), 0, &face) == 0;
    // FT_Get_Char_Index gives 0 for a character without a glyph. If the font did not open, covers
    // is already false and the && chain never reaches the face. A space counts as covered.
    for (char32_t c : text)
        covers = covers && (c == U' ' || FT_Get_Char_Index(face, c) != 0);
    if (covers || face)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    return covers;
}

TEST(RenderTextWatermark, ChineseTextRenders)
{
    const std::string text = "\u6c34\u5370\u6d4b\u8bd5 Vantrel \u4e2d\u6587";
    auto candidates = system_font_candidates("auto", text);
    ASSERT_FALSE(candidates.empty());
    // Only the ideographs are required of the first font, since Latin letters may be drawn from a
    // later one.
    EXPECT_TRUE(font_covers(candidates.front(), U"\u6c34\u5370\u6d4b\u8bd5\u4e2d\u6587")) << candidates.front();

    TextWatermarkConfig config = text_config(text);
    config.font_size = 64;
    config.color = "#33CCFF";
    config.outline_color = "#000000";
    auto watermark = render_text_watermark(config, 1280, 720);
    ASSERT_TRUE(watermark.has_value()) << watermark.error().to_string();
    // The outline is not counted, so this shows that the letters were filled.
    EXPECT_GT(solid_pixels(*watermark), 3000U);
    EXPECT_GT(watermark->image.width(), 300U);
    save_for_viewing(*watermark, "chinese.png");
}

TEST(RenderTextWatermark, CharactersTheFirstFontLacksComeFromTheNext)
{
    const fs::path droid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
    const fs::path latin = latin_font();
    // The test needs a first font that really lacks Latin letters. The file is checked first, so
    // font_covers is not called on a missing path.
    if (!fs::exists(droid) || font_covers(droid, U"V"))
        GTEST_SKIP() << "needs Droid Sans Fallback without Latin letters";
    test::LogCapture logs;
    TextWatermarkConfig config = text_config("\u6c34\u5370 Vantrel");
    config.font_size = 48;
    auto mixed = render_text_watermark(config, 1280, 720, std::vector { droid, latin });
    ASSERT_TRUE(mixed.has_value()) << mixed.error().to_string();
    // One log line for the second font, though seven letters are taken from it.
    EXPECT_EQ(logs.messages("for characters the first font lacks"),
        std::vector<std::string> {
            "[Watermark] Using font " + latin.string() + " for characters the first font lacks" });
    save_for_viewing(*mixed, "mixed.png");
}
