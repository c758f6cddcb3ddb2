/*
 * Runs real conversions on small generated clips and reads the results back with ffprobe to see
 * whether codec, size, shape, sound, subtitles and file size match the settings. Each test makes
 * its input through its own Fixture, fills a ConvertSettings, calls convert and checks the path it
 * returns. Where the output alone cannot show which route was taken, captured log messages decide,
 * so the wording of those messages is part of what is tested. The last test encodes nothing and
 * checks only the planned estimate for every output format.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/media/encoder_args.h"
#include "engine/pipeline/target_size.h"
#include "generic_run.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"

// What the media road writes compared with what the settings asked for: codecs, sizes, pixel shape, sound and
// subtitles, read back with ffprobe.
namespace vantrel::pipeline {
namespace {

using namespace test_run;

// stod throws on text without a leading number, such as an empty probe result. Turning that into
// -1 lets the comparison that follows fail with a readable value instead of ending the test with
// an exception.
double as_number(const std::string& text)
{
    try {
        return std::stod(text);
    } catch (...) {
        return -1;
    }
}

// Reads the duration of one stream, not of the whole file, which is what makes picture and sound
// comparable. A stream without a usable duration gives -1.
double stream_seconds(const fs::path& file, const std::string& stream)
{
    return as_number(probe_field(file, stream, "duration"));
}

TEST(OutputFidelity, EveryReEncodeKeepsTheDisplayAspectOfAnamorphicPixels)
{
    Fixture f;
    // 720x480 has a frame ratio of 1.5. With a pixel shape of 32/27 the picture is shown at 1.5 *
    // 32/27 = 1.778, which is 16:9.
    auto input = f.make("dvd.mp4",
        { "-f", "lavfi", "-i", "testsrc2=size=720x480:rate=10:duration=1,setsar=32/27", "-f", "lavfi", "-i",
            "sine=duration=1", "-shortest", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac" });
    VANTREL_NEED_MEDIA(!input.empty(), "an anamorphic H.264 clip");
    for (auto format :
        { OutputFormat::Mp4, OutputFormat::Avi, OutputFormat::Mkv, OutputFormat::Gif, OutputFormat::PngSeq }) {
        // The table is indexed by the enum value, so OUTPUT_FORMATS must stay in the same order as
        // OutputFormat. The same lookup is used in the other tests below.
        const std::string id(OUTPUT_FORMATS[static_cast<std::size_t>(format)].id);
        SCOPED_TRACE(id);
        ConvertSettings settings;
        settings.output_format = format;
        settings.output_dir = f.dir.path().string();
        // An image sequence gets no planned file name. Its result is a directory, so the check
        // further down opens the first frame inside it.
        auto planned = is_image_sequence(format)
            ? fs::path()
            : f.dir.path() / ("dvd_" + id + "." + std::string(output_extension(format)));
        auto out = convert(input, planned, settings);
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        auto file = is_image_sequence(format) ? *out.result / "frame_000000.png" : *out.result;
        // An encoder that dropped the pixel shape without rescaling would show 1.5, far outside
        // the tolerance of 0.02 around 1.778.
        EXPECT_NEAR(display_aspect(file), 16.0 / 9.0, 0.02);
    }
}

TEST(OutputFidelity, ACropWithoutASizeKeepsItsOwnSize)
{
    Fixture f;
    auto input = f.make("wide.mkv", VIDEO_AUDIO_2S);
    VANTREL_NEED_MEDIA(!input.empty(), "a 320x240 clip");
    struct Case {
        const char* name;
        OutputFormat format;
        CropConfig crop;
        const char* width;
        const char* height;
    };
    // The last two crop values are the width and height asked for. In the second row 121x199 must
    // come out as 120x198, because each side is rounded down to an even number. The third row
    // sends the same crop as the first through the frame pipeline, so both routes must agree.
    const Case cases[] = {
        { "one ffmpeg run", OutputFormat::Mp4, { 100, 0, 120, 240 }, "120", "240" },
        { "odd sides rounded down to even", OutputFormat::Webm, { 11, 3, 121, 199 }, "120", "198" },
        { "frame pipeline (alpha kept)", OutputFormat::AviAlpha, { 100, 0, 120, 240 }, "120", "240" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertSettings settings;
        settings.output_format = c.format;
        settings.crop = c.crop;
        auto out
            = convert(input, f.dir.path() / fmt::format("crop_{}.{}", c.width, output_extension(c.format)), settings);
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        EXPECT_EQ(probe_field(*out.result, "v:0", "width"), c.width);
        EXPECT_EQ(probe_field(*out.result, "v:0", "height"), c.height);
        // Guards against a right pixel count with a wrong pixel shape. 120x240 must display at
        // 0.5; keeping the 320x240 source's ratio of 1.33 would stretch the picture.
        EXPECT_NEAR(display_aspect(*out.result), as_number(c.width) / as_number(c.height), 0.01);
    }
}

TEST(OutputFidelity, AskedCodecIsEncodedNotCopied)
{
    Fixture f;
    auto input = f.make("h264.mp4",
        { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264", "-preset", "ultrafast" });
    VANTREL_NEED_MEDIA(!input.empty(), "an H.264 MP4");
    struct Case {
        std::optional<VideoCodec> codec;
        const char* codec_name;
        bool copied;
    };
    // The source is already H.264 in MP4, so asking for H.264 or for nothing may be met by copying
    // the stream. Asking for HEVC must force an encode.
    const Case cases[] = {
        { VideoCodec::Hevc, "hevc", false },
        { VideoCodec::H264, "h264", true },
        { std::nullopt, "h264", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec_name);
        ConvertSettings settings;
        settings.video_codec = c.codec;
        // A new capture for each row keeps a remux message from an earlier row from counting for
        // this one.
        test::LogCapture logs;
        auto out = convert(input, f.dir.path() / fmt::format("out_{}_{}.mp4", c.codec_name, c.copied), settings);
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        EXPECT_EQ(probe_field(*out.result, "v:0", "codec_name"), c.codec_name);
        // The codec name cannot tell a copied H.264 stream from a re-encoded one, so the log
        // message is the evidence.
        EXPECT_EQ(!logs.messages("[Generic Pipeline] Stream-copy remux").empty(), c.copied);
    }
}

TEST(OutputFidelity, AudioOnlyOutputsKeepTheSourceRateDepthAndChannels)
{
    Fixture f;
    // The pan filter repeats the mono tone in six channels to make 5.1 sound. Together with 48 kHz
    // and 24-bit samples, this makes an unwanted resample, depth cut or downmix visible in the
    // probe.
    auto input = f.make("studio.mkv",
        { "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=2", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=2,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:v",
            "libx264", "-preset", "ultrafast", "-c:a", "pcm_s24le", "-shortest" });
    VANTREL_NEED_MEDIA(!input.empty(), "an MKV with 24-bit 48 kHz 5.1 PCM");
    struct Case {
        OutputFormat format;
        const char* codec;
        const char* channels;
        const char* bits; // bits_per_raw_sample, or "" where the kind has no depth
    };
    // FLAC and WAV must keep 24 bits and six channels. AAC keeps the channels but has no sample
    // depth to compare, so its depth check is skipped.
    const Case cases[] = {
        { OutputFormat::Flac, "flac", "6", "24" }, { OutputFormat::Wav, "pcm_s24le", "6", "24" },
        { OutputFormat::M4a, "aac", "6", "" }, { OutputFormat::Mp3, "mp3", "2", "" }, // MP3 holds at most two channels
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        ConvertSettings settings;
        settings.output_format = c.format;
        auto out = convert(input, f.dir.path() / fmt::format("studio.{}", output_extension(c.format)), settings);
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        EXPECT_EQ(probe_field(*out.result, "a:0", "codec_name"), c.codec);
        EXPECT_EQ(probe_field(*out.result, "a:0", "sample_rate"), "48000");
        EXPECT_EQ(probe_field(*out.result, "a:0", "channels"), c.channels);
        if (*c.bits != '\0') {
            EXPECT_EQ(probe_field(*out.result, "a:0", "bits_per_raw_sample"), c.bits);
        }
        // An audio-only conversion must also end with its progress reported as complete.
        EXPECT_EQ(out.percent, 100U);
    }
}

TEST(OutputFidelity, SoundEndsWithThePicture)
{
    Fixture f;
    // Picture and sound both last 3 s here. In the next clip the sound runs for 4 s, so one second
    // must be cut to end with the picture.
    auto equal = f.make("equal.mp4",
        { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
            "sine=sample_rate=48000:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac" });
    auto longer = f.make("longer.mp4",
        { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
            "sine=sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac" });
    VANTREL_NEED_MEDIA(!equal.empty() && !longer.empty(), "H.264 + AAC clips");
    struct Case {
        const char* name;
        // A reference to one of the two paths above, which outlive the table.
        const fs::path& input;
        OutputFormat format;
        bool frame_pipeline;
    };
    const Case cases[] = {
        { "AVI, one ffmpeg run", equal, OutputFormat::Avi, false },
        { "AVI, longer sound cut", longer, OutputFormat::Avi, false },
        { "AVI through the frame pipeline", equal, OutputFormat::Avi, true },
        { "3GP, longer sound cut", longer, OutputFormat::ThreeGp, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertSettings settings;
        settings.output_format = c.format;
        // Asking for a separate audio file is how a row is sent through the frame pipeline instead
        // of a single ffmpeg run.
        settings.export_audio_sidecar = c.frame_pipeline;
        // The flag is part of the name because two rows convert the same clip to AVI: they become
        // equal_false.avi and equal_true.avi.
        auto out = convert(c.input,
            f.dir.path()
                / fmt::format("{}_{}.{}", c.input.stem().string(), c.frame_pipeline, output_extension(c.format)),
            settings);
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        auto video = stream_seconds(*out.result, "v:0");
        auto sound = stream_seconds(*out.result, "a:0");
        EXPECT_NEAR(video, 3.0, 0.05);
        // The allowance is about 0.026 s, roughly two thirds of one picture frame at 25 fps. Sound
        // left at 4 s would miss it by far. A missing duration cannot slip through as -1 on both
        // sides, because the picture is first checked against 3 s.
        EXPECT_NEAR(sound, video, 1152.0 / 44100) << "video " << video << " s, sound " << sound << " s";
    }
}

TEST(OutputFidelity, TextSubtitlesGoIntoEveryContainerThatHoldsThem)
{
    Fixture f;
    auto srt = f.dir.path() / "lines.srt";
    {
        // The inner block closes the stream, so the subtitle text is on disk before ffmpeg reads
        // it.
        std::ofstream out(srt);
        out << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n2\n00:00:01,000 --> 00:00:02,000\nWorld\n";
    }
    // The explicit maps take picture, sound and subtitles from three separate inputs.
    auto input = f.make("subs.mkv",
        { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2", "-i",
            srt.string(), "-map", "0:v", "-map", "1:a", "-map", "2:s", "-c:v", "libx264", "-preset", "ultrafast",
            "-c:a", "aac", "-c:s", "srt" });
    VANTREL_NEED_MEDIA(!input.empty(), "an MKV with SRT subtitles");
    struct Case {
        OutputFormat format;
        const char* subtitle_codec; // "" : left out, and the log says so
    };
    // The same SRT text has to be turned into the subtitle codec each container accepts. AVI has
    // none here, so the conversion must still succeed, without the subtitles.
    const Case cases[] = {
        { OutputFormat::Mkv, "subrip" },
        { OutputFormat::Mp4, "mov_text" },
        { OutputFormat::Mov, "mov_text" },
        { OutputFormat::Webm, "webvtt" },
        { OutputFormat::Avi, "" },
    };
    for (const auto& c : cases) {
        const std::string id(OUTPUT_FORMATS[static_cast<std::size_t>(c.format)].id);
        SCOPED_TRACE(id);
        ConvertSettings settings;
        settings.output_format = c.format;
        settings.quality_tier = QualityTier::Fast;
        test::LogCapture logs;
        auto out = convert(input, f.dir.path() / fmt::format("subs_out.{}", output_extension(c.format)), settings);
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        // For AVI the expected text is empty, so the probe must find no subtitle stream at all.
        EXPECT_EQ(probe_field(*out.result, "s:0", "codec_name"), c.subtitle_codec);
        // Message and stream exclude each other: with a codec expected the log must be silent, and
        // with "" it must report what was left out.
        EXPECT_EQ(logs.messages("subtitle stream(s) left out").empty(), *c.subtitle_codec != '\0');
    }
}

TEST(OutputFidelity, TargetSizeHoldsForEveryKindThatTakesABitrate)
{
    Fixture f;
    // Noise keeps every encoder spending the bits it is given.
    auto input = f.make("noise.mkv",
        { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4,noise=alls=8:allf=t", "-f", "lavfi", "-i",
            "sine=duration=4", "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", "-c:a", "aac", "-shortest" });
    VANTREL_NEED_MEDIA(!input.empty(), "a noisy H.264 clip");
    // 600,000 bytes over 4 s allow about 1,200 kbit/s for picture, sound and container together.
    constexpr std::uint64_t target = 600'000;
    for (bool two_pass : { false, true }) {
        for (auto format : { OutputFormat::Mp4, OutputFormat::Avi, OutputFormat::Flv, OutputFormat::Wmv,
                 OutputFormat::Mkv, OutputFormat::Webm, OutputFormat::Mpeg, OutputFormat::ThreeGp }) {
            const std::string id(OUTPUT_FORMATS[static_cast<std::size_t>(format)].id);
            SCOPED_TRACE(fmt::format("{}{}", id, two_pass ? ", two passes" : ""));
            ConvertSettings settings;
            settings.output_format = format;
            settings.goal = Goal::Compress;
            settings.compress_tier = CompressTier::TargetSize;
            settings.target_size_bytes = target;
            // MP4 names H.264 explicitly; the other formats leave the choice of codec to the
            // conversion.
            settings.video_codec = format == OutputFormat::Mp4 ? std::optional(VideoCodec::H264) : std::nullopt;
            settings.accurate_target_size = two_pass;
            settings.quality_tier = QualityTier::Fast;
            test::LogCapture logs;
            auto out = convert(
                input, f.dir.path() / fmt::format("sized_{}.{}", two_pass, output_extension(format)), settings);
            ASSERT_TRUE(out.result) << out.result.error().to_string();
            // The two-pass message must appear exactly when accurate size was asked for. Without
            // this check, a single pass that happened to land near the target would go unnoticed.
            EXPECT_EQ(!logs.messages("Software two-pass target-size encode").empty(), two_pass);
            // A retry through the frame pipeline would mean the direct encode had failed, even if
            // the final file had the right size. Comparing with an empty list prints the messages
            // on failure.
            EXPECT_EQ(logs.messages("retrying with frame pipeline"), std::vector<std::string> {});
            double size = static_cast<double>(fs::file_size(*out.result));
            // Allows 10 percent either way, so 540,000 to 660,000 bytes. A file that is much too
            // small fails as well, since it wastes quality the target allowed.
            EXPECT_NEAR(size, double(target), target * 0.10);
        }
    }
}

TEST(OutputFidelity, SubtitlesTurnTwoPassesOffOnlyWhenTheInputHasThem)
{
    Fixture f;
    auto srt = f.dir.path() / "one.srt";
    {
        std::ofstream out(srt);
        out << "1\n00:00:00,000 --> 00:00:01,000\nHello\n";
    }
    auto plain = f.make("plain.mkv", VIDEO_AUDIO_2S);
    // The second clip copies the streams of the first and adds only the subtitles, so nothing else
    // can explain a different result. If the first clip could not be made, its empty path is
    // passed on, and the single check below covers both.
    auto subtitled = plain.empty() ? plain
                                   : f.make("subtitled.mkv",
                                       { "-i", plain.string(), "-i", srt.string(), "-map", "0", "-map", "1", "-c:v",
                                           "copy", "-c:a", "copy", "-c:s", "srt" });
    VANTREL_NEED_MEDIA(!subtitled.empty(), "an MKV with and without subtitles");
    for (const auto& input : { plain, subtitled }) {
        bool has_subtitles = input == subtitled;
        SCOPED_TRACE(input.filename().string());
        ConvertSettings settings;
        // A fixed bitrate with accurate size asks for two passes without any target size. Keep
        // subtitles is on for both inputs, so only the presence of subtitles can switch the second
        // pass off.
        settings.video_bitrate_kbps = 500;
        settings.accurate_target_size = true;
        settings.preserve_subtitles = true;
        test::LogCapture logs;
        auto out = convert(input, f.dir.path() / (input.stem().string() + ".mp4"), settings);
        ASSERT_TRUE(out.result) << out.result.error().to_string();
        EXPECT_EQ(logs.messages("Software two-pass target-size encode").empty(), has_subtitles);
        if (has_subtitles) {
            // Fatal, because the next check reads the first notice. The user must be told once,
            // and the log must say the same.
            ASSERT_EQ(out.notices.size(), 1U);
            EXPECT_EQ(
                out.notices[0], "Accurate size (two passes) is off: the input has subtitles and Keep subtitles is on");
            EXPECT_FALSE(logs.messages("Accurate size (two passes) is off").empty());
            // Giving up the second pass is only justified if the subtitles really arrive in the
            // MP4.
            EXPECT_EQ(probe_field(*out.result, "s:0", "codec_name"), "mov_text");
        } else {
            EXPECT_TRUE(out.notices.empty());
        }
    }
}

TEST(TargetSizeKinds, KindsWithoutAVideoBitrateSayTheTargetCannotBeHeld)
{
    // The description is filled in by hand, since planning needs only numbers and no file. At 60
    // s, the 20 MiB target (20,971,520 bytes) leaves about 2,796 kbit/s, and the source is nearly
    // ten times larger.
    media::MediaInfo media;
    media.width = 1920;
    media.height = 1080;
    media.fps = 30;
    media.duration_secs = 60;
    media.has_audio = true;
    media.file_size = 200'000'000;
    // Walks the whole format table, so a format added later is checked without changing this test.
    for (auto format : OUTPUT_FORMATS) {
        SCOPED_TRACE(format.id);
        ConvertSettings settings;
        settings.output_format = format.format;
        settings.goal = Goal::Compress;
        settings.compress_tier = CompressTier::TargetSize;
        settings.target_size_bytes = 20 * 1024 * 1024;
        // Stream copy is ruled out so that the estimate describes an encode for every format.
        auto estimate = plan_output(media, settings, StreamCopy::Forbidden).estimate;
        // The encoder's own answer decides which branch applies. Formats that take a bitrate must
        // promise exactly the target; the others must report it as unreachable and give the reason
        // under their display name.
        if (media::takes_video_bitrate(format.format)) {
            EXPECT_TRUE(estimate.reachable);
            EXPECT_EQ(estimate.estimated_bytes, 20U * 1024 * 1024);
        } else {
            EXPECT_FALSE(estimate.reachable);
            EXPECT_EQ(estimate.warning,
                fmt::format("{} cannot be encoded to a target size: its size follows the quality setting.",
                    format.display_name));
        }
    }
}

} // namespace
} // namespace vantrel::pipeline
