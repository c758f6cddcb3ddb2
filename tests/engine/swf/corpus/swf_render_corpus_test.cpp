#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_render_engine.h"
#include "engine/swf/swf_runtime.h"
#include "platform/files.h"
#include "support/temp_home.h"

// Every movie of the shared corpus loads into the render engine (or fails with an error) and renders its first
// frame, without a crash or a sanitizer report.
namespace vantrel::swf {
namespace {

TEST(RenderCorpus, FirstFrameOfEveryMovie)
{
    const char* folder = std::getenv("VANTREL_SWF_CORPUS");
    if (!folder || !std::filesystem::is_directory(folder))
        GTEST_SKIP() << "SWF corpus not found (set VANTREL_SWF_CORPUS)";
    test::TempHome home;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && (entry.path().extension() == ".swf" || entry.path().extension() == ".exe"))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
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
        auto engine = RenderEngine::create_with(std::make_unique<SwfCpuRenderer>(width, height), media::MediaTools {})
                          .take_value();
        if (!engine->load_swf(bytes))
            continue;
        ASSERT_TRUE(engine->prepare_frame(0));
        auto frame = engine->render_frame(0);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->image.size(), (ImageSize { width, height }));
        ++rendered;
    }
    std::printf("rendered the first frame of %zu of %zu corpus files\n", rendered, files.size());
}

} // namespace
} // namespace vantrel::swf
