#pragma once

#include <functional>

#include "core/result.h"

namespace vantrel::platform {

// Calls `handler` on a thread of its own each time the process is asked to end (SIGINT or SIGTERM, the
// console's Ctrl+C and the session's end). Installs once per process.
Result<void> on_termination_request(std::function<void()> handler);

} // namespace vantrel::platform
