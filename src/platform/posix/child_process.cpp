/*
 * Starts child processes with fork and exec, connects their standard streams to pipes, and
 * signals, waits for and reaps them. ChildProcess::spawn prepares everything in the parent and
 * hands a ForkPlan to the Spawner thread, which forks and learns through a report pipe whether the
 * exec worked. A ChildProcess and its signallers then share one ChildState, whose mutex keeps a
 * signal from being sent to an id that has been reaped. Waiting has two steps, observing the exit
 * and then reaping, so the before-reap hook sees an id that is still reserved. Destroying a
 * ChildProcess kills and reaps its child, while ChildReaper and run_to_completion build
 * longer-lived and one-shot uses on top.
 */
#include "platform/child_process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <future>
#include <poll.h>
#include <queue>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantrel::platform {

namespace detail {

// Shared through a shared_ptr by a ChildProcess and its signallers, so the descriptor closes when
// the last of them goes. spawn sets pid and pidfd before anyone else can see the object and
// nothing changes them later, which is why they may be read without the mutex.
struct ChildState {
    pid_t pid { -1 };
    int pidfd { -1 }; // readable once the child has exited; -1 without pidfd support
    std::mutex mutex; // guards everything below, and every signal, against the reap
    bool reaped { false };
    std::optional<ExitStatus> status;
    std::function<void(std::uint32_t)> before_reap;

    ~ChildState()
    {
        if (pidfd >= 0)
            ::close(pidfd);
    }
};

} // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PIPE_BUFFER_BYTES = 1 << 20; // the default limit of /proc/sys/fs/pipe-max-size

// On failure errno is still that of the system call, and ProcessRef::open reads it to tell a
// missing process from missing support. The kernel makes the descriptor close-on-exec, so children
// do not inherit it.
int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
        return static_cast<int>(fd);
#else
    (void)pid;
#endif
    return -1;
}

// The disposition belongs to the whole process, so one call covers every thread. A write to a
// child that has closed its input then fails with EPIPE instead of ending the program.
void ignore_sigpipe_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action { };
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

// Splits the packed waitpid value: on Linux a raw value of 9 means killed by signal 9, and 256
// (0x100) means exited with code 1.
ExitStatus status_from_wait(int raw)
{
    if (WIFSIGNALED(raw))
        return ExitStatus::signaled(WTERMSIG(raw));
    return ExitStatus::exited(WEXITSTATUS(raw));
}

Result<void> send_signal(detail::ChildState& state, int signal)
{
    // Held across the kill as well as the check: reap sets reaped under the same mutex, so the id
    // cannot be given back between the two. Signalling a child that is already reaped counts as
    // success.
    std::lock_guard lock(state.mutex);
    if (state.reaped)
        return {};
    // The id is still ours (exited or not, it is not reaped), so this cannot reach another process.
    if (::kill(state.pid, signal) != 0 && errno != ESRCH)
        return AppError::io_errno(errno);
    return {};
}

// Reaps a child whose exit has been observed; runs the before-reap hook first, on this thread.
Result<ExitStatus> reap(detail::ChildState& state)
{
    std::function<void(std::uint32_t)> hook;
    {
        std::lock_guard lock(state.mutex);
        if (state.reaped)
            return *state.status;
        // Taken out under the lock, so the hook runs at most once even when several threads wait.
        // It is called with the lock released, so it may itself signal the child without
        // deadlocking.
        hook = std::exchange(state.before_reap, nullptr);
    }
    if (hook)
        hook(static_cast<std::uint32_t>(state.pid));
    std::lock_guard lock(state.mutex);
    // Another thread may have reaped the child while the lock was free for the hook; a second
    // waitpid on that id would fail, so the stored status is returned.
    if (state.reaped)
        return *state.status;
    // The exit has already been observed, so this waitpid does not hold the mutex for long.
    // Signals sent meanwhile wait on the mutex and then find reaped set.
    int raw = 0;
    pid_t result;
    do
        result = ::waitpid(state.pid, &raw, 0);
    while (result < 0 && errno == EINTR);
    if (result < 0)
        return AppError::io_errno(errno);
    state.reaped = true;
    state.status = status_from_wait(raw);
    return *state.status;
}

// Observes the child's exit without reaping it (the id stays reserved). Returns false when `block` is off
// and the child still runs.
Result<bool> observe_exit(detail::ChildState& state, bool block)
{
    {
        std::lock_guard lock(state.mutex);
        if (state.reaped)
            return true;
    }
    // Runs without the mutex, so another thread can still kill or resume the child while this one
    // blocks.
    while (true) {
        siginfo_t info {};
        // WNOWAIT leaves the exited child as a zombie for reap to collect. With WNOHANG a child
        // that still runs also makes waitid return 0, but with si_pid 0, and that is what
        // separates the two results.
        int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
        if (::waitid(P_PID, static_cast<id_t>(state.pid), &info, flags) == 0)
            return info.si_pid != 0;
        if (errno != EINTR)
            return AppError::io_errno(errno);
    }
}

// What the forked child does before exec, prepared by the parent: the child only makes system calls.
struct ForkPlan {
    char** argv { nullptr };
    std::vector<std::string> candidates; // the paths to try, in order
    std::vector<const char*> candidate_texts;
    std::array<int, 3> stream_fds { -1, -1, -1 }; // the child's standard streams; -1 for /dev/null
    const char* working_dir { nullptr };
    bool dies_with_program { true };
};

// A program given without '/' is looked up on PATH as execvp does; otherwise it is the one candidate.
std::vector<std::string> exec_candidates(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return { program };
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/bin:/usr/bin";
    std::vector<std::string> candidates;
    while (true) {
        auto colon = folders.find(':');
        auto folder = folders.substr(0, colon);
        candidates.push_back(folder.empty() ? program : fmt::format("{}/{}", folder, program));
        if (colon == std::string_view::npos)
            break;
        folders.remove_prefix(colon + 1);
    }
    return candidates;
}

// The exec failure's errno, written by the child into the report pipe (fd 3 after the stream set-up).
constexpr int REPORT_FD = 3;

// The code is a single int, far below the size up to which pipe writes are atomic, so the parent
// reads either all of it or nothing. _exit skips the exit handlers and stdio buffers copied from
// the parent.
[[noreturn]] void fail_in_child(int report, int code)
{
    while (::write(report, &code, sizeof code) < 0 && errno == EINTR) { }
    ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void exec_in_child(const ForkPlan& plan, pid_t parent, int report)
{
    if (plan.dies_with_program) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            fail_in_child(report, errno);
        // The program may have ended before the line above took effect.
        if (::getppid() != parent)
            ::_exit(127);
    }
    // Keep the report pipe clear of the standard streams while they are set up.
    int moved = ::fcntl(report, F_DUPFD_CLOEXEC, REPORT_FD + 1);
    if (moved < 0)
        fail_in_child(report, errno);
    report = moved;
    for (int stream = 0; stream < 3; ++stream) {
        int fd = plan.stream_fds[stream];
        if (fd < 0) {
            fd = ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
            if (fd < 0)
                fail_in_child(report, errno);
        }
        // dup2 onto the same number does nothing and would leave close-on-exec set, so the stream
        // would vanish at the exec; the flag is cleared by hand instead. A real dup2 gives a copy
        // without the flag.
        if (fd == stream) {
            if (::fcntl(fd, F_SETFD, 0) != 0)
                fail_in_child(report, errno);
        } else if (::dup2(fd, stream) < 0) {
            fail_in_child(report, errno);
        }
    }
    // A fixed number lets the following close_range drop everything from 4 upwards in one call.
    // O_CLOEXEC must be set again here: the exec closing this last copy is the parent's sign of
    // success.
    if (::dup3(report, REPORT_FD, O_CLOEXEC) < 0)
        fail_in_child(report, errno);
    report = REPORT_FD;
    // Descriptors opened elsewhere without O_CLOEXEC must not leak into the child either.
    ::close_range(REPORT_FD + 1, ~0U, 0);
    if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0)
        fail_in_child(report, errno);
    // An exec keeps ignored signals ignored and keeps the signal mask. Without this reset the new
    // program would inherit the ignored SIGPIPE from ignore_sigpipe_once and the fully blocked
    // mask of the spawner thread.
    struct sigaction defaults { };
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(SIGPIPE, &defaults, nullptr);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);

    // As execvp: a candidate that is missing is passed over, one that may not be run is remembered.
    int failure = ENOENT;
    bool denied = false;
    // execve returns only on failure. If one candidate gives EACCES and the later ones ENOENT,
    // EACCES is reported, so a program that exists but may not be run does not read as not found.
    // Any error other than these and ENOTDIR ends the search at once.
    for (const char* candidate : plan.candidate_texts) {
        ::execve(candidate, plan.argv, environ);
        failure = errno;
        if (failure == EACCES)
            denied = true;
        else if (failure != ENOENT && failure != ENOTDIR)
            break;
    }
    fail_in_child(report, denied && (failure == ENOENT || failure == ENOTDIR) ? EACCES : failure);
}

// Returns once the child has either replaced itself with the new program or failed, so an exec
// error comes back as an ordinary error with the child's errno.
Result<pid_t> fork_and_exec(const ForkPlan& plan)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return AppError::io_errno(errno);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0)
        exec_in_child(plan, parent, report[1]);
    // Saved before the close, which may change errno. The parent must close its write end before
    // reading, otherwise the read would wait for ever on a pipe that the parent itself keeps open.
    int fork_error = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return AppError::io_errno(fork_error);
    }
    // Nothing comes through the pipe when the exec worked: it closes with the exec.
    int code = 0;
    ssize_t got;
    do
        got = ::read(report[0], &code, sizeof code);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // The failed child is reaped here because no ChildState will be made for it; otherwise it
    // would stay a zombie.
    if (got == sizeof code) {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) { }
        return AppError::io_errno(code);
    }
    return pid;
}

// Children are forked on one thread that lives as long as the program: the kernel sends the death signal
// when the forking thread ends, so a child forked on a short-lived thread would die with that thread.
class Spawner {
public:
    Result<pid_t> run(const ForkPlan& plan)
    {
        // The task refers to the caller's plan without copying it. That holds because run does not
        // return before result.get() has the outcome, so the plan outlives its use on the other
        // thread.
        std::packaged_task<Result<pid_t>()> task([&plan] { return fork_and_exec(plan); });
        auto result = task.get_future();
        if (!start_thread())
            return fork_and_exec(plan); // no thread to be had: fork here
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push(std::move(task));
        }
        m_wake.notify_one();
        return result.get();
    }

private:
    // The attempt is made once and its outcome kept: when the thread could not be started, later
    // calls to run fork on their own callers' threads too.
    bool start_thread()
    {
        std::call_once(
            m_once, [this] { m_started = static_cast<bool>(spawn_detached_thread("spawner", [this] { serve(); })); });
        return m_started;
    }

    [[noreturn]] void serve()
    {
        // Signals go to the program's other threads; the children start with an empty mask anyway.
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        while (true) {
            std::packaged_task<Result<pid_t>()> task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_tasks.empty(); });
                task = std::move(m_tasks.front());
                m_tasks.pop();
            }
            // Run outside the lock so callers can queue more work during a fork. The tasks run one
            // after another, and an exception goes into the caller's future instead of ending this
            // thread.
            task();
        }
    }

    std::once_flag m_once;
    bool m_started { false };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::queue<std::packaged_task<Result<pid_t>()>> m_tasks;
};

Spawner& spawner()
{
    static auto* instance = new Spawner; // never destroyed: its thread serves until the program ends
    return *instance;
}

} // namespace

// Signal 9 gives "signal: 9 (SIGKILL)". A code with the top bit set is shown in hex, such as "exit
// code: 0x80000001", and others in decimal.
std::string ExitStatus::to_string() const
{
    if (m_signal) {
        const char* name = ::sigabbrev_np(*m_signal);
        if (name != nullptr)
            return fmt::format("signal: {} (SIG{})", *m_signal, name);
        return fmt::format("signal: {}", *m_signal);
    }
    auto code = static_cast<std::uint32_t>(m_code.value_or(0));
    if ((code & 0x80000000u) != 0)
        return fmt::format("exit code: {:#x}", code);
    return fmt::format("exit code: {}", *m_code);
}

bool is_program_not_found(const AppError& spawn_error)
{
    return spawn_error.kind() == ErrorKind::Io && spawn_error.os_code() == ENOENT;
}

std::uint32_t current_process_id()
{
    return static_cast<std::uint32_t>(::getpid());
}

// The range check matters because kill gives special meaning to such values: 0 addresses the
// caller's own process group, and 0xFFFFFFFF would become -1, which addresses every process it may
// signal. Those ids fail with ESRCH, while a valid id whose process has gone counts as killed.
Result<void> kill_process_id(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
        return AppError::io_errno(ESRCH);
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH)
        return AppError::io_errno(errno);
    return {};
}

std::optional<ProcessRef> ProcessRef::open(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    int fd = open_pidfd(static_cast<pid_t>(pid));
    // Only ESRCH means there is no such process. After another failure the reference is still
    // made, with descriptor -1, and kill then goes by the number.
    if (fd < 0 && errno == ESRCH)
        return std::nullopt;
    return ProcessRef(pid, fd);
}

ProcessRef::~ProcessRef()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ProcessRef::ProcessRef(ProcessRef&& other) noexcept
    : m_pid(other.m_pid)
    , m_fd(std::exchange(other.m_fd, -1))
{
}

ProcessRef& ProcessRef::operator=(ProcessRef&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_pid = other.m_pid;
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Result<void> ProcessRef::kill() const
{
#ifdef SYS_pidfd_send_signal
    // The descriptor stands for the process it was opened on, so the signal cannot reach a newer
    // process that has been given the same number.
    if (m_fd >= 0) {
        if (::syscall(SYS_pidfd_send_signal, m_fd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH)
            return AppError::io_errno(errno);
        return {};
    }
#endif
    return kill_process_id(m_pid);
}

// A signaller without a state does nothing and succeeds, here and in the methods below. One with a
// state may outlive its ChildProcess: once the child is reaped, send_signal turns the call into a
// successful no-op.
Result<void> ChildSignaller::kill() const
{
    return m_state ? send_signal(*m_state, SIGKILL) : Result<void> {};
}

Result<void> ChildSignaller::suspend() const
{
    return m_state ? send_signal(*m_state, SIGSTOP) : Result<void> {};
}

Result<void> ChildSignaller::resume() const
{
    return m_state ? send_signal(*m_state, SIGCONT) : Result<void> {};
}

Result<void> ChildSignaller::interrupt() const
{
    return m_state ? send_signal(*m_state, SIGINT) : Result<void> {};
}

std::uint32_t ChildSignaller::pid() const
{
    return m_state ? static_cast<std::uint32_t>(m_state->pid) : 0;
}

Result<ChildProcess> ChildProcess::spawn(
    const std::filesystem::path& program, std::span<const std::string> args, const SpawnOptions& options)
{
    ignore_sigpipe_once();
    // A bad working folder would fail the chdir with ENOENT, which would read as "program not found".
    if (options.working_dir) {
        struct stat info { };
        if (::stat(options.working_dir->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return AppError::io(fmt::format("working folder {} is not a folder", options.working_dir->native()));
    }

    // [0] is the child's end, [1] the parent's.
    struct PipeEnds {
        int child { -1 };
        int parent { -1 };
    };
    std::array<PipeEnds, 3> ends;
    // Until the child has started, the ends are plain numbers without an owner, so each error
    // return from here on must call this.
    auto close_all = [&] {
        for (auto& end : ends)
            for (int fd : { end.child, end.parent })
                if (fd >= 0)
                    ::close(fd);
    };
    const std::array<Stdio, 3> modes { options.stdin_mode, options.stdout_mode, options.stderr_mode };
    for (int stream = 0; stream < 3; ++stream) {
        if (modes[stream] != Stdio::Pipe)
            continue;
        int fds[2];
        // Close-on-exec on both ends keeps them out of other children. A stray copy of a write end
        // would hold the pipe open, and its reader would not see end of file.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            int code = errno;
            close_all();
            return AppError::io_errno(code);
        }
        // Room for a good part of a raw frame per write; a failure keeps the default size.
        ::fcntl(fds[0], F_SETPIPE_SZ, PIPE_BUFFER_BYTES);
        // Standard input: the child reads fds[0]; the outputs: the child writes fds[1].
        ends[stream] = stream == 0 ? PipeEnds { fds[0], fds[1] } : PipeEnds { fds[1], fds[0] };
    }

    std::string program_text = program.native();
    std::vector<std::string> arg_copies(args.begin(), args.end());
    std::vector<char*> argv;
    // One slot for the program name and one for the closing null. The entries point into
    // program_text and arg_copies, which must not change before the exec.
    argv.reserve(args.size() + 2);
    argv.push_back(program_text.data());
    for (auto& arg : arg_copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    ForkPlan plan;
    plan.argv = argv.data();
    plan.candidates = exec_candidates(program_text);
    // Filled only once candidates is complete, since growing that vector could move its strings
    // and leave these pointers dangling.
    for (const auto& candidate : plan.candidates)
        plan.candidate_texts.push_back(candidate.c_str());
    for (int stream = 0; stream < 3; ++stream)
        plan.stream_fds[stream] = modes[stream] == Stdio::Pipe ? ends[stream].child : -1;
    plan.working_dir = options.working_dir ? options.working_dir->c_str() : nullptr;
    plan.dies_with_program = !options.outlives_program;

    auto started = spawner().run(plan);
    if (!started) {
        close_all();
        return started.take_error();
    }
    pid_t pid = *started;

    auto state = std::make_shared<detail::ChildState>();
    state->pid = pid;
    state->pidfd = open_pidfd(pid);
    // From here on the child has an owner: leaving this function without handing it over would
    // kill and reap it.
    ChildProcess child(std::move(state));
    // The parent has to give up its copies of the child's ends. If it kept the write end of
    // standard output, its own reader would wait past the child's exit for an end of file that
    // cannot come.
    for (auto& end : ends)
        if (end.child >= 0)
            ::close(std::exchange(end.child, -1));
    if (ends[0].parent >= 0)
        child.m_stdin = PipeWriter(ends[0].parent);
    if (ends[1].parent >= 0)
        child.m_stdout = PipeReader(ends[1].parent);
    if (ends[2].parent >= 0)
        child.m_stderr = PipeReader(ends[2].parent);
    return child;
}

ChildProcess::ChildProcess(std::shared_ptr<detail::ChildState> state)
    : m_state(std::move(state))
{
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // The child held so far is killed and reaped before the new one is taken over, so an
        // assignment may wait for it to die.
        reset();
        m_state = std::move(other.m_state);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    reset();
}

// Kill comes before wait, so the wait is not left to the child's own pace; SIGKILL also ends a
// suspended child. A moved-from or released object has no state and returns at once, which is what
// lets ChildReaper let go of a child without killing it.
void ChildProcess::reset()
{
    if (!m_state)
        return;
    m_stdin.reset();
    (void)kill();
    (void)wait();
    m_stdout.reset();
    m_stderr.reset();
    m_state.reset();
}

// Needs an object that still holds a child; after a move there is no state to read. The number
// stays the same after the child is reaped, when the system may already use it for another
// process.
std::uint32_t ChildProcess::pid() const
{
    return static_cast<std::uint32_t>(m_state->pid);
}

std::optional<PipeWriter> ChildProcess::take_stdin()
{
    // Moving from an optional leaves it engaged, so the exchange empties it. A second call gives
    // nullopt, write_stdin then fails, and reset no longer closes this end.
    return std::exchange(m_stdin, std::nullopt);
}

std::optional<PipeReader> ChildProcess::take_stdout()
{
    return std::exchange(m_stdout, std::nullopt);
}

std::optional<PipeReader> ChildProcess::take_stderr()
{
    return std::exchange(m_stderr, std::nullopt);
}

Result<void> ChildProcess::write_stdin(std::span<const std::byte> bytes)
{
    if (!m_stdin)
        return AppError::io("standard input is not piped");
    return m_stdin->write_all(bytes);
}

void ChildProcess::close_stdin()
{
    m_stdin.reset();
}

void ChildProcess::set_before_reap(std::function<void(std::uint32_t pid)> hook)
{
    // Setting another hook before the exit is reaped replaces the first. Once the child is reaped
    // the hook is dropped without being run.
    std::lock_guard lock(m_state->mutex);
    if (!m_state->reaped)
        m_state->before_reap = std::move(hook);
}

// May be called again: after the first reap both steps return early and the stored status is
// given.
Result<ExitStatus> ChildProcess::wait()
{
    TRY(observe_exit(*m_state, true));
    return reap(*m_state);
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait()
{
    if (!TRY(observe_exit(*m_state, false)))
        return std::optional<ExitStatus> {};
    return std::optional<ExitStatus>(TRY(reap(*m_state)));
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (true) {
        // Tried before the clock is looked at, so a timeout of zero still reports a child that has
        // already exited.
        if (auto status = TRY(try_wait()))
            return status;
        // Rounded up: with 0.4 ms left this gives 1 ms, where rounding down would give 0 and
        // report a timeout before the deadline.
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0)
            return std::optional<ExitStatus> {};
        if (m_state->pidfd >= 0) {
            // The pidfd turns readable when the child exits.
            pollfd entry { m_state->pidfd, POLLIN, 0 };
            // The cap keeps the value within an int. A 90 s wait polls for up to 60 s, finds the
            // child running, and polls again for the rest.
            int wait_ms = static_cast<int>(std::min<long long>(remaining.count(), 60'000));
            if (::poll(&entry, 1, wait_ms) < 0 && errno != EINTR)
                return AppError::io_errno(errno);
        } else {
            std::this_thread::sleep_for(std::min(remaining, std::chrono::milliseconds(5)));
        }
    }
}

Result<void> ChildProcess::kill()
{
    return send_signal(*m_state, SIGKILL);
}

Result<void> ChildProcess::suspend()
{
    return send_signal(*m_state, SIGSTOP);
}

Result<void> ChildProcess::resume()
{
    return send_signal(*m_state, SIGCONT);
}

ChildSignaller ChildProcess::signaller() const
{
    return ChildSignaller(m_state);
}

// Lives behind a unique_ptr so that its address stays fixed for the reaper thread, which works on
// it through a plain reference until the destructor has joined that thread.
struct ChildReaper::Held {
    std::mutex mutex; // guards everything below but the descriptor
    std::vector<ChildProcess> children;
    bool stopping { false };
    JoinableThread thread;
    int wake { ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) }; // -1 when none could be made: the reaper then polls

    void notify() const
    {
        std::uint64_t one = 1;
        if (wake >= 0)
            (void)::write(wake, &one, sizeof one);
    }
};

ChildReaper::ChildReaper()
    : m_held(std::make_unique<Held>())
{
}

ChildReaper::~ChildReaper()
{
    {
        std::lock_guard lock(m_held->mutex);
        m_held->stopping = true;
    }
    m_held->notify();
    m_held->thread.join();
    // The thread has ended, so the list needs no lock. The children are let go, not killed, and
    // keep running.
    for (auto& child : m_held->children)
        release(child);
    if (m_held->wake >= 0)
        ::close(m_held->wake);
}

void ChildReaper::adopt(ChildProcess child)
{
    std::lock_guard lock(m_held->mutex);
    if (!m_held->thread.joinable()) {
        // Started with the first child, under the lock, so the new thread's first look at the list
        // waits until the child is in it. If no thread can be had, the child is released to run on
        // without being reaped here, and the next adopt tries again.
        auto started = spawn_thread("child reaper", DEFAULT_STACK, [held = m_held.get()] { serve(*held); });
        if (!started)
            return release(child);
        m_held->thread = started.take_value();
    }
    m_held->children.push_back(std::move(child));
    // Comes after the push, so whoever consumes the wake-up also finds the child. Without it a
    // reaper in an endless poll would not watch the new child's descriptor.
    m_held->notify();
}

void ChildReaper::serve(Held& held)
{
    constexpr int POLL_MS = 50; // for children without an exit descriptor
    std::vector<pollfd> waits;
    for (;;) {
        bool poll_often = held.wake < 0;
        {
            std::lock_guard lock(held.mutex);
            if (held.stopping)
                return;
            std::erase_if(held.children, [](ChildProcess& child) {
                auto ended = child.try_wait();
                if (!ended)
                    release(child); // not ours to reap any more: never signal or wait on the id again
                // A child whose exit was seen is already reaped, so destroying or overwriting it
                // makes the kill and wait in reset return at once. A failed one has lost its state
                // through release.
                return !ended || ended->has_value();
            });
            // Rebuilt on each pass, with the wake-up descriptor first. poll skips entries with a
            // negative descriptor, so children without one may stay in the list. The descriptors
            // remain open after the lock is released, because only this thread removes children
            // while it runs.
            waits.assign(1, pollfd { held.wake, POLLIN, 0 });
            for (const auto& child : held.children) {
                int fd = exit_descriptor(child);
                poll_often = poll_often || fd < 0;
                waits.push_back(pollfd { fd, POLLIN, 0 });
            }
        }
        // One child without a descriptor is enough to poll every 50 ms; otherwise the wait has no
        // limit. The results are not examined, since the next pass asks each child with try_wait.
        // The sleep keeps a failing poll from spinning.
        if (::poll(waits.data(), waits.size(), poll_often ? POLL_MS : -1) < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
        // Resets the counter, or poll would return at once from then on. The descriptor is
        // non-blocking, so this also returns when a child's exit was the reason for waking. A
        // notice consumed here is not lost, as the list is read again afterwards.
        std::uint64_t count = 0;
        if (held.wake >= 0)
            (void)::read(held.wake, &count, sizeof count);
    }
}

// Dropping the state is what disarms the destructor. Closing the pipe ends may still be noticed by
// the child, as end of file on its input or a failed write.
void ChildReaper::release(ChildProcess& child)
{
    child.m_stdin.reset();
    child.m_stdout.reset();
    child.m_stderr.reset();
    child.m_state.reset();
}

int ChildReaper::exit_descriptor(const ChildProcess& child)
{
    return child.m_state->pidfd;
}

ChildReaper& child_reaper()
{
    // Never destroyed: command bodies may hand it a child while the program exits, and the children it holds
    // are meant to outlive the program anyway.
    static auto* reaper = new ChildReaper;
    return *reaper;
}

Result<PipeDrain> PipeDrain::start(PipeReader pipe)
{
    PipeDrain drain;
    // On the heap, so the PipeDrain can be moved while the thread is still writing to the string.
    // Only join reads it, after the thread has ended.
    drain.m_bytes = std::make_unique<std::string>();
    try {
        drain.m_thread = std::thread([pipe = std::move(pipe), bytes = drain.m_bytes.get()]() mutable {
            name_current_thread("pipe drain");
            *bytes = pipe.drain();
        });
    } catch (const std::system_error& error) {
        return AppError::system(fmt::format("failed to start a pipe reader thread: {}", error.what()));
    }
    return drain;
}

PipeDrain& PipeDrain::operator=(PipeDrain&& other) noexcept
{
    // Joined first because assigning over a running std::thread ends the program. This waits until
    // the old pipe reaches end of file, as the destructor does too.
    if (this != &other) {
        (void)join();
        m_thread = std::move(other.m_thread);
        m_bytes = std::move(other.m_bytes);
    }
    return *this;
}

PipeDrain::~PipeDrain()
{
    (void)join();
}

std::string PipeDrain::join()
{
    // A second call, or one on a moved-from object, gives an empty string.
    if (!m_thread.joinable())
        return {};
    m_thread.join();
    return std::move(*m_bytes);
}

Result<RunOutput> run_to_completion(
    const std::filesystem::path& program, std::span<const std::string> args, const RunOptions& options)
{
    SpawnOptions spawn_options {
        .stdin_mode = Stdio::Null,
        .stdout_mode = options.stdout_mode,
        .stderr_mode = options.stderr_mode,
        .working_dir = options.working_dir,
    };
    auto child = TRY(ChildProcess::spawn(program, args, spawn_options));
    if (options.on_start)
        options.on_start(child);
    // The clock starts after on_start has returned, so time spent there does not count.
    std::optional<Clock::time_point> deadline;
    if (options.timeout)
        deadline = Clock::now() + *options.timeout;

    RunOutput output;
    std::optional<PipeReader> out = child.take_stdout();
    std::optional<PipeReader> err = child.take_stderr();
    std::byte buffer[65536];
    bool expired = false;
    // Both pipes are served by one poll. Reading one to its end first could deadlock, with the
    // child blocked on the other once that is full. The loop ends when both pipes close, not when
    // the child exits, so a grandchild that inherited one keeps it going until the deadline.
    while ((out && out->is_open()) || (err && err->is_open())) {
        int wait_ms = -1;
        if (deadline) {
            auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (remaining.count() <= 0) {
                expired = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(remaining.count(), 60'000));
        }
        std::array<pollfd, 2> entries {};
        std::array<std::pair<PipeReader*, std::string*>, 2> targets {};
        nfds_t count = 0;
        for (auto [pipe, bytes] :
            { std::pair { &out, &output.stdout_bytes }, std::pair { &err, &output.stderr_bytes } })
            if (*pipe && (*pipe)->is_open()) {
                entries[count] = pollfd { (*pipe)->native_handle(), POLLIN, 0 };
                targets[count++] = { &**pipe, bytes };
            }
        if (::poll(entries.data(), count, wait_ms) < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io_errno(errno);
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (entries[i].revents == 0)
                continue;
            // A hang-up also sets revents, and the read then gives the remaining bytes or 0. A
            // read error is treated like end of file: the pipe is closed and the bytes so far are
            // kept.
            auto read = targets[i].first->read(buffer);
            if (!read || *read == 0)
                targets[i].first->close();
            else
                targets[i].second->append(reinterpret_cast<const char*>(buffer), *read);
        }
    }

    if (!expired) {
        if (deadline) {
            // A child can close its outputs and run on, so the rest of the time goes to waiting
            // for its exit. The clamp to 0 still allows one check when the deadline has just
            // passed.
            auto remaining = std::max(
                std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()));
            if (auto status = TRY(child.wait_for(remaining))) {
                output.status = *status;
                return output;
            }
        } else {
            output.status = TRY(child.wait());
            return output;
        }
    }
    (void)child.kill();
    // Reached only after the deadline. The output read so far is returned, and the status is
    // usually signal 9, or the child's own if it exited just before the kill.
    output.timed_out = true;
    output.status = TRY(child.wait());
    return output;
}

} // namespace vantrel::platform
