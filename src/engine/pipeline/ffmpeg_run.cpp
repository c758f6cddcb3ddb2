/*
 * Runs ffmpeg children and reads what they print. run_controlled_ffmpeg() uses three threads of
 * control: the caller reads progress from standard output, a drain collects standard error, and a
 * monitor turns the job's pause and cancel cells into signals. When standard output ends, the
 * caller reaps the child, sets the done flag and joins the monitor, in that order. The line
 * helpers below shape the collected error text for messages.
 */
#include "engine/pipeline/ffmpeg_run.h"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "engine/media/process_registry.h"
#include "platform/thread.h"

namespace vantrel::pipeline {

namespace {

constexpr std::chrono::milliseconds MONITOR_PERIOD { 50 };
constexpr std::chrono::milliseconds FINISH_GRACE { 2000 };

// Set when the child has ended; wakes the monitor at once rather than at its next poll.
class DoneFlag {
public:
    void set()
    {
        {
            // The flag changes under the mutex so that a waiter between its test and its sleep
            // cannot miss the wake-up.
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
    }
    // Waits up to `period`; true once the flag is set.
    bool wait_for(std::chrono::milliseconds period)
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers spurious wake-ups and a flag set before the wait began.
        return m_changed.wait_for(lock, period, [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done { false };
};

// Follows the pause and cancel cells until `done` is set; leaves the child running (not stopped) when it ends.
// A cancel asks ffmpeg to finish (SIGINT: it writes its output's trailer) and kills it when it has not ended
// within FINISH_GRACE.
void monitor_child(
    const platform::ChildSignaller& child, JobControl& control, DoneFlag& done, std::atomic<bool>& killed)
{
    bool suspended = false;
    do {
        if (control.cancel.load()) {
            // Recorded before any signal goes out, so the outcome counts as cancelled however the
            // child then ends.
            killed.store(true);
            // Continued whoever stopped it: a stopped child never sees the request.
            (void)child.resume();
            (void)child.interrupt();
            // The grace period ends early once the main thread has reaped the child and set the
            // flag; only a timeout leads to the kill.
            if (!done.wait_for(FINISH_GRACE))
                (void)child.kill();
            return;
        }
        // Signals go out only when the wanted state differs from the last one reached. A failed
        // suspend or resume leaves `suspended` as it was, so the next poll tries again.
        bool want = control.pause.load();
        if (want != suspended) {
            auto changed = want ? child.suspend() : child.resume();
            if (changed)
                suspended = want;
        }
    } while (!done.wait_for(MONITOR_PERIOD));
    // Reached when the child is done without a cancel seen here; undoes a pause still in force.
    if (suspended)
        (void)child.resume();
}

// Returns views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": the final line
// end adds no empty line, but blank lines in between are kept.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string join(const std::vector<std::string_view>& lines)
{
    std::string out;
    for (auto line : lines) {
        // The separator depends on the text so far, so empty lines at the start leave no " | "
        // behind.
        if (!out.empty())
            out += " | ";
        out += line;
    }
    return out;
}

} // namespace

// Takes the whole value or nothing: "frame= 120" and "frame=+120" give 120, while "frame=12x",
// "frame=-1", an empty value or one beyond 32 bits give none.
std::optional<std::uint32_t> parse_progress_frame(std::string_view line)
{
    line = text::trim_unicode(line);
    constexpr std::string_view KEY = "frame=";
    if (!line.starts_with(KEY))
        return std::nullopt;
    auto value = text::trim_unicode(line.substr(KEY.size()));
    if (value.starts_with('+'))
        value.remove_prefix(1);
    std::uint32_t frame = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), frame);
    if (error != std::errc {} || end != value.data() + value.size() || value.empty())
        return std::nullopt;
    return frame;
}

std::string first_lines(std::string_view text, std::size_t count)
{
    auto lines = split_lines(text);
    if (lines.size() > count)
        lines.resize(count);
    return join(lines);
}

// Walks from the end and stops at `count`: for "a\nb\nc" and 2 the result is "c | b".
std::string last_lines_reversed(std::string_view text, std::size_t count)
{
    auto lines = split_lines(text);
    std::vector<std::string_view> tail;
    for (auto it = lines.rbegin(); it != lines.rend() && tail.size() < count; ++it)
        tail.push_back(*it);
    return join(tail);
}

Result<platform::ChildProcess> spawn_registered_ffmpeg(
    const media::MediaTools& tools, std::span<const std::string> args, std::string_view start_failure)
{
    platform::SpawnOptions options {
        .stdin_mode = platform::Stdio::Null, .stdout_mode = platform::Stdio::Pipe, .stderr_mode = platform::Stdio::Pipe
    };
    auto spawned = platform::ChildProcess::spawn(tools.ffmpeg, args, options);
    if (!spawned) {
        // A missing program gets its own error kind; other start failures carry the caller's text
        // and the system message.
        if (platform::is_program_not_found(spawned.error()))
            return AppError::ffmpeg_not_found();
        return AppError::encoder(fmt::format("{}: {}", start_failure, spawned.error().message()));
    }
    auto child = spawned.take_value();
    media::register_child(tools.runtime->processes, child);
    return child;
}

Result<FfmpegRunOutcome> run_controlled_ffmpeg(const media::MediaTools& tools, std::span<const std::string> args,
    JobControl& control, const ProgressFrameFn& on_frame, std::string_view start_failure)
{
    auto child = TRY(spawn_registered_ffmpeg(tools, args, start_failure));
    // Standard error is drained alongside the progress loop. If it were read only afterwards, a
    // full pipe could block ffmpeg while this thread waits on standard output.
    auto stderr_drain = TRY(platform::PipeDrain::start(*child.take_stderr()));

    DoneFlag done;
    std::atomic<bool> killed { false };
    // The monitor holds references to locals of this function, so it must be joined before they go
    // out of scope.
    std::thread monitor([signaller = child.signaller(), &control, &done, &killed] {
        platform::name_current_thread("ffmpeg monitor");
        monitor_child(signaller, control, done, killed);
    });

    // The progress stream: "key=value" lines, one block per period.
    auto out = *child.take_stdout();
    std::array<std::byte, 8192> buffer {};
    std::string pending;
    while (true) {
        // A read error ends the loop just as the end of the stream does; the child's exit status
        // then decides what is reported.
        auto got = out.read(buffer);
        if (!got || *got == 0)
            break;
        pending.append(reinterpret_cast<const char*>(buffer.data()), *got);
        std::size_t start = 0;
        // One read may hold several lines or part of one. With "frame=1\nfra" the first line is
        // reported, and "fra" stays in `pending` until the next read completes it.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            if (on_frame)
                if (auto frame = parse_progress_frame(std::string_view(pending).substr(start, end - start)))
                    on_frame(*frame);
            // The next search starts after this line end; the consumed text is erased once after
            // the loop rather than line by line.
            start = end + 1;
        }
        pending.erase(0, start);
    }
    out.close();
    auto status = child.wait();
    // Must come before the join, because without a cancel the monitor loops until this flag is
    // set.
    done.set();
    monitor.join();
    FfmpegRunOutcome outcome;
    outcome.stderr_text = text::to_valid_utf8(stderr_drain.join());
    if (!status)
        return AppError::encoder(fmt::format("ffmpeg wait failed: {}", status.error().message()));
    outcome.status = *status;
    // The cell is read again because a cancel may arrive after the monitor's last poll.
    outcome.cancelled = killed.load() || control.cancel.load();
    return outcome;
}

} // namespace vantrel::pipeline
