#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

TEST(RenderCorpus, FirstFrameOfEveryMovie)
{
    const auto files = test::swf_corpus_movies();
    VANTREL_NEED_SWF_CORPUS(!files.empty());
    test::TempHome home;
    std::size_t rendered = 0;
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
        auto engine = RenderEngine::create_with(std::make_unique<SwfCpuRenderer>(width, height)).take_value();
        if (!engine->load_swf(bytes))
            continue;
        ASSERT_TRUE(engine->prepare_frame(0));
        auto frame = engine->render_frame(0);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->rgba.size(), std::size_t(width) * height * 4);
        ++rendered;
    }
    std::printf("rendered the first frame of %zu of %zu corpus files\n", rendered, files.size());
}

} // namespace
} // namespace vantrel::swf
