/*
 * Checks how child processes are started, watched and ended, with shell scripts in the place of
 * ffmpeg. One test runs `run_controlled_ffmpeg` on a second thread while its own thread watches
 * the process registry in the tools' runtime; the other starts a FrameDecoder, reads one frame and
 * times `stop`. In both, the child must be in the registry while it lives and gone from it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "engine/media/media_runtime.h"
#include "engine/pipeline/ffmpeg_run.h"
#include "engine/pipeline/frame_decoder.h"
#include "support/fake_tool.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace vantrel::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The registry belongs to the runtime of the given tools, so pass the same tools that started the
// child.
bool registered(const media::MediaTools& tools, std::uint32_t pid)
{
    auto pids = tools.runtime->processes.pids();
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// 0 stands for a pid not yet written; std::stoul would throw on the empty text.
std::uint32_t read_pid(const fs::path& file)
{
    auto text = test::read_text(file);
    return text.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(text));
}

TEST(RunControlledFfmpeg, ChildCannotBlockOnItsStdioAndIsRegisteredWhileItRuns)
{
    test::TempDir dir;
    const media::MediaTools ffmpeg { .ffmpeg = dir.path() / "ffmpeg" };
    // Reads its input to the end (a terminal or an open pipe would hold it here), then writes more than a pipe
    // holds to both outputs (an undrained pipe would hold it there).
    test::write_script(ffmpeg.ffmpeg,
        "echo $$ > \"$(dirname \"$0\")/pid.tmp\"; mv \"$(dirname \"$0\")/pid.tmp\" "
        "\"$(dirname \"$0\")/pid\"\ncat > /dev/null\nsleep 0.5\n"
        "head -c 300000 /dev/zero >&2\nhead -c 300000 /dev/zero\necho\necho frame=7\nexit 3");
    JobControl control;
    // Filled on the run's thread and read only after `get()`, so it needs no lock.
    std::vector<std::uint32_t> frames;
    auto run = std::async(std::launch::async, [&] {
        return run_controlled_ffmpeg(
            ffmpeg, std::vector<std::string> { "-i", "x" }, control,
            [&](std::uint32_t frame) { frames.push_back(frame); }, "Failed to start");
    });
    std::uint32_t pid = 0;
    EXPECT_TRUE(test::wait_until(
        [&] {
            // The script writes its pid to a temporary name and renames it, so the file is
            // complete once it exists. Registration may come later than the file, so both are
            // polled.
            pid = fs::exists(dir.path() / "pid") ? read_pid(dir.path() / "pid") : 0;
            return pid != 0 && registered(ffmpeg, pid);
        },
        10s));
    // The future of std::async waits for its task when destroyed; leaving the test with a stuck
    // child would hang there, hence the cancel before FAIL.
    if (run.wait_for(30s) != std::future_status::ready) {
        control.cancel.store(true); // unblocks the run so the test can end
        FAIL() << "the child blocked on its standard input or a full pipe";
    }
    auto outcome = run.get();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // A child that exits with 3 is an outcome with a status, not an error of the call.
    EXPECT_EQ(outcome->status.to_string(), platform::ExitStatus::exited(3).to_string());
    EXPECT_FALSE(outcome->cancelled);
    // The bare `echo` ends the long run of zero bytes, so `frame=7` stands on a line of its own.
    EXPECT_EQ(frames, std::vector<std::uint32_t> { 7 });
    EXPECT_FALSE(registered(ffmpeg, pid));
}

TEST(FrameDecoder, StopKillsADecoderThatHangsAfterTheGracePeriod)
{
    test::TempDir dir;
    const media::MediaTools ffmpeg { .ffmpeg = dir.path() / "ffmpeg" };
    // One 4x4 frame, then a child that never writes again, so closing its pipe does not end it.
    test::write_script(ffmpeg.ffmpeg, "head -c 64 /dev/zero\nexec sleep 60");
    // The input need not exist, as the script ignores its arguments. 4 * 4 * 4 bytes are the 64 it
    // writes.
    FrameDecoderRequest request { .input = dir.path() / "in.mkv", .width = 4, .height = 4 };
    auto decoder = FrameDecoder::start(ffmpeg, request);
    ASSERT_TRUE(decoder) << decoder.error().to_string();
    auto frame = (*decoder)->next_frame();
    ASSERT_TRUE(frame && *frame);
    auto pids = ffmpeg.runtime->processes.pids();
    ASSERT_EQ(pids.size(), 1u);
    auto pid = pids.back();

    auto started = std::chrono::steady_clock::now();
    (*decoder)->stop();
    auto took = std::chrono::steady_clock::now() - started;
    // Not much sooner than the grace period, so the child was given its time; not much later, so
    // it was killed and not waited for until its 60 seconds were over.
    EXPECT_GE(took, DECODER_STOP_GRACE - 100ms);
    EXPECT_LT(took, DECODER_STOP_GRACE + 5s);
    EXPECT_EQ(test::process_state(pid), 0);
    EXPECT_FALSE(registered(ffmpeg, pid));
}

} // namespace
} // namespace vantrel::pipeline
