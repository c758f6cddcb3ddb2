#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vantrel::platform {

namespace detail {
struct ThreadState;
}

// A started thread that someone must join. Move-only; dropping one that was not joined joins it, so a body
// never outlives what its owner handed it.
class JoinableThread {
public:
    JoinableThread();
    JoinableThread(JoinableThread&&) noexcept;
    JoinableThread& operator=(JoinableThread&&) noexcept;
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;
    ~JoinableThread();

    bool joinable() const { return m_state != nullptr; }
    // Blocks until the body has returned; a no-op when already joined.
    void join();

private:
    friend Result<JoinableThread> spawn_thread(std::size_t, std::function<void()>);
    friend Result<JoinableThread> spawn_thread(const std::string&, std::size_t, std::function<void()>);
    explicit JoinableThread(std::unique_ptr<detail::ThreadState> state);
    std::unique_ptr<detail::ThreadState> m_state;
};

// Starts an unnamed thread with the given stack size running `body`. Fails (AppError::Io with the system's
// reason) when the thread cannot be created; `body` is dropped without having run then.
Result<JoinableThread> spawn_thread(std::size_t stack_bytes, std::function<void()> body);

// The stack size a thread gets when none is asked for.
inline constexpr std::size_t DEFAULT_STACK = 0;

// Starts a thread with the given name (at most 15 bytes are kept) and stack size (DEFAULT_STACK for the
// system's) running `body`. Fails as the unnamed form does.
Result<JoinableThread> spawn_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body);

// Names the calling thread (at most 15 bytes are kept), for threads started by other means than these.
void name_current_thread(std::string_view name);

// Runs `body` on a new thread with the given name (at most 15 bytes are kept) and stack size, and waits for
// it. Fails when the thread cannot be created; `body` has not run then.
Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body);
// Starts `body` on a new named thread with the default stack size and does not wait for it: the thread is
// detached and ends when `body` returns. Fails when the thread cannot be created; `body` has not run then.
Result<void> spawn_detached_thread(const std::string& name, std::function<void()> body);

} // namespace vantrel::platform
