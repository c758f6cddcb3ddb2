/*
 * Converts between clock time points and text: a strict left-to-right RFC 3339 parser and two
 * formatters that print local time. The parser moves one shared position through the text with
 * helpers that advance it only on success, and the first mismatch ends the parse with an empty
 * optional. Both formatters break the time down through the same local-time conversion, so their
 * output depends on the process's time zone.
 */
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

// Reads exactly `digits` decimal digits at `at`, advancing it.
std::optional<int> read_digits(std::string_view text, std::size_t& at, std::size_t digits)
{
    // The subtraction cannot wrap: the position only ever moves over characters that exist, so it
    // stays at or below the text's size.
    if (text.size() - at < digits)
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        char c = text[at + i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += digits;
    return value;
}

bool expect(std::string_view text, std::size_t& at, std::string_view choices)
{
    if (at >= text.size() || choices.find(text[at]) == std::string_view::npos)
        return false;
    ++at;
    return true;
}

} // namespace

std::optional<SystemTime> parse_rfc3339(std::string_view text)
{
    using namespace std::chrono;
    std::size_t at = 0;
    auto year = read_digits(text, at, 4);
    if (!year || !expect(text, at, "-"))
        return std::nullopt;
    auto month = read_digits(text, at, 2);
    if (!month || !expect(text, at, "-"))
        return std::nullopt;
    auto day = read_digits(text, at, 2);
    if (!day || !expect(text, at, "Tt "))
        return std::nullopt;
    auto hour = read_digits(text, at, 2);
    if (!hour || !expect(text, at, ":"))
        return std::nullopt;
    auto minute = read_digits(text, at, 2);
    if (!minute || !expect(text, at, ":"))
        return std::nullopt;
    auto second = read_digits(text, at, 2);
    if (!second)
        return std::nullopt;
    nanoseconds fraction { 0 };
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t first = at;
        // Worth of the first fraction digit in nanoseconds, a tenth as much for each later one:
        // ".25" adds 200,000,000 and 50,000,000. After nine digits it is zero, so further digits
        // are accepted but add nothing.
        long long scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += nanoseconds((text[at] - '0') * scale);
            scale /= 10;
            ++at;
        }
        if (at == first)
            return std::nullopt;
    }
    minutes offset { 0 };
    if (expect(text, at, "Zz")) {
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int sign = text[at] == '-' ? -1 : 1;
        ++at;
        auto offset_hours = read_digits(text, at, 2);
        if (!offset_hours || !expect(text, at, ":"))
            return std::nullopt;
        auto offset_minutes = read_digits(text, at, 2);
        if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59)
            return std::nullopt;
        // The sign covers the whole sum, so "-05:30" becomes -330 minutes and not -270.
        offset = minutes(sign * (*offset_hours * 60 + *offset_minutes));
    } else {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds; the sum below carries it over, so 23:59:60
    // becomes midnight of the next day.
    if (at != text.size() || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    year_month_day date { std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
        std::chrono::day(static_cast<unsigned>(*day)) };
    if (!date.ok())
        return std::nullopt;
    // Subtracting the offset turns the written local time into UTC: 12:00:00+02:00 becomes
    // 10:00:00.
    auto local = sys_days(date).time_since_epoch() + hours(*hour) + minutes(*minute) + seconds(*second);
    return SystemTime(duration_cast<SystemTime::duration>(local - offset + fraction));
}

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
    // The sign is split off before dividing, so both parts stay positive: -210 minutes prints as
    // "-03:30".
    long offset_minutes = parts.tm_gmtoff / 60;
    char sign = offset_minutes < 0 ? '-' : '+';
    if (offset_minutes < 0)
        offset_minutes = -offset_minutes;
    return fmt::format("{}.{:06}{}{:02}:{:02}", std::string_view(buffer, length), micros, sign, offset_minutes / 60,
        offset_minutes % 60);
}

} // namespace vantrel::platform
