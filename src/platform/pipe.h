#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

// Owners of the ends of a child's pipes. Move-only; each closes its descriptor when it goes. One thread
// uses a pipe end at a time (hand it to a drain thread by moving it there).
namespace vantrel::platform {

class PipeReader {
public:
    PipeReader() = default;
    explicit PipeReader(int fd)
        : m_fd(fd)
    {
    }
    ~PipeReader() { close(); }
    PipeReader(PipeReader&& other) noexcept;
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool is_open() const { return m_fd >= 0; }
    // Blocks until some bytes arrive; 0 at end of file. Retries on EINTR.
    Result<std::size_t> read(std::span<std::byte> buffer);
    // Reads to end of file and closes. A read error ends the reading: the bytes read so far are returned and
    // the error is dropped (the drain threads' contract).
    std::string drain();
    void close();
    // The descriptor, for poll(); ownership stays here.
    int native_handle() const { return m_fd; }

private:
    int m_fd { -1 };
};

class PipeWriter {
public:
    PipeWriter() = default;
    explicit PipeWriter(int fd)
        : m_fd(fd)
    {
    }
    ~PipeWriter() { close(); }
    PipeWriter(PipeWriter&& other) noexcept;
    PipeWriter& operator=(PipeWriter&& other) noexcept;
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    bool is_open() const { return m_fd >= 0; }
    // Writes every byte or fails. A reader that has gone gives EPIPE as an Io error (SIGPIPE is ignored in
    // this program, see ChildProcess::spawn).
    Result<void> write_all(std::span<const std::byte> bytes);
    Result<void> write_all(std::string_view bytes);
    void close();
    int native_handle() const { return m_fd; }

private:
    int m_fd { -1 };
};

// A reader with a large buffer in front of a pipe, for raw frames.
class BufferedReader {
public:
    BufferedReader(PipeReader pipe, std::size_t capacity);

    // Fills the whole buffer. Returns false at a clean end of file before the first byte; fails with an Io
    // error when the pipe ends part-way ("unexpected end of file after N of M bytes").
    Result<bool> read_exact(std::span<std::byte> out);
    std::size_t capacity() const { return m_capacity; }
    void close() { m_pipe.close(); }

private:
    PipeReader m_pipe;
    std::unique_ptr<std::byte[]> m_buffer;
    std::size_t m_capacity;
    std::size_t m_begin { 0 };
    std::size_t m_end { 0 };
};

} // namespace vantrel::platform
