/*
 * Starts an X server as a child process, reads the display number it writes to a pipe, and holds
 * DISPLAY at that number. The constructor blocks until the number's line has arrived, so code that
 * runs after it can connect at once. The destructor ends the child.
 */
#include "support/xvfb.h"

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"

namespace vantrel::test {

namespace {

platform::ChildProcess start_server(int width, int height)
{
    // -displayfd 1: the server picks a free display and writes its number to standard output once it listens.
    std::vector<std::string> args { "-displayfd", "1", "-screen", "0", fmt::format("{}x{}x24", width, height),
        "-nolisten", "tcp", "-noreset" };
    platform::SpawnOptions options;
    options.stdout_mode = platform::Stdio::Pipe;
    auto child = platform::ChildProcess::spawn("Xvfb", args, options);
    if (!child)
        throw std::runtime_error("cannot start Xvfb: " + child.error().to_string());
    return child.take_value();
}

} // namespace

XvfbServer::XvfbServer(int width, int height)
    : m_server(start_server(width, height))
{
    auto pipe = m_server.take_stdout();
    std::string number;
    std::byte byte {};
    // Stops at the newline, at a read error or at end of stream. A server that exits early closes
    // the pipe, so the text stays empty and the check below throws.
    while (pipe) {
        auto count = pipe->read(std::span(&byte, 1));
        if (!count || *count == 0 || static_cast<char>(byte) == '\n')
            break;
        number += static_cast<char>(byte);
    }
    if (!text::parse_unsigned(text::trim_ascii(number)))
        throw std::runtime_error("Xvfb gave no display number");
    m_display = ":" + std::string(text::trim_ascii(number));
    m_env.set("DISPLAY", m_display);
    m_env.set("WAYLAND_DISPLAY", std::nullopt);
}

// The server runs until told to stop, so the kill must come before the wait, which would otherwise
// block.
XvfbServer::~XvfbServer()
{
    (void)m_server.kill();
    (void)m_server.wait();
}

} // namespace vantrel::test
