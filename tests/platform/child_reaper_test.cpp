/*
 * Checks a background reaper that takes over children nobody waits for. A child is started, its id
 * noted, and its ownership moved into the reaper; from then on the tests look at it only through
 * the system's process state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <csignal>
#include <sys/wait.h>

#include "platform/child_process.h"
#include "support/child_processes.h"
#include "support/wait.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

// Has to equal the name the reaper gives its thread, or the counts below find nothing.
constexpr const char* REAPER_THREAD = "child reaper";

platform::ChildProcess start(const std::string& program, std::vector<std::string> args)
{
    auto child = platform::ChildProcess::spawn(program, args, { .outlives_program = true });
    EXPECT_TRUE(child) << (child ? "" : child.error().to_string());
    return child.take_value();
}

TEST(ChildReaper, ChildrenThatEndAreReapedLeavingNoZombie)
{
    platform::ChildReaper reaper;
    // One ends before the reaper looks at it, the other while the reaper waits for it.
    std::vector<std::uint32_t> pids;
    for (const auto& args : { std::vector<std::string> { "-c", "exit 0" }, { "-c", "sleep 0.3; exit 3" } }) {
        auto child = start("sh", args);
        // The id is read before adopt(), because the child object is moved away there.
        pids.push_back(child.pid());
        reaper.adopt(std::move(child));
    }
    for (auto pid : pids)
        EXPECT_TRUE(wait_until([&] { return process_state(pid) == 0; }, 20s)) << "pid " << pid;
}

TEST(ChildReaper, DroppedReaperJoinsItsThreadAndLeavesARunningChildRunning)
{
    // Counted as a difference, since another reaper thread may already be running in this process.
    int before = threads_named(REAPER_THREAD);
    auto child = start("sleep", { "30" });
    auto pid = static_cast<pid_t>(child.pid());
    {
        platform::ChildReaper reaper;
        reaper.adopt(std::move(child));
        EXPECT_EQ(threads_named(REAPER_THREAD), before + 1);
    }
    EXPECT_EQ(threads_named(REAPER_THREAD), before);
    // Neither a zombie nor gone: the drop left the child running.
    EXPECT_NE(process_state(static_cast<std::uint32_t>(pid)), 'Z');
    EXPECT_NE(process_state(static_cast<std::uint32_t>(pid)), 0);
    ::kill(pid, SIGKILL);
    int raw = 0;
    // Succeeds only if nobody has reaped the child yet, and clears it away after the kill.
    EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(raw));
}

} // namespace
} // namespace vantrel::test
