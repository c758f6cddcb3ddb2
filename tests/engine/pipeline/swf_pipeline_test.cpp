/*
 * Checks how a SWF header and the settings become a run plan, and how the render thread carries
 * out a frame range. The planning tests are tables over plan_swf_run(): frame range, frame rate,
 * sizes, alpha, background and codec. The thread tests feed a generated movie to
 * run_render_thread(), which sends frames through a bounded channel while the test holds the
 * receiver. Progress, pause and cancel pass through a shared JobControl. A test that expects more
 * frames than the channel holds must drain or close the receiver before it joins.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/pipeline/swf_pipeline.h"
#include "engine/pipeline/swf_render_thread.h"
#include "support/log_capture.h"
#include "support/swf_test_movies.h"
#include "support/wait.h"

namespace vantrel::pipeline {
namespace {

using namespace std::chrono_literals;

// Leaves shown_frames at its default; the test that needs it sets it afterwards.
swf::SwfHeader header_of(std::uint32_t width, std::uint32_t height, double fps, std::uint32_t frames)
{
    return swf::SwfHeader { .fps = fps, .width = width, .height = height, .frame_count = frames };
}

TEST(PlanSwfRun, FrameRange)
{
    struct Case {
        const char* name;
        std::optional<std::uint32_t> start, end;
        std::uint32_t expected_start, expected_end;
    };
    // Both ends are capped at the movie's 100 frames, and an end below the start is raised to the
    // start. So 40 to 30 becomes 40 to 40, and the unsigned difference end - start cannot wrap
    // around.
    const Case cases[] = {
        { "whole movie", std::nullopt, std::nullopt, 0, 100 },
        { "50 to 60, the end exclusive", 50, 60, 50, 60 },
        { "start beyond the movie is capped", 150, std::nullopt, 100, 100 },
        { "end beyond the movie is capped", 10, 500, 10, 100 },
        { "end below the start gives no frame", 40, 30, 40, 40 },
        { "end at the start gives no frame", 40, 40, 40, 40 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertSettings settings;
        settings.start_frame = c.start;
        settings.end_frame = c.end;
        auto plan = plan_swf_run(header_of(550, 400, 24, 100), settings);
        EXPECT_EQ(plan.start_frame, c.expected_start);
        EXPECT_EQ(plan.end_frame, c.expected_end);
        EXPECT_EQ(plan.frame_count(), c.expected_end - c.expected_start);
    }
}

// The header's own count wins whenever it is not zero: 0 with 36 shown frames plans 36, while 10
// with the same 36 plans 10.
TEST(PlanSwfRun, AHeaderCountOfZeroTakesTheShownFrames)
{
    auto header = header_of(550, 400, 24, 0);
    header.shown_frames = 36;
    EXPECT_EQ(plan_swf_run(header, {}).end_frame, 36u);
    header.frame_count = 10; // a count the header gives stands
    EXPECT_EQ(plan_swf_run(header, {}).end_frame, 10u);
}

TEST(PlanSwfRun, FrameRateFallsBackTo12WhenNothingUsableIsGiven)
{
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double INF = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double header_fps;
        std::optional<double> settings_fps;
        double expected;
    };
    // A rate counts when it is finite and above zero. The settings are asked first, then the
    // header, then 12 is taken: a settings rate of 0 with a header rate of 25 gives 25, and NaN
    // over 0 gives 12.
    const Case cases[] = {
        { "the header's rate", 24, std::nullopt, 24 },
        { "the settings' rate wins", 24, 30, 30 },
        { "header rate 0", 0, std::nullopt, 12 },
        { "negative header rate", -5, std::nullopt, 12 },
        { "header rate not finite", INF, std::nullopt, 12 },
        { "settings rate 0 leaves the header's", 25, 0.0, 25 },
        { "settings rate NaN and header rate 0", 0, NaN, 12 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertSettings settings;
        settings.fps = c.settings_fps;
        EXPECT_EQ(plan_swf_run(header_of(550, 400, c.header_fps, 10), settings).fps, c.expected);
    }
}

TEST(PlanSwfRun, SizesAlphaBackgroundAndCodec)
{
    struct Case {
        const char* name;
        ConvertSettings settings;
        // The movie is rendered at the requested size, while a video is encoded at even sizes: 641
        // goes down to 640, and 1 goes up to 2 because rounding down would leave no picture.
        std::uint32_t render_width, render_height, encode_width, encode_height;
        bool keep_alpha;
        std::optional<std::uint32_t> background;
        VideoCodec codec;
    };
    // Starts from default settings and applies one change, so each row names just what differs
    // from the defaults.
    const auto with = [](auto change) {
        ConvertSettings settings;
        change(settings);
        return settings;
    };
    const Case cases[] = {
        { "stage size, h264 for mp4", {}, 550, 400, 550, 400, false, std::nullopt, VideoCodec::H264 },
        { "641 wide encodes 640", with([](auto& s) { s.width = 641; }), 641, 400, 640, 400, false, std::nullopt,
            VideoCodec::H264 },
        { "1 wide encodes 2", with([](auto& s) { s.width = 1; }), 1, 400, 2, 400, false, std::nullopt,
            VideoCodec::H264 },
        { "an image sequence keeps 641 x 361", with([](auto& s) {
             // Separate images have no need of even sides, so render and encode sizes stay equal
             // here, odd values included.
             s.output_format = OutputFormat::PngSeq;
             s.width = 641;
             s.height = 361;
         }),
            641, 361, 641, 361, false, std::nullopt, VideoCodec::H264 },
        { "avi_alpha keeps alpha and ignores the background", with([](auto& s) {
             // A kept alpha channel leaves the plan without a background, since a colour laid
             // beneath would make the picture opaque.
             s.output_format = OutputFormat::AviAlpha;
             s.background_color = "#00FF00";
         }),
            550, 400, 550, 400, true, std::nullopt, VideoCodec::Xvid },
        { "alpha_channel keeps alpha", with([](auto& s) {
             s.alpha_channel = true;
             s.background_color = "#00FF00";
         }),
            550, 400, 550, 400, true, std::nullopt, VideoCodec::H264 },
        { "mov flattens over the background", with([](auto& s) {
             // Without alpha the same colour string reaches the plan, as the number 0x00FF00.
             s.output_format = OutputFormat::Mov;
             s.background_color = "#00FF00";
         }),
            550, 400, 550, 400, false, 0x00FF00u, VideoCodec::Prores },
        { "a colour that does not parse is ignored", with([](auto& s) { s.background_color = "#GG0000"; }), 550, 400,
            550, 400, false, std::nullopt, VideoCodec::H264 },
        { "the settings' codec", with([](auto& s) {
             s.output_format = OutputFormat::Mkv;
             s.video_codec = VideoCodec::Hevc;
         }),
            550, 400, 550, 400, false, std::nullopt, VideoCodec::Hevc },
        { "vp9 for webm", with([](auto& s) { s.output_format = OutputFormat::Webm; }), 550, 400, 550, 400, false,
            std::nullopt, VideoCodec::Vp9 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = plan_swf_run(header_of(550, 400, 24, 10), c.settings);
        EXPECT_EQ(plan.render_width, c.render_width);
        EXPECT_EQ(plan.render_height, c.render_height);
        EXPECT_EQ(plan.encode_width, c.encode_width);
        EXPECT_EQ(plan.encode_height, c.encode_height);
        EXPECT_EQ(plan.keep_alpha, c.keep_alpha);
        EXPECT_EQ(plan.background, c.background);
        EXPECT_EQ(plan.codec, c.codec);
    }
}

// ---- Render thread ----

struct RenderThreadRun {
    // Shared with the render thread: the test writes cancel and pause and reads the progress the
    // thread stores.
    std::shared_ptr<JobControl> control = std::make_shared<JobControl>();
    // Written by the thread without a lock, so it may be read only after the thread has been
    // joined.
    std::optional<Result<void>> result;
    std::thread thread;

    RenderThreadRun(FrameSender sender, std::vector<std::uint8_t> movie, MovieRender render,
        std::shared_ptr<JobControl> cells = std::make_shared<JobControl>())
        : control(std::move(cells))
    {
        // Started in the constructor body, when the members the lambda reaches through this
        // already exist. The lambda is mutable because it moves the sender and the movie out of
        // its captures.
        thread = std::thread([this, sender = std::move(sender), movie = std::move(movie), render]() mutable {
            result = run_render_thread(std::move(sender), std::move(movie), control, render);
        });
    }
    // Covers tests that leave early on a failed ASSERT: destroying a std::thread that is still
    // joinable would end the whole program.
    ~RenderThreadRun()
    {
        if (thread.joinable())
            thread.join();
    }
    // The running lambda holds this, so the object must stay where it is; deleting the copies also
    // suppresses the implicit moves.
    RenderThreadRun(const RenderThreadRun&) = delete;
    RenderThreadRun& operator=(const RenderThreadRun&) = delete;
    // Call it at most once, as a second join on the same std::thread throws. The result is certain
    // to be set once the thread has ended.
    Result<void> join()
    {
        thread.join();
        return *result;
    }
};

// A small picture on the CPU renderer, so these tests do not depend on a graphics device. The end
// frame is exclusive.
MovieRender cpu_render(std::uint32_t start, std::uint32_t end)
{
    return MovieRender { .width = 110, .height = 80, .start = start, .end = end, .renderer = swf::RendererChoice::Cpu };
}

// The declared count may differ from the frames really present, which lets a test ask for frames
// past the movie's last one.
std::vector<std::uint8_t> movie(std::uint32_t frames, std::optional<std::uint16_t> declared = std::nullopt)
{
    return test::colour_cycle_movie({ .frames = frames, .declared_frames = declared });
}

// Pixels are four bytes each in rows without padding. For 110x80 the centre is pixel 40 x 110 + 55
// = 4455, at byte 17820.
swf::Rgba centre_of(const swf::RenderedFrame& frame)
{
    auto size = frame.image.size();
    const auto* pixel = frame.image.bytes().data() + (std::size_t(size.height / 2) * size.width + size.width / 2) * 4;
    return { pixel[0], pixel[1], pixel[2], pixel[3] };
}

// Blocks until the channel is closed and empty, so it returns only after the render thread has
// given up its sender. Call it before join(): with more frames than the channel holds, the thread
// would otherwise wait for room while the test waits for the thread.
std::vector<swf::RenderedFrame> receive_all(FrameReceiver& receiver)
{
    std::vector<swf::RenderedFrame> frames;
    while (auto frame = receiver.receive())
        frames.push_back(std::move(*frame));
    return frames;
}

TEST(RenderThread, RendersTheRangeInOrder)
{
    struct Case {
        const char* name;
        std::uint32_t frames;
        std::optional<std::uint16_t> declared;
        std::uint32_t start, end;
    };
    // The second movie holds 12 frames but declares 20. The range 5 to 20 therefore yields 15
    // frames, and those from 12 to 19 repeat the picture of frame 11.
    const Case cases[] = {
        { "a range starting at frame 50 of 100", 100, std::nullopt, 50, 60 },
        { "a range past the frames the movie holds", 12, 20, 5, 20 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [sender, receiver] = make_channel<swf::RenderedFrame>(FRAME_CHANNEL_CAPACITY);
        RenderThreadRun run(std::move(sender), movie(c.frames, c.declared), cpu_render(c.start, c.end));
        auto frames = receive_all(receiver);
        ASSERT_TRUE(run.join());
        ASSERT_EQ(frames.size(), c.end - c.start);
        for (std::uint32_t i = 0; i < frames.size(); ++i) {
            const auto index = c.start + i;
            EXPECT_EQ(frames[i].frame_index, index);
            // Frames past the movie's last keep its last picture.
            EXPECT_EQ(centre_of(frames[i]), test::frame_colour(std::min(index, c.frames - 1))) << "frame " << index;
        }
        // Progress names the last frame sent, 59 and 19 in these cases. The percentage stops at 99
        // even when the whole range went out.
        EXPECT_EQ(run.control->current_frame.load(), c.end - 1);
        EXPECT_EQ(run.control->percent.load(), 99U);
        EXPECT_EQ(run.control->state(), RunState::NotStarted); // only a cancel writes it
    }
}

TEST(RenderThread, AnEmptyRangeSendsNothing)
{
    test::LogCapture log;
    auto [sender, receiver] = make_channel<swf::RenderedFrame>(FRAME_CHANNEL_CAPACITY);
    RenderThreadRun run(std::move(sender), movie(10), cpu_render(4, 4));
    // The closed channel alone tells the receiver that there is nothing to come; an empty range is
    // a success, not an error.
    EXPECT_TRUE(receive_all(receiver).empty());
    EXPECT_TRUE(run.join());
    EXPECT_EQ(log.messages("Render thread started: 110x80, frames 4-4").size(), 1U);
    EXPECT_EQ(log.messages("Render thread finished: 0 frames sent, channel closed").size(), 1U);
}

TEST(RenderThread, ACancelBeforeTheFirstFrameSendsNothing)
{
    auto [sender, receiver] = make_channel<swf::RenderedFrame>(FRAME_CHANNEL_CAPACITY);
    auto control = std::make_shared<JobControl>();
    control->cancel = true;
    // Runs on the test's own thread, which cannot block because no frame is sent. Being cancelled
    // still counts as success; the state tells the two apart.
    auto result = run_render_thread(std::move(sender), movie(10), control, cpu_render(0, 10));
    EXPECT_TRUE(result);
    EXPECT_EQ(control->state(), RunState::Cancelled);
    EXPECT_FALSE(receiver.receive());
}

TEST(RenderThread, ACancelWakesAPausedThread)
{
    auto [sender, receiver] = make_channel<swf::RenderedFrame>(FRAME_CHANNEL_CAPACITY);
    auto control = std::make_shared<JobControl>();
    // Set before the thread starts, so that it cannot send a frame before it sees the pause.
    control->pause = true;
    RenderThreadRun run(std::move(sender), movie(10), cpu_render(0, 10), control);
    // Whether the thread is already waiting or has not yet begun, the outcome is the same: it ends
    // without a frame.
    control->cancel = true;
    EXPECT_TRUE(run.join());
    EXPECT_EQ(control->state(), RunState::Cancelled);
    EXPECT_FALSE(receiver.receive());
}

TEST(RenderThread, AClosedChannelWhileTheSenderWaitsEndsTheThreadCleanly)
{
    test::LogCapture log;
    auto [sender, receiver] = make_channel<swf::RenderedFrame>(FRAME_CHANNEL_CAPACITY);
    // Held in an optional so that the test can destroy the receiver, and so close the channel,
    // while the thread is running.
    std::optional<FrameReceiver> held(std::move(receiver));
    RenderThreadRun run(std::move(sender), movie(60), cpu_render(0, 60));
    // 32 frames fill the channel; the thread then waits to send frame 32.
    ASSERT_TRUE(test::wait_until([&] { return run.control->current_frame.load() == 31; }, 30s));
    // It does not matter whether the thread is still rendering frame 32 or already waiting to send
    // it; both ways the send fails at 32.
    held.reset();
    EXPECT_TRUE(run.join());
    EXPECT_EQ(log.messages("Frame channel closed, stopping render at frame 32").size(), 1U);
    EXPECT_EQ(log.messages("Render thread finished: 32 frames sent, channel closed").size(), 1U);
}

TEST(RenderThread, EngineAndLoadFailuresAreTheResult)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> movie;
        MovieRender render;
        std::string log_part;
    };
    // In the first message 0x80 is width 0 by height 80, not a hexadecimal number. The second
    // movie stops after the eight leading bytes of a SWF file, so no stage size or frame rate
    // follows.
    const Case cases[] = {
        { "no engine for a render size of 0", movie(3), MovieRender { .width = 0, .height = 80, .end = 3 },
            "Failed to create render engine: Render error: Invalid render size 0x80" },
        { "a movie that does not load", { 'F', 'W', 'S', 10, 1, 0, 0, 0 }, cpu_render(0, 3),
            "Failed to load SWF in render thread: SWF parse error: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        auto [sender, receiver] = make_channel<swf::RenderedFrame>(FRAME_CHANNEL_CAPACITY);
        // Safe to call without a second thread because both failures come before any frame is
        // sent. Each must show up in the result as well as in the log.
        auto result = run_render_thread(std::move(sender), c.movie, std::make_shared<JobControl>(), c.render);
        EXPECT_FALSE(result);
        EXPECT_EQ(log.messages(c.log_part).size(), 1U);
        // The sender is gone by now, so this returns empty at once instead of waiting for a frame.
        EXPECT_FALSE(receiver.receive());
    }
}

} // namespace
} // namespace vantrel::pipeline
