/*
 * Inflates whole, capped, cut, damaged and raw streams and compares the output with the plain text
 * they were made from. The test builds its inputs with zlib itself, then runs one table of cases
 * that differ in input, output cap and options. Success and completeness are separate results: a
 * stream may yield usable bytes without having reached its end.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/media/zlib_inflate.h"
#include "support/swf_writer.h"

namespace vantrel::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The letters repeat every 26 bytes (a, h, o, v, c and so on), because 7 and 26 share no factor. A
// shorter text is thus always the start of a longer one, which makes the 300 byte dictionary match
// the 5000 byte text from its first byte.
Bytes text_bytes(std::size_t count)
{
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes.push_back(std::uint8_t('a' + i * 7 % 26));
    return bytes;
}

// Raw deflate of `data` over a window preset to `dictionary`, as a Screen Video block primed by an earlier one.
Bytes deflate_primed(const Bytes& data, const Bytes& dictionary)
{
    z_stream stream {};
    // Negative window bits select raw deflate, without the zlib header and checksum. The
    // dictionary must be set before the first deflate call.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    EXPECT_EQ(deflateSetDictionary(&stream, dictionary.data(), uInt(dictionary.size())), Z_OK);
    // With room for the worst case, a single Z_FINISH call can finish the stream; the buffer is
    // then cut to the bytes really written.
    Bytes out(deflateBound(&stream, uLong(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(InflateZlib, InflatesCapsAndReportsDamage)
{
    Bytes const plain = text_bytes(5000);
    Bytes const stream = test::zlib_compress(plain);
    Bytes cut = stream;
    cut.resize(stream.size() / 2);
    Bytes damaged = stream;
    // Flipping two bytes in the middle leaves the header and the first compressed data intact, so
    // there is output to keep before the damage.
    damaged[stream.size() / 2] ^= 0xFF;
    damaged[stream.size() / 2 + 1] ^= 0xFF;
    Bytes const dictionary = text_bytes(300);
    struct Case {
        const char* name;
        Bytes input;
        std::size_t max_output;
        InflateOptions options;
        bool succeeds;
        bool complete;
        std::size_t bytes; // of `plain`, from its start
    };
    // A byte count of 0 means that the exact amount is not fixed and only has to be above zero.
    // Without its window, the primed stream refers back to text before its own start and so has to
    // fail.
    const Case cases[] = {
        { "whole stream", stream, 10000, {}, true, true, plain.size() },
        { "stops at the cap", stream, 100, {}, true, false, 100 },
        { "cut short gives what it has", cut, 10000, {}, true, false, 0 },
        { "damage fails", damaged, 10000, {}, false, false, 0 },
        { "damage keeps the bytes before it", damaged, 10000, { {}, DamagedStream::KeepsBytes }, true, false, 0 },
        { "no data", {}, 10000, {}, false, false, 0 },
        { "raw deflate over a preset window", deflate_primed(plain, dictionary), 10000, { dictionary }, true, true,
            plain.size() },
        { "the same without its window", deflate_primed(plain, dictionary), 10000, {}, false, false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inflated = inflate_zlib(c.input, c.max_output, c.options);
        ASSERT_EQ(bool(inflated), c.succeeds) << (inflated ? "" : inflated.error().to_string());
        if (!inflated)
            continue;
        EXPECT_EQ(inflated->complete, c.complete);
        // A sound stream gives a prefix of the plain text (a cut one some of it); bytes before damage may
        // already be wrong.
        ASSERT_LE(inflated->bytes.size(), plain.size());
        // The size check above keeps std::equal within the plain text, as it reads as many bytes
        // there as were inflated.
        if (c.options.damaged == DamagedStream::Fails) {
            EXPECT_TRUE(std::equal(inflated->bytes.begin(), inflated->bytes.end(), plain.begin()));
        }
        if (c.bytes > 0) {
            EXPECT_EQ(inflated->bytes.size(), c.bytes);
        } else {
            EXPECT_GT(inflated->bytes.size(), 0u);
        }
    }
}

} // namespace
} // namespace vantrel::media
