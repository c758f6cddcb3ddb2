/*
 * Checks the decoder for Screen Video versions 1 and 2 by building payloads by hand and comparing
 * the decoded RGBA pixels with the pictures they came from. The encoders here cut a picture into
 * blocks, left to right from the bottom row up, and compress the BGR rows of each block, while the
 * pictures are stored from the top down. A ScreenVideoHistory carries state from one
 * decode_video_stream call to the next, so inter-frame tests reuse one and independent cases take
 * a fresh one. The last test decodes streams made by ffmpeg and measures how close the frames
 * come.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/media/screen_video.h"
#include "support/media_tools.h"
#include "support/temp_home.h"

namespace vantrel::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    std::uint8_t r, g, b;
};

// A test picture: top-down rows of RGB.
struct Picture {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<Rgb> pixels;
    // No range check: pixels must hold width × height entries, and x and y must lie inside the
    // picture.
    Rgb at(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
};

// The casts wrap at 256: x = 39 with seed 9 gives 282, stored as red 26. The seed shifts red and
// blue but not green, and the seeds paired in these tests give pictures that differ at every
// pixel.
Picture gradient(std::uint32_t width, std::uint32_t height, int seed)
{
    Picture picture { width, height, {} };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            picture.pixels.push_back({ static_cast<std::uint8_t>(x * 7 + seed), static_cast<std::uint8_t>(y * 11),
                static_cast<std::uint8_t>((x + y) * 3 + seed * 5) });
    }
    return picture;
}

Bytes zlib_compress(const Bytes& raw)
{
    // compressBound gives the worst-case size. compress then overwrites size with the real length,
    // and out is cut down to it.
    uLongf size = compressBound(raw.size());
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, raw.data(), raw.size()), Z_OK);
    out.resize(size);
    return out;
}

// What an encoder primed with `prime` emits: the deflate data after a sync flush over the prime, without the
// zlib header.
Bytes zlib_compress_primed(const Bytes& prime, const Bytes& raw)
{
    z_stream stream {};
    EXPECT_EQ(deflateInit(&stream, 6), Z_OK);
    // The output for the prime is thrown away. The buffer is generous so that one call completes
    // the flush, which ends on a byte boundary and leaves the prime in the window for later
    // matches.
    Bytes scratch(prime.size() * 2 + 1024);
    stream.next_in = const_cast<Bytef*>(prime.data());
    stream.avail_in = static_cast<uInt>(prime.size());
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<uInt>(scratch.size());
    EXPECT_EQ(deflate(&stream, Z_SYNC_FLUSH), Z_OK);
    // The same stream goes on, so matches may point back into the prime. The result cannot be
    // inflated unless the inflater has first been given the same prime bytes.
    Bytes out(raw.size() * 2 + 1024);
    stream.next_in = const_cast<Bytef*>(raw.data());
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // avail_out is the unused tail of the buffer, so the difference is the number of bytes
    // written.
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// Uncompressed BGR bytes of rows [first, first + count) of a block, rows from the block's bottom.
Bytes block_bgr(const Picture& picture, std::uint32_t x0, std::uint32_t bottom, std::uint32_t bw, std::uint32_t first,
    std::uint32_t count)
{
    Bytes raw;
    for (std::uint32_t k = first; k < first + count; ++k) {
        // Turns a row counted from the bottom into a top-down one. For a height of 20, row 0 of
        // the bottom block is picture row 19, and row 3 of the block at 16 is picture row 0.
        const std::uint32_t y = picture.height - 1 - (bottom + k);
        for (std::uint32_t x = x0; x < x0 + bw; ++x) {
            const Rgb p = picture.at(x, y);
            raw.insert(raw.end(), { p.b, p.g, p.r });
        }
    }
    return raw;
}

// Writes two 16-bit fields, high byte first: the top four bits hold the block code, the other
// twelve the dimension, so sizes must stay below 4096 and blocks must be multiples of 16 up to
// 256. With a block of 32 the code is 1, and a width of 40 becomes 0x10 0x28.
void put_header(Bytes& out, std::uint32_t width, std::uint32_t height, std::uint32_t block)
{
    const std::uint8_t code = static_cast<std::uint8_t>(block / 16 - 1);
    out.push_back(static_cast<std::uint8_t>((code << 4) | (width >> 8)));
    out.push_back(static_cast<std::uint8_t>(width));
    out.push_back(static_cast<std::uint8_t>((code << 4) | (height >> 8)));
    out.push_back(static_cast<std::uint8_t>(height));
}

// The length takes two bytes, high byte first, so a body must stay below 65536 bytes. An empty
// body writes a zero length, which marks the block as unchanged.
void put_block(Bytes& out, const Bytes& body)
{
    out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// A version-1 payload; `changed(column, row)` picks the blocks that carry data (rows from the bottom).
template<typename Changed>
Bytes encode_v1(const Picture& picture, std::uint32_t block, Changed changed)
{
    Bytes out;
    put_header(out, picture.width, picture.height, block);
    // A 40 × 20 picture with 16-pixel blocks gives columns at 0, 16 and 32 and rows at 0 and 16,
    // so six blocks. A block that is not changed still needs its zero length, as the payload holds
    // no block positions.
    for (std::uint32_t bottom = 0, r = 0; bottom < picture.height; bottom += block, ++r) {
        for (std::uint32_t x0 = 0, c = 0; x0 < picture.width; x0 += block, ++c) {
            if (!changed(c, r)) {
                put_block(out, {});
                continue;
            }
            const auto bw = std::min(block, picture.width - x0);
            const auto bh = std::min(block, picture.height - bottom);
            put_block(out, zlib_compress(block_bgr(picture, x0, bottom, bw, 0, bh)));
        }
    }
    return out;
}

Bytes encode_v1(const Picture& picture, std::uint32_t block)
{
    return encode_v1(picture, block, [](auto, auto) { return true; });
}

// A failed ASSERT leaves this helper but not its caller, and needs the void return type. The size
// checks come first so that the indexing below stays in range. Picture has no alpha, so decoded
// pixels must be opaque.
void expect_picture(const RgbaImage& frame, const Picture& picture)
{
    ASSERT_EQ(frame.width(), picture.width);
    ASSERT_EQ(frame.height(), picture.height);
    ASSERT_EQ(frame.byte_count(), std::size_t(picture.width) * picture.height * 4);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const auto* p = &frame.bytes()[(y * picture.width + x) * 4];
            const Rgb want = picture.at(x, y);
            ASSERT_EQ((std::vector<int> { p[0], p[1], p[2], p[3] }), (std::vector<int> { want.r, want.g, want.b, 255 }))
                << "pixel " << x << "," << y;
        }
    }
}

// Width and height are upper limits here. A payload brings its own size, which may be smaller,
// such as the 40 × 20 used below.
constexpr VideoStreamInfo SV1 { .id = 3, .width = 64, .height = 48, .codec = SWF_VIDEO_SCREEN };
constexpr VideoStreamInfo SV2 { .id = 4, .width = 64, .height = 48, .codec = SWF_VIDEO_SCREEN_V2 };

TEST(ScreenVideo, DecodesKeyFrameWithPartialBlocks)
{
    // 40 × 20 with 16-pixel blocks: the right column is 8 wide and the top row 4 high.
    for (std::uint32_t block : { 16u, 32u }) {
        SCOPED_TRACE(block);
        const auto picture = gradient(40, 20, 1);
        ScreenVideoHistory history;
        // With 32-pixel blocks there is a single row of two blocks, 32 and 8 wide and both 20
        // high, so each of them is partial.
        const auto frame = decode_video_stream(encode_v1(picture, block), SV1, history);
        ASSERT_TRUE(frame);
        expect_picture(*frame, picture);
    }
}

TEST(ScreenVideo, InterFrameKeepsUnchangedBlocks)
{
    const auto first = gradient(40, 20, 1);
    const auto second = gradient(40, 20, 9);
    ScreenVideoHistory history;
    // Puts a full picture into the history; the next decode takes the blocks of zero length from
    // it.
    ASSERT_TRUE(decode_video_stream(encode_v1(first, 16), SV1, history));
    // Only the bottom-left block changes.
    const auto frame
        = decode_video_stream(encode_v1(second, 16, [](auto c, auto r) { return c == 0 && r == 0; }), SV1, history);
    ASSERT_TRUE(frame);
    Picture expected = first;
    // Block (0, 0) stands on the bottom edge and is 16 high, so in top-down rows it covers 4 to
    // 19.
    for (std::uint32_t y = 4; y < 20; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x)
            expected.pixels[y * 40 + x] = second.at(x, y);
    }
    expect_picture(*frame, expected);
}

TEST(ScreenVideo, UntouchedPixelsWithoutReference)
{
    // No block carries data: version 1 leaves transparent black, version 2 opaque black.
    const auto picture = gradient(20, 10, 0);
    for (const auto& [stream, alpha] : { std::pair { SV1, 0 }, std::pair { SV2, 255 } }) {
        SCOPED_TRACE(int(stream.codec));
        Bytes payload;
        // Twenty pixels across need two blocks, 16 and 4 wide, and ten rows fit in one, so the two
        // empty blocks below complete the payload. Version 2 has a flags byte between header and
        // blocks.
        put_header(payload, 20, 10, 16);
        if (stream.codec == SWF_VIDEO_SCREEN_V2)
            payload.push_back(0);
        put_block(payload, {});
        put_block(payload, {});
        ScreenVideoHistory history;
        const auto frame = decode_video_stream(payload, stream, history);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->byte_count(), 20u * 10 * 4);
        for (std::size_t i = 0; i < frame->byte_count(); i += 4)
            ASSERT_EQ((std::vector<int> {
                          frame->bytes()[i], frame->bytes()[i + 1], frame->bytes()[i + 2], frame->bytes()[i + 3] }),
                (std::vector<int> { 0, 0, 0, alpha }));
    }
}

TEST(ScreenVideo, RefusesBadPayloads)
{
    const auto picture = gradient(40, 20, 1);
    Bytes oversized;
    put_header(oversized, 65, 20, 16); // wider than the stream's 64
    Bytes zero_width;
    put_header(zero_width, 0, 20, 16);
    struct Case {
        const char* name;
        Bytes payload;
        VideoStreamInfo stream;
    };
    // The bytes 0x00 0x28 0x00 0x14 are a valid header for 40 × 20 with 16-pixel blocks. The two
    // version 2 cases are therefore refused for what comes after it: no flags byte at all, or one
    // with bit 0 set.
    const Case cases[] = {
        { "empty payload", {}, SV1 },
        { "shorter than the header", { 0x00, 0x28, 0x00 }, SV1 },
        { "version 2 without its flags byte", { 0x00, 0x28, 0x00, 0x14 }, SV2 },
        { "zero width", zero_width, SV1 },
        { "canvas beyond the stream's size", oversized, SV1 },
        { "codec that needs ffmpeg", encode_v1(picture, 16), VideoStreamInfo { 1, 64, 48, SWF_VIDEO_H263 } },
        { "version 2 with palette info", { 0x00, 0x28, 0x00, 0x14, 0x01 }, SV2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenVideoHistory history;
        EXPECT_FALSE(decode_video_stream(c.payload, c.stream, history));
    }
}

TEST(ScreenVideo, TruncatedPayloadGivesPictureSoFar)
{
    const auto picture = gradient(40, 20, 1);
    auto payload = encode_v1(picture, 16);
    // Cut into the last block (top right): the bottom row of blocks is whole.
    payload.resize(payload.size() - 5);
    ScreenVideoHistory history;
    // The last block's length field now promises five bytes more than are left. The decoder has to
    // return the blocks before it and not an error.
    const auto frame = decode_video_stream(payload, SV1, history);
    ASSERT_TRUE(frame);
    for (std::uint32_t y = 4; y < 20; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x)
            ASSERT_EQ(frame->bytes()[(y * 40 + x) * 4], picture.at(x, y).r);
    }
}

TEST(ScreenVideo, BrokenZlibBlockLeavesItUnchanged)
{
    const auto picture = gradient(20, 10, 1);
    Bytes payload;
    put_header(payload, 20, 10, 16);
    // A zlib stream needs 8 in the low four bits of its first byte, so these bytes are refused at
    // once. The length field is still correct, which lets the decoder step over the block to the
    // next one.
    put_block(payload, { 0x12, 0x34, 0x56 });
    put_block(payload, zlib_compress(block_bgr(picture, 16, 0, 4, 0, 10)));
    ScreenVideoHistory history;
    const auto frame = decode_video_stream(payload, SV1, history);
    ASSERT_TRUE(frame);
    // Alpha tells the two cases apart: a decoded pixel would have 255 here, an untouched version 1
    // pixel has 0.
    EXPECT_EQ(frame->bytes()[3], 0); // left block untouched
    EXPECT_EQ(frame->bytes()[(16) * 4], picture.at(16, 0).r); // right block decoded
}

TEST(ScreenVideoV2, HybridPixels)
{
    // One 2 × 1 block: palette entry 5 (white) then 15-bit red, then a 15-bit value 0x0210 (r 0, g 16, b 16).
    Bytes raw = { 0x05, 0xFC, 0x00 };
    Bytes body = { 0x10 }; // colour depth 2, no diff, no priming
    // The raw bytes mix two pixel forms. 0x05 has its top bit clear and is a one-byte palette
    // index; 0xFC has it set and starts the two-byte value 0xFC00, whose lower 15 bits, 0x7C00,
    // are full red with no green or blue.
    const auto compressed = zlib_compress(raw);
    body.insert(body.end(), compressed.begin(), compressed.end());
    Bytes payload;
    put_header(payload, 2, 1, 16);
    payload.push_back(0);
    put_block(payload, body);
    ScreenVideoHistory history;
    const auto frame = decode_video_stream(payload, SV2, history);
    ASSERT_TRUE(frame);
    EXPECT_EQ(Bytes(frame->bytes().begin(), frame->bytes().end()), (Bytes { 255, 255, 255, 255, 255, 0, 0, 255 }));
}

// A version-2 payload: every block 24-bit; `diff` gives rows [first, first + count) of block (c, r) when set.
struct V2Block {
    bool present { true };
    std::optional<std::pair<std::uint32_t, std::uint32_t>> diff;
    // Not owned: the prime bytes must outlive the encode_v2 call.
    const Bytes* prime { nullptr };
};

// blocks needs one entry per block in payload order, six for 40 × 20 with 16-pixel blocks. raw_out
// receives the present blocks alone, so its indexes match the block numbers only when none is
// absent.
Bytes encode_v2(const Picture& picture, std::uint32_t block, const std::vector<V2Block>& blocks,
    std::vector<Bytes>* raw_out = nullptr)
{
    Bytes out;
    put_header(out, picture.width, picture.height, block);
    out.push_back(0);
    std::size_t index = 0;
    for (std::uint32_t bottom = 0; bottom < picture.height; bottom += block) {
        // The index advances in the loop header, so an absent block still uses up its entry when
        // continue is taken.
        for (std::uint32_t x0 = 0; x0 < picture.width; x0 += block, ++index) {
            const auto& wanted = blocks[index];
            if (!wanted.present) {
                put_block(out, {});
                continue;
            }
            const auto bw = std::min(block, picture.width - x0);
            const auto bh = std::min(block, picture.height - bottom);
            // Without a diff the range is the full height of the block, which is less than the
            // block size in the top row.
            const auto [first, count] = wanted.diff.value_or(std::pair { 0u, bh });
            const auto raw = block_bgr(picture, x0, bottom, bw, first, count);
            if (raw_out)
                raw_out->push_back(raw);
            // Bit 2 announces the two diff bytes, first row and row count; bit 0 says that the
            // data is primed. A primed block with rows 3 to 6 starts with 0x05, 3, 4.
            Bytes body = { static_cast<std::uint8_t>((wanted.diff ? 0x04 : 0) | (wanted.prime ? 0x01 : 0)) };
            if (wanted.diff)
                body.insert(body.end(), { static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(count) });
            const auto compressed = wanted.prime ? zlib_compress_primed(*wanted.prime, raw) : zlib_compress(raw);
            body.insert(body.end(), compressed.begin(), compressed.end());
            put_block(out, body);
        }
    }
    return out;
}

TEST(ScreenVideoV2, DiffRowsAndPrimingReferToTheKeyFrame)
{
    const auto key = gradient(40, 20, 1);
    std::vector<Bytes> key_raw;
    const std::vector<V2Block> all(6);
    ScreenVideoHistory history;
    const auto key_frame = decode_video_stream(encode_v2(key, 16, all, &key_raw), SV2, history);
    ASSERT_TRUE(key_frame);
    expect_picture(*key_frame, key);

    // An inter frame that changes the bottom-left block everywhere and rows 3..6 of the next block.
    auto second = key;
    const auto other = gradient(40, 20, 7);
    for (std::uint32_t y = 4; y < 20; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x)
            second.pixels[y * 40 + x] = other.at(x, y);
    }
    // Diff rows count from the bottom of the block, so rows 3 to 6 are picture rows 16 up to 13.
    for (std::uint32_t row = 3; row < 7; ++row) {
        for (std::uint32_t x = 16; x < 32; ++x)
            second.pixels[(19 - row) * 40 + x] = other.at(x, 19 - row);
    }
    std::vector<V2Block> blocks(6);
    for (auto& block : blocks)
        block.present = false;
    blocks[0].present = true;
    // The prime is the key frame's raw data for the same block. All six key blocks were present,
    // so key_raw has the same numbering as blocks. Block 1 is primed with its whole 768 bytes
    // although it sends just four rows, 192 bytes.
    blocks[0].prime = &key_raw[0];
    blocks[1].present = true;
    blocks[1].diff = std::pair { 3u, 4u };
    blocks[1].prime = &key_raw[1];
    const auto frame = decode_video_stream(encode_v2(second, 16, blocks), SV2, history);
    ASSERT_TRUE(frame);
    expect_picture(*frame, second);
}

TEST(ScreenVideoV2, PrimedBlockWithoutKeyFrameIsLeftAlone)
{
    const auto picture = gradient(20, 10, 1);
    // Stands for key data that the decoder has never seen, as its history is empty.
    const Bytes prime(600, 7);
    std::vector<V2Block> blocks(2);
    blocks[0].prime = &prime;
    ScreenVideoHistory history;
    const auto frame = decode_video_stream(encode_v2(picture, 16, blocks), SV2, history);
    ASSERT_TRUE(frame);
    EXPECT_EQ(
        (std::vector<int>(frame->bytes().begin(), frame->bytes().begin() + 4)), (std::vector<int> { 0, 0, 0, 255 }));
    // The second block has no prime, so it must decode even though its neighbour was passed over.
    EXPECT_EQ(frame->bytes()[16 * 4], picture.at(16, 0).r);
    // Not a key frame: the next primed block still has nothing to refer to.
    EXPECT_TRUE(history.key_blocks.empty());
}

// Screen video made by ffmpeg's encoders (FLV), decoded packet by packet as the SWF engine would.
TEST(ScreenVideoFixtures, MatchTheSourceFrames)
{
    // Neither side is a multiple of 16, and block sizes are, so the right and top blocks are
    // partial whatever size the encoder picks.
    constexpr std::uint32_t WIDTH = 100;
    constexpr std::uint32_t HEIGHT = 70;
    constexpr std::size_t FRAMES = 30; // past the encoders' key-frame interval of 12
    const std::vector<std::string> source
        = { "-f", "lavfi", "-i", "testsrc2=size=100x70:rate=10", "-frames:v", std::to_string(FRAMES) };
    auto args = source;
    args.insert(args.end(), { "-f", "rawvideo", "-pix_fmt", "rgba", "-" });
    const auto reference = test::to_bytes(test::run_ffmpeg(args));
    // 30 frames of 100 × 70 × 4 bytes make 840000, with no padding between rows or frames.
    ASSERT_EQ(reference.size(), FRAMES * WIDTH * HEIGHT * 4);

    struct Case {
        const char* name;
        std::vector<std::string> encoder;
        std::uint8_t codec;
        bool lossy; // 15-bit colours: compared with ffmpeg's own decoding instead of the source
    };
    const Case cases[] = {
        { "flashsv", { "-c:v", "flashsv" }, SWF_VIDEO_SCREEN, false },
        { "flashsv2 24-bit with diff blocks and priming", { "-c:v", "flashsv2", "-global_quality", "10" },
            SWF_VIDEO_SCREEN_V2, false },
        { "flashsv2 hybrid 15/7-bit", { "-c:v", "flashsv2" }, SWF_VIDEO_SCREEN_V2, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto encode = source;
        encode.insert(encode.end(), c.encoder.begin(), c.encoder.end());
        encode.insert(encode.end(), { "-f", "flv", "-" });
        const auto flv = test::to_bytes(test::run_ffmpeg(encode));
        const auto packets = test::flv_video_packets(flv);
        ASSERT_EQ(packets.size(), FRAMES);

        auto expected = reference;
        // ffmpeg decodes the very same FLV bytes, so the colours lost in encoding are missing on
        // both sides and do not lower the score. The output is in memory before the temporary
        // folder goes.
        if (c.lossy) {
            const test::TempDir dir;
            const auto path = dir.path() / "screen.flv";
            test::write_text(path, std::string(flv.begin(), flv.end()));
            expected
                = test::to_bytes(test::run_ffmpeg({ "-i", path.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-" }));
            ASSERT_EQ(expected.size(), reference.size());
        }
        const VideoStreamInfo stream { .id = 1, .width = WIDTH, .height = HEIGHT, .codec = c.codec };
        // One history serves the whole stream. Inter frames build on earlier ones, so the packets
        // must be decoded in order and none left out.
        ScreenVideoHistory history;
        // Starts at infinity so that the first frame replaces it. Keeping the minimum means that
        // one bad frame fails the stream, where an average could hide it.
        double worst = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < FRAMES; ++i) {
            const auto frame = decode_video_stream(packets[i].data, stream, history);
            ASSERT_TRUE(frame) << "frame " << i;
            ASSERT_EQ(frame->width(), WIDTH);
            ASSERT_EQ(frame->height(), HEIGHT);
            // A view of frame i in the reference: each frame takes 28000 bytes, so frame 2 starts
            // at 56000.
            const std::span<const std::uint8_t> want(expected.data() + i * WIDTH * HEIGHT * 4, WIDTH * HEIGHT * 4);
            worst = std::min(worst, test::rgb_psnr(frame->bytes(), want));
        }
        EXPECT_GE(worst, 40.0);
        RecordProperty(std::string(c.name) + " worst PSNR", std::to_string(worst));
    }
}

} // namespace
} // namespace vantrel::media
