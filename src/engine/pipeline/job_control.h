#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/app_error.h"

// The control cells through which commands steer a running worker. Commands write them without any lock;
// workers poll them without any lock. Every write is sequentially consistent, and the order of two writes
// matters: cancel before pause on a cancel, pause before run_state on pause and resume.
namespace vantrel::pipeline {

// Values of JobControl::run_state.
enum class RunState : std::uint8_t { NotStarted, Running, Paused, Cancelled, Finished };

// The control block of one SWF or media run; every run gets a fresh one, all cells zero.
struct JobControl {
    std::atomic<std::uint8_t> run_state { 0 };
    std::atomic<std::uint32_t> percent { 0 };
    std::atomic<std::uint32_t> current_frame { 0 };
    std::atomic<bool> cancel { false };
    std::atomic<bool> pause { false };

    void set_run_state(RunState state) { run_state.store(static_cast<std::uint8_t>(state)); }
    RunState state() const { return static_cast<RunState>(run_state.load()); }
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

// Holds the calling worker in 100 ms steps while the run is paused; false when a cancel came (before or during
// the pause).
inline bool wait_while_paused(const JobControl& control)
{
    while (control.pause.load() && !control.cancel.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !control.cancel.load();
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
