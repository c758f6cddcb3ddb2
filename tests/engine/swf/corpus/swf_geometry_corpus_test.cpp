/*
 * Turns the characters of the corpus movies into triangle meshes, checks each mesh and draws the
 * collected items with the CPU renderer. For each movie the fonts are extracted first, then the
 * dictionary is walked once, and the items gathered from shapes, texts and bitmaps are rendered
 * together in a single frame. Meshes are checked before they are moved into draw items. The pixels
 * are not judged, only that rendering succeeds at the requested size.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/shape_cache.h"
#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_runtime.h"
#include "engine/swf/tag_parser.h"
#include "engine/swf/tessellator.h"
#include "engine/swf/text_layout.h"
#include "platform/files.h"
#include "support/swf_corpus.h"

namespace vantrel::swf {
namespace {

// Any failing step ends in nullopt and its reason is lost, so callers can only skip the file. The
// span merely views the bytes read, which live until the function returns.
std::optional<SwfMovie> load_movie(std::filesystem::path const& path)
{
    auto bytes = platform::read_file(path);
    if (!bytes)
        return std::nullopt;
    auto const data = std::span(reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size());
    auto swf = decompress_swf(data);
    if (!swf)
        return std::nullopt;
    auto tags = parse_tags(swf->tags, swf->header.version);
    if (!tags)
        return std::nullopt;
    auto const& header = swf->header;
    return parse_movie(*tags, stage_side_pixels(header.stage.x_min, header.stage.x_max),
        stage_side_pixels(header.stage.y_min, header.stage.y_max), frame_rate_from_field(header.frame_rate),
        header.frame_count);
}

// Checks that indices form whole triangles, that they point at existing vertices and that no
// triangle is flat. The ASSERT leaves this function at the first bad index, so the area loop below
// reads only valid vertices, but the calling test goes on.
void expect_valid(TessellatedMesh const& mesh)
{
    EXPECT_EQ(mesh.indices.size() % 3, 0u);
    for (std::uint32_t index : mesh.indices)
        ASSERT_LT(index, mesh.vertices.size());
    // A flat triangle covers nothing, yet the CPU renderer would draw it as a line.
    std::size_t flat = 0;
    // Written as i + 3 <= size so that a count that is not a multiple of 3 stops before the
    // incomplete triangle.
    for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
        auto const& p = mesh.vertices[mesh.indices[i]].position;
        auto const& q = mesh.vertices[mesh.indices[i + 1]].position;
        auto const& r = mesh.vertices[mesh.indices[i + 2]].position;
        // The cross product is twice the triangle's area, computed in double to limit rounding.
        // Corners (0,0), (1,0), (0,1) give 1, while (0,0), (1,1), (2,2) give 1 * 2 - 2 * 1 = 0 and
        // count as flat.
        flat += std::abs((double(q[0]) - p[0]) * (double(r[1]) - p[1]) - (double(r[0]) - p[0]) * (double(q[1]) - p[1]))
            < 1e-6;
    }
    EXPECT_EQ(flat, 0u);
}

// Every shape, glyph, text and bitmap of every corpus movie becomes a mesh and is rasterized, without a crash
// or a sanitizer report.
TEST(SwfGeometryCorpus, TessellatesAndRendersEveryCharacter)
{
    auto const files = test::swf_corpus_movies();
    VANTREL_NEED_SWF_CORPUS(!files.empty());
    // The factors are 16.16 fixed point, so 0x18000 is 1.5 and 0x4000 is 0.25; the offsets are
    // twips, 20 to a pixel, which gives 100 and -50 pixels.
    Matrix const transformed { 0x18000, 0x4000, -0x4000, 0x18000, 2000, -1000 }; // scaled, skewed, moved
    std::size_t movies = 0, shapes = 0, meshes = 0, glyphs = 0, texts = 0, glyph_items = 0;
    for (auto const& path : files) {
        SCOPED_TRACE(path.string());
        auto movie = load_movie(path);
        if (!movie)
            continue; // unreadable files are the reader's concern
        ++movies;
        // The layout engine and the shape cache are new for each movie, because character ids are
        // unique only within one file.
        TextLayoutEngine text_layout;
        text_layout.extract_fonts(movie->dictionary);
        ShapeCache cache;
        std::vector<DrawItem> items;
        for (auto const& [id, character] : movie->dictionary) {
            if (auto const* shape = std::get_if<ShapeCharacter>(&character)) {
                ++shapes;
                for (Matrix const& placement : { Matrix::identity(), transformed }) {
                    auto mesh = cache.cached_tessellate(*shape, placement);
                    if (!mesh)
                        continue;
                    ++meshes;
                    // Must come before the next line, which moves the mesh away.
                    expect_valid(*mesh);
                    items.push_back(to_draw_item(std::move(*mesh), shape_fill_color(shape->fill_styles)));
                }
            } else if (auto const* text = std::get_if<TextCharacter>(&character)) {
                if (auto layout = text_layout.layout_text_runs(*text)) {
                    ++texts;
                    for (auto& item : render_text_glyphs(*layout, transformed)) {
                        ++glyph_items;
                        items.push_back(std::move(item));
                    }
                }
            } else if (auto const* font = std::get_if<FontCharacter>(&character)) {
                // Every glyph, at the scale of a 20-pixel text.
                Matrix const glyph_scale { 0x5000, 0, 0, 0x5000, 0, 0 };
                for (auto const& outline : font->glyph_shapes) {
                    // Glyph meshes are checked here but not queued for drawing; glyphs reach the
                    // frame through the text characters that use them.
                    ++glyphs;
                    if (auto mesh
                        = tessellate_shape(ShapeOutline { font->id, outline, {}, FillRule::EvenOdd }, glyph_scale))
                        expect_valid(*mesh);
                }
            } else if (auto const* bitmap = std::get_if<BitmapCharacter>(&character)) {
                if (auto mesh = bitmap_quad_mesh(*bitmap->rgba, transformed)) {
                    expect_valid(*mesh);
                    items.push_back(to_draw_item(std::move(*mesh), { 1, 1, 1, 1 }));
                }
            }
        }
        // Each side is clamped by itself: a stage of 2000 x 300 becomes 640 x 300, and a side of 0
        // becomes 1.
        SwfCpuRenderer renderer(
            std::clamp<std::uint32_t>(movie->width, 1, 640), std::clamp<std::uint32_t>(movie->height, 1, 480));
        auto const frame = renderer.render(pack_color_word(255, 255, 255, 255), items);
        ASSERT_TRUE(frame) << frame.error().to_string();
        EXPECT_EQ(frame->image.size(), renderer.size());
    }
    std::printf("[corpus] %zu movies, %zu shapes, %zu shape meshes, %zu glyphs, %zu texts, %zu glyph items\n", movies,
        shapes, meshes, glyphs, texts, glyph_items);
}

} // namespace
} // namespace vantrel::swf
