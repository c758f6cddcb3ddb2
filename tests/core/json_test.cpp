/*
 * Checks the JSON layer in both directions: how numbers and paths are written, which integers
 * read_json accepts into a fixed-width type, and what parse_strict refuses. Failures come back as
 * results whose error text is compared word for word, so a reworded message breaks these tests
 * too.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/json.h"

namespace vantrel::json {
namespace {

TEST(JsonWrite, FloatsAreShortestAndNonFiniteIsNull)
{
    struct Case {
        const char* name;
        OrderedJson value;
        const char* expected;
    };
    // 0.1F widened to double is about 0.10000000149, so a float must be shortened as a float
    // before it is written. Whole numbers keep ".0" and thus stay floating point for a reader.
    const Case cases[] = {
        { "f32 0.1 is written as its own shortest form", f32(0.1F), "0.1" },
        { "f32 whole number keeps a fraction", f32(30.0F), "30.0" },
        { "f32 0.95 from the slider", f32(0.95F), "0.95" },
        { "f64 whole number keeps a fraction", f64(30.0), "30.0" },
        { "f64 29.97", f64(29.97), "29.97" },
        { "f32 NaN", f32(std::numeric_limits<float>::quiet_NaN()), "null" },
        { "f64 infinity", f64(std::numeric_limits<double>::infinity()), "null" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump(c.value), c.expected);
    }
}

TEST(JsonWrite, PathMustBeUtf8)
{
    EXPECT_EQ(dump(path("/videos/clip.mp4").value()), "\"/videos/clip.mp4\"");
    // The byte 0xFF cannot occur in UTF-8, so path() must return an error instead of a value.
    auto bad = path(std::string("/videos/\xff.mp4"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "path contains invalid UTF-8 characters");
}

TEST(JsonRead, IntegerRangesAndTypes)
{
    struct Case {
        const char* name;
        const char* text;
        const char* error; // nullptr: reads
    };
    // The written form of a number decides its type: 75.0 and 1e2 are refused as floating point
    // although both are whole and would fit in a u8.
    const Case cases[] = {
        { "zero", "0", nullptr },
        { "max u8", "255", nullptr },
        { "above u8", "256", "invalid value: integer `256`, expected u8" },
        { "negative", "-1", "invalid value: integer `-1`, expected u8" },
        { "fraction", "75.0", "invalid type: floating point `75.0`, expected u8" },
        { "exponent", "1e2", "invalid type: floating point `100.0`, expected u8" },
        { "string", "\"75\"", "invalid type: string \"75\", expected u8" },
        { "null", "null", "invalid type: null, expected u8" },
        { "bool", "true", "invalid type: boolean `true`, expected u8" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t out = 0;
        auto result = read_json(Json::parse(c.text), out);
        if (c.error)
            EXPECT_EQ(result ? std::string("read") : result.error().to_string(), c.error);
        else
            EXPECT_TRUE(result);
    }
    // 2^32 is one past the largest u32, 4294967295, so the pair checks both sides of the limit.
    std::uint32_t wide = 0;
    EXPECT_FALSE(read_json(Json::parse("4294967296"), wide));
    EXPECT_TRUE(read_json(Json::parse("4294967295"), wide));
    // 2^64 - 1 fits neither a signed 64-bit integer nor, exactly, a double, so parsing has to keep
    // it as an unsigned integer.
    std::uint64_t widest = 0;
    EXPECT_TRUE(read_json(Json::parse("18446744073709551615"), widest));
    EXPECT_EQ(widest, std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonParse, StrictFileRules)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Duplicate keys count per object, nested ones included, so siblings may share a key. In the
    // last case 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
    const Case cases[] = {
        { "plain object", "{\"a\": 1}", true },
        { "leading white space", " \t\r\n{\"a\": 1}", true },
        { "trailing white space", "{\"a\": 1}\n  ", true },
        { "byte-order mark", "\xEF\xBB\xBF{\"a\": 1}", false },
        { "text after the value", "{\"a\": 1} x", false },
        { "key twice", "{\"a\": 1, \"a\": 2}", false },
        { "key twice in a nested object", "{\"a\": {\"b\": 1, \"b\": 1}}", false },
        { "same key in sibling objects", "[{\"a\": 1}, {\"a\": 2}]", true },
        { "invalid UTF-8", "{\"a\": \"\xC3\x28\"}", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<bool>(parse_strict(c.text)), c.ok);
    }
    EXPECT_EQ(parse_strict("{\"k\": 1, \"k\": 2}").error().to_string(), "duplicate field `k`");
}

} // namespace
} // namespace vantrel::json
