/*
 * Tests the list of child process ids, the helpers that tie a running child to it, and the naming
 * and sweeping of temporary files. The process tests spawn real programs, then compare the list,
 * the captured log and /proc with what happened to the child. Registration comes in two forms:
 * register_pid stores a bare number, while register_child also removes the entry when the child is
 * waited for or dropped. The file tests fill a temporary folder, run cleanup_stale_temp_files and
 * check which names are left.
 */
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/media/process_registry.h"
#include "platform/instance_dir.h"
#include "platform/known_folders.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace vantrel::media {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::ExitStatus;

// Runs for 30 seconds, longer than the time limits in the tests that use it, so a child that is
// gone earlier was killed and did not just finish.
ChildProcess sleeper()
{
    static const std::vector<std::string> args { "30" };
    return MUST(ChildProcess::spawn("sleep", args));
}

// A zombie keeps its /proc entry until its parent collects it, so false means reaped, not merely
// exited.
bool process_exists(std::uint32_t pid)
{
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

TEST(ProcessRegistry, IsAListOfIds)
{
    test::LogCapture log;
    ProcessRegistry registry;
    registry.unregister_pid(7); // never registered: no change, but the line is still logged
    registry.register_pid(10);
    registry.register_pid(10);
    registry.register_pid(11);
    // The list keeps order and duplicates, yet the single unregister_pid(10) below takes out both
    // copies of 10 and logs one line.
    EXPECT_EQ(registry.pids(), (std::vector<std::uint32_t> { 10, 10, 11 }));
    registry.unregister_pid(10);
    EXPECT_EQ(registry.pids(), (std::vector<std::uint32_t> { 11 }));
    EXPECT_EQ(log.messages(),
        (std::vector<std::string> {
            "[ProcessRegistry] Unregistered FFmpeg PID: 7",
            "[ProcessRegistry] Registered FFmpeg PID: 10",
            "[ProcessRegistry] Registered FFmpeg PID: 10",
            "[ProcessRegistry] Registered FFmpeg PID: 11",
            "[ProcessRegistry] Unregistered FFmpeg PID: 10",
        }));
    for (const auto& record : log.records())
        EXPECT_EQ(record.target, "vantrel_lib::engine::process_registry");

    log.clear();
    // A second registry keeps kill_all away from the first, which still lists 11, a number that a
    // real process could hold.
    ProcessRegistry empty;
    empty.kill_all();
    EXPECT_TRUE(log.messages().empty());
}

TEST(ProcessRegistry, KillAllEndsEveryRegisteredChildWithoutZombies)
{
    // Declared before the children so that it is destroyed after them: dropping a registered child
    // still touches the registry.
    ProcessRegistry registry;
    test::LogCapture log;
    std::vector<ChildProcess> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(sleeper());
        // A later push_back may move the children already stored, so a registration has to survive
        // a move of its ChildProcess.
        register_child(registry, children.back());
    }
    auto start = std::chrono::steady_clock::now();
    registry.kill_all();
    // Checked before the waits below, so kill_all has to empty the list itself.
    EXPECT_TRUE(registry.pids().empty());
    for (auto& child : children) {
        auto status = child.wait_for(1s).value();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, ExitStatus::signaled(SIGKILL));
        EXPECT_FALSE(process_exists(child.pid())); // reaped, not a zombie
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    std::vector<std::string> killed;
    for (auto& child : children)
        killed.push_back("[ProcessRegistry] Killing FFmpeg PID: " + std::to_string(child.pid()));
    EXPECT_EQ(log.messages("Killing"), killed); // registration order
    // Three in all: the wait_for calls above must not log a child as unregistered a second time.
    EXPECT_EQ(log.messages("Unregistered").size(), 3u);
}

TEST(ProcessRegistry, ChildLeavesTheRegistryBeforeItIsReaped)
{
    ProcessRegistry registry;
    auto child = MUST(ChildProcess::spawn("true", {}));
    register_child(registry, child);
    auto pid = child.pid();
    // A hook added by the owner after registering would replace the registry's; this one only observes.
    ASSERT_TRUE(test::wait_until([&] { return test::process_state(pid) == 'Z'; }, 5s)); // exited, not reaped
    // Exit alone does not remove the entry. The zombie still holds its number, so no other process
    // can have taken it.
    EXPECT_EQ(registry.pids(), std::vector<std::uint32_t> { pid });
    EXPECT_EQ(child.wait().value(), ExitStatus::exited(0));
    EXPECT_TRUE(registry.pids().empty());

    // Dropping a registered child un-waited also unregisters it.
    {
        auto dropped = sleeper();
        // The scope ends while the sleep is still running, so the entry has to go without a wait
        // call.
        register_child(registry, dropped);
    }
    EXPECT_TRUE(registry.pids().empty());
}

// Reaping a registered child by hand and then letting the number go to a new process must not let
// the registry's kill_all reach that process. Runs as pid 1 of a fresh PID namespace, where ns_last_pid picks the next
// id.
TEST(ProcessRegistry, ReusedPidIsNotSignalled)
{
    ProcessRegistry registry;
    // The test has two roles. Without the variable it starts its own executable again inside a new
    // namespace and judges the output; with it, it runs the real check further down.
    if (std::getenv("VANTREL_TEST_IN_PID_NAMESPACE") == nullptr) {
        auto self = platform::current_exe_path();
        ASSERT_TRUE(self.has_value());
        // --fork makes the command the first process of the new namespace and --mount-proc gives
        // it a matching /proc. env replaces itself with the test program, which therefore stays
        // pid 1.
        std::vector<std::string> args { "--pid", "--fork", "--mount-proc", "env", "VANTREL_TEST_IN_PID_NAMESPACE=1",
            self->native(), "--gtest_filter=ProcessRegistry.ReusedPidIsNotSignalled" };
        auto run = platform::run_to_completion("unshare", args, { .timeout = 60s });
        if (!run)
            GTEST_SKIP() << "unshare is not available: " << run.error().to_string();
        auto output = run->stdout_bytes + run->stderr_bytes;
        // gtest prints this line when the test begins. Without it the inner test never started and
        // the case is skipped; with it, a bad result counts as a failure.
        if (output.find("[ RUN      ] ProcessRegistry.ReusedPidIsNotSignalled") == std::string::npos)
            GTEST_SKIP() << "cannot make a PID namespace here: " << output;
        EXPECT_TRUE(run->status.success()) << output;
        // The exit status is not enough, since gtest also returns success when the inner test was
        // skipped or the filter matched nothing.
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }

    auto first = sleeper();
    auto pid = first.pid();
    registry.register_pid(pid); // by number, without the before-reap hook
    ASSERT_TRUE(first.kill().has_value());
    ASSERT_TRUE(first.wait().has_value()); // reaped while still listed

    std::optional<ChildProcess> second;
    for (int attempt = 0; attempt < 20 && !(second && second->pid() == pid); ++attempt) {
        // The next process gets the number after the one written: for pid 12 this writes 11. The
        // temporary stream closes at the end of the statement, so the number is flushed before
        // sleeper() spawns. Another process may still take the id first, hence the retries.
        std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1;
        second = sleeper();
    }
    ASSERT_EQ(second->pid(), pid) << "the id was not reused";
    registry.kill_all();
    EXPECT_EQ(second->wait_for(300ms).value(), std::nullopt) << "a process that is not ours was killed";
}

TEST(TempFiles, PathNames)
{
    test::TempHome home;
    auto folder = platform::instance_temp_dir().value();
    // "vantrel_" + a lower-case version-4 UUID + ".swf"
    auto is_temp_name = [](std::string_view name) {
        // Prefix, UUID and extension make 48 characters, so the substr below stays in range.
        if (!name.starts_with("vantrel_") || !name.ends_with(".swf") || name.size() != 8 + 36 + 4)
            return false;
        auto uuid = name.substr(8, 36);
        for (std::size_t i = 0; i < uuid.size(); ++i) {
            bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
            // The conditional spans the whole test: offsets 8, 13, 18 and 23 need a hyphen, the
            // others a hex digit that is not upper case.
            if (hyphen ? uuid[i] != '-' : !std::isxdigit(static_cast<unsigned char>(uuid[i])) || std::isupper(uuid[i]))
                return false;
        }
        return uuid[14] == '4';
    };
    auto plain = temp_file_path("swf").value();
    // Extra leading dots are dropped: "..swf" must give a name of the same form as "swf".
    auto dotted = temp_file_path("..swf").value();
    for (const auto& path : { plain, dotted }) {
        EXPECT_EQ(path.parent_path(), folder);
        EXPECT_TRUE(is_temp_name(path.filename().native())) << path;
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_NE(plain, dotted);
    EXPECT_NE(temp_file_path("swf").value(), temp_file_path("swf").value());
    EXPECT_TRUE(temp_file_path("").value().native().ends_with("."));
}

TEST(TempFiles, SweepRemovesExactlyTheProgramsFiles)
{
    test::TempHome home;
    auto folder = platform::instance_temp_dir().value();
    test::TempDir outside;
    test::write_text(outside.path() / "target.mp4", "keep");
    // The first three start with the exact lower-case prefix and go. The others differ by case, by
    // a leading letter or altogether, and stay.
    for (const char* file :
        { "vantrel_a.mp4", "vantrel_stream_1.swf", "vantrel_.", "Vantrel_b.mp4", "xvantrel_c.mp4", "other.txt" })
        test::write_text(folder / file, "x");
    std::filesystem::create_directories(folder / "vantrel" / "downloads");
    test::write_text(folder / "vantrel" / "downloads" / "vantrel_d.mp4", "x");
    std::filesystem::create_directories(folder / "vantrel_dir");
    // Three links with matching names lead to a file, to nothing and to a directory. The sweep
    // removes just the first.
    std::filesystem::create_symlink(outside.path() / "target.mp4", folder / "vantrel_link.mp4");
    std::filesystem::create_symlink(outside.path() / "missing.mp4", folder / "vantrel_broken.mp4");
    std::filesystem::create_symlink(outside.path(), folder / "vantrel_dirlink");

    cleanup_stale_temp_files();

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path().filename().native());
    // directory_iterator gives no fixed order, so the names are sorted before the comparison;
    // capitals come before lower case.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
        (std::vector<std::string> { ".lock", "Vantrel_b.mp4", "other.txt", "vantrel", "vantrel_broken.mp4",
            "vantrel_dir", "vantrel_dirlink", "xvantrel_c.mp4" }));
    // The sweep does not descend into subfolders, so a matching name deeper down stays.
    EXPECT_TRUE(std::filesystem::exists(folder / "vantrel" / "downloads" / "vantrel_d.mp4"));
    EXPECT_EQ(test::read_text(outside.path() / "target.mp4"), "keep"); // the link went, not its target
}

// Instances of one user share the private temporary folder; closing one leaves the others' files alone.
TEST(TempFiles, SweepLeavesOtherInstancesFiles)
{
    test::TempHome home;
    auto shared = platform::temp_dir().value();
    // All three files carry the prefix, so the folder alone decides which one goes.
    auto own = temp_file_path("wav").value();
    test::write_text(own, "x");
    const auto other_instance = shared / "instance-1-other" / "vantrel_b.wav";
    const auto shared_file = shared / "vantrel_c.wav";
    test::write_text(other_instance, "x");
    test::write_text(shared_file, "x");

    cleanup_stale_temp_files();

    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_TRUE(std::filesystem::exists(other_instance));
    EXPECT_TRUE(std::filesystem::exists(shared_file));
}

TEST(ChildHelpers, WaitChildAndUnregister)
{
    ProcessRegistry registry;
    test::LogCapture log;
    auto running = sleeper();
    registry.register_pid(running.pid());
    auto start = std::chrono::steady_clock::now();
    // The sleep would last 30 seconds, so returning within five shows that the helper ends the
    // child and does not just wait for it.
    wait_child_and_unregister(registry, running);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(process_exists(running.pid()));
    EXPECT_TRUE(registry.pids().empty());

    // A child that has ended (and was even reaped already) still leaves the registry.
    auto ended = MUST(ChildProcess::spawn("true", {}));
    // register_pid adds no hook, so the wait below leaves the entry listed and the helper has to
    // remove it.
    registry.register_pid(ended.pid());
    ASSERT_TRUE(ended.wait().has_value());
    wait_child_and_unregister(registry, ended);
    EXPECT_TRUE(registry.pids().empty());
    EXPECT_EQ(log.messages("Unregistered").size(), 2u);
}

TEST(ChildHelpers, RegisteredRunEndsAtKillAll)
{
    ProcessRegistry registry;
    // The marker file says the child has written its output, so the kill cannot come before it.
    auto marker = std::filesystem::temp_directory_path() / ("registered_run_started_" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    // The shell takes the word after the script as $0, here the marker path. exec turns the shell
    // into sleep, so the kill hits the process that holds the output open and no child of it is
    // left behind.
    const std::vector<std::string> args { "-c", "printf started; : > \"$0\"; exec sleep 30", marker.native() };
    // Written by the thread and read after join, so it needs no lock.
    std::optional<Result<platform::RunOutput>> result;
    std::thread run([&] { result = run_registered_to_completion(registry, "/bin/sh", args); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Both conditions matter: the listed id gives kill_all something to reach, the marker shows
    // that the output was written. The deadline stops the loop if the start fails.
    while ((registry.pids().empty() || !std::filesystem::exists(marker)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::filesystem::remove(marker);
    ASSERT_EQ(registry.pids().size(), 1u);
    registry.kill_all();
    run.join();
    // The optional says that the thread stored a result, the Result inside it that the run did not
    // fail. Being killed counts as a finished run with a status.
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->status.signal(), SIGKILL);
    EXPECT_EQ((*result)->stdout_bytes, "started");
    EXPECT_TRUE(registry.pids().empty());

    // A run that ends by itself leaves the registry too.
    static const std::vector<std::string> quick { "-c", "exit 3" };
    auto ended = run_registered_to_completion(registry, "/bin/sh", quick);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status.code(), 3);
    EXPECT_TRUE(registry.pids().empty());
}

TEST(ChildHelpers, DrainsAndReaders)
{
    std::vector<std::string> args { "-c", "printf out; printf err >&2" };
    auto child = MUST(ChildProcess::spawn(
        "/bin/sh", args, { .stdout_mode = platform::Stdio::Pipe, .stderr_mode = platform::Stdio::Pipe }));
    std::string err;
    // stderr is drained on its own thread while stdout is read here, so neither pipe can fill up
    // and block the child. err may be read after join.
    std::thread drain(
        [&, pipe = std::move(*child.take_stderr())]() mutable { err = drain_pipe_to_string(std::move(pipe)); });
    auto reader = new_stdout_reader(std::move(*child.take_stdout()));
    EXPECT_EQ(reader.capacity(), 4u * 1024 * 1024);
    std::vector<std::byte> out(3);
    EXPECT_TRUE(reader.read_exact(out).value());
    drain.join();
    EXPECT_EQ(err, "err");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "out");

    // The decoder's stderr is logged only at Debug, which the log never enables: no line at all.
    test::LogCapture log;
    // The script does write "err", so the silent log below is not due to a lack of input.
    auto quiet = MUST(ChildProcess::spawn("/bin/sh", args, { .stderr_mode = platform::Stdio::Pipe }));
    drain_decoder_stderr(std::move(*quiet.take_stderr()));
    EXPECT_TRUE(log.messages().empty());
}

} // namespace
} // namespace vantrel::media
