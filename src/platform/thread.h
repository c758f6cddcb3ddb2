#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/result.h"

namespace vantrel::platform {

// Runs `body` on a new thread with the given name (at most 15 bytes are kept) and stack size, and waits for
// it. Fails when the thread cannot be created; `body` has not run then.
Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body);
// Starts `body` on a new named thread with the default stack size and does not wait for it: the thread is
// detached and ends when `body` returns. Fails when the thread cannot be created; `body` has not run then.
Result<void> spawn_detached_thread(const std::string& name, std::function<void()> body);

} // namespace vantrel::platform
