#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/app_error.h"
#include "engine/media/process_registry.h"

// The control cells through which commands steer a running worker, and the token a waiting thread wakes on.
// Commands write them through request_cancel() and set_paused(), which wake every waiter at once; workers read
// the cells without any lock. Every write is sequentially consistent, and the order of two writes matters:
// cancel before pause on a cancel, pause before run_state on pause and resume. A cell stored directly is still
// seen by a waiter, within UNSIGNALLED_POLL.
namespace vantrel::pipeline {

// Values of JobControl::run_state.
enum class RunState : std::uint8_t { NotStarted, Running, Paused, Cancelled, Finished };

// How long a waiter sleeps at most between two looks at cells that were written without a wake.
inline constexpr std::chrono::milliseconds UNSIGNALLED_POLL { 250 };

// The control block of one SWF or media run; every run gets a fresh one, all cells zero. Shared by the
// commands, the worker and the threads the worker starts; thread-safe.
class JobControl {
public:
    std::atomic<std::uint8_t> run_state { 0 };
    std::atomic<std::uint32_t> percent { 0 };
    std::atomic<std::uint32_t> current_frame { 0 };
    std::atomic<bool> cancel { false };
    std::atomic<bool> pause { false };
    // The process-registry group of every child the run starts (see media::ChildGroupScope).
    const std::uint64_t child_group { media::new_child_group() };

    void set_run_state(RunState state) { run_state.store(static_cast<std::uint8_t>(state)); }
    RunState state() const { return static_cast<RunState>(run_state.load()); }

    // cancel, then pause cleared (a paused worker wakes up and sees the cancel); wakes every waiter.
    void request_cancel()
    {
        cancel.store(true);
        pause.store(false);
        wake();
    }
    // pause, then run_state (Paused or Running); wakes every waiter.
    void set_paused(bool paused)
    {
        pause.store(paused);
        set_run_state(paused ? RunState::Paused : RunState::Running);
        wake();
    }
    // Called once the road's run() has returned: nothing of the run works any more.
    void mark_ended()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }
    // Blocks until mark_ended() or the timeout; true when the run has ended.
    bool wait_ended_for(std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_ended; });
    }
    // Holds the caller while the run is paused; false when a cancel came (before or during the pause).
    bool wait_while_paused() const
    {
        std::unique_lock lock(m_mutex);
        while (pause.load() && !cancel.load())
            m_changed.wait_for(lock, UNSIGNALLED_POLL);
        return !cancel.load();
    }
    // Blocks up to `timeout` or until a command writes a cell through this object.
    void wait_for_change(std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(m_mutex);
        auto seen = m_changes;
        m_changed.wait_for(lock, timeout, [&] { return m_changes != seen; });
    }
    // Wakes every waiter; for a thread that sets a condition of its own that a waiter looks at.
    void wake()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_changes;
        }
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::uint64_t m_changes { 0 };
    bool m_ended { false };
};

// A run that has finished: run_state Finished, percent 100.
inline void mark_finished(JobControl& control)
{
    control.set_run_state(RunState::Finished);
    control.percent.store(100);
}

// A run that stops for a cancel: run_state Cancelled, and the error the run ends with.
inline AppError stop_cancelled(JobControl& control)
{
    control.set_run_state(RunState::Cancelled);
    return AppError::job("Cancelled by user");
}

// Holds the calling worker while the run is paused, waking at a resume or a cancel; false when a cancel came.
inline bool wait_while_paused(const JobControl& control)
{
    return control.wait_while_paused();
}

// The share of a run's frames done, as the job list shows it: floor(done / total × 99) while done is below total,
// 99 from then on, 0 for a run of no frames.
inline std::uint32_t frame_percent(std::uint32_t done, std::uint32_t total)
{
    if (total == 0)
        return 0;
    if (done >= total)
        return 99;
    return static_cast<std::uint32_t>(static_cast<double>(done) / total * 99);
}

// The control block of one AI-enhanced run. The AI pipeline polls `cancel`; it has no pause.
struct EnhanceControl {
    std::atomic<std::uint32_t> percent { 0 }; // the last AI percent seen by the progress sink, at most 99
    std::atomic<bool> cancel { false };
};

} // namespace vantrel::pipeline
