#include <cstdlib>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_render_engine.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "support/swf_corpus.h"
#include "support/temp_home.h"

// Embedded video through the render engine, with movies made by Debian's ffmpeg and the shared corpus.
namespace vantrel::swf {
namespace {

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path)
{
    auto text = platform::read_file(path).take_value();
    return { text.begin(), text.end() };
}

// A 2 s, 25 fps, 160x120 test pattern written by ffmpeg's SWF muxer with the given video codec.
std::filesystem::path ffmpeg_swf(const std::filesystem::path& folder, const std::string& codec)
{
    auto path = folder / (codec + ".swf");
    std::vector<std::string> args = { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc=size=160x120:rate=25:duration=2", "-c:v", codec, "-f", "swf", path.native() };
    auto run = platform::run_to_completion("ffmpeg", args);
    EXPECT_TRUE(run && run->status.success()) << (run ? run->stderr_bytes : run.error().to_string());
    return path;
}

std::unique_ptr<RenderEngine> loaded_engine(
    const std::vector<std::uint8_t>& file, std::uint32_t width, std::uint32_t height)
{
    auto engine
        = RenderEngine::create_with(std::make_unique<SwfCpuRenderer>(width, height), media::MediaTools {}).take_value();
    auto loaded = engine->load_swf(file);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().to_string());
    return engine;
}

// Distinct colours in the frame: a decoded picture has many, a background frame one.
std::size_t colour_count(const RenderedFrame& frame)
{
    std::set<std::uint32_t> colours;
    const auto rgba = frame.image.bytes();
    for (std::size_t i = 0; i + 4 <= rgba.size() && colours.size() < 64; i += 4 * 7)
        colours.insert(rgba[i] | rgba[i + 1] << 8 | rgba[i + 2] << 16);
    return colours.size();
}

class RenderEngineVideo : public ::testing::Test {
protected:
    test::TempHome home; // the decoders' temporary copies go to a private folder
};

TEST_F(RenderEngineVideo, FlvVideoSwfIsVideoBasedAndSeeksBackward)
{
    auto engine = loaded_engine(bytes_of(ffmpeg_swf(home.path(), "flv1")), 160, 120);
    ASSERT_TRUE(engine->video_based());
    ASSERT_TRUE(engine->prepare_frame(5));
    auto frame5 = engine->render_frame(5).take_value();
    EXPECT_GT(colour_count(frame5), 8U);

    ASSERT_TRUE(engine->prepare_frame(40));
    auto frame40 = engine->render_frame(40).take_value();
    EXPECT_NE(frame40.image, frame5.image);
    // Back to frame 5 without a reset: the decoder restarts and delivers the same picture.
    ASSERT_TRUE(engine->prepare_frame(5));
    EXPECT_EQ(engine->render_frame(5).take_value().image, frame5.image);
    // With a reset in between, the same again.
    engine->reset();
    ASSERT_TRUE(engine->prepare_frame(5));
    EXPECT_EQ(engine->render_frame(5).take_value().image, frame5.image);
}

TEST_F(RenderEngineVideo, MjpegSwfIsAJpegStream)
{
    auto engine = loaded_engine(bytes_of(ffmpeg_swf(home.path(), "mjpeg")), 160, 120);
    EXPECT_FALSE(engine->video_based());
    ASSERT_TRUE(engine->jpeg_stream_bitmap_id());
    EXPECT_FALSE(engine->has_optimized_graph());
    ASSERT_TRUE(engine->prepare_frame(3));
    auto frame = engine->render_frame(3).take_value();
    EXPECT_GT(colour_count(frame), 8U);
}

TEST_F(RenderEngineVideo, CorpusVideoMoviesShowTheirVideo)
{
    const auto corpus = test::swf_corpus_folder();
    VANTREL_NEED_SWF_CORPUS(corpus);
    for (const char* movie :
        { "visual/video/colorconversion/h263/test.swf", "visual/video/colorconversion/vp6/test.swf",
            "visual/video/colorconversion/vp6a/test.swf", "visual/video/vp6_dispsize/test.swf" }) {
        SCOPED_TRACE(movie);
        auto engine = loaded_engine(bytes_of(*corpus / movie), 320, 240);
        ASSERT_TRUE(engine->prepare_frame(0));
        EXPECT_GT(colour_count(engine->render_frame(0).take_value()), 8U);
    }
}

} // namespace
} // namespace vantrel::swf
