/*
 * Feeds bytes through the SWF reading chain, from tags to a movie to its display lists, and drops
 * the results. Input with a signature is decompressed first; other input is parsed directly as
 * tags.
 */
#include "swf_fuzz_entry.h"

#include <variant>

#include "engine/swf/display_list.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_runtime.h"
#include "engine/swf/tag_parser.h"

namespace vantrel::swf {

namespace {

void exercise_tags(const TagList& tags, std::uint32_t frame_count)
{
    // The tag list carries no stage size or frame rate, so fixed ones stand in.
    SwfMovie movie = parse_movie(tags, 550, 400, 24.0, frame_count);
    auto root = build_frame_display_lists(movie.frames, 0, static_cast<std::uint16_t>(frame_count));
    (void)root;
    for (const auto& [id, character] : movie.dictionary)
        if (const auto* sprite = std::get_if<SpriteCharacter>(&character)) {
            auto lists = build_frame_display_lists(sprite->frame_groups, sprite->id, sprite->num_frames);
            (void)lists;
        }
}

} // namespace

void fuzz_swf_input(std::span<const std::uint8_t> data)
{
    if (has_swf_signature(data)) {
        auto header = probe_swf_header(data);
        (void)header;
        auto swf = decompress_swf(data);
        if (!swf)
            return;
        auto tags = parse_tags(swf->tags, swf->header.version);
        if (tags)
            exercise_tags(*tags, swf->header.frame_count);
        // Input with a signature never falls through to the bare tag parse, even when its tags are
        // rejected.
        return;
    }
    // A bare tag stream reaches the record parsers without the compression layer in the way.
    auto tags = parse_tags(data, 10);
    if (tags)
        exercise_tags(*tags, 1);
}

} // namespace vantrel::swf
