/*
 * Turns the bytes of an SWF file into a parsed movie, and a parsed movie into a flat list of draw
 * items. load_movie_file reads a file and hands its bytes to parse_movie_bytes, which decompresses
 * them, parses the tags and builds the movie, and gives nullopt when an early step fails.
 * movie_items then walks the finished movie. The functions keep no state between calls.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "engine/swf/shape_cache.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_runtime.h"
#include "engine/swf/tag_parser.h"
#include "engine/swf/tessellator.h"
#include "engine/swf/text_layout.h"
#include "platform/files.h"

// Draw items made from the characters of a real movie, for renderer tests that need real geometry: every shape,
// text and bitmap of the dictionary, tessellated under each of the given placements, in dictionary-id order.
namespace vantrel::test {

inline std::optional<swf::SwfMovie> parse_movie_bytes(std::span<const std::uint8_t> data)
{
    auto file = swf::decompress_swf(data);
    if (!file)
        return std::nullopt;
    auto tags = swf::parse_tags(file->tags, file->header.version);
    if (!tags)
        return std::nullopt;
    const auto& header = file->header;
    return swf::parse_movie(*tags, swf::stage_side_pixels(header.stage.x_min, header.stage.x_max),
        swf::stage_side_pixels(header.stage.y_min, header.stage.y_max), swf::frame_rate_from_field(header.frame_rate),
        header.frame_count);
}

inline std::optional<swf::SwfMovie> load_movie_file(const std::filesystem::path& path)
{
    auto bytes = platform::read_file(path);
    if (!bytes)
        return std::nullopt;
    return parse_movie_bytes({ reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size() });
}

inline std::vector<swf::DrawItem> movie_items(const swf::SwfMovie& movie, std::span<const swf::Matrix> placements)
{
    std::vector<std::uint16_t> ids;
    for (const auto& [id, character] : movie.dictionary)
        ids.push_back(id);
    // Sorting makes the item order depend on the ids alone, not on how the dictionary happens to
    // iterate.
    std::sort(ids.begin(), ids.end());
    swf::TextLayoutEngine text_layout;
    // Fonts are gathered from the whole dictionary before the loop, so a text can be laid out
    // whether its font has a lower or a higher id.
    text_layout.extract_fonts(movie.dictionary);
    std::vector<swf::DrawItem> items;
    for (std::uint16_t id : ids) {
        const swf::Character& character = movie.dictionary.at(id);
        for (const swf::Matrix& placement : placements) {
            // Characters of other kinds, and shapes that give no mesh, add nothing, so the list
            // can be shorter than ids times placements.
            if (const auto* shape = std::get_if<swf::ShapeCharacter>(&character)) {
                if (auto mesh = swf::tessellate_shape(*shape, placement))
                    items.push_back(swf::to_draw_item(std::move(*mesh), swf::shape_fill_color(shape->fill_styles)));
            } else if (const auto* text = std::get_if<swf::TextCharacter>(&character)) {
                // One text can add many items. The layout does not depend on the placement, which
                // is applied when the glyphs are rendered.
                if (auto layout = text_layout.layout_text_runs(*text)) {
                    for (auto& item : swf::render_text_glyphs(*layout, placement))
                        items.push_back(std::move(item));
                }
            } else if (const auto* bitmap = std::get_if<swf::BitmapCharacter>(&character)) {
                // The pixels are dereferenced below, so a bitmap without them is passed over.
                if (!bitmap->rgba)
                    continue;
                if (auto mesh = swf::bitmap_quad_mesh(*bitmap->rgba, placement))
                    items.push_back(swf::to_draw_item(std::move(*mesh), { 1, 1, 1, 1 }));
            }
        }
    }
    return items;
}

} // namespace vantrel::test
