/*
 * Feeds the media analyser hand-built descriptions and real ffmpeg files, and pins the
 * recommendation that comes back. The two helpers build the descriptions, the table tests walk
 * through the rules and their size limits, and further tests cover warnings, JSON and inputs
 * without a picture. The last two tests create files with ffmpeg and send them through
 * analyze_media_file, so that probing is exercised as well. The tests share no state, and each
 * table row is analysed on its own.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/pipeline/media_analysis.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"

namespace vantrel::pipeline {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Sets only the fields given here and leaves the rest at their defaults, so a result can be traced
// to format, codec, size or picture dimensions. The default 1920x1080 keeps a row out of the 4K
// rules unless it asks for them.
media::MediaInfo media_of(
    InputFormat input, std::string codec, std::uint64_t size, std::uint32_t width = 1920, std::uint32_t height = 1080)
{
    media::MediaInfo info;
    info.input_format = input;
    info.codec_name = std::move(codec);
    info.file_size = size;
    info.width = width;
    info.height = height;
    return info;
}

// Takes the description by value, so it can wrap a temporary from media_of and hand back a changed
// copy. The track list and has_audio are set together to keep the description consistent.
media::MediaInfo with_audio(media::MediaInfo info, std::string codec)
{
    media::MediaTrack track;
    track.index = 1;
    track.codec_name = std::move(codec);
    info.audio_tracks.push_back(std::move(track));
    info.has_audio = true;
    return info;
}

TEST(MediaAnalysis, RecommendationTable)
{
    // A decimal megabyte, while the limits in the row names are in MiB. 300 * MB is 300,000,000
    // bytes and stays below 500 MiB (524,288,000); 2000 * MB lies well above 800 MiB
    // (838,860,800).
    constexpr std::uint64_t MB = 1'000'000;
    struct Case {
        const char* name;
        media::MediaInfo media;
        Strings encoders;
        const char* key;
        std::optional<VideoCodec> codec;
        Strings notes;
    };
    // The rows also fix which rule wins when several could apply. A compatible MP4 remuxes even at
    // 2000 MB and gets no size note. At the compress limit, HEVC gets compress_large instead of
    // hevc_to_h264. A 4K H.264 MKV gets uhd_compat only if an HEVC hardware encoder is listed;
    // with h264_nvenc alone it falls through to default_mp4. The rows with LARGE_FILE_BYTES - 1
    // and LARGE_FILE_BYTES show that the limit itself already counts as large.
    const Case cases[] = {
        { "MP4 H.264 remuxes whatever its size", media_of(InputFormat::Mp4, "H264", 2000 * MB), {},
            "analyze.recommend.remux", std::nullopt, {} },
        { "MOV HEVC remuxes", media_of(InputFormat::Mov, "hevc", 10 * MB), {}, "analyze.recommend.remux", std::nullopt,
            {} },
        { "MP4 from the banner fallback (no codec) remuxes", media_of(InputFormat::Mp4, "", 10 * MB), {},
            "analyze.recommend.remux", std::nullopt, {} },
        { "MKV H.264 one byte under 500 MiB", media_of(InputFormat::Mkv, "h264", LARGE_FILE_BYTES - 1), {},
            "analyze.recommend.default_mp4", VideoCodec::H264, {} },
        { "MKV H.264 at 500 MiB", media_of(InputFormat::Mkv, "h264", LARGE_FILE_BYTES), {},
            "analyze.recommend.default_mp4", VideoCodec::H264, { "analyze.note.largeFile" } },
        { "MKV H.264 at 800 MiB", media_of(InputFormat::Mkv, "h264", COMPRESS_FILE_BYTES), {},
            "analyze.recommend.compress_large", VideoCodec::H264,
            { "analyze.note.largeFile", "analyze.note.suggestCompress" } },
        { "large HEVC compresses, to HEVC with HEVC hardware", media_of(InputFormat::Mkv, "hevc", COMPRESS_FILE_BYTES),
            { "h264_qsv", "hevc_nvenc" }, "analyze.recommend.compress_large", VideoCodec::Hevc,
            { "analyze.note.largeFile", "analyze.note.suggestCompress" } },
        { "large 4K compresses to HEVC without hardware",
            media_of(InputFormat::Mkv, "h264", COMPRESS_FILE_BYTES, 3840, 2160), {}, "analyze.recommend.compress_large",
            VideoCodec::Hevc, { "analyze.note.largeFile", "analyze.note.suggestCompress" } },
        { "300 MB HEVC MKV", media_of(InputFormat::Mkv, "hevc", 300 * MB), {}, "analyze.recommend.hevc_to_h264",
            VideoCodec::H264, {} },
        { "h265 counts as HEVC", media_of(InputFormat::Mkv, "H265", 300 * MB), {}, "analyze.recommend.hevc_to_h264",
            VideoCodec::H264, {} },
        { "VP9 WebM", media_of(InputFormat::WebM, "vp9", 10 * MB), {}, "analyze.recommend.h264_compat",
            VideoCodec::H264, {} },
        { "AV1 WebM", media_of(InputFormat::WebM, "av1", 10 * MB), {}, "analyze.recommend.h264_compat",
            VideoCodec::H264, {} },
        { "4K H.264 MKV with HEVC hardware", media_of(InputFormat::Mkv, "h264", 100 * MB, 3840, 2160), { "hevc_qsv" },
            "analyze.recommend.uhd_compat", VideoCodec::H264, { "analyze.note.hevcHw" } },
        { "4K H.264 MKV without HEVC hardware", media_of(InputFormat::Mkv, "h264", 100 * MB, 3840, 2160),
            { "h264_nvenc" }, "analyze.recommend.default_mp4", VideoCodec::H264, {} },
        { "3840 wide but 2000 high is not 4K", media_of(InputFormat::Mkv, "h264", 100 * MB, 3840, 2000), { "hevc_qsv" },
            "analyze.recommend.default_mp4", VideoCodec::H264, {} },
        { "MOV H.264 with PCM sound is not a remux",
            with_audio(media_of(InputFormat::Mov, "h264", 10 * MB), "pcm_s16le"), {}, "analyze.recommend.default_mp4",
            VideoCodec::H264, {} },
        { "MOV H.264 with AAC sound remuxes", with_audio(media_of(InputFormat::Mov, "h264", 10 * MB), "aac"), {},
            "analyze.recommend.remux", std::nullopt, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto analysis = analyze_media_info(c.media, c.encoders);
        // Must be fatal, because the next line dereferences the optional. A failure here ends the
        // test, so later rows are not run.
        ASSERT_TRUE(analysis.recommendation);
        const auto& r = *analysis.recommendation;
        EXPECT_EQ(r.rationale_key, c.key);
        EXPECT_EQ(r.video_codec, c.codec);
        EXPECT_EQ(r.note_keys, c.notes);
        EXPECT_EQ(r.output_format, OutputFormat::Mp4);
        EXPECT_EQ(analysis.hw_encoders, c.encoders);
        // The remaining expectations are derived from the key, not from more table columns. This
        // ties them together: both remux flags must agree with the remux key, and the Compress
        // goal and Balanced tier must appear with compress_large and with no other key.
        bool remux = r.rationale_key == "analyze.recommend.remux";
        EXPECT_EQ(analysis.can_remux_to_mp4, remux);
        EXPECT_EQ(r.can_remux, remux);
        bool compress = r.rationale_key == "analyze.recommend.compress_large";
        EXPECT_EQ(r.goal, compress ? Goal::Compress : Goal::FormatConvert);
        EXPECT_EQ(r.compress_tier, compress ? std::optional(CompressTier::Balanced) : std::nullopt);
    }
}

// Covers what the recommendation table leaves out: preset, quality and the English sentence, with
// one row for each of the six rationale keys.
TEST(MediaAnalysis, RowSettings)
{
    struct Case {
        media::MediaInfo media;
        Strings encoders;
        const char* preset;
        std::uint8_t quality;
        const char* rationale;
    };
    // Sizes of one byte keep the size rules out of play, so codec, container or dimensions decide
    // the row. Only the second row, at COMPRESS_FILE_BYTES, is meant to be decided by size.
    // Quality follows the preset: compatible 80, small_size 75, high_quality 85.
    const Case cases[] = {
        { media_of(InputFormat::Mp4, "h264", 1), {}, "compatible", 80,
            "Source codecs look compatible \u2014 lossless remux to MP4 is available (size will not shrink)." },
        { media_of(InputFormat::Mkv, "h264", COMPRESS_FILE_BYTES), {}, "small_size", 75,
            "File is large \u2014 recommended compression keeps resolution and balances size vs quality." },
        { media_of(InputFormat::Mkv, "hevc", 1), {}, "compatible", 80,
            "Source is HEVC \u2014 convert to MP4 (H.264) for wider device compatibility while keeping resolution." },
        { media_of(InputFormat::Mkv, "vp8", 1), {}, "compatible", 80,
            "Convert to MP4 (H.264) for wider device compatibility while keeping original resolution." },
        { media_of(InputFormat::Mkv, "h264", 1, 3840, 2160), { "hevc_amf" }, "high_quality", 85,
            "4K source detected \u2014 MP4 (H.264) for compatibility; use Smaller file / H.265 if you need less "
            "size." },
        { media_of(InputFormat::Mkv, "h264", 1), {}, "compatible", 80,
            "Use MP4 (H.264) for a reliable, widely playable result." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rationale);
        // value() throws if there is no recommendation, which fails the test. The result is held
        // by value because the analysis it comes from is a temporary that ends with this
        // statement.
        auto r = analyze_media_info(c.media, c.encoders).recommendation.value();
        EXPECT_EQ(r.preset_id, std::optional<std::string>(c.preset));
        EXPECT_EQ(r.quality, std::optional<std::uint8_t>(c.quality));
        EXPECT_EQ(r.rationale, c.rationale);
    }
}

TEST(MediaAnalysis, SubtitleWarningsAndNotes)
{
    auto info = media_of(InputFormat::Mkv, "h264", 1000);
    // Two audio tracks are what brings in the multiAudio note. The first two values of each entry
    // are the track index and the codec name, the same fields that with_audio fills.
    info.audio_tracks = { { 1, "aac", "eng", 2, 48000, 0, "" }, { 2, "aac", "fra", 2, 48000, 0, "" } };
    info.subtitle_tracks = { { 3, "HDMV_PGS_SUBTITLE", "", 0, 0, 0, "" }, { 4, "subrip", "", 0, 0, 0, "" },
        { 5, "mov_text", "", 0, 0, 0, "" } };
    auto analysis = analyze_media_info(info, {});
    // Of the three subtitle tracks only the PGS one is warned about; subrip and mov_text pass
    // silently. The message carries the track's own index, 3, not its position in the list, and
    // the codec name appears in lower case although the input was upper case.
    EXPECT_EQ(analysis.subtitle_warnings,
        Strings { "Subtitle track #3 (hdmv_pgs_subtitle) may not be preserved as soft subtitles in MP4." });
    EXPECT_EQ(analysis.recommendation.value().note_keys,
        (Strings { "analyze.note.multiAudio", "analyze.note.hasSubs", "analyze.note.subCompat" }));

    // With a single audio track and one text subtitle, multiAudio and subCompat must both
    // disappear while hasSubs stays. This shows that subCompat depends on the kind of subtitle and
    // not on there being one.
    info.subtitle_tracks = { { 2, "subrip", "", 0, 0, 0, "" } };
    info.audio_tracks.pop_back();
    analysis = analyze_media_info(info, {});
    EXPECT_TRUE(analysis.subtitle_warnings.empty());
    EXPECT_EQ(analysis.recommendation.value().note_keys, Strings { "analyze.note.hasSubs" });
}

TEST(MediaAnalysis, JsonForm)
{
    // A large H.264 file with HEVC hardware listed fills every optional field of the
    // recommendation, so the text below shows each of them with a value.
    auto analysis = analyze_media_info(media_of(InputFormat::Mkv, "h264", COMPRESS_FILE_BYTES), { "hevc_qsv" });
    auto text = json::dump(analysis.to_json().value());
    EXPECT_TRUE(text.starts_with(R"({"media":{"id":"",)")) << text;
    // Cuts away the media object, of which only the start is checked above. If the key were
    // absent, find would return npos and substr would throw, failing the test.
    auto tail = text.substr(text.find("\"hw_encoders\""));
    // The comparison is on text, so key order counts as well as values. The dash stands in an
    // ordinary literal between raw ones because a raw string would keep the backslash sequence as
    // typed; the JSON is therefore expected to hold the character itself, not an escape.
    EXPECT_EQ(tail,
        R"("hw_encoders":["hevc_qsv"],"can_remux_to_mp4":false,"recommendation":{"goal":"compress",)"
        R"("output_format":"mp4","video_codec":"hevc","rationale_key":"analyze.recommend.compress_large",)"
        R"("rationale":"File is large )"
        "\u2014"
        R"( recommended compression keeps resolution and balances size vs quality.",)"
        R"("can_remux":false,"preset_id":"small_size","quality":75,"compress_tier":"balanced",)"
        R"("note_keys":["analyze.note.largeFile","analyze.note.suggestCompress"]},"subtitle_warnings":[]})");

    // A remux has no codec and no compression tier to offer, and both empty optionals must read as
    // null in the JSON.
    auto remux = analyze_media_info(media_of(InputFormat::Mp4, "h264", 1), {}).recommendation.value().to_json();
    EXPECT_TRUE(remux["video_codec"].is_null());
    EXPECT_TRUE(remux["compress_tier"].is_null());
}

// Every video output is refused for these inputs, so the page must be given nothing to apply.
TEST(MediaAnalysis, AudioOnlyGetsNoRecommendation)
{
    constexpr std::uint64_t MB = 1'000'000;
    // Zero width and height mark inputs without a picture. The second row has the MP4 container,
    // which would otherwise remux, and the third has the size that would otherwise compress, so
    // neither rule may run ahead of the audio-only case.
    const media::MediaInfo cases[] = {
        with_audio(media_of(InputFormat::Audio, "mp3", 5 * MB, 0, 0), "mp3"),
        with_audio(media_of(InputFormat::Mp4, "aac", 5 * MB, 0, 0), "aac"),
        with_audio(media_of(InputFormat::Audio, "flac", COMPRESS_FILE_BYTES, 0, 0), "flac"),
    };
    for (const auto& info : cases) {
        SCOPED_TRACE(info.codec_name);
        auto analysis = analyze_media_info(info, { "hevc_nvenc" });
        EXPECT_FALSE(analysis.recommendation.has_value());
        EXPECT_FALSE(analysis.can_remux_to_mp4);
        // The analysis is still written out in full: the recommendation becomes null, but the
        // media description stays available to the reader of the JSON.
        auto written = analysis.to_json().value();
        EXPECT_TRUE(written["recommendation"].is_null());
        EXPECT_EQ(written["media"]["codec_name"], info.codec_name);
    }
}

// The remux answer against ffmpeg's own stream copy into MP4.
TEST(MediaAnalysis, RemuxOnlyWhatFfmpegCopiesIntoMp4)
{
    test::TempHome home;
    test::TempDir dir;
    // Both a picture and a tone are given as inputs. Each row appends its own audio options at the
    // end, and "-an" drops the tone for the silent case.
    const std::vector<std::string> video { "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f",
        "lavfi", "-i", "sine=duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p" };
    struct Case {
        const char* name;
        std::vector<std::string> audio;
        bool remux;
    };
    const Case cases[] = {
        { "H.264 + PCM in MOV", { "-c:a", "pcm_s16le" }, false },
        { "H.264 + AAC in MOV", { "-c:a", "aac" }, true },
        { "H.264 + ALAC in MOV", { "-c:a", "alac" }, true },
        { "H.264 alone in MOV", { "-an" }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = video;
        args.insert(args.end(), c.audio.begin(), c.audio.end());
        const auto input = dir.path() / "in.mov";
        VANTREL_NEED_MEDIA(test::make_media(input, args), c.name);
        auto analysis = analyze_media_file(input, {}).value();
        EXPECT_EQ(analysis.can_remux_to_mp4, c.remux);
        EXPECT_EQ(analysis.recommendation.value().can_remux, c.remux);
        // ffmpeg serves as the independent judge: the same file is stream-copied into MP4, and
        // success must match the expected flag. If the two expectations in a row ever disagree,
        // the analyser and the installed ffmpeg differ about that codec.
        const bool copied = test::make_media(dir.path() / "out.mp4", { "-i", input.native(), "-c", "copy" });
        EXPECT_EQ(copied, c.remux);
    }
}

// End to end on real files; the size boundaries use sparse copies of a small MKV.
TEST(MediaAnalysis, RealFiles)
{
    test::TempHome home;
    test::TempDir dir;
    auto small = dir.path() / "small.mkv";
    VANTREL_NEED_MEDIA(test::make_media(small,
                           { "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-c:v", "libx264",
                               "-pix_fmt", "yuv420p" }),
        "an H.264 MKV");
    struct Case {
        std::uint64_t size;
        const char* key;
        Strings notes;
    };
    // Each limit is tested one byte below and exactly on it. COMPRESS_FILE_BYTES - 1 is still
    // default_mp4 but already carries the largeFile note, so the two limits work independently.
    const Case cases[] = {
        { LARGE_FILE_BYTES - 1, "analyze.recommend.default_mp4", {} },
        { LARGE_FILE_BYTES, "analyze.recommend.default_mp4", { "analyze.note.largeFile" } },
        { COMPRESS_FILE_BYTES - 1, "analyze.recommend.default_mp4", { "analyze.note.largeFile" } },
        { COMPRESS_FILE_BYTES, "analyze.recommend.compress_large",
            { "analyze.note.largeFile", "analyze.note.suggestCompress" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto path = dir.path() / ("sparse-" + std::to_string(c.size) + ".mkv");
        fs::copy_file(small, path);
        // Growing the file adds zero bytes after the real MKV data, so the stream headers at the
        // front stay readable while the reported size changes. The width check below confirms that
        // probing still finds the 320-pixel video.
        fs::resize_file(path, c.size);
        auto analysis = analyze_media_file(path, {}).value();
        EXPECT_EQ(analysis.media.file_size, c.size);
        EXPECT_EQ(analysis.media.width, 320u);
        EXPECT_EQ(analysis.recommendation.value().rationale_key, c.key);
        EXPECT_EQ(analysis.recommendation.value().note_keys, c.notes);
        EXPECT_TRUE(analysis.hw_encoders.empty()); // no GPU on this machine
        // Removed after each row so that files of several hundred MiB in apparent size do not pile
        // up in the temporary directory.
        fs::remove(path);
    }

    // An input that is not media must come back as an error value naming its extension, not as an
    // analysis without a recommendation.
    test::write_text(dir.path() / "notes.txt", "x");
    auto failed = analyze_media_file(dir.path() / "notes.txt", {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), "Job error: Unsupported input format: txt");
}

} // namespace
} // namespace vantrel::pipeline
