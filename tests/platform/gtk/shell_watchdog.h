#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/web_shell.h"

namespace vantrel::test {

// Runs the shell's loop; a page that has not closed its window within the limit ends it with exit code 1.
inline int run_shell_within(const std::shared_ptr<platform::ShellCore>& shell, std::chrono::seconds limit)
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    auto app = shell->handle();
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, limit, [&] { return finished; }))
            app.exit(1);
    });
    int code = platform::run_shell(shell);
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_one();
    watchdog.join();
    return code;
}

} // namespace vantrel::test
