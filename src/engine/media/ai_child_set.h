#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/child_process.h"

// The children of AI runs (the segment steps' ffmpeg and the upscaler). They stay out of the ffmpeg process
// registry, so clearing the job list or killing the queue's ffmpeg children leaves the standalone AI job alone;
// a run's own cancel stops them, and the window close kills every one of them through this set.
namespace vantrel::media {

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

} // namespace vantrel::media
