/*
 * Runs a handler on an ordinary thread when SIGINT or SIGTERM arrives. The signal handler only
 * writes a byte to a pipe, since little else is allowed in signal context; a detached thread reads
 * the bytes and calls the handler for each.
 */
#include "platform/signals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "platform/thread.h"

namespace vantrel::platform {

namespace {

int s_signal_pipe[2] = { -1, -1 };

void on_signal(int)
{
    // The interrupted code may be about to read errno, so the write must not change it.
    int saved = errno;
    char byte = 1;
    (void)::write(s_signal_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

Result<void> on_termination_request(std::function<void()> handler)
{
    // The pipe doubles as the mark that a handler is installed, so only one can be set per
    // process.
    if (s_signal_pipe[0] >= 0)
        return AppError::system("termination handler installed already");
    // The pipe has to exist before sigaction, as a signal may arrive right after it.
    if (::pipe2(s_signal_pipe, O_CLOEXEC) != 0)
        return AppError::io_errno(errno);
    struct sigaction action { };
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0)
        return AppError::io_errno(errno);
    // The handlers stay installed for the life of the process, so the thread that runs them does too.
    return spawn_detached_thread("signals", [handler = std::move(handler)] {
        char byte = 0;
        for (;;) {
            ssize_t count = ::read(s_signal_pipe[0], &byte, 1);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return;
            handler();
        }
    });
}

} // namespace vantrel::platform
