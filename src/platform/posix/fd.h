#pragma once

#include <cerrno>
#include <string_view>

#include <unistd.h>

#include "core/result.h"

// A file descriptor owner and a full write, for the POSIX sources of this folder.
namespace vantrel::platform::detail {

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Gives the descriptor up without closing it.
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    Result<void> close()
    {
        int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            return AppError::io_errno(errno);
        return {};
    }

private:
    int m_fd;
};

// Writes every byte, retrying after signals.
inline Result<void> write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io_errno(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

} // namespace vantrel::platform::detail
