#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace vantrel::test {

// The real program started headless (`--headless` plus `extra_args`) in the current environment, its
// standard error drained, its address read from the line it prints. Killed and reaped when dropped.
class RunningProgram {
public:
    RunningProgram(const std::string& binary, std::vector<std::string> extra_args = { "--test-mode" });
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>/<token>/".
    const std::string& address() const { return m_address; }
    platform::ChildProcess& child() { return *m_child; }
    // Asks the window to close (the test endpoint) and waits for the exit.
    std::optional<platform::ExitStatus> close(std::chrono::milliseconds limit);

private:
    std::optional<platform::ChildProcess> m_child;
    std::optional<platform::PipeReader> m_out;
    platform::PipeDrain m_err;
    platform::PipeDrain m_out_drain;
    std::uint16_t m_port { 0 };
    std::string m_address;
};

} // namespace vantrel::test
