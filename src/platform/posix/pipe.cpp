/*
 * Wraps the two ends of a pipe as movable owners of one descriptor each, with -1 standing for
 * closed. Reads and writes retry after a signal, and using a closed end gives an error.
 * BufferedReader takes over a reading end and serves requests for exact sizes, so many small reads
 * need few system calls. Once it owns the pipe, all reading has to go through it, since it may
 * already hold bytes beyond the last request.
 */
#include "platform/pipe.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <unistd.h>

namespace vantrel::platform {

// The source is left at -1, so its close does nothing and the descriptor has one owner.
PipeReader::PipeReader(PipeReader&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept
{
    if (this != &other) {
        // The old descriptor would leak if it were not closed first; the self-check above keeps an
        // object from closing its own.
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// May return fewer bytes than asked for. For a non-empty buffer, 0 means that the writing ends are
// all closed.
Result<std::size_t> PipeReader::read(std::span<std::byte> buffer)
{
    if (m_fd < 0)
        return AppError::io("pipe is closed");
    while (true) {
        ssize_t count = ::read(m_fd, buffer.data(), buffer.size());
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            return AppError::io_errno(errno);
    }
}

// Blocks until end of file. A read error also ends the loop without being reported, and what
// arrived before it is returned.
std::string PipeReader::drain()
{
    std::string bytes;
    std::byte buffer[65536];
    while (true) {
        auto count = read(buffer);
        if (!count || *count == 0)
            break;
        bytes.append(reinterpret_cast<const char*>(buffer), *count);
    }
    close();
    return bytes;
}

void PipeReader::close()
{
    // The member is set to -1 as the descriptor is handed over, so a second close does nothing.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

PipeWriter::PipeWriter(PipeWriter&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// A pipe may take only part of the data at a time, so the loop goes on with the rest. After an
// error, some of the bytes may already have been sent.
Result<void> PipeWriter::write_all(std::span<const std::byte> bytes)
{
    if (m_fd < 0)
        return AppError::io("pipe is closed");
    while (!bytes.empty()) {
        ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io_errno(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> PipeWriter::write_all(std::string_view bytes)
{
    return write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

void PipeWriter::close()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

BufferedReader::BufferedReader(PipeReader pipe, std::size_t capacity)
    : m_pipe(std::move(pipe))
    , m_buffer(std::make_unique<std::byte[]>(capacity))
    , m_capacity(capacity)
{
}

// True means filled, false means the stream ended before the first byte, and an end in between is
// an error. This lets a caller tell a proper end from a record cut short. An empty request returns
// true without reading.
Result<bool> BufferedReader::read_exact(std::span<std::byte> out)
{
    std::size_t filled = 0;
    while (filled < out.size()) {
        // Bytes already buffered go out first, or the stream would be delivered out of order.
        if (m_begin < m_end) {
            std::size_t count = std::min(m_end - m_begin, out.size() - filled);
            std::memcpy(out.data() + filled, m_buffer.get() + m_begin, count);
            m_begin += count;
            filled += count;
            continue;
        }
        // Large requests bypass the buffer; small ones refill it.
        std::size_t wanted = out.size() - filled;
        std::size_t count = 0;
        // With a capacity of 4096 and 100 bytes buffered, a request for 10000 copies the 100 and
        // then reads straight into the caller's memory until fewer than 4096 are missing.
        if (wanted >= m_capacity) {
            count = TRY(m_pipe.read(out.subspan(filled)));
            filled += count;
        } else {
            count = TRY(m_pipe.read(std::span(m_buffer.get(), m_capacity)));
            // The buffer is used up whenever this point is reached, so starting again at 0 loses
            // nothing.
            m_begin = 0;
            m_end = count;
        }
        if (count == 0) {
            if (filled == 0)
                return false;
            return AppError::io(fmt::format("unexpected end of file after {} of {} bytes", filled, out.size()));
        }
    }
    return true;
}

} // namespace vantrel::platform
