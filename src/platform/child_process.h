#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "platform/pipe.h"
#include "platform/thread.h"

// Child processes. Every program Vantrel runs (ffmpeg, ffprobe, the upscaler, ...) starts here, from an
// argument vector and never through a shell. On Linux: fork and exec on one long-lived spawner thread, pipes
// with O_CLOEXEC, every other descriptor closed in the child, SIGKILL for "terminate" (taskkill /F on Windows)
// and SIGSTOP/SIGCONT for suspend/resume (NtSuspendProcess on Windows). A child dies with the program however
// the program ends, even by SIGKILL (PR_SET_PDEATHSIG), unless it is started to outlive it. Starting the first
// child makes this program ignore SIGPIPE, so a write to a child that has gone fails with EPIPE instead of
// ending Vantrel; children get SIGPIPE back at its default and an empty signal mask.
namespace vantrel::platform {

// How a child's standard stream is connected. Null is /dev/null (standard input is Null unless the caller
// feeds it); Pipe gives the parent the other end.
enum class Stdio : std::uint8_t { Null, Pipe };

struct SpawnOptions {
    Stdio stdin_mode { Stdio::Null };
    Stdio stdout_mode { Stdio::Null };
    Stdio stderr_mode { Stdio::Null };
    // The child's working folder; the parent's when unset.
    std::optional<std::filesystem::path> working_dir {};
    // Left running when the program ends: for the file opener and the update launcher, which hand over to
    // programs of the user's. Every other child is killed with the program.
    bool outlives_program { false };
};

// How a reaped child ended.
class ExitStatus {
public:
    static ExitStatus exited(int code) { return ExitStatus(code, std::nullopt); }
    static ExitStatus signaled(int signal) { return ExitStatus(std::nullopt, signal); }

    bool success() const { return m_code == 0; }
    // The exit code of a child that ended by itself.
    std::optional<int> code() const { return m_code; }
    // The signal that ended the child.
    std::optional<int> signal() const { return m_signal; }
    // "exit code: 1" (a code with its top bit set as 32-bit is written as 0x-prefixed lower-case hex), or
    // "signal: 9 (SIGKILL)" for a child ended by a signal.
    std::string to_string() const;

    bool operator==(const ExitStatus&) const = default;

private:
    ExitStatus(std::optional<int> code, std::optional<int> signal)
        : m_code(code)
        , m_signal(signal)
    {
    }
    std::optional<int> m_code;
    std::optional<int> m_signal;
};

// SIGKILL to a bare process id, for ids handed over as numbers. Prefer ChildProcess::kill or a ProcessRef,
// which cannot reach a later process of the same id. A process that has gone is no error.
Result<void> kill_process_id(std::uint32_t pid);

// This program's process id.
std::uint32_t current_process_id();

// True when a spawn failed because the program does not exist (ENOENT): the callers that report
// AppError::ffmpeg_not_found() test this.
bool is_program_not_found(const AppError& spawn_error);

namespace detail {
struct ChildState;
}

// A reference to a process that cannot be confused with a later process of the same id: a pidfd on Linux
// (a process HANDLE on Windows). Without pidfd support it falls back to the bare id. Move-only.
class ProcessRef {
public:
    // Opens a reference to a live (or not yet reaped) process; nullopt when it has gone.
    static std::optional<ProcessRef> open(std::uint32_t pid);
    ~ProcessRef();
    ProcessRef(ProcessRef&& other) noexcept;
    ProcessRef& operator=(ProcessRef&& other) noexcept;
    ProcessRef(const ProcessRef&) = delete;
    ProcessRef& operator=(const ProcessRef&) = delete;

    std::uint32_t pid() const { return m_pid; }
    // SIGKILL through the reference; a process that has ended (even one whose id was reused since) is not
    // signalled and is no error.
    Result<void> kill() const;

private:
    ProcessRef(std::uint32_t pid, int fd)
        : m_pid(pid)
        , m_fd(fd)
    {
    }
    std::uint32_t m_pid { 0 };
    int m_fd { -1 };
};

// A thread-safe handle to a child that may outlive the ChildProcess: kill, suspend and resume from any thread
// (a pause monitor, a cancel path). Once the child has been reaped every call is a no-op success, so it never
// signals a reused id.
class ChildSignaller {
public:
    ChildSignaller() = default;
    Result<void> kill() const;
    Result<void> suspend() const;
    Result<void> resume() const;
    // SIGINT: asks the child to finish (ffmpeg then writes its output's trailer and exits).
    Result<void> interrupt() const;
    std::uint32_t pid() const;

private:
    friend class ChildProcess;
    explicit ChildSignaller(std::shared_ptr<detail::ChildState> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<detail::ChildState> m_state;
};

// One started child. Move-only; it belongs to the code that started it. Dropped while not yet reaped, it is
// killed and reaped (never left a zombie). wait/try_wait/wait_for may run on one thread while kill, suspend
// and resume (here or through a ChildSignaller) run on others: the id is only released by the reap, and no
// signal is sent after it.
class ChildProcess {
public:
    // Starts `program` with `args` (argv[0] is the program as given). A program without '/' is looked up on
    // PATH. Fails with AppError::io_errno: ENOENT when the program does not exist (see is_program_not_found),
    // EACCES when it is not executable, and so on.
    static Result<ChildProcess> spawn(
        const std::filesystem::path& program, std::span<const std::string> args, const SpawnOptions& options = {});

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    std::uint32_t pid() const;

    // The parent's ends of the pipes asked for (nullopt otherwise, or when already taken).
    std::optional<PipeWriter> take_stdin();
    std::optional<PipeReader> take_stdout();
    std::optional<PipeReader> take_stderr();
    // Writes to the child's standard input (an Io error when it was not piped, is closed or the child has gone).
    Result<void> write_stdin(std::span<const std::byte> bytes);
    void close_stdin();

    // Runs once, after the child's exit has been observed and before it is reaped, on the thread that reaps it;
    // the id is still reserved while it runs. The process registry unregisters the id here, so a registered
    // id can never name a reused process. A later call replaces the hook (nullptr removes it).
    void set_before_reap(std::function<void(std::uint32_t pid)> hook);

    // Blocks until the child has ended, reaps it and returns its status. After the first reap every wait
    // returns the same status at once.
    Result<ExitStatus> wait();
    // Reaps the child if it has ended; nullopt while it runs.
    Result<std::optional<ExitStatus>> try_wait();
    // Waits at most `timeout`; nullopt when the child still runs then (it is left running).
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);

    // SIGKILL. A child that has ended already (reaped or not) is no error.
    Result<void> kill();
    // SIGSTOP / SIGCONT.
    Result<void> suspend();
    Result<void> resume();

    ChildSignaller signaller() const;

private:
    friend class ChildReaper;
    explicit ChildProcess(std::shared_ptr<detail::ChildState> state);
    void reset();
    std::shared_ptr<detail::ChildState> m_state;
    std::optional<PipeWriter> m_stdin;
    std::optional<PipeReader> m_stdout;
    std::optional<PipeReader> m_stderr;
};

// Reaps children that only need reaping (the file opener, the update launcher), all of them on one thread.
// Dropping the reaper ends and joins that thread; children still running then are left running, unreaped (the
// system reaps them once this program has ended). Thread-safe.
class ChildReaper {
public:
    ChildReaper();
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // Takes `child` over and reaps it once it ends. When the reaper's thread cannot be started the child is left
    // to run on unreaped, as on the reaper's end.
    void adopt(ChildProcess child);

private:
    struct Held;
    static void serve(Held& held);
    // Forgets the child without a signal or a reap.
    static void release(ChildProcess& child);
    // Readable once the child has exited; -1 when the system has no such descriptor.
    static int exit_descriptor(const ChildProcess& child);
    std::unique_ptr<Held> m_held;
};

// The platform's reaper, made on first use; it lives as long as the program.
ChildReaper& child_reaper();

// Starts a thread that reads a pipe to its end (PipeReader::drain); join() gives the bytes. The destructor
// joins a thread not yet joined, so a drain can never outlive the bytes it fills.
class PipeDrain {
public:
    // Fails (AppError::System) only when the thread cannot be started.
    static Result<PipeDrain> start(PipeReader pipe);
    PipeDrain() = default;
    PipeDrain(PipeDrain&&) noexcept = default;
    PipeDrain& operator=(PipeDrain&&) noexcept;
    ~PipeDrain();
    // Blocks until the pipe's writers have all closed it; empty when already joined.
    std::string join();

private:
    std::thread m_thread;
    std::unique_ptr<std::string> m_bytes;
};

struct RunOptions {
    Stdio stdout_mode { Stdio::Pipe };
    Stdio stderr_mode { Stdio::Pipe };
    // Killed (SIGKILL) and reaped when still running after this long; unlimited when unset.
    std::optional<std::chrono::milliseconds> timeout {};
    std::optional<std::filesystem::path> working_dir {};
    // Runs on the calling thread right after the child has started (the process registry enters it here).
    std::function<void(ChildProcess&)> on_start {};
};

struct RunOutput {
    ExitStatus status { ExitStatus::exited(0) };
    std::string stdout_bytes;
    std::string stderr_bytes;
    // The child was killed at the time limit; status then tells the signal.
    bool timed_out { false };
};

// Runs a program to completion with standard input from /dev/null, collecting the piped outputs on the
// calling thread. Fails only when the program cannot be started (errors as ChildProcess::spawn); a non-zero
// exit or a time-out is a successful run with that status.
Result<RunOutput> run_to_completion(
    const std::filesystem::path& program, std::span<const std::string> args, const RunOptions& options = {});

} // namespace vantrel::platform
