/*
 * Covers the way from embedded video payloads to RGBA frames: choosing the output size and
 * filters, wrapping payloads in an FLV file, running ffmpeg and cutting its output into frames.
 * The FLV tests compare exact bytes, so their offsets follow the file layout: a 13-byte start,
 * then for each tag an 11-byte header, the data and a 4-byte size. The process tests replace
 * ffmpeg with a small shell script that hangs, fails or floods a pipe, and check both the result
 * and the log or error text.
 */
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/bulk_video_decode.h"
#include "engine/media/video_decoder.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace vantrel::media {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(VideoOutputSize, TargetOrEvenCodedSize)
{
    struct Case {
        const char* name;
        VideoStreamInfo stream;
        std::optional<ImageSize> target;
        ImageSize expected;
    };
    // Both sides are rounded down to even numbers. A target side of 1 would become 0, so such a
    // target is dropped whole, even with a usable 480 beside it. Coded sides have a floor of 2
    // instead: 239 gives 238, while 1 and 0 give 2.
    const Case cases[] = {
        { "target rounded down to even", { 1, 320, 240, 2 }, ImageSize { 641, 481 }, { 640, 480 } },
        { "target with a side of 1 is ignored", { 1, 320, 240, 2 }, ImageSize { 1, 480 }, { 320, 240 } },
        { "odd coded size", { 1, 321, 239, 2 }, std::nullopt, { 320, 238 } },
        { "coded 1 x 1", { 1, 1, 1, 2 }, std::nullopt, { 2, 2 } },
        { "coded 0 x 0", { 1, 0, 0, 2 }, std::nullopt, { 2, 2 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(video_output_size(c.stream, c.target), c.expected);
    }
}

TEST(VideoFilterChain, DeblocksOnlyBlockyCodecs)
{
    // Deblocking comes before scaling because the 8-pixel block grid lies at the block edges only
    // while the picture has its coded size.
    const std::string deblock = "deblock=filter=strong:block=8,hqdn3d=2:1.5:3:2.5,scale=640:480:flags=lanczos";
    const std::string plain = "scale=640:480:flags=lanczos";
    // The denoiser has no alpha formats: VP6 with alpha keeps its alpha plane with the deblock pass alone.
    const std::string alpha = "deblock=filter=strong:block=8,scale=640:480:flags=lanczos";
    const std::pair<std::uint8_t, std::string> cases[] = { { SWF_VIDEO_H263, deblock }, { SWF_VIDEO_VP6, deblock },
        { SWF_VIDEO_VP6_ALPHA, alpha }, { SWF_VIDEO_H264, plain }, { SWF_VIDEO_SCREEN, plain } };
    for (const auto& [codec, chain] : cases) {
        SCOPED_TRACE(int(codec));
        EXPECT_EQ(video_filter_chain(codec, { 640, 480 }), chain);
    }
    EXPECT_EQ(video_codec_name(SWF_VIDEO_VP6_ALPHA), "Vp6WithAlpha");
    // An unknown codec is named by its number and is not an error.
    EXPECT_EQ(video_codec_name(9), "Unknown(9)");
}

TEST(FlvRebuild, FrameDuration)
{
    // The result is 1000 / fps rounded to the nearest millisecond, as 0.11 gives 9090.9 and so
    // 9091, and 2000 gives 1, never 0. Rates of 0.1 or less, infinity and NaN fall back to 83 ms,
    // which is what 12 frames a second would give.
    const std::pair<double, std::uint32_t> cases[] = { { 25, 40 }, { 29.97, 33 }, { 0.1, 83 }, { 0, 83 }, { -5, 83 },
        { std::numeric_limits<double>::infinity(), 83 }, { std::nan(""), 83 }, { 2000, 1 }, { 0.11, 9091 } };
    for (const auto& [fps, ms] : cases) {
        SCOPED_TRACE(fps);
        EXPECT_EQ(flv_frame_duration_ms(fps), ms);
    }
}

std::vector<std::span<const std::uint8_t>> spans(const std::vector<Bytes>& payloads)
{
    // These are views, not copies: the payloads must outlive the result. A temporary passed inside
    // a build_flv call lives just long enough.
    return { payloads.begin(), payloads.end() };
}

TEST(FlvRebuild, TagLayout)
{
    const VideoStreamInfo h263 { 1, 16, 16, SWF_VIDEO_H263 };
    // Payloads of 5, 0 and 7 bytes whose first byte does not look like a tag header: a header byte is added.
    const std::vector<Bytes> payloads = { { 0x00, 1, 2, 3, 4 }, {}, { 0x00, 1, 2, 3, 4, 5, 6 } };
    const auto flv = build_flv(h263, spans(payloads), 25);
    ASSERT_TRUE(flv);
    const Bytes expected_start = { 'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0 };
    // 13 bytes of start, then 11 + 6 + 4 = 21 for the first tag and 11 + 8 + 4 = 23 for the other.
    // The empty payload gets no tag.
    ASSERT_EQ(flv->size(), 57u);
    EXPECT_EQ(Bytes(flv->begin(), flv->begin() + 13), expected_start);
    // The data size 6 is the added header byte plus 5 payload bytes, and the closing 17 is that
    // plus the 11-byte tag header. In 0x12 the high half marks a key frame and the low half is the
    // codec.
    const Bytes first_tag = { 9, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x00, 1, 2, 3, 4, 0, 0, 0, 17 };
    EXPECT_EQ(Bytes(flv->begin() + 13, flv->begin() + 34), first_tag);
    // The third payload (index 2) at 2 × 40 ms, an inter frame.
    const Bytes second_header = { 9, 0, 0, 8, 0, 0, 80, 0, 0, 0, 0, 0x22 };
    EXPECT_EQ(Bytes(flv->begin() + 34, flv->begin() + 46), second_header);
    EXPECT_EQ(Bytes(flv->end() - 4, flv->end()), (Bytes { 0, 0, 0, 19 }));

    // Payloads that begin with a tag header for their codec keep it.
    const std::vector<Bytes> with_header = { { 0x12, 1, 2, 3, 4 }, {}, { 0x22, 1, 2, 3, 4, 5, 6 } };
    const auto kept = build_flv(h263, spans(with_header), 25);
    ASSERT_TRUE(kept);
    // Two bytes fewer than before, one for each tag that needed no added header.
    EXPECT_EQ(kept->size(), 55u);
    EXPECT_EQ((*kept)[13 + 3], 5); // data size of the first tag
    EXPECT_EQ((*kept)[13 + 11], 0x12);

    // No FLV is built for a stream without a codec, nor for one whose payloads are all empty.
    EXPECT_FALSE(build_flv({ 1, 16, 16, SWF_VIDEO_NONE }, spans(payloads), 25));
    EXPECT_FALSE(build_flv(h263, spans({ Bytes {}, Bytes {} }), 25));
}

TEST(FlvRebuild, AvcKeyFrames)
{
    // The first payload is a key frame by position. The second begins with 0, the FLV packet type
    // of an AVC sequence header, and is marked as a key frame too. The third is an inter frame.
    const std::vector<Bytes> payloads = { { 5, 1 }, { 0, 1 }, { 3, 1 } };
    const auto flv = build_flv({ 1, 16, 16, SWF_VIDEO_H264 }, spans(payloads), 25);
    ASSERT_TRUE(flv);
    std::vector<int> headers;
    // Steps from tag to tag by reading only the lowest byte of the data size, which is enough
    // because the payloads stay far below 256 bytes.
    for (std::size_t at = 13; at < flv->size(); at += 11 + (*flv)[at + 3] + 4)
        headers.push_back((*flv)[at + 11]);
    EXPECT_EQ(headers, (std::vector<int> { 0x17, 0x17, 0x27 }));
}

TEST(FlvRebuild, Vp6GetsTheAdjustmentByte)
{
    // A VP6 key frame header: first byte 0x64 (whose low bits equal codec 4 by chance), version byte 0x30 (so a
    // 2-byte offset follows), then 6 × 7 macroblocks: 112 × 96 coded for a 100 × 90 stream.
    const Bytes key = { 0x64, 0x30, 0x01, 0x47, 6, 7, 6, 7, 0xAA };
    const Bytes inter = { 0xE4, 0x55 };
    struct Case {
        const char* name;
        std::uint8_t codec;
        std::vector<Bytes> payloads;
        std::size_t prefix; // bytes before the VP6 data in each payload
    };
    const Case cases[] = {
        { "vp6", SWF_VIDEO_VP6, { key, inter }, 0 },
        { "vp6 with alpha", SWF_VIDEO_VP6_ALPHA, {}, 3 },
    };
    // Copied on purpose: the alpha case starts without payloads and fills its own copy.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        if (c.codec == SWF_VIDEO_VP6_ALPHA) {
            for (const auto& vp6 : { key, inter }) {
                // With alpha, a 3-byte big-endian number precedes the VP6 data. Here it is the
                // length of that data, 9 for the key frame and 2 for the inter frame.
                Bytes payload = { 0, 0, static_cast<std::uint8_t>(vp6.size()) };
                payload.insert(payload.end(), vp6.begin(), vp6.end());
                c.payloads.push_back(payload);
            }
        }
        const auto flv = build_flv({ 1, 100, 90, c.codec }, spans(c.payloads), 25);
        ASSERT_TRUE(flv);
        std::size_t at = 13;
        for (std::size_t i = 0; i < c.payloads.size(); ++i) {
            const std::size_t size = (*flv)[at + 3];
            // Two bytes are added, the tag header and the adjustment byte, so the 9-byte key frame
            // gives 11. If 0x64 were taken for a header already present, the size would come out
            // one short.
            ASSERT_EQ(size, c.payloads[i].size() + 2);
            EXPECT_EQ((*flv)[at + 11], (i == 0 ? 0x10 : 0x20) | c.codec);
            // The coded picture is 112 × 96 and the stream 100 × 90, so 12 columns and 6 rows are
            // cropped, one in each half of the byte. The inter frame carries no size of its own,
            // so it must get the value found in the key frame.
            EXPECT_EQ((*flv)[at + 12], 0xC6); // 12 right, 6 bottom
            EXPECT_EQ(Bytes(flv->begin() + at + 13, flv->begin() + at + 11 + size), c.payloads[i]);
            at += 11 + size + 4;
        }
        // The last tag ends exactly at the end of the file.
        EXPECT_EQ(at, flv->size());
    }
}

TEST(SliceRgbaFrames, WholeFramesUpToTheExpectedCount)
{
    const std::uint32_t w = 2;
    const std::uint32_t h = 2;
    const std::size_t frame = w * h * 4;
    struct Case {
        const char* name;
        std::size_t bytes;
        std::size_t expected;
        std::size_t frames;
    };
    // A frame is 2 × 2 × 4 = 16 bytes, so the cases hold 40, 80 and 8 bytes. A partial frame at
    // the end is dropped, and so are frames beyond the expected count.
    const Case cases[] = {
        { "two and a half of three", frame * 5 / 2, 3, 2 },
        { "five of three", frame * 5, 3, 3 },
        { "half a frame", frame / 2, 3, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes raw(c.bytes);
        // Each byte holds the index of its frame, so a slice taken at a wrong offset would show
        // mixed or wrong values.
        for (std::size_t i = 0; i < raw.size(); ++i)
            raw[i] = static_cast<std::uint8_t>(i / frame);
        test::LogCapture log;
        const auto frames = slice_rgba_frames(raw, w, h, c.expected);
        // Without a single whole frame there is no result at all, not an empty list.
        if (c.frames == 0) {
            EXPECT_FALSE(frames);
            continue;
        }
        ASSERT_TRUE(frames);
        ASSERT_EQ(frames->size(), c.frames);
        EXPECT_EQ(Bytes(frames->back().bytes().begin(), frames->back().bytes().end()),
            Bytes(frame, static_cast<std::uint8_t>(c.frames - 1)));
        // Only the first case runs short: 40 bytes minus two frames of 16 leave 8. The frame
        // number in the message counts from 0, so 2/3 is the third frame.
        if (c.bytes < c.expected * frame) {
            EXPECT_EQ(log.messages("Not enough data for frame 2/3 (have 8 bytes, need 16)").size(), 1u);
        }
    }
    // A width of 0 would make every frame 0 bytes long.
    EXPECT_FALSE(slice_rgba_frames(Bytes(16), 0, 2, 1));
}

// A fake ffmpeg, the one the decoders are handed.
class FakeFfmpeg : public ::testing::Test {
protected:
    // The body is shell text that stands in for ffmpeg, so it has to be installed before a test
    // starts a decoder or a capture.
    void install(std::string_view body) { test::write_fake_ffmpeg(ffmpeg().parent_path(), body); }
    fs::path ffmpeg() const { return m_dir.path() / "tools/ffmpeg"; }
    MediaTools tools() const { return { .ffmpeg = ffmpeg(), .ffprobe = m_dir.path() / "tools/ffprobe" }; }
    test::TempDir m_dir;
};

TEST_F(FakeFfmpeg, CaptureGivesUpAtTheTimeLimit)
{
    // With exec the sleep replaces the shell, so killing the child ends the sleep as well and
    // leaves no grandchild holding the pipes open.
    install("exec sleep 30\n");
    test::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_ffmpeg_capture(ffmpeg(), { "-i", "x" }, 300ms, 1024));
    // A wide margin for slow machines, yet well under the 30 seconds that the child would sleep if
    // it were not killed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(log.messages("[VideoDecoder] ffmpeg timed out after 0.3 seconds, killing process").size(), 1u);
}

TEST_F(FakeFfmpeg, CaptureReportsExitCodeAndStderr)
{
    // Output written before a failing exit does not count as a result. The error output is logged
    // line by line, with the carriage return removed.
    install("printf 'frames' ; printf 'bad thing\\r\\nworse\\n' >&2 ; exit 3\n");
    test::LogCapture log;
    EXPECT_FALSE(run_ffmpeg_capture(ffmpeg(), {}, 10s, 1024));
    EXPECT_EQ(log.messages("[VideoDecoder] ffmpeg exited with status: exit code: 3").size(), 1u);
    EXPECT_EQ(log.messages("[VideoDecoder] ffmpeg: bad thing").size(), 1u);
    EXPECT_EQ(log.messages("[VideoDecoder] ffmpeg: worse").size(), 1u);
}

TEST_F(FakeFfmpeg, CaptureKeepsAtMostTheLimit)
{
    install("head -c 100000 /dev/zero\n");
    // Output past the limit is cut off, and the call still succeeds.
    const auto output = run_ffmpeg_capture(ffmpeg(), {}, 10s, 4096);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->size(), 4096u);
}

TEST_F(FakeFfmpeg, StalledStreamingChildDoesNotBlockTheReader)
{
    // Writes half a frame, then hangs with its pipes open.
    install("head -c 8 /dev/zero\nexec sleep 30\n");
    // The start of an uncompressed movie: the signature FWS, version 10 and the length 8 in
    // little-endian order.
    const auto swf = std::make_shared<const Bytes>(Bytes { 'F', 'W', 'S', 10, 8, 0, 0, 0 });
    // The 300 ms limit how long the reader waits for data. A 4 × 4 RGBA frame needs 64 bytes and
    // only 8 arrive, so the first read has to run into it.
    auto decoder = start_streaming_decode(tools(), { swf, 1 }, { 1, 4, 4, SWF_VIDEO_H263 }, std::nullopt, { 300ms });
    ASSERT_TRUE(decoder);
    const auto started = std::chrono::steady_clock::now();
    const auto frame = decoder->skip_to_frame(0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().message(), "failed to read frame 0 from stream: no data from ffmpeg for 300 ms");
}

TEST_F(FakeFfmpeg, ChattyStderrDoesNotStallTheStream)
{
    // 1 MiB of error output before the frames: an unread standard-error pipe would block the child.
    install("head -c 1048576 /dev/zero >&2\nhead -c 192 /dev/zero\n");
    const auto swf = std::make_shared<const Bytes>(Bytes { 'F', 'W', 'S', 10, 8, 0, 0, 0 });
    // The 192 bytes on standard output are three frames of 64 bytes, numbered 0 to 2.
    auto decoder = start_streaming_decode(tools(), { swf, 1 }, { 1, 4, 4, SWF_VIDEO_H263 }, std::nullopt, { 5s });
    ASSERT_TRUE(decoder);
    // Goes straight to the last frame, so the two before it are read and dropped on the way.
    EXPECT_TRUE(decoder->skip_to_frame(2));
    // The stream ends on a frame boundary, which is why the message speaks of 0 bytes and not of a
    // partial frame.
    const auto past_the_end = decoder->skip_to_frame(3);
    ASSERT_FALSE(past_the_end);
    EXPECT_EQ(past_the_end.error().message(),
        "failed to read frame 3 from stream: unexpected end of stream after 0 of 64 bytes");
    // The decoder moves forward only. The failed read left it at 3, so frame 1 can no longer be
    // had.
    const auto behind = decoder->skip_to_frame(1);
    ASSERT_FALSE(behind);
    EXPECT_EQ(behind.error().message(), "frame 1 lies behind the decoder (at 3)");
}

TEST(StreamingDecode, RefusesWithTheReason)
{
    const auto cws = std::make_shared<const Bytes>(Bytes { 'C', 'W', 'S', 10, 8, 0, 0, 0 });
    const auto fws = std::make_shared<const Bytes>(Bytes { 'F', 'W', 'S', 10, 8, 0, 0, 0 });
    struct Case {
        const char* name;
        SwfVideoSource source;
        VideoStreamInfo stream;
        MediaTools tools;
        std::string reason;
    };
    // The size in the third case is the output size, already rounded down to even: 65534 × 65534 ×
    // 4 is about 17 GB a frame. The last reason ends where the system's own error text begins.
    const Case cases[] = {
        { "compressed movie", { cws, 1 }, { 1, 16, 16, SWF_VIDEO_H263 }, {},
            "streaming decode needs an uncompressed SWF (stream id=1)" },
        { "no movie", { nullptr, 1 }, { 1, 16, 16, SWF_VIDEO_H263 }, {},
            "streaming decode needs an uncompressed SWF (stream id=1)" },
        { "frames too large", { fws, 1 }, { 1, 65535, 65535, SWF_VIDEO_H263 }, {},
            "frames of 65534x65534 are too large to decode (stream id=1)" },
        { "ffmpeg that does not exist", { fws, 1 }, { 1, 16, 16, SWF_VIDEO_H263 }, { .ffmpeg = "/nonexistent/ffmpeg" },
            "failed to start ffmpeg at /nonexistent/ffmpeg: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoder = start_streaming_decode(c.tools, c.source, c.stream, std::nullopt);
        ASSERT_FALSE(decoder);
        EXPECT_EQ(decoder.error().kind(), ErrorKind::Render);
        // Only the start is compared, because the text after it depends on the system.
        EXPECT_TRUE(decoder.error().message().starts_with(c.reason)) << decoder.error().message();
    }
}

} // namespace
} // namespace vantrel::media
