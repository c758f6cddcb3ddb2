#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::platform {

using SystemTime = std::chrono::system_clock::time_point;

// Local time as "%Y-%m-%d %H:%M:%S" (the log's form).
std::string format_local_log_time(SystemTime);
// Local time as RFC 3339 with the zone offset, e.g. "2026-12-21T19:41:07.123456+01:00".
std::string format_local_rfc3339(SystemTime);
// Reads an RFC 3339 date-time ("2026-12-21T19:41:07.123+01:00", "...Z", "t" and "z" accepted, any number of
// fractional digits); none for anything else, out-of-range fields included.
std::optional<SystemTime> parse_rfc3339(std::string_view);

} // namespace vantrel::platform
