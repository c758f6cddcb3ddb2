/*
 * Checks that each running instance gets a private, locked temporary folder and that the sweep
 * deletes just the folders whose lock nobody holds. Other instances are played by shell processes
 * that take the lock with the flock command, so locks are tested between real processes.
 */
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/child_process.h"
#include "platform/instance_dir.h"
#include "platform/known_folders.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Another instance: one process that holds the lock of its folder for as long as it lives, as the program does.
ChildProcess hold_lock(const fs::path& folder)
{
    // The shell opens the lock file as descriptor 9, locks it and then becomes sleep, which
    // inherits the descriptor. The lock thus belongs to the very process that kill() ends. The
    // second "sh" fills $0, making the path $1.
    return MUST(ChildProcess::spawn("sh",
        std::vector<std::string> {
            "-c", R"(exec 9>"$1"; flock --exclusive 9; exec sleep 600)", "sh", (folder / ".lock").native() }));
}

bool lock_is_held(const fs::path& folder)
{
    // With --nonblock, flock fails at once if the lock is taken; otherwise it runs `true` and lets
    // go again. If flock cannot be run at all, the answer is false.
    auto tried = run_to_completion(
        "flock", std::vector<std::string> { "--exclusive", "--nonblock", (folder / ".lock").native(), "true" });
    return tried && tried->status != ExitStatus::exited(0);
}

TEST(InstanceTempDir, IsThisInstancesOwnAndLocked)
{
    test::TempHome home;
    auto folder = MUST(instance_temp_dir());
    EXPECT_EQ(folder.parent_path(), MUST(temp_dir()));
    EXPECT_TRUE(folder.filename().native().starts_with(fmt::format("instance-{}-", ::getpid()))) << folder;
    EXPECT_EQ(MUST(instance_temp_dir()), folder);
    struct stat info { };
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    // Held: another process cannot take its lock.
    EXPECT_TRUE(lock_is_held(folder));

    // Removed behind its back: made afresh.
    fs::remove_all(folder);
    auto again = MUST(instance_temp_dir());
    EXPECT_TRUE(fs::is_directory(again));
}

TEST(InstanceTempDir, SweepRemovesOnlyFoldersOfEndedInstances)
{
    test::TempHome home;
    auto shared = MUST(temp_dir());
    auto own = MUST(instance_temp_dir());
    test::write_text(own / "vantrel_own.wav", "x");
    const auto running = shared / "instance-1-running";
    const auto killed = shared / "instance-2-killed";
    const auto ended = shared / "instance-3-ended";
    const auto unlocked = shared / "instance-4-nolock";
    for (const auto& folder : { running, killed, ended, unlocked })
        test::write_text(folder / "vantrel_a.wav", "x");
    // Its lock file exists but is free, while `unlocked` has no lock file at all; both count as
    // ended.
    test::write_text(ended / ".lock", ""); // an instance that ended normally
    auto live = hold_lock(running);
    auto doomed = hold_lock(killed);
    test::write_text(shared / "other.txt", "x");
    fs::create_directories(shared / "vantrel-update-abc");
    // The lock is taken once the holder runs its command.
    ASSERT_TRUE(test::wait_until([&] { return lock_is_held(running) && lock_is_held(killed); }, 20s));
    // The kernel releases the lock when the process is gone, so the sweep must come after the
    // wait.
    ASSERT_TRUE(doomed.kill());
    (void)doomed.wait();

    sweep_ended_instance_dirs();

    EXPECT_TRUE(fs::exists(running / "vantrel_a.wav"));
    EXPECT_TRUE(fs::exists(own / "vantrel_own.wav"));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(unlocked));
    EXPECT_TRUE(fs::exists(shared / "other.txt"));
    EXPECT_TRUE(fs::exists(shared / "vantrel-update-abc"));
    (void)live.kill();
    (void)live.wait();
}

} // namespace
} // namespace vantrel::platform
