#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_render_engine.h"
#include "engine/swf/swf_runtime.h"
#include "platform/files.h"
#include "support/swf_corpus.h"
#include "support/temp_home.h"

// Every movie of the shared corpus loads into the render engine (or fails with an error) and renders its first
// frame, without a crash or a sanitizer report.
namespace vantrel::swf {
namespace {

// Whether any pixel differs from the first: the frame shows more than a plain background.
bool shows_more_than_one_colour(std::span<const std::uint8_t> rgba)
{
    for (std::size_t at = 4; at + 4 <= rgba.size(); at += 4)
        if (!std::equal(rgba.begin() + at, rgba.begin() + at + 4, rgba.begin()))
            return true;
    return false;
}

TEST(RenderCorpus, FirstFrameOfEveryMovie)
{
    const auto files = test::swf_corpus_movies();
    VANTREL_NEED_SWF_CORPUS(!files.empty());
    test::TempHome home;
    std::size_t rendered = 0, drawn = 0;
    std::vector<std::string> not_loaded;
    for (const auto& path : files) {
        SCOPED_TRACE(path.native());
        auto text = platform::read_file(path);
        ASSERT_TRUE(text);
        std::span bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
        // Render at the stage size, bounded to keep the run short.
        std::uint32_t width = 320, height = 240;
        if (auto header = probe_swf_header(bytes))
            if (auto stage = allocatable_stage_size(header->width, header->height)) {
                width = std::min(stage->first, 800u);
                height = std::min(stage->second, 600u);
            }
        auto engine = RenderEngine::create_with(std::make_unique<SwfCpuRenderer>(width, height), media::MediaTools {})
                          .take_value();
        if (auto loaded = engine->load_swf(bytes); !loaded) {
            not_loaded.push_back(std::filesystem::relative(path, *test::swf_corpus_folder()).string() + ": "
                + loaded.error().to_string());
            continue;
        }
        ASSERT_TRUE(engine->prepare_frame(0));
        auto frame = engine->render_frame(0);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->image.size(), (ImageSize { width, height }));
        ++rendered;
        drawn += shows_more_than_one_colour(frame->image.bytes());
    }
    std::printf("rendered the first frame of %zu of %zu corpus files, %zu with more than their background\n", rendered,
        files.size(), drawn);
    for (const auto& failure : not_loaded)
        std::printf("  not loaded: %s\n", failure.c_str());
    // Only damaged files may fail to load, and at least a sixth of the first frames draw something (most of
    // the others wait for ActionScript): today 2333 of 2339 render and 429 draw.
    EXPECT_GE(rendered * 100, files.size() * 99);
    EXPECT_GE(drawn * 6, files.size());
}

} // namespace
} // namespace vantrel::swf
