#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/siphash.h"

namespace vantrel::swf {
namespace {

TEST(SipHash13, MatchesTheReferenceVectors)
{
    // The reference implementation's SipHash-1-3 outputs for the messages 00 01 02 … of each length under the
    // all-zero key.
    struct Case {
        std::size_t length;
        std::uint64_t expected;
    };
    Case const cases[] = {
        { 0, 0xd1fba762150c532cULL },
        { 1, 0x68a914128e01e473ULL },
        { 7, 0x2f098ab0c751325aULL },
        { 8, 0xead411e67ebe2eeaULL },
        { 15, 0xf30eb725bb91c9eaULL },
        { 26, 0xed36ff242fe478b2ULL }, // the length of a shape key
        { 36, 0xac77921fcc642bd3ULL },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<std::uint8_t> message(c.length);
        for (std::size_t i = 0; i < c.length; ++i)
            message[i] = std::uint8_t(i);
        EXPECT_EQ(siphash_1_3(message), c.expected);
    }
}

} // namespace
} // namespace vantrel::swf
