#include <gtest/gtest.h>

#include "platform/http_server.h"

using namespace vantrel;
using platform::parse_http_request;

TEST(ParseHttpRequest, ReadsOrRejects)
{
    enum class Outcome { Complete, Incomplete, Error };
    struct Case {
        const char* name;
        std::string bytes;
        Outcome outcome;
        std::string body {};
    };
    const Case cases[] = {
        { "GET without body", "GET /t/ HTTP/1.1\r\nHost: a\r\n\r\n", Outcome::Complete },
        { "POST with its body", "POST /t/ipc HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcdEXTRA", Outcome::Complete,
            "abcd" },
        { "head still arriving", "GET /t/ HTTP/1.1\r\nHost: a\r\n", Outcome::Incomplete },
        { "body still arriving", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", Outcome::Incomplete },
        { "two Content-Length headers (smuggling)",
            "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", Outcome::Error },
        { "chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", Outcome::Error },
        { "negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Outcome::Error },
        { "body over the limit", "POST / HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", Outcome::Error },
        { "absolute-form target", "GET http://evil/ HTTP/1.1\r\n\r\n", Outcome::Error },
        { "control byte in the target", std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), Outcome::Error },
        { "header without colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", Outcome::Error },
        { "unknown version", "GET / HTTP/2.0\r\n\r\n", Outcome::Error },
        { "head over the limit", "GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a'), Outcome::Error },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t consumed = 0;
        auto parsed = parse_http_request(c.bytes, consumed);
        switch (c.outcome) {
        case Outcome::Error:
            EXPECT_FALSE(parsed);
            break;
        case Outcome::Incomplete:
            ASSERT_TRUE(parsed);
            EXPECT_FALSE(parsed->has_value());
            break;
        case Outcome::Complete:
            ASSERT_TRUE(parsed);
            ASSERT_TRUE(parsed->has_value());
            EXPECT_EQ((*parsed)->body, c.body);
            EXPECT_EQ(consumed, c.bytes.find("\r\n\r\n") + 4 + c.body.size());
            break;
        }
    }
}

TEST(ParseHttpRequest, SplitsTargetAndLowersHeaderNames)
{
    std::size_t consumed = 0;
    auto parsed
        = parse_http_request("GET /tok/events?x=1 HTTP/1.1\r\nHOST:  127.0.0.1:80 \r\nOrigin: o\r\n\r\n", consumed);
    ASSERT_TRUE(parsed && parsed->has_value());
    const auto& request = **parsed;
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/tok/events");
    EXPECT_EQ(request.query, "x=1");
    EXPECT_EQ(request.header("host"), std::optional<std::string_view>("127.0.0.1:80"));
    EXPECT_EQ(request.header("origin"), std::optional<std::string_view>("o"));
    EXPECT_EQ(request.header("referer"), std::nullopt);
}
