/*
 * Exercises starting, feeding, signalling and reaping child processes, using ordinary command-line
 * tools as children. ChildProcess owns a child: output is taken from it as a pipe, input is
 * written through it, and the exit status comes from one of its wait calls or from
 * run_to_completion(), which also collects both outputs. ChildSignaller and ProcessRef can signal
 * a process without owning it. Several tests read the process state letter from the system: 'Z' is
 * a zombie, 'T' stopped, 'S' sleeping, and 0 means the process no longer exists.
 */
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/child_process.h"
#include "support/fake_tool.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace vantrel::platform {
namespace {

using namespace std::chrono_literals;

// Copies each literal into an owned string, so a pointer into a temporary may be passed as long as
// it lives through the call.
std::vector<std::string> args(std::initializer_list<const char*> list)
{
    return { list.begin(), list.end() };
}

// Returns what the program printed; a failed start is recorded as a test failure and gives an
// empty string, so the caller can go on.
std::string run_stdout(const char* program, std::vector<std::string> arguments)
{
    auto run = run_to_completion(program, arguments);
    EXPECT_TRUE(run.has_value());
    return run ? run->stdout_bytes : std::string {};
}

TEST(ChildProcess, PassesArgumentsVerbatimWithoutAShell)
{
    // printf repeats its format for each argument, so a '|' closes every one and the empty
    // argument shows up as two bars in a row. A shell in between would have expanded the `*` and
    // run the `$(...)`.
    auto out = run_stdout(
        "printf", args({ "%s|", "-i.mp4", "a b", "it's \"q\"", "$(touch /tmp/x)", "*", "", "http:x.mp4" }));
    EXPECT_EQ(out, "-i.mp4|a b|it's \"q\"|$(touch /tmp/x)|*||http:x.mp4|");
}

TEST(ChildProcess, MissingProgramIsNotFound)
{
    test::TempDir dir;
    // One program is a bare name to be searched for, the other a full path into an empty folder;
    // both must be reported as not found.
    for (std::filesystem::path program : { std::filesystem::path("vantrel-no-such-program"), dir.path() / "ffmpeg" }) {
        SCOPED_TRACE(program.native());
        auto child = ChildProcess::spawn(program, {});
        ASSERT_FALSE(child.has_value());
        EXPECT_TRUE(is_program_not_found(child.error()));
        EXPECT_FALSE(run_to_completion(program, {}).has_value());
    }
    // A folder exists but cannot be started: an error, but not "not found".
    auto folder = ChildProcess::spawn(dir.path(), {});
    ASSERT_FALSE(folder.has_value());
    EXPECT_FALSE(is_program_not_found(folder.error()));
}

TEST(ChildProcess, StandardStreams)
{
    // Standard input is /dev/null unless piped.
    EXPECT_EQ(run_stdout("readlink", args({ "/proc/self/fd/0" })), "/dev/null\n");

    auto cat = ChildProcess::spawn("cat", {}, { .stdin_mode = Stdio::Pipe, .stdout_mode = Stdio::Pipe });
    ASSERT_TRUE(cat.has_value());
    auto out = cat->take_stdout();
    ASSERT_TRUE(out.has_value());
    // The drain has to run before the write. Without a reader, cat would fill its output pipe,
    // stop reading its input, and the 300,000-byte write would never finish.
    auto drain = PipeDrain::start(std::move(*out));
    ASSERT_TRUE(drain.has_value());
    std::string payload(300'000, 'x'); // larger than a pipe buffer
    ASSERT_TRUE(cat->write_stdin(std::as_bytes(std::span(payload.data(), payload.size()))).has_value());
    // Closing the input is cat's end of file: it then exits, its output closes, and the drain's
    // join() can return.
    cat->close_stdin();
    EXPECT_EQ(drain->join(), payload);
    EXPECT_EQ(cat->wait().value(), ExitStatus::exited(0));

    // Stdout and stderr both full at once must not deadlock the collecting run.
    auto both = run_to_completion(
        "/bin/sh", args({ "-c", "head -c 200000 /dev/zero; head -c 300000 /dev/zero >&2; exit 3" }));
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->stdout_bytes.size(), 200'000u);
    EXPECT_EQ(both->stderr_bytes.size(), 300'000u);
    EXPECT_EQ(both->status.to_string(), "exit code: 3");
    EXPECT_FALSE(both->timed_out);
}

TEST(ChildProcess, WriteToAChildThatHasGoneIsAnError)
{
    auto child = ChildProcess::spawn("true", {}, { .stdin_mode = Stdio::Pipe });
    ASSERT_TRUE(child.has_value());
    // Waiting first makes sure the child, and with it the reading end of the pipe, is gone before
    // the write. Such a write raises SIGPIPE, which by default ends the writing process, and
    // otherwise fails with EPIPE.
    ASSERT_TRUE(child->wait().has_value());
    std::string frame(1 << 20, 'f');
    auto written = child->write_stdin(std::as_bytes(std::span(frame.data(), frame.size())));
    ASSERT_FALSE(written.has_value()); // and the test program is still alive: SIGPIPE is ignored
    EXPECT_EQ(written.error().os_code(), EPIPE);
}

TEST(ChildProcess, ChildrenGetCleanSignalsAndNoStrayDescriptors)
{
    // This program ignores SIGPIPE once it has started a child; the child must not inherit that.
    ASSERT_TRUE(run_to_completion("true", {}).has_value());
    struct sigaction current { };
    ::sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
    auto status = run_stdout("grep", args({ "SigIgn", "/proc/self/status" }));
    // The line reads "SigIgn:", a tab and a hexadecimal mask. Signal n is bit n - 1, so SIGPIPE,
    // 13, is bit 12 or 0x1000. /proc/self is grep itself here, so this is the child's own mask.
    auto mask = std::stoull(status.substr(status.find(':') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << status;

    // A descriptor without O_CLOEXEC survives exec, so only the code that starts the child can
    // keep it out.
    int leaked = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC
    ASSERT_GE(leaked, 3);
    // `test -e` runs in the child, where /proc/self names the child; exit code 1 says the
    // descriptor is not there.
    auto probe = run_to_completion("test", args({ "-e", ("/proc/self/fd/" + std::to_string(leaked)).c_str() }));
    ::close(leaked);
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->status, ExitStatus::exited(1));
}

// A child dies with the program, and the kernel ties that to the thread that forks it: a child started from a
// thread that ends must run on. (A killed program taking its children along is tested on the real program.)
TEST(ChildProcess, ChildOutlivesTheThreadThatStartedIt)
{
    // Lives outside the thread so that the child is still owned after the join; the one-second
    // sleep keeps the child running past the thread's end.
    std::optional<ChildProcess> child;
    std::thread([&] {
        child = ChildProcess::spawn("/bin/sh", args({ "-c", "sleep 1; echo alive" }), { .stdout_mode = Stdio::Pipe })
                    .take_value();
    }).join();
    ASSERT_TRUE(child);
    auto out = child->take_stdout();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->drain(), "alive\n");
    EXPECT_EQ(child->wait().value(), ExitStatus::exited(0));
}

TEST(ChildProcess, WaitTryWaitTimeoutKill)
{
    auto child = ChildProcess::spawn("sleep", args({ "30" }));
    ASSERT_TRUE(child.has_value());
    // Two layers: value() takes off the error case, and the nullopt inside means the child is
    // still running.
    EXPECT_EQ(child->try_wait().value(), std::nullopt);
    EXPECT_EQ(child->wait_for(50ms).value(), std::nullopt);
    ASSERT_TRUE(child->kill().has_value());
    // A limit well under the 30 seconds of the sleep, so a kill that did nothing would show up as
    // a missing status.
    auto status = child->wait_for(5s).value();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitStatus::signaled(SIGKILL));
    EXPECT_EQ(status->to_string(), "signal: 9 (SIGKILL)");
    // Reaped: further waits and kills are harmless and give the same status.
    EXPECT_TRUE(child->kill().has_value());
    EXPECT_EQ(child->wait().value(), *status);

    auto quick = ChildProcess::spawn("/bin/sh", args({ "-c", "exit 7" }));
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(quick->wait_for(5s).value(), ExitStatus::exited(7));
}

TEST(ChildProcess, SuspendAndResume)
{
    auto child = ChildProcess::spawn("sleep", args({ "30" }));
    ASSERT_TRUE(child.has_value());
    // Signals take effect a little later, so the state is polled for up to 5 seconds. It is read
    // once more at the end, so that a failure shows the state actually reached.
    auto wait_state = [&](char wanted) {
        (void)test::wait_until([&] { return test::process_state(child->pid()) == wanted; }, 5s);
        return test::process_state(child->pid());
    };
    ASSERT_TRUE(child->suspend().has_value());
    EXPECT_EQ(wait_state('T'), 'T');
    ASSERT_TRUE(child->signaller().resume().has_value());
    EXPECT_EQ(wait_state('S'), 'S');
}

TEST(ChildProcess, DroppedChildIsKilledAndReaped)
{
    std::uint32_t pid = 0;
    // Declared outside the block so that it is still there after the child has been dropped.
    ChildSignaller signaller;
    {
        auto child
            = ChildProcess::spawn("sleep", args({ "30" }), { .stdin_mode = Stdio::Pipe, .stdout_mode = Stdio::Pipe });
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
        signaller = child->signaller();
        // At the end of the block `moved` goes first and does the killing and reaping; `child` is
        // destroyed after it, with nothing left to own.
        auto moved = std::move(*child); // the moved-from owner must not reap or kill anything
        EXPECT_NE(test::process_state(pid), 0);
    }
    EXPECT_EQ(test::process_state(pid), 0); // neither running nor a zombie
    // The signaller outlives the child and no longer signals its id.
    EXPECT_TRUE(signaller.kill().has_value());
}

TEST(ChildProcess, BeforeReapHookSeesTheIdStillReserved)
{
    // Reaches the reaping by three routes: a blocking wait(), polling with try_wait(), and
    // dropping a child nobody waited for. The hook has to run once on each, while the zombie still
    // keeps its id from being reused.
    for (int path = 0; path < 3; ++path) {
        SCOPED_TRACE(path);
        auto child = ChildProcess::spawn("true", {});
        ASSERT_TRUE(child.has_value());
        std::vector<char> seen;
        child->set_before_reap([&](std::uint32_t pid) { seen.push_back(test::process_state(pid)); });
        if (path == 0) {
            ASSERT_TRUE(child->wait().has_value());
        } else if (path == 1) {
            while (!child->try_wait().value())
                std::this_thread::sleep_for(1ms);
        } else {
            // Exited but not reaped before it is dropped.
            ASSERT_TRUE(test::wait_until([&] { return test::process_state(child->pid()) == 'Z'; }, 5s));
            child = ChildProcess::spawn("true", {}).take_value(); // the old one is dropped here
            // Leaves the replacement without a hook. It is reaped after `seen`, which was declared
            // later and so is destroyed earlier, is gone.
            child->set_before_reap(nullptr);
        }
        ASSERT_EQ(seen.size(), 1u); // once
        EXPECT_EQ(seen[0], 'Z'); // exited, not reaped
    }
}

TEST(ChildProcess, RunTimesOut)
{
    // The 10-second bound checked below is generous for a 200 ms timeout but far below the 30
    // seconds the child would sleep, so it proves the run was cut short.
    auto start = std::chrono::steady_clock::now();
    auto run = run_to_completion("sleep", args({ "30" }), { .timeout = 200ms });
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->status, ExitStatus::signaled(SIGKILL));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // A child that closes its outputs but keeps running still meets the limit.
    auto quiet = run_to_completion("/bin/sh", args({ "-c", "exec >&- 2>&-; sleep 30" }), { .timeout = 200ms });
    ASSERT_TRUE(quiet.has_value());
    EXPECT_TRUE(quiet->timed_out);

    auto fast = run_to_completion("echo", args({ "hi" }), { .timeout = 10s });
    ASSERT_TRUE(fast.has_value());
    EXPECT_FALSE(fast->timed_out);
    EXPECT_EQ(fast->stdout_bytes, "hi\n");
}

TEST(ChildProcess, WorkingFolder)
{
    test::TempDir dir;
    auto run = run_to_completion("pwd", {}, { .working_dir = dir.path() });
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->stdout_bytes, dir.path().native() + "\n");
    // A missing folder and a missing program can both surface as ENOENT; the error must not blame
    // the program.
    auto missing = run_to_completion("pwd", {}, { .working_dir = dir.path() / "missing" });
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(is_program_not_found(missing.error()));
}

TEST(ExitStatus, Text)
{
    EXPECT_EQ(ExitStatus::exited(0).to_string(), "exit code: 0");
    EXPECT_EQ(ExitStatus::exited(1).to_string(), "exit code: 1");
    // The value does not fit a signed int and turns negative in the cast; it is expected back as
    // unsigned hexadecimal, while small codes such as 1 stay decimal.
    EXPECT_EQ(ExitStatus::exited(static_cast<int>(3221225477u)).to_string(), "exit code: 0xc0000005");
    EXPECT_EQ(ExitStatus::signaled(SIGSEGV).to_string(), "signal: 11 (SIGSEGV)");
    EXPECT_TRUE(ExitStatus::exited(0).success());
    EXPECT_FALSE(ExitStatus::signaled(SIGKILL).success());
}

TEST(ProcessRef, NeverSignalsAfterTheProcessIsGone)
{
    auto child = ChildProcess::spawn("sleep", args({ "30" }));
    ASSERT_TRUE(child.has_value());
    // Opened while the child runs, so the reference is tied to this process and not to whichever
    // one gets the number later.
    auto ref = ProcessRef::open(child->pid());
    ASSERT_TRUE(ref.has_value());
    ASSERT_TRUE(ref->kill().has_value());
    // This wait reaps the child and frees its id, which is what makes the second kill() below a
    // meaningful check.
    EXPECT_EQ(child->wait().value(), ExitStatus::signaled(SIGKILL));
    EXPECT_TRUE(ref->kill().has_value()); // gone: no error, nothing signalled
    // In kill() an id of 0 means the caller's whole process group, so it must not be accepted as a
    // process.
    EXPECT_FALSE(ProcessRef::open(0).has_value());
}

TEST(BufferedReader, ReadsWholeFramesAndRejectsATruncatedOne)
{
    auto child = ChildProcess::spawn("head", args({ "-c", "2500", "/dev/zero" }), { .stdout_mode = Stdio::Pipe });
    ASSERT_TRUE(child.has_value());
    // The buffer of 64 bytes is smaller than a frame, so one read_exact() has to gather many
    // refills. Of 2500 bytes, two frames take 2000, and the third finds 500 of its 1000.
    BufferedReader reader(std::move(*child->take_stdout()), 64);
    std::vector<std::byte> frame(1000);
    EXPECT_EQ(reader.read_exact(frame).value(), true);
    EXPECT_EQ(reader.read_exact(frame).value(), true);
    auto tail = reader.read_exact(frame);
    ASSERT_FALSE(tail.has_value());
    EXPECT_EQ(tail.error().message(), "unexpected end of file after 500 of 1000 bytes");

    // Here 40 bytes are exactly two frames of 20 and fit the buffer together. The third read meets
    // the end before its first byte, which is false rather than an error.
    auto exact = ChildProcess::spawn("head", args({ "-c", "40", "/dev/zero" }), { .stdout_mode = Stdio::Pipe });
    BufferedReader small(std::move(*exact->take_stdout()), 64);
    std::vector<std::byte> piece(20);
    EXPECT_EQ(small.read_exact(piece).value(), true);
    EXPECT_EQ(small.read_exact(piece).value(), true);
    EXPECT_EQ(small.read_exact(piece).value(), false); // clean end at a frame boundary
}

} // namespace
} // namespace vantrel::platform
