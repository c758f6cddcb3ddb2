#pragma once

#include <atomic>
#include <cstdint>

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

// The control block of one AI-enhanced run. The AI pipeline polls `cancel`; it has no pause.
struct EnhanceControl {
    std::atomic<std::uint32_t> percent { 0 }; // the last AI percent seen by the progress sink, at most 99
    std::atomic<bool> cancel { false };
};

} // namespace vantrel::pipeline
