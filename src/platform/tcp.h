#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vantrel::platform {

// A client's TCP socket to a loopback server; move-only, closed on destruction. Reads and writes block; any thread may
// call shutdown() to wake a blocked reader.
class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(int fd)
        : m_fd(fd)
    {
    }
    TcpStream(TcpStream&& other) noexcept
        : m_fd(other.m_fd)
    {
        other.m_fd = -1;
    }
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    // Connects to 127.0.0.1:port.
    static Result<TcpStream> connect_loopback(std::uint16_t port);

    bool is_open() const { return m_fd >= 0; }
    // Later reads fail (AppError::Io) when nothing arrives for this long.
    Result<void> set_read_timeout(std::chrono::milliseconds);
    // Reads what is available (at least one byte); 0 at end of stream.
    Result<std::size_t> read_some(std::span<char> buffer);
    Result<void> write_all(std::string_view bytes);
    // Ends both directions; a blocked read returns 0.
    void shutdown();

private:
    int m_fd { -1 };
};

} // namespace vantrel::platform
