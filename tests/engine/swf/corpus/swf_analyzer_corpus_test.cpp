/*
 * Runs the SWF analyzer over the movies of the corpus and checks properties that hold for any
 * result, since the expected analysis of a single file is not known. A file that cannot be
 * analysed is listed and does not fail the test, provided its error has the agreed form. Content
 * types and scores are tallied and printed at the end.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/swf_analyzer.h"
#include "support/swf_corpus.h"

namespace vantrel::swf {
namespace {

TEST(SwfAnalyzerCorpus, AnalysesEveryFile)
{
    const auto files = test::swf_corpus_movies();
    VANTREL_NEED_SWF_CORPUS(!files.empty());
    // Dereferenced after the corpus check above; it serves to shorten the paths in the failure
    // list.
    const std::filesystem::path root = *test::swf_corpus_folder();

    std::map<std::string, int> types;
    std::map<int, int> scores;
    std::vector<std::string> failures;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        auto analysis = analyze_swf_file(file);
        if (!analysis) {
            const auto& text = analysis.error().message();
            EXPECT_EQ(analysis.error().kind(), ErrorKind::Other);
            EXPECT_TRUE(text.starts_with("SWF decompression failed: ") || text.starts_with("SWF parsing failed: "))
                << text;
            failures.push_back(std::filesystem::relative(file, root).string() + ": " + text);
            continue;
        }
        EXPECT_GE(analysis->score, 20);
        EXPECT_LE(analysis->score, 100);
        EXPECT_NE(analysis->content_type, SwfContentType::Unknown);
        // The flag and the depth must agree: a depth of 1 leaves it false, a depth of 2 sets it.
        EXPECT_EQ(analysis->stats.has_nested_sprites, analysis->stats.max_sprite_depth >= 2);
        EXPECT_FALSE(json::dump(serialize_swf_analysis(*analysis)).empty());
        ++types[std::string(json::id_of(analysis->content_type))];
        ++scores[analysis->score];
    }

    // The distribution, for the record.
    std::cout << files.size() << " files, " << failures.size() << " not analysed\n";
    // The maps are ordered, so types print alphabetically and scores from low to high, which keeps
    // two runs easy to compare.
    for (const auto& [type, count] : types)
        std::cout << "  " << type << ": " << count << "\n";
    for (const auto& [score, count] : scores)
        std::cout << "  score " << score << ": " << count << "\n";
    for (const auto& failure : failures)
        std::cout << "  " << failure << "\n";
}

} // namespace
} // namespace vantrel::swf
