/*
 * Checks video decoding from SWF files against ffmpeg's own output. Clips are encoded by ffmpeg,
 * their packets placed in movies by SwfWriter, and the movies turned into a source by
 * swf_video_source. That source feeds either the streaming decoder, which delivers frames in
 * forward order, or the bulk decoder, which can also work from the bare payloads. Pictures are
 * mostly compared by PSNR with a reference decoding. The last part runs both decoders over the
 * corpus movies, where no reference exists, and compares the bulk decoder's two routes with each
 * other.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/bulk_video_decode.h"
#include "engine/media/image_codec.h"
#include "engine/media/screen_video.h"
#include "engine/media/video_decoder.h"
#include "engine/swf/swf_ffmpeg_input.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/tag_parser.h"
#include "support/log_capture.h"
#include "support/media_tools.h"
#include "support/swf_corpus.h"
#include "support/swf_writer.h"
#include "support/temp_home.h"

namespace vantrel::swf {
namespace {

using media::VideoStreamInfo;
using test::Bytes;
using test::SwfCompression;

// Frames in each H.263 clip, so valid indices are 0 to 19 and index FRAMES is the first one past
// the end.
constexpr std::size_t FRAMES = 20;
// Both sides are odd on purpose, to show that the output is rounded down to even numbers.
constexpr ImageSize TARGET { 101, 81 }; // delivered as 100 × 80

// Packets of an FLV made by ffmpeg, and ffmpeg's own decoding of that FLV through a filter chain.
struct EncodedClip {
    // One entry for each video packet, in stream order; entry i becomes the data of video frame i
    // in the movies.
    std::vector<Bytes> payloads;
    std::vector<Bytes> reference; // RGBA frames
};

// Runs ffmpeg twice: first to encode the source into an FLV, whose packets become the payloads,
// then to decode that FLV into raw RGBA for the reference. The second run uses the filter chain
// that the media code itself builds for this codec and size, so scaling and colour conversion
// match what the decoders should deliver.
EncodedClip encode_clip(const std::string& source, const std::vector<std::string>& codec, std::uint8_t swf_codec,
    ImageSize size, std::size_t frames = FRAMES)
{
    EncodedClip clip;
    std::vector<std::string> args = { "-f", "lavfi", "-i", source, "-frames:v", std::to_string(frames) };
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), { "-f", "flv", "-" });
    const auto flv = test::to_bytes(test::run_ffmpeg(args));
    for (auto& packet : test::flv_video_packets(flv))
        clip.payloads.push_back(std::move(packet.data));
    // The second run reads the FLV by path; the folder has to live until run_ffmpeg returns.
    const test::TempDir dir;
    const auto path = dir.path() / "clip.flv";
    test::write_text(path, std::string(flv.begin(), flv.end()));
    const auto raw = test::to_bytes(test::run_ffmpeg({ "-i", path.string(), "-vf",
        media::video_filter_chain(swf_codec, size), "-f", "rawvideo", "-pix_fmt", "rgba", "-" }));
    // Raw video has no frame headers, so the output is cut by size alone: 100 x 80 x 4 = 32000
    // bytes a frame, 640000 for 20 frames. An incomplete frame at the end is dropped.
    const std::size_t frame_bytes = std::size_t(size.width) * size.height * 4;
    for (std::size_t at = 0; at + frame_bytes <= raw.size(); at += frame_bytes)
        clip.reference.emplace_back(raw.begin() + at, raw.begin() + at + frame_bytes);
    return clip;
}

// The result only points into the payloads, which must stay alive and unchanged while the spans
// are in use.
std::vector<std::span<const std::uint8_t>> spans(const std::vector<Bytes>& payloads)
{
    return { payloads.begin(), payloads.end() };
}

// Two H.263 streams: id 3 (a decoy, defined first) and id 7, whose frames the tests ask for.
class TwoStreamMovie : public ::testing::Test {
protected:
    // Runs once for the suite, so the ffmpeg work is not repeated for each test. The two clips
    // show different pictures but have references of the same size, so a mix-up of streams shows
    // in the picture comparison and not in the size.
    static void SetUpTestSuite()
    {
        s_target = new EncodedClip(
            encode_clip("testsrc2=size=160x120:rate=10", { "-c:v", "flv1" }, media::SWF_VIDEO_H263, { 100, 80 }));
        s_decoy = new EncodedClip(
            encode_clip("mandelbrot=size=96x64:rate=10", { "-c:v", "flv1" }, media::SWF_VIDEO_H263, { 100, 80 }));
    }
    static void TearDownTestSuite()
    {
        delete s_target;
        delete s_decoy;
    }
    // The decoy comes first both in the definitions and within each frame, so code that simply
    // takes the first stream gets the wrong picture. Both clips need at least FRAMES payloads, as
    // they are indexed without a check.
    static Bytes movie(SwfCompression form)
    {
        test::SwfWriter swf;
        swf.video_stream(3, FRAMES, 96, 64, media::SWF_VIDEO_H263)
            .video_stream(7, FRAMES, 160, 120, media::SWF_VIDEO_H263);
        for (std::size_t i = 0; i < FRAMES; ++i) {
            swf.video_frame(3, static_cast<std::uint16_t>(i), s_decoy->payloads[i]);
            swf.video_frame(7, static_cast<std::uint16_t>(i), s_target->payloads[i]);
            swf.show_frame();
        }
        return swf.finish(form);
    }
    static media::SwfVideoSource source(SwfCompression form = SwfCompression::Zlib)
    {
        auto made = swf_video_source(movie(form));
        EXPECT_TRUE(made);
        // After a failure an empty source is returned, so the test fails in an orderly way instead
        // of dereferencing an error.
        return made ? *made : media::SwfVideoSource {};
    }
    // An ASSERT in here leaves only this helper; the calling test goes on with its next frame.
    static void expect_frame(const Result<RgbaImage>& frame, std::size_t index)
    {
        ASSERT_TRUE(frame) << "frame " << index << ": " << frame.error().to_string();
        expect_frame(*frame, index);
    }
    static void expect_frame(const RgbaImage& frame, std::size_t index)
    {
        ASSERT_EQ(frame.size(), (ImageSize { 100, 80 }));
        // 40 dB means a mean squared error of about 255 x 255 / 10000 = 6.5 per colour value,
        // which leaves room for rounding differences. The reference is that of stream 7, so this
        // helper does not suit decoy frames.
        EXPECT_GE(test::rgb_psnr(frame.bytes(), s_target->reference[index]), 40.0) << "frame " << index;
    }

    // Id, size and codec repeat what movie() declares for the second stream.
    static constexpr VideoStreamInfo STREAM { 7, 160, 120, media::SWF_VIDEO_H263 };
    // Filled by SetUpTestSuite and shared by the suite's tests, which must not change the clips.
    static inline EncodedClip* s_target = nullptr;
    static inline EncodedClip* s_decoy = nullptr;
};

TEST_F(TwoStreamMovie, UncompressedCopyCountsTheStreams)
{
    for (const auto form : { SwfCompression::None, SwfCompression::Zlib, SwfCompression::Lzma }) {
        const auto made = swf_video_source(movie(form));
        ASSERT_TRUE(made);
        // The copy has to be uncompressed for each of the three input forms, including the one
        // that was never compressed.
        EXPECT_TRUE(media::is_uncompressed_swf(*made->uncompressed_swf));
        EXPECT_EQ(made->video_stream_count, 2u);
        // The copy parses to the same tags.
        const auto original = decompress_swf(movie(form));
        const auto copy = decompress_swf(*made->uncompressed_swf);
        ASSERT_TRUE(original && copy);
        EXPECT_EQ(copy->header.stage, original->header.stage);
        EXPECT_EQ(copy->header.frame_count, original->header.frame_count);
        // Tags are compared as raw bytes, so the copy may differ only in its compression and not
        // in its content.
        EXPECT_EQ(copy->tags, original->tags);
    }
}

TEST_F(TwoStreamMovie, StreamingGivesEveryFrameOfTheChosenStreamInEveryForm)
{
    // expect_frame indexes the reference without a bounds check, so a short reference has to stop
    // the test here.
    ASSERT_EQ(s_target->reference.size(), FRAMES);
    for (const auto form : { SwfCompression::None, SwfCompression::Zlib, SwfCompression::Lzma }) {
        SCOPED_TRACE(static_cast<int>(form));
        auto decoder = media::start_streaming_decode({}, source(form), STREAM, TARGET);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->output_size(), (ImageSize { 100, 80 }));
        // Indices rise one by one because the decoder cannot go back.
        for (std::uint32_t i = 0; i < FRAMES; ++i)
            expect_frame(decoder->skip_to_frame(i), i);
        test::LogCapture log;
        // Index 20 is one past the last frame: the stream ends and an error comes back, not a
        // repeat of frame 19.
        EXPECT_FALSE(decoder->skip_to_frame(FRAMES));
    }
}

TEST_F(TwoStreamMovie, SkipOnlyMovesForwardAndRestartGoesBack)
{
    const auto movie_source = source();
    auto decoder = media::start_streaming_decode({}, movie_source, STREAM, TARGET);
    ASSERT_TRUE(decoder);
    expect_frame(decoder->skip_to_frame(5), 5);
    // Frame 5 has been delivered already. Asking for it again is an error, but it must not use up
    // a frame, as the request for 6 shows next.
    EXPECT_FALSE(decoder->skip_to_frame(5));
    expect_frame(decoder->skip_to_frame(6), 6);

    // The decoder works from a temporary file. A restart has to delete the old one, or each seek
    // backward would leave a copy of the movie behind.
    const auto old_temp = decoder->temporary_path();
    ASSERT_TRUE(std::filesystem::exists(old_temp));
    // The restart reuses the decoder object and takes no target size, so the output size checked
    // below must carry over from the first start.
    ASSERT_TRUE(media::restart_streaming_decode(*decoder, movie_source, STREAM));
    EXPECT_FALSE(std::filesystem::exists(old_temp));
    EXPECT_EQ(decoder->next_index(), 0u);
    EXPECT_EQ(decoder->output_size(), (ImageSize { 100, 80 }));
    expect_frame(decoder->skip_to_frame(0), 0);

    // Only frame 0 was taken since the restart. The skip to 25 reads on through frame 19 and stops
    // with the next index at 20, and the message names both numbers.
    const auto past_the_end = decoder->skip_to_frame(FRAMES + 5);
    ASSERT_FALSE(past_the_end);
    EXPECT_TRUE(past_the_end.error().message().starts_with("stream ended while skipping to frame 25 (at 20): "))
        << past_the_end.error().message();

    // The path is taken before the move, since the decoder gives up its state there.
    const auto path = decoder->temporary_path();
    {
        auto dropped = std::move(*decoder); // its end deletes the copy
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TwoStreamMovie, UnknownIdFallsBackOnlyWithASingleStream)
{
    // A movie with only the decoy stream, asked for an id that ffmpeg does not know.
    test::SwfWriter swf;
    swf.video_stream(3, FRAMES, 96, 64, media::SWF_VIDEO_H263);
    for (std::size_t i = 0; i < FRAMES; ++i)
        swf.video_frame(3, static_cast<std::uint16_t>(i), s_decoy->payloads[i]).show_frame();
    const auto single = swf_video_source(swf.finish());
    ASSERT_TRUE(single);
    // Size and codec fit the movie's stream; only the id 9 is wrong.
    const VideoStreamInfo wrong_id { 9, 96, 64, media::SWF_VIDEO_H263 };
    auto decoder = media::start_streaming_decode({}, *single, wrong_id, TARGET);
    ASSERT_TRUE(decoder);
    const auto frame = decoder->skip_to_frame(3);
    ASSERT_TRUE(frame);
    // With a single stream there is no doubt which one is meant, so it is decoded in spite of the
    // id.
    EXPECT_GE(test::rgb_psnr(frame->bytes(), s_decoy->reference[3]), 40.0);

    test::LogCapture log;
    auto two = media::start_streaming_decode({}, source(), wrong_id, TARGET);
    // With two streams the start still succeeds. The failure appears with the first frame, and no
    // stream is picked by guess.
    ASSERT_TRUE(two);
    EXPECT_FALSE(two->skip_to_frame(0));
}

TEST_F(TwoStreamMovie, BulkDecodeFromTheSwfAndFromTheRebuiltFlv)
{
    const auto movie_source = source(SwfCompression::Lzma);
    struct Case {
        const char* name;
        const media::SwfVideoSource* source;
    };
    // A null source leaves the decoder with only the payloads, from which it has to build an FLV;
    // both routes must give the same 20 frames.
    const Case cases[] = { { "from the SWF", &movie_source }, { "from the rebuilt FLV", nullptr } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames
            = media::decode_video_via_ffmpeg({}, STREAM, spans(s_target->payloads), c.source, TARGET, 10.0);
        ASSERT_TRUE(frames);
        ASSERT_EQ(frames->size(), FRAMES);
        for (std::size_t i = 0; i < FRAMES; ++i)
            expect_frame((*frames)[i], i);
    }
}

TEST_F(TwoStreamMovie, BulkDecodeCapsFramesTimesFrameSize)
{
    media::BulkDecodeOptions options;
    // The budget is 160100 bytes at 32000 a frame. Five frames fit, a sixth would need 192000, and
    // the spare 100 bytes must not count as a frame.
    options.max_total_bytes = 5 * 100 * 80 * 4 + 100;
    test::LogCapture log;
    const auto frames
        = media::decode_video_via_ffmpeg({}, STREAM, spans(s_target->payloads), nullptr, TARGET, 10.0, options);
    // Reaching the limit is no error: the frames that fit are returned and the cut is logged once.
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->size(), 5u);
    EXPECT_EQ(log.messages("decoding the first 5").size(), 1u);
}

TEST(ScreenVideoInSwf, BulkDecodeUsesTheNativeDecoder)
{
    struct Case {
        const char* name;
        std::vector<std::string> encoder;
        std::uint8_t codec;
    };
    const Case cases[] = {
        { "screen video", { "-c:v", "flashsv" }, media::SWF_VIDEO_SCREEN },
        { "screen video 2", { "-c:v", "flashsv2", "-global_quality", "10" }, media::SWF_VIDEO_SCREEN_V2 },
    };
    const std::string source = "testsrc2=size=96x64:rate=10";
    // This reference is the test pattern itself, never encoded, so it shows the coding loss as
    // well as decoding errors.
    const auto reference = test::to_bytes(test::run_ffmpeg(
        { "-f", "lavfi", "-i", source, "-frames:v", "14", "-f", "rawvideo", "-pix_fmt", "rgba", "-" }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clip = encode_clip(source, c.encoder, c.codec, { 96, 64 }, 14);
        ASSERT_EQ(clip.payloads.size(), 14u);
        // The second payload is damaged: it is skipped and the third is decoded against the first.
        auto payloads = clip.payloads;
        // The damaged payload goes into both the SWF and the payload list, so the result is the
        // same whichever the decoder reads.
        payloads[1] = Bytes { 1, 2, 3 };
        test::SwfWriter swf;
        swf.video_stream(1, 14, 96, 64, c.codec);
        for (std::size_t i = 0; i < payloads.size(); ++i)
            swf.video_frame(1, static_cast<std::uint16_t>(i), payloads[i]).show_frame();
        const auto movie = swf_video_source(swf.finish(SwfCompression::Zlib));
        ASSERT_TRUE(movie);
        const VideoStreamInfo stream { 1, 96, 64, c.codec };
        // Without a target size the frames keep the stream's own 96 x 64, which the reference
        // comparison below relies on.
        const auto frames = media::decode_video_via_ffmpeg({}, stream, spans(payloads), &*movie, std::nullopt, 10.0);
        ASSERT_TRUE(frames);
        // The damaged payload adds no frame (ffmpeg reads version 1 from the SWF and drops it too; version 2 is
        // decoded natively), so entry i >= 1 is source frame i + 1.
        ASSERT_EQ(frames->size(), 13u);
        const std::size_t frame_bytes = 96 * 64 * 4;
        // Frames 0 and those from the next key frame (source 12) on match the source.
        for (const std::size_t entry : { 0u, 11u, 12u }) {
            // Frame 1 is missing from the result, so entry 11 is source frame 12 and entry 12 is
            // frame 13; entry 0 is not shifted.
            const std::size_t source_index = entry == 0 ? 0 : entry + 1;
            EXPECT_GE(test::rgb_psnr((*frames)[entry].bytes(),
                          std::span(reference.data() + source_index * frame_bytes, frame_bytes)),
                40.0)
                << "entry " << entry;
        }
        if (c.codec == media::SWF_VIDEO_SCREEN_V2) {
            // The third payload was decoded against the first.
            media::ScreenVideoHistory history;
            // The history carries the decoder's state from one payload to the next. Feeding it
            // payloads 0 and 2 repeats what the bulk decoder should do when it skips payload 1, so
            // the pictures must be equal exactly and not just similar.
            ASSERT_TRUE(media::decode_video_stream(payloads[0], stream, history));
            const auto third = media::decode_video_stream(payloads[2], stream, history);
            ASSERT_TRUE(third);
            EXPECT_EQ((*frames)[1], *third);
        }
    }
}

// ---- The shared corpus's video movies ----

struct CorpusStream {
    VideoStreamInfo info;
    std::vector<Bytes> payloads;
};

// Collects each video stream with its payloads in tag order. A frame is added only to a stream
// already defined before it. A file that cannot be unpacked or parsed gives an empty list, which
// the caller treats as a failure.
std::vector<CorpusStream> corpus_streams(std::span<const std::uint8_t> file)
{
    std::vector<CorpusStream> streams;
    const auto swf = decompress_swf(file);
    if (!swf)
        return streams;
    const auto tags = parse_tags(swf->tags, swf->header.version);
    if (!tags)
        return streams;
    for (const auto& tag : *tags) {
        if (const auto* define = tag.as<DefineVideoStreamTag>())
            streams.push_back({ { define->id, define->width, define->height, define->codec }, {} });
        if (const auto* frame = tag.as<VideoFrameTag>()) {
            for (auto& stream : streams) {
                if (stream.info.id == frame->stream_id)
                    stream.payloads.push_back(frame->data);
            }
        }
    }
    return streams;
}

// A picture with some structure: more than a handful of distinct colours.
bool is_blank(const RgbaImage& frame)
{
    // The result is true for a picture with 16 or fewer distinct colours among the pixels looked
    // at.
    std::set<std::uint32_t> colours;
    const auto rgba = frame.bytes();
    // A step of 28 bytes looks at every seventh pixel and leaves alpha out. The loop ends at the
    // 17th colour, since more cannot change the answer.
    for (std::size_t i = 0; i + 3 < rgba.size() && colours.size() <= 16; i += 4 * 7)
        colours.insert(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
    return colours.size() <= 16;
}

// Writes pictures for inspection by eye, and only when the environment variable names a folder;
// otherwise the test leaves no files.
void save_png(const RgbaImage& frame, const std::string& name)
{
    const char* folder = std::getenv("VANTREL_VIDEO_PNG_DIR");
    if (!folder)
        return;
    const auto png = media::encode_png(frame);
    ASSERT_TRUE(png);
    test::write_text(std::filesystem::path(folder) / (name + ".png"), std::string(png->begin(), png->end()));
}

TEST(CorpusVideo, EveryMovieDecodes)
{
    const auto corpus = test::swf_corpus_folder();
    VANTREL_NEED_SWF_CORPUS(corpus);
    const auto folder = *corpus / "visual/video";
    const char* movies[] = { "colorconversion/h263", "deblocking", "colorconversion/vp6", "vp6_dispsize",
        "colorconversion/vp6a", "vp6_alphaoffset" };
    for (const char* name : movies) {
        SCOPED_TRACE(name);
        const auto file = test::to_bytes(test::read_text(folder / name / "test.swf"));
        const auto streams = corpus_streams(file);
        ASSERT_FALSE(streams.empty());
        const auto movie = swf_video_source(file);
        ASSERT_TRUE(movie);
        std::string label = name;
        // The label becomes part of a file name, so colorconversion/h263 turns into
        // colorconversion_h263 instead of naming a subfolder.
        std::replace(label.begin(), label.end(), '/', '_');
        // Every stream of a movie with several; they are single-frame streams.
        for (const auto& stream : streams) {
            SCOPED_TRACE(stream.info.id);
            ASSERT_FALSE(stream.payloads.empty());
            // The target is the stream's declared size, so the pictures are not scaled to some
            // common size.
            const ImageSize target { stream.info.width, stream.info.height };
            auto decoder = media::start_streaming_decode({}, *movie, stream.info, target);
            ASSERT_TRUE(decoder);
            const auto streamed = decoder->skip_to_frame(0);
            ASSERT_TRUE(streamed);
            EXPECT_FALSE(is_blank(*streamed));

            // The same stream is decoded by both bulk routes, once with the SWF at hand and once
            // from the payloads alone.
            const auto from_swf
                = media::decode_video_via_ffmpeg({}, stream.info, spans(stream.payloads), &*movie, target, 25.0);
            const auto from_flv
                = media::decode_video_via_ffmpeg({}, stream.info, spans(stream.payloads), nullptr, target, 25.0);
            ASSERT_TRUE(from_swf);
            ASSERT_TRUE(from_flv) << "the rebuilt FLV does not decode";
            EXPECT_FALSE(is_blank(from_flv->front()));
            // The rebuilt FLV decodes to the same picture as the SWF itself.
            EXPECT_GE(test::rgb_psnr(from_flv->front().bytes(), from_swf->front().bytes()), 40.0);
            if (stream.info.codec == media::SWF_VIDEO_VP6_ALPHA) {
                const auto& rgba = from_flv->front().bytes();
                std::set<int> alphas;
                // Starts at the first alpha byte and looks at every 13th pixel. A lost alpha plane
                // would leave one value throughout, so two different values are enough.
                for (std::size_t i = 3; i < rgba.size(); i += 4 * 13)
                    alphas.insert(rgba[i]);
                EXPECT_GT(alphas.size(), 1u) << "alpha plane lost";
            }
            // The stream id keeps the pictures of a movie with several streams apart, and the
            // suffix tells the streaming result from the rebuilt FLV's.
            save_png(*streamed, label + "_" + std::to_string(stream.info.id) + "_stream");
            save_png(from_flv->front(), label + "_" + std::to_string(stream.info.id) + "_flv");
        }
    }
}

} // namespace
} // namespace vantrel::swf
