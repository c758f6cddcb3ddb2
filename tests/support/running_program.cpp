/*
 * Starts a program as a child process, learns its address from the first line it prints, and later
 * asks it over HTTP to close. The constructor returns only after that line has been read and taken
 * apart, so the port and address are ready for close to build its request from.
 */
#include "support/running_program.h"

#include <stdexcept>

#include "core/text.h"
#include "support/http_client.h"

namespace vantrel::test {

RunningProgram::RunningProgram(const std::string& binary, std::vector<std::string> extra_args)
{
    std::vector<std::string> args { "--headless" };
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    platform::SpawnOptions options;
    options.stdout_mode = platform::Stdio::Pipe;
    options.stderr_mode = platform::Stdio::Pipe;
    m_child = MUST(platform::ChildProcess::spawn(binary, args, options));
    // The error pipe is drained before the output is read: a child blocked on a full error pipe
    // would never print its address, and the loop below would wait for it.
    m_err = MUST(platform::PipeDrain::start(*m_child->take_stderr()));
    m_out = m_child->take_stdout();

    std::string line;
    std::byte byte {};
    // Reading single bytes takes nothing past the newline, so the drain started below gets all
    // later output.
    while (m_out) {
        auto count = m_out->read(std::span(&byte, 1));
        if (!count || *count == 0 || static_cast<char>(byte) == '\n')
            break;
        line += static_cast<char>(byte);
    }
    m_out_drain = MUST(platform::PipeDrain::start(std::move(*m_out)));
    m_out.reset();
    constexpr std::string_view prefix = "Open ";
    auto start = line.find(prefix);
    auto end = line.find(" in a browser.");
    if (start == std::string::npos || end == std::string::npos)
        throw std::runtime_error("the program printed no address: " + line);
    m_address = line.substr(start + prefix.size(), end - start - prefix.size());
    auto port_start = m_address.find(':', 5) + 1;
    m_port = static_cast<std::uint16_t>(
        text::parse_unsigned(m_address.substr(port_start, m_address.find('/', port_start) - port_start)).value_or(0));
}

RunningProgram::~RunningProgram()
{
    (void)m_child->kill();
    (void)m_child->wait();
}

std::optional<platform::ExitStatus> RunningProgram::close(std::chrono::milliseconds limit)
{
    auto base = m_address.substr(m_address.find('/', 7));
    try {
        (void)http_request(m_port, "POST", base + "test/close", page_headers(m_port, true), "{}");
    } catch (const std::runtime_error&) {
        // The close may end the program before it answers.
    }
    auto status = m_child->wait_for(limit);
    return status ? *status : std::nullopt;
}

} // namespace vantrel::test
