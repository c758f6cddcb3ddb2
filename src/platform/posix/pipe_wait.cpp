/*
 * Waits with poll until a pipe has something to read or a time limit runs out, returning false for
 * the latter.
 */
#include "platform/pipe_wait.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>

namespace vantrel::platform {

Result<bool> wait_readable(const PipeReader& pipe, std::chrono::milliseconds timeout)
{
    if (!pipe.is_open())
        return AppError::io("pipe is closed");
    // A fixed end point on the steady clock: a wait interrupted by signals resumes with the time
    // left instead of starting over.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry { .fd = pipe.native_handle(), .events = POLLIN, .revents = 0 };
        // A negative timeout would make poll wait without end, so a passed deadline becomes 0, a
        // single look. The upper bound keeps the value within int.
        const int ready
            = ::poll(&entry, 1, static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX)));
        if (ready > 0)
            return true; // POLLIN, or POLLHUP / POLLERR, which the next read reports
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return AppError::io_errno(errno);
    }
}

} // namespace vantrel::platform
