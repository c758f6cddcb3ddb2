#include "platform/clock.h"

#include <ctime>

#include <fmt/format.h>

namespace vantrel::platform {

namespace {

std::tm local_tm(SystemTime time)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts {};
    ::localtime_r(&seconds, &parts);
    return parts;
}

} // namespace

std::string format_local_log_time(SystemTime time)
{
    std::tm parts = local_tm(time);
    char buffer[32];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(buffer, length);
}

std::string format_local_rfc3339(SystemTime time)
{
    std::tm parts = local_tm(time);
    char buffer[32];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count() % 1000000;
    if (micros < 0)
        micros += 1000000;
    long offset_minutes = parts.tm_gmtoff / 60;
    char sign = offset_minutes < 0 ? '-' : '+';
    if (offset_minutes < 0)
        offset_minutes = -offset_minutes;
    return fmt::format("{}.{:06}{}{:02}:{:02}", std::string_view(buffer, length), micros, sign, offset_minutes / 60,
        offset_minutes % 60);
}

} // namespace vantrel::platform
