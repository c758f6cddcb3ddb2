/*
 * Tests the caller's side of the preview channel, with the test itself playing the preview thread.
 * A handle queues a command that carries a reply sender and waits for the answer up to a limit for
 * that kind of request. Three ways to fail are told apart: the receiver is gone, no answer comes
 * in time, or the thread answers with an error. A last table covers the choice between SWF and
 * media preview by path.
 */
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/preview.h"

namespace vantrel::service {
namespace {

using namespace std::chrono_literals;

// Short because the timeout test waits out nine requests in a row, about 2.7 s in all.
constexpr PreviewTimeLimits SHORT_LIMITS { .load = 300ms, .frame = 300ms, .unload = 300ms };

std::string display(const AppError& error)
{
    return error.to_string();
}

TEST(PreviewHandle, ThreadGoneIsUnavailable)
{
    auto [sender, receiver] = make_channel<PreviewCommand>(PREVIEW_QUEUE_CAPACITY);
    {
        // Moving the receiver into this local destroys it at the closing brace, which closes the
        // channel while the sender lives on.
        auto dropped = std::move(receiver);
    }
    PreviewHandle handle(sender, SHORT_LIMITS);
    const std::string unavailable = "SWF runtime error: Preview thread unavailable";
    EXPECT_EQ(display(handle.load_swf("a.swf").error()), unavailable);
    EXPECT_EQ(display(handle.load_media("a.mp4").error()), unavailable);
    EXPECT_EQ(display(handle.current_frame().error()), unavailable);
    EXPECT_EQ(display(handle.next_frame().error()), unavailable);
    EXPECT_EQ(display(handle.seek(3).error()), unavailable);
    EXPECT_EQ(display(handle.unload().error()), unavailable);
    handle.request_unload(); // never blocks
}

// A thread that takes requests and never answers: every request fails at its limit instead of blocking the caller
// for good (a conversion start unloads the preview first).
TEST(PreviewHandle, NoAnswerWithinTheLimitDidNotRespond)
{
    // The receiver has to stay in scope although nothing reads from it; destroying it would give
    // the unavailable error instead.
    auto [sender, receiver] = make_channel<PreviewCommand>(PREVIEW_QUEUE_CAPACITY);
    PreviewHandle handle(sender, SHORT_LIMITS);
    const std::string no_answer = "SWF runtime error: Preview thread did not respond";
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(display(handle.unload().error()), no_answer);
    EXPECT_GE(std::chrono::steady_clock::now() - started, SHORT_LIMITS.unload);
    EXPECT_EQ(display(handle.load_media("a.mp4").error()), no_answer);
    EXPECT_EQ(display(handle.next_frame().error()), no_answer);
    EXPECT_EQ(display(handle.seek(1).error()), no_answer);
    // The queue holds 4 abandoned requests; four more fill it, the ninth cannot even be queued.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(display(handle.current_frame().error()), no_answer);
    // The wait for room in the full queue counts against the same limit, so this call also lasts
    // at least 300 ms.
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(display(handle.unload().error()), no_answer);
    EXPECT_GE(std::chrono::steady_clock::now() - started, SHORT_LIMITS.unload);
}

TEST(PreviewHandle, DroppedRequestDidNotRespondAndAnswersPassThrough)
{
    auto channel = make_channel<PreviewCommand>(PREVIEW_QUEUE_CAPACITY);
    auto& receiver = channel.second;
    // Limits far above the running time, so the first failure below comes from the dropped reply
    // and not from a timeout.
    PreviewHandle handle(channel.first, { .load = 10s, .frame = 10s, .unload = 10s });
    std::thread thread([&receiver] {
        {
            // Destroying the command destroys its reply sender, which wakes the waiting caller at
            // once.
            auto first = receiver.receive();
        } // dropped unanswered
        auto second = receiver.receive();
        // std::get throws if the command is of another kind, so the calls below must keep this
        // order: current_frame, seek, next_frame.
        std::get<SeekRequest>(*second).reply.send(AppError::render("seek failed"));
        auto third = receiver.receive();
        std::get<NextFrameRequest>(*third).reply.send(PreviewFrame { .frame = 4 });
    });
    EXPECT_EQ(display(handle.current_frame().error()), "SWF runtime error: Preview thread did not respond");
    EXPECT_EQ(display(handle.seek(2).error()), "Render error: seek failed");
    EXPECT_EQ(handle.next_frame().value().frame, 4u);
    thread.join();
}

TEST(PreviewPaths, SwfAndExeGoToTheSwfPreview)
{
    struct Case {
        const char* path;
        bool swf;
    };
    // Only the last extension of the final path component counts, in either case. A name such as
    // .swf is a hidden file without an extension, and a folder called in.swf does not matter.
    const Case cases[] = {
        { "/in/CLIP.SWF", true },
        { "/in/game.EXE", true },
        { "clip.swf", true },
        { "/in/clip.swf.mp4", false },
        { "/in/movie", false },
        { "/in/.swf", false },
        { "/in/..", false },
        { "/in.swf/movie", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_swf_preview_path(c.path), c.swf);
    }
}

} // namespace
} // namespace vantrel::service
