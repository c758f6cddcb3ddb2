/*
 * Sends the corpus files through the loading stages of the SWF reader: summary, header probe,
 * decompression, tag parsing, movie building and display lists. Later stages need the result of
 * earlier ones, so a file leaves the loop at the first of them that fails, while the summary and
 * the probe are tried independently. Totals and grouped failure reasons are printed at the end.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <iostream>

#include <gtest/gtest.h>

#include "engine/swf/display_list.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_runtime.h"
#include "engine/swf/tag_parser.h"
#include "support/swf_corpus.h"

namespace vantrel::swf {
namespace {

// Reads through stream buffer iterators, which do not skip whitespace bytes as formatted input
// would. A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every real-world file goes through the summary, the header probe and the full movie parse. Each may fail,
// but only with an AppError; a crash, hang or sanitizer report fails the run.
TEST(SwfCorpus, EveryFileLoadsOrFailsCleanly)
{
    const auto files = test::swf_corpus_movies();
    VANTREL_NEED_SWF_CORPUS(!files.empty());

    std::size_t summaries = 0, probes = 0, movies = 0, characters = 0, frames = 0, damaged = 0;
    std::map<std::string, std::size_t> failures;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        auto summary = load_swf_summary(path);
        if (summary) {
            ++summaries;
            // The summary reports the size on disk, not the size after decompression.
            EXPECT_EQ(summary->file_size, std::filesystem::file_size(path));
        } else {
            EXPECT_EQ(summary.error().kind(), ErrorKind::SwfParse);
            // Cutting the message at 60 characters puts errors that differ only further on under
            // one count.
            ++failures["summary: " + summary.error().message().substr(0, 60)];
        }
        auto bytes = read_bytes(path);
        auto header = probe_swf_header(bytes);
        if (header)
            ++probes;
        else
            ++failures["probe: " + header.error().message().substr(0, 60)];

        // Failures of this step and of the tag parser are not added to the reasons; they show only
        // as a lower movie count.
        auto swf = decompress_swf(bytes);
        if (!swf)
            continue;
        auto tags = parse_tags(swf->tags, swf->header.version);
        if (!tags)
            continue;
        // Adds 0 or 1 per tag. An unknown tag without a damage text is merely unsupported and is
        // not counted.
        for (const auto& tag : *tags)
            damaged += tag.is<UnknownTag>() && !tag.as<UnknownTag>()->damage.empty();
        auto movie = parse_movie(*tags, stage_side_pixels(swf->header.stage.x_min, swf->header.stage.x_max),
            stage_side_pixels(swf->header.stage.y_min, swf->header.stage.y_max),
            frame_rate_from_field(swf->header.frame_rate), swf->header.frame_count);
        ++movies;
        characters += movie.dictionary.size();
        frames += movie.frames.size();
        EXPECT_EQ(movie.frame_bitmaps.size() == 0 || movie.frame_bitmaps.size() <= movie.frames.size(), true);
        // The main timeline is built under id 0, where sprites pass their own id, and must yield
        // one display list for each frame group.
        auto root = build_frame_display_lists(movie.frames, 0, swf->header.frame_count);
        EXPECT_EQ(root.frames.size(), movie.frames.size());
        // Sprite timelines are built just to exercise the code, so the result is dropped.
        for (const auto& [id, character] : movie.dictionary)
            if (const auto* sprite = std::get_if<SpriteCharacter>(&character))
                (void)build_frame_display_lists(sprite->frame_groups, sprite->id, sprite->num_frames);
    }
    std::cout << "[corpus] files=" << files.size() << " summaries=" << summaries << " probes=" << probes
              << " movies=" << movies << " characters=" << characters << " frames=" << frames
              << " damaged_tags=" << damaged << "\n";
    for (const auto& [reason, count] : failures)
        std::cout << "[corpus] " << count << " x " << reason << "\n";
}

} // namespace
} // namespace vantrel::swf
