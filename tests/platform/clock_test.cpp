/*
 * Checks the RFC 3339 parser against a table of accepted and refused texts, then against the
 * program's own formatter. Accepted texts give a point in UTC; the others give an empty result.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"

namespace vantrel::test {
namespace {

using namespace std::chrono;

TEST(ParseRfc3339, ReadsOrRejects)
{
    auto at = [](int y, unsigned m, unsigned d, int h, int min, int s) {
        return platform::SystemTime(sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s));
    };
    struct Case {
        const char* text;
        std::optional<platform::SystemTime> expected;
    };
    // An offset is subtracted to reach UTC: 19:41:07+01:00 is 18:41:07, and 00:10:00-02:30 is
    // 02:40:00. An offset is required, with its colon, and a day the month does not have is
    // refused.
    const Case cases[] = {
        { "2026-12-21T19:41:07Z", at(2026, 12, 21, 19, 41, 7) },
        { "2026-12-21t19:41:07z", at(2026, 12, 21, 19, 41, 7) },
        { "2026-12-21T19:41:07+01:00", at(2026, 12, 21, 18, 41, 7) },
        { "2026-12-21T00:10:00-02:30", at(2026, 12, 21, 2, 40, 0) },
        { "2026-12-21T19:41:07.5Z", at(2026, 12, 21, 19, 41, 7) + milliseconds(500) },
        { "2026-12-21T19:41:07.123456+00:00", at(2026, 12, 21, 19, 41, 7) + microseconds(123456) },
        { "2026-02-30T00:00:00Z", std::nullopt },
        { "2026-12-21T24:00:00Z", std::nullopt },
        { "2026-12-21T19:41:07", std::nullopt },
        { "2026-12-21T19:41:07.Z", std::nullopt },
        { "2026-12-21T19:41:07+0100", std::nullopt },
        { "2026-12-21T19:41:07Z trailing", std::nullopt },
        { "yesterday", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::parse_rfc3339(c.text), c.expected);
    }
}

TEST(ParseRfc3339, ReadsWhatTheFormatterWrites)
{
    // The clock may be finer than a microsecond; cutting it first lets the round trip be compared
    // exactly.
    auto now = time_point_cast<microseconds>(system_clock::now());
    EXPECT_EQ(platform::parse_rfc3339(platform::format_local_rfc3339(now)), now);
}

} // namespace
} // namespace vantrel::test
