#pragma once

#include <chrono>
#include <string>

namespace vantrel::platform {

using SystemTime = std::chrono::system_clock::time_point;

// Local time as "%Y-%m-%d %H:%M:%S" (the log's form).
std::string format_local_log_time(SystemTime);
// Local time as RFC 3339 with the zone offset, e.g. "2026-12-21T19:41:07.123456+01:00".
std::string format_local_rfc3339(SystemTime);

} // namespace vantrel::platform
