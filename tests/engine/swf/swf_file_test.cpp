/*
 * Builds one small movie in memory and checks what decompress_swf makes of it in plain, zlib and
 * LZMA form, and when appended to a projector. Each test takes the bytes from the writer, some
 * patch single header or footer bytes, and the result is judged by the header fields, the tag
 * bytes or the error text. The plain file serves as the yardstick for the compressed ones.
 */
#include <gtest/gtest.h>

#include "engine/swf/swf_file.h"
#include "engine/swf/tag_parser.h"
#include "support/swf_writer.h"

namespace vantrel::swf {
namespace {

using test::Bytes;
using test::SwfWriter;

SwfWriter sample_movie()
{
    // The stage is in twips, 20 to a pixel, so 6400 x 4800 is 320 x 240 pixels. The frame rate is
    // 8.8 fixed point: 0x1E00 is 30.0.
    SwfWriter swf({ .version = 9, .stage = { 0, 6400, 0, 4800 }, .frame_rate = 0x1E00 });
    swf.background({ 1, 2, 3 })
        .rect_shape(1, 200, 200, { 255, 0, 0 })
        .place({ .depth = 1, .character_id = 1 })
        .show_frame();
    return swf;
}

TEST(DecompressSwf, AllThreeBodiesGiveTheSameTags)
{
    auto swf = sample_movie();
    auto plain = swf.finish(test::SwfCompression::None);
    auto expected = decompress_swf(plain);
    ASSERT_TRUE(expected);
    for (auto compression : { test::SwfCompression::None, test::SwfCompression::Zlib, test::SwfCompression::Lzma }) {
        SCOPED_TRACE(static_cast<int>(compression));
        auto file = swf.finish(compression);
        auto result = decompress_swf(file);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->header.version, 9);
        EXPECT_EQ(result->header.stage, (Rect { 0, 6400, 0, 4800 }));
        EXPECT_EQ(result->header.frame_rate, 0x1E00);
        EXPECT_EQ(result->header.frame_count, 1);
        EXPECT_EQ(result->tags, expected->tags);
        auto tags = parse_tags(result->tags, result->header.version);
        ASSERT_TRUE(tags);
        EXPECT_EQ(tags->size(), 5u); // background, shape, place, show frame, end
    }
}

TEST(DecompressSwf, RejectsOrCapsBadContainers)
{
    auto file = sample_movie().finish(test::SwfCompression::Zlib);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error; // nullptr: succeeds
    };
    // Bytes 0 to 2 are the signature, byte 3 the version and bytes 4 to 7 the little-endian
    // length, so index 7 below is the length's top byte.
    Bytes bad_signature = file;
    bad_signature[0] = 'X';
    Bytes huge_length = file;
    huge_length[7] = 0x7F; // declares about 2 GiB
    Bytes damaged = file;
    // Starting at 10 leaves the 8-byte SWF header and the 2-byte zlib header intact, so the
    // failure comes from the deflate data.
    for (std::size_t i = 10; i < damaged.size(); ++i)
        damaged[i] ^= 0x5A;
    Bytes cut_header(file.begin(), file.begin() + 10);
    const Case cases[] = {
        { "bad signature", bad_signature, "Invalid SWF signature" },
        { "declared length above the cap", huge_length, "exceeds the limit" },
        { "damaged zlib body", damaged, "invalid zlib stream" },
        { "body too short for the header fields", cut_header, "header cut short" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decompress_swf(c.bytes);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message().find(c.error), std::string::npos) << result.error().message();
        EXPECT_EQ(result.error().kind(), ErrorKind::SwfParse);
    }
}

TEST(DecompressSwf, BodyStopsAtTheDeclaredLength)
{
    auto plain = sample_movie().finish(test::SwfCompression::None);
    auto full = decompress_swf(plain);
    ASSERT_TRUE(full);
    for (auto compression : { test::SwfCompression::None, test::SwfCompression::Zlib, test::SwfCompression::Lzma }) {
        SCOPED_TRACE(static_cast<int>(compression));
        // The length field counts the uncompressed file including its 8-byte header, so the size
        // of the plain file fits all three forms.
        auto file = sample_movie().finish(compression);
        // Declare four bytes fewer: the End tag and the ShowFrame drop off.
        std::uint32_t declared = static_cast<std::uint32_t>(plain.size() - 4);
        for (int i = 0; i < 4; ++i)
            file[4 + i] = static_cast<std::uint8_t>(declared >> (8 * i));
        auto result = decompress_swf(file);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->tags.size(), full->tags.size() - 4);
    }
}

TEST(DecompressSwf, TruncatedCompressedFileKeepsWhatInflated)
{
    auto file = sample_movie().finish(test::SwfCompression::Zlib);
    // Cuts the 4-byte zlib checksum and two bytes before it, so the stream has no proper end.
    file.resize(file.size() - 6);
    auto result = decompress_swf(file);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_GT(result->tags.size(), 0u);
}

TEST(DecompressSwf, ReadsTheSwfAppendedToAProjector)
{
    auto swf = sample_movie().finish(test::SwfCompression::Zlib);
    auto exe = test::wrap_in_projector(swf);
    EXPECT_EQ(projector_swf(exe).size(), swf.size());
    auto result = decompress_swf(exe);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->header.frame_count, 1);

    // The last eight bytes are a footer: the magic, then the SWF's length in little-endian order.
    // With either one spoiled no movie is found, and the executable's own first bytes are judged
    // as a signature.
    Bytes bad_magic = exe;
    bad_magic[bad_magic.size() - 8] ^= 1;
    EXPECT_EQ(decompress_swf(bad_magic).error().message(), "Invalid SWF signature");
    Bytes bad_length = exe;
    bad_length[bad_length.size() - 1] = 0x7F;
    EXPECT_EQ(decompress_swf(bad_length).error().message(), "Invalid SWF signature");
}

} // namespace
} // namespace vantrel::swf
