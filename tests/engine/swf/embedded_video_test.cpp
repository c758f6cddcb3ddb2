/*
 * Renders one-frame video movies through the engine and the CPU renderer, with shell scripts
 * acting as ffmpeg. One test feeds payloads and tools that must fail and checks that the render
 * still succeeds with a single matching warning. The other has the script print a ready RGBA
 * picture and checks how it is blended with the backdrop. Both load the movie, prepare the frame
 * and then render it, and only afterwards ask for the current video frame.
 */
#include <array>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_render_engine.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/swf_writer.h"
#include "support/temp_home.h"

// A picture that does not decode leaves the frame to the background and says why in the log.
namespace vantrel::swf {
namespace {

namespace fs = std::filesystem;

// One RGBA picture takes 64 x 48 x 4 = 12288 bytes, the count that appears in the expected warning
// for a missing frame.
constexpr std::uint32_t WIDTH = 64;
constexpr std::uint32_t HEIGHT = 48;

// One video stream of one frame and nothing else: a video-based movie.
test::Bytes video_movie(std::uint8_t codec, const test::Bytes& payload)
{
    test::SwfWriter swf;
    // The warnings name this frame 0 and stream 1, so a change here must be followed in the
    // expected texts.
    swf.video_stream(1, 1, WIDTH, HEIGHT, codec).video_frame(1, 0, payload).show_frame();
    return swf.finish();
}

TEST(EmbeddedVideoFailure, TheWarningSaysWhy)
{
    test::TempHome home; // the decoders' copies of the movie
    const auto silent_ffmpeg = home.path() / "tools/ffmpeg";
    // Starts well but ends without output, so the failure comes at the read, after 0 bytes, and
    // not at the start of the process.
    test::write_script(silent_ffmpeg, "exit 1");
    const test::Bytes h263 { 0x00, 0x00, 0x84, 0x00, 0x10 };
    struct Case {
        const char* name;
        test::Bytes movie;
        media::MediaTools tools;
        std::string warning;
    };
    // The warnings are matched as prefixes, since the text after "failed to start ffmpeg at" and
    // the path comes from the system. The second payload announces the 256x48 its warning names,
    // wider than the 64-pixel stream. The screen video cases give no tools, because their warnings
    // concern the payload itself.
    const Case cases[] = {
        { "screen video shorter than its header", video_movie(media::SWF_VIDEO_SCREEN, { 0x00, 0x28, 0x00 }), {},
            "[VideoDecoder] Frame 0 of stream 1 not decoded: ScreenVideo data too short: 3 bytes" },
        { "screen video beyond the stream's size", video_movie(media::SWF_VIDEO_SCREEN, { 0x01, 0x00, 0x00, 0x30 }), {},
            "[VideoDecoder] Frame 0 of stream 1 not decoded: ScreenVideo frame 256x48 exceeds the stream's size" },
        { "ffmpeg that cannot be started", video_movie(media::SWF_VIDEO_H263, h263),
            { .ffmpeg = home.path() / "missing/ffmpeg" },
            "[VideoDecoder] Streaming start failed for H263 (failed to start ffmpeg at "
                + (home.path() / "missing/ffmpeg").string() + ": " },
        { "ffmpeg that gives no frame", video_movie(media::SWF_VIDEO_H263, h263), { .ffmpeg = silent_ffmpeg },
            "[VideoDecoder] Streaming decode missed frame 0 (H263): failed to read frame 0 from stream: unexpected end "
            "of stream after 0 of 12288 bytes; bulk fallback" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = RenderEngine::create_with(std::make_unique<SwfCpuRenderer>(WIDTH, HEIGHT), c.tools).take_value();
        ASSERT_TRUE(engine->load_swf(c.movie));
        ASSERT_TRUE(engine->video_based());
        // Capture begins after loading, so only messages from preparing and rendering the frame
        // are counted.
        test::LogCapture logs;
        ASSERT_TRUE(engine->prepare_frame(0));
        const auto frame = engine->render_frame(0);
        ASSERT_TRUE(frame); // a lost picture never fails the render
        EXPECT_EQ(frame->image.size(), (ImageSize { WIDTH, HEIGHT }));
        EXPECT_FALSE(engine->embedded_video().current_frame());
        // Exactly one match is required: preparing and rendering must not both report the same
        // lost picture.
        std::vector<std::string> warnings;
        for (const auto& record : logs.records())
            if (record.level == log::Level::Warn && record.message.starts_with(c.warning))
                warnings.push_back(record.message);
        EXPECT_EQ(warnings.size(), 1u) << testing::PrintToString(logs.messages("[VideoDecoder]"));
    }
}

// VP6 with alpha: the decoded picture is laid over the background; its transparent part shows the background.
TEST(EmbeddedVideoAlpha, IsLaidOverTheBackground)
{
    test::TempHome home;
    // Left half transparent black, right half opaque red, as ffmpeg gives a VP6A frame in RGBA.
    std::string picture;
    // Builds the picture row by row, columns 0 to 31 transparent and 32 to 63 red. The explicit
    // length of 4 is needed because a C string would end at its first zero byte.
    for (std::uint32_t y = 0; y < HEIGHT; ++y)
        for (std::uint32_t x = 0; x < WIDTH; ++x)
            picture += x < WIDTH / 2 ? std::string(4, '\0') : std::string("\xFF\x00\x00\xFF", 4);
    const auto frames = home.path() / "frame.rgba";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // script reads it.
    std::ofstream(frames, std::ios::binary) << picture;
    const media::MediaTools tools { .ffmpeg = home.path() / "tools/ffmpeg" };
    // Ignores its arguments and input and prints exactly one picture. The single quotes keep a
    // path with spaces in one piece.
    test::write_script(tools.ffmpeg, "cat '" + frames.string() + "'");
    test::SwfWriter swf;
    // Green occurs nowhere in the picture, so a green pixel can only come from the background. The
    // payload is mere filler, as the script never reads it.
    swf.background({ 0, 255, 0 })
        .video_stream(1, 1, WIDTH, HEIGHT, media::SWF_VIDEO_VP6_ALPHA)
        .video_frame(1, 0, test::Bytes(64, 0x11))
        .show_frame();
    struct Case {
        const char* name;
        Backdrop backdrop;
        std::array<std::uint8_t, 4> left;
    };
    const Case cases[] = {
        { "over the movie's background", Backdrop::MovieBackground, { 0, 255, 0, 255 } },
        { "over a transparent backdrop", Backdrop::Transparent, { 0, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = RenderEngine::create_with(std::make_unique<SwfCpuRenderer>(WIDTH, HEIGHT), tools).take_value();
        ASSERT_TRUE(engine->load_swf(swf.finish()));
        ASSERT_TRUE(engine->video_based());
        engine->set_backdrop(c.backdrop);
        ASSERT_TRUE(engine->prepare_frame(0));
        const auto frame = engine->render_frame(0).take_value();
        ASSERT_TRUE(engine->embedded_video().current_frame());
        auto at = [&](std::uint32_t x, std::uint32_t y) {
            // Rows follow each other without padding, 4 bytes a pixel: (5, 20) begins at byte (20
            // * 64 + 5) * 4 = 5140.
            const auto* p = frame.image.data() + (std::size_t(y) * WIDTH + x) * 4;
            return std::array<std::uint8_t, 4> { p[0], p[1], p[2], p[3] };
        };
        EXPECT_EQ(at(5, 20), c.left);
        // Opaque pixels must look the same over either backdrop; only the transparent half depends
        // on it.
        EXPECT_EQ(at(WIDTH - 5, 20), (std::array<std::uint8_t, 4> { 255, 0, 0, 255 }));
    }
}

} // namespace
} // namespace vantrel::swf
