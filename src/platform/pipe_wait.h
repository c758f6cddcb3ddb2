#pragma once

#include <chrono>

#include "core/result.h"
#include "platform/pipe.h"

namespace vantrel::platform {

// Waits until the pipe has bytes to read or its writers have closed it (a read then returns at once), at most
// `timeout`. False when the time ran out. poll() on Linux (WaitForSingleObject on an overlapped pipe on
// Windows).
Result<bool> wait_readable(const PipeReader& pipe, std::chrono::milliseconds timeout);

} // namespace vantrel::platform
