#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "core/result.h"
#include "platform/child_process.h"

// The children of AI runs (the segment steps' ffmpeg and the upscaler). They stay out of the ffmpeg process
// registry, so clearing the job list or killing the queue's ffmpeg children leaves the standalone AI job alone;
// a run's own cancel stops them, and the window close kills every one of them through this set.
namespace vantrel::ai {

// The live AI children, by ticket. Thread-safe; the lock is held for one change or while kill_all signals.
class AiChildSet {
public:
    // A child added after close() is killed at once (it is still listed until its run removes it).
    std::uint64_t add(platform::ChildSignaller child);
    void remove(std::uint64_t ticket);
    // SIGKILL to every listed child; a child that has been reaped meanwhile is never signalled.
    void kill_all();
    // For the window close: kill_all, and every later child dies as it is added.
    void close();
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    bool m_closed { false };
    std::uint64_t m_next { 0 };
    std::map<std::uint64_t, platform::ChildSignaller> m_children;
};

// The process-wide set, created empty at first use.
AiChildSet& ai_children();

struct AiChildRun {
    platform::ExitStatus status { platform::ExitStatus::exited(0) };
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool cancelled { false }; // the cancel flag was seen set and the child was killed
};

// How often a running child's cancel flag is looked at.
inline constexpr std::chrono::milliseconds AI_CANCEL_POLL { 50 };

// Runs one child to its end with standard input from /dev/null and both outputs captured, listed in
// ai_children() while it runs. While it runs `cancel` is polled; once it is set the child is killed and reaped
// and the run comes back with `cancelled`. Fails only when the child cannot be started (the spawn's error).
// Blocks the calling thread.
Result<AiChildRun> run_ai_child(
    const std::filesystem::path& program, std::span<const std::string> args, const std::atomic<bool>& cancel);

} // namespace vantrel::ai
