/*
 * Implements a blocking TCP stream to the local machine that owns its descriptor. connect_loopback
 * makes one, and a descriptor of -1 marks a stream that holds none, as after a move assignment.
 * Calls interrupted by a signal are repeated; other failures return the errno value.
 */
#include "platform/tcp.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vantrel::platform {

namespace {

sockaddr_in loopback_address(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept
{
    // Without this check, self-assignment would close the descriptor and then forget it.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

TcpStream::~TcpStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<TcpStream> TcpStream::connect_loopback(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return AppError::io_errno(errno);
    // Owns the descriptor from here on, so a failed connect closes it on return.
    TcpStream stream(fd);
    auto address = loopback_address(port);
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR)
            return AppError::io_errno(errno);
    }
    return stream;
}

Result<void> TcpStream::set_read_timeout(std::chrono::milliseconds timeout)
{
    timeval value {};
    // 1500 ms becomes 1 s and 500000 µs; zero turns the timeout off.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
        return AppError::io_errno(errno);
    return {};
}

Result<std::size_t> TcpStream::read_some(std::span<char> buffer)
{
    for (;;) {
        ssize_t count = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        // For a non-empty buffer, zero means the peer has ended its side. An expired read timeout
        // is an error instead.
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            return AppError::io_errno(errno);
    }
}

Result<void> TcpStream::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a client that went away gives EPIPE instead of killing the process.
        ssize_t count = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io_errno(errno);
        }
        // send may take only part of the bytes; the rest goes round again.
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

void TcpStream::shutdown()
{
    // Ends both directions but keeps the descriptor, which the destructor closes.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

} // namespace vantrel::platform
