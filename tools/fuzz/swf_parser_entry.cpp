/*
 * Runs bytes through header probe, decompression, tag parser, movie parser and display lists, each
 * step working on the result of the one before. The signature decides whether the first two take
 * part.
 */
#include "fuzz_entries.h"

#include <variant>

#include "engine/swf/display_list.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_runtime.h"
#include "engine/swf/tag_parser.h"

namespace vantrel::fuzz {

namespace {

void exercise_tags(const swf::TagList& tags, std::uint32_t frame_count)
{
    swf::SwfMovie movie = swf::parse_movie(tags, 550, 400, 24.0, frame_count);
    // The count is cut to 16 bits here, while parse_movie gets it in full.
    auto root = swf::build_frame_display_lists(movie.frames, 0, static_cast<std::uint16_t>(frame_count));
    (void)root;
    // Sprites have their own frames, so each gets display lists besides those of the root.
    for (const auto& [id, character] : movie.dictionary)
        if (const auto* sprite = std::get_if<swf::SpriteCharacter>(&character)) {
            auto lists = swf::build_frame_display_lists(sprite->frame_groups, sprite->id, sprite->num_frames);
            (void)lists;
        }
}

} // namespace

void swf_parser_input(std::span<const std::uint8_t> data)
{
    if (swf::has_swf_signature(data)) {
        auto header = swf::probe_swf_header(data);
        (void)header;
        auto file = swf::decompress_swf(data);
        if (!file)
            return;
        auto tags = swf::parse_tags(file->tags, file->header.version);
        if (tags)
            exercise_tags(*tags, file->header.frame_count);
        return;
    }
    // A bare tag stream reaches the record parsers without the compression layer in the way.
    auto tags = swf::parse_tags(data, 10);
    // Without a header there is no frame count, so the movie is taken to have one frame.
    if (tags)
        exercise_tags(*tags, 1);
}

} // namespace vantrel::fuzz
