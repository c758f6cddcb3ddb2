#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace vantrel::test {

// Polls `ready` every `every` until it holds or `timeout` has passed; returns whether it held.
template<typename Predicate>
bool wait_until(Predicate&& ready, std::chrono::steady_clock::duration timeout = std::chrono::seconds(20),
    std::chrono::steady_clock::duration every = std::chrono::milliseconds(2))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// The state letter of /proc/<pid>/stat ('S', 'T', 'Z', ...); 0 when the process does not exist.
char process_state(std::uint32_t pid);

} // namespace vantrel::test
