/*
 * Pins down the arithmetic that predicts an output's size and picks its bitrates. The first tables
 * say which codecs may be copied unchanged; the later ones run plan_output() and
 * plan_target_bitrate() on a made-up source and compare exact numbers. apply_output_plan() is then
 * checked to carry such a plan into the settings. The expected byte counts rest on the fixed
 * values in source(), so a change there shifts many rows.
 */
#include <gtest/gtest.h>

#include "engine/pipeline/target_size.h"
#include "support/record_json.h"

namespace vantrel::pipeline {
namespace {

TEST(PassthroughCodec, Table)
{
    struct Case {
        InputFormat input;
        const char* codec;
        bool expected;
    };
    // Both the container and the codec must fit. Letter case is ignored, spaces are not, and an
    // empty codec name passes for an MP4 but not for WebM or audio input.
    const Case cases[] = {
        { InputFormat::Mp4, "h264", true },
        { InputFormat::Mp4, "AVC1", true },
        { InputFormat::Mov, "HeVc", true },
        { InputFormat::Mov, "h265", true },
        { InputFormat::Mp4, "mpeg4", true },
        { InputFormat::Mp4, "", true }, // unknown codec of an MP4 counts as copyable
        { InputFormat::Mp4, " h264", false }, // no trimming
        { InputFormat::Mp4, "vp9", false },
        { InputFormat::Mov, "prores", false },
        { InputFormat::Mkv, "h264", false },
        { InputFormat::WebM, "", false },
        { InputFormat::ThreeGp, "h264", false },
        { InputFormat::Audio, "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(debug_name(c.input)) + " " + c.codec);
        EXPECT_EQ(is_passthrough_codec(c.input, c.codec), c.expected);
    }
}

TEST(Mp4AudioCodec, Table)
{
    // Here an empty name is refused, unlike the picture codec of an MP4 above.
    const std::pair<const char*, bool> cases[] = {
        { "aac", true },
        { "MP3", true },
        { "mp2", true },
        { "ac3", true },
        { "eac3", true },
        { "alac", true },
        { "opus", true },
        { "pcm_s16le", false }, // "Could not find tag for codec pcm_s16le"
        { "flac", false }, // experimental in the MP4 muxer
        { "vorbis", false },
        { "", false },
    };
    for (const auto& [codec, expected] : cases) {
        SCOPED_TRACE(codec);
        EXPECT_EQ(is_mp4_audio_codec(codec), expected);
    }
}

// Fixed at 30 frames per second and 50,000,000 bytes. The audio bitrate stays at its default, for
// which the plans below assume 128 kbps. The upper-case codec name also relies on the comparison
// ignoring case.
media::MediaInfo source(
    std::uint32_t width, std::uint32_t height, double duration, InputFormat input = InputFormat::Mp4)
{
    media::MediaInfo info;
    info.width = width;
    info.height = height;
    info.fps = 30;
    info.duration_secs = duration;
    info.file_size = 50'000'000;
    info.has_audio = true;
    info.codec_name = "H264";
    info.input_format = input;
    return info;
}

ConvertSettings compress(CompressTier tier)
{
    ConvertSettings settings;
    settings.goal = Goal::Compress;
    settings.compress_tier = tier;
    return settings;
}

TEST(OutputEstimate, JsonRoundTrip)
{
    // The braces fill the members in declaration order, so inserting a member in OutputEstimate
    // shifts the values here.
    OutputEstimate below_floor { 1000000, 800, 128, 60, false, 2500000, "Target is below the minimum", false };
    OutputEstimate remux { 52428800, {}, 0, 75, true, {}, {}, true };
    OutputEstimate defaults;
    // An empty optional is written as null rather than left out, so each key is present in each
    // record.
    const std::vector<test::JsonCase<OutputEstimate>> cases = {
        { "below the floor", below_floor,
            R"({"estimated_bytes":1000000,"video_bitrate_kbps":800,"audio_bitrate_kbps":128,"quality":60,)"
            R"("reachable":false,"min_reachable_bytes":2500000,"warning":"Target is below the minimum",)"
            R"("uses_remux":false})" },
        { "a remux", remux,
            R"({"estimated_bytes":52428800,"video_bitrate_kbps":null,"audio_bitrate_kbps":0,"quality":75,)"
            R"("reachable":true,"min_reachable_bytes":null,"warning":null,"uses_remux":true})" },
        { "defaults", defaults,
            R"({"estimated_bytes":0,"video_bitrate_kbps":null,"audio_bitrate_kbps":0,"quality":75,)"
            R"("reachable":true,"min_reachable_bytes":null,"warning":null,"uses_remux":false})" },
    };
    test::expect_json_round_trips(cases);
}

TEST(PlanOutput, AudioBitrate)
{
    struct Case {
        const char* name;
        std::optional<std::uint32_t> requested;
        bool keep_quality;
        std::uint64_t source_bps;
        bool has_audio;
        std::uint32_t expected;
    };
    // A requested rate wins over the source but is raised to at least 32. Otherwise the source
    // rate is rounded up to whole kbps and held between 64 and 160, so 100,001 bit/s becomes 101.
    // Zero means unknown and gives 128, unless there is no audio.
    const Case cases[] = {
        { "requested 16 is raised to 32", 16, true, 0, true, 32 },
        { "keep quality caps a 320k source at 160", std::nullopt, true, 320'000, true, 160 },
        { "keep quality lifts a 48k source to 64", std::nullopt, true, 48'000, true, 64 },
        { "unknown source bitrate with audio", std::nullopt, true, 0, true, 128 },
        { "no audio", std::nullopt, true, 0, false, 0 },
        { "keep quality rounds up", std::nullopt, true, 100'001, true, 101 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto media = source(1280, 720, 10);
        media.audio_bitrate = c.source_bps;
        media.has_audio = c.has_audio;
        ConvertSettings settings;
        settings.audio_bitrate_kbps = c.requested;
        settings.keep_audio_quality = c.keep_quality;
        EXPECT_EQ(plan_output(media, settings, StreamCopy::Forbidden).estimate.audio_bitrate_kbps, c.expected);
    }
}

TEST(PlanOutput, EdgeCases)
{
    auto mp4 = source(1920, 1080, 60);
    // Repeats the size formula for a quality-driven encode. Quality 75 gives 0.75 x 0.12 + 0.08 =
    // 0.17 bits per pixel; 1080p at 30 frames is then 10,575,360 bit/s, and 60 seconds with sound
    // and 2 % extra come to 81,880,704 bytes. The cast to an integer comes before the division by
    // 8, and the order matters for an exact match.
    auto quality_bytes = [](const media::MediaInfo& media, std::uint8_t quality, double factor) {
        double video = media.width * static_cast<double>(media.height) * 30 * (quality / 100.0 * 0.12 + 0.08) * factor;
        return static_cast<std::uint64_t>((128'000 + video) * media.duration_secs * 1.02) / 8;
    };
    ConvertSettings bitrate;
    bitrate.video_bitrate_kbps = 2000;
    bitrate.audio_bitrate_kbps = 128;
    ConvertSettings resized;
    resized.width = 1280;
    ConvertSettings ratio_low = compress(CompressTier::Ratio);
    ratio_low.size_ratio = 0.01F;
    ConvertSettings target = compress(CompressTier::TargetSize);
    target.target_size_bytes = 10'000'000;
    ConvertSettings reachable = compress(CompressTier::TargetSize);
    reachable.target_size_bytes = 40'000'000;

    struct Case {
        const char* name;
        media::MediaInfo media;
        ConvertSettings settings;
        StreamCopy copy;
        // Compared as a whole, so a member that a row leaves out is checked against its default
        // too, for example quality 75 or reachable being true.
        OutputPlan expected;
    };
    auto plan = [](OutputEstimate estimate, RateControl rate, std::optional<VideoCodec> codec) {
        return OutputPlan { .estimate = std::move(estimate), .rate_control = rate, .video_codec = codec };
    };
    // Megabytes are millions of bytes here, rounded: 12,690,000 is shown as 13.
    const std::string warning
        = "Target size may be unreachable without lowering resolution or frame rate. Minimum about 13 MB.";
    // Balanced picks HEVC for 720p, with a size factor of 0.6, but not for 360p. An unreachable
    // target is replaced by the floor: 1500 + 128 + 64 kbps over 60 seconds is 12,690,000 bytes.
    // With 40,000,000 bytes there are 5333 kbps; less 2 % and 128 for sound, 5098 remain. The
    // explicit bitrate gives 2128 kbps x 10 s / 8 x 1.02 = 2,713,200 bytes.
    const Case cases[] = {
        { "mp4 format convert is a remux of the source size", mp4, {}, StreamCopy::Allowed,
            plan({ .estimated_bytes = 50'000'000, .audio_bitrate_kbps = 128, .uses_remux = true }, RateControl::Quality,
                std::nullopt) },
        { "a size change is no remux", mp4, resized, StreamCopy::Allowed,
            plan({ .estimated_bytes = quality_bytes(mp4, 75, 1.0), .audio_bitrate_kbps = 128 }, RateControl::Quality,
                std::nullopt) },
        { "mkv source without copy permission", source(1920, 1080, 60, InputFormat::Mkv), {}, StreamCopy::Forbidden,
            plan({ .estimated_bytes = quality_bytes(mp4, 75, 1.0), .audio_bitrate_kbps = 128 }, RateControl::Quality,
                std::nullopt) },
        { "balanced 720p picks hevc", source(1280, 720, 60), compress(CompressTier::Balanced), StreamCopy::Forbidden,
            plan({ .estimated_bytes = quality_bytes(source(1280, 720, 60), 75, 0.6), .audio_bitrate_kbps = 128 },
                RateControl::Quality, VideoCodec::Hevc) },
        { "balanced 360p keeps no codec", source(640, 360, 60), compress(CompressTier::Balanced), StreamCopy::Forbidden,
            plan({ .estimated_bytes = quality_bytes(source(640, 360, 60), 75, 1.0), .audio_bitrate_kbps = 128 },
                RateControl::Quality, std::nullopt) },
        { "target below the 1080p floor", mp4, target, StreamCopy::Forbidden,
            plan({ .estimated_bytes = 12'690'000,
                     .video_bitrate_kbps = 1500,
                     .audio_bitrate_kbps = 128,
                     .quality = 70,
                     .reachable = false,
                     .min_reachable_bytes = 12'690'000,
                     .warning = warning },
                RateControl::Vbr, std::nullopt) },
        { "reachable target", mp4, reachable, StreamCopy::Forbidden,
            plan({ .estimated_bytes = 40'000'000,
                     .video_bitrate_kbps = 5098,
                     .audio_bitrate_kbps = 128,
                     .quality = 70,
                     .min_reachable_bytes = 12'690'000 },
                RateControl::Vbr, std::nullopt) },
        { "explicit bitrate", source(1920, 1080, 10), bitrate, StreamCopy::Allowed,
            plan({ .estimated_bytes = 2'713'200, .video_bitrate_kbps = 2000, .audio_bitrate_kbps = 128 },
                RateControl::Vbr, std::nullopt) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan_output(c.media, c.settings, c.copy), c.expected);
    }
}

TEST(PlanOutput, RatioTargets)
{
    auto media = source(640, 360, 100);
    // The ratio is left at its default, which halves the 50,000,000 bytes of the source.
    auto half = plan_output(media, compress(CompressTier::Ratio), StreamCopy::Forbidden);
    EXPECT_TRUE(half.estimate.reachable);
    EXPECT_EQ(half.estimate.estimated_bytes, 25'000'000U);
    auto low_settings = compress(CompressTier::Ratio);
    low_settings.size_ratio = 0.01F;
    // The short duration keeps the small target reachable. Over 100 seconds 2,500,000 bytes would
    // be 200 kbps, and the 128 for sound would leave at most 72 for the picture, so a floor would
    // decide the estimate instead of the ratio.
    media.duration_secs = 1;
    auto low = plan_output(media, low_settings, StreamCopy::Forbidden);
    EXPECT_EQ(low.estimate.estimated_bytes, 2'500'000U); // 0.05 of the source
}

TEST(PlanTargetBitrate, Edges)
{
    struct Case {
        const char* name;
        std::uint64_t target;
        double duration;
        std::uint32_t height;
        TargetBitrate expected;
    };
    // The expected numbers fit a reserve of 2 % of the total, but at least 64 kbps. At height 2160
    // the floor is (4000 + 128) kbps x 10 s / 8 / 0.98 = 5,265,306 bytes; at 300 it is 300 + 128 +
    // 64 = 492 kbps, or 615,000 bytes. 10 MB in 10 seconds is 8000 kbps, less 160 and 128, which
    // leaves 7712. A zero duration must not be divided by, so it yields the floor bitrate and no
    // minimum size.
    const Case cases[] = {
        { "zero duration", 10'000'000, 0, 1080, { 1500, false, 0 } },
        { "zero target", 0, 10, 2160, { 4000, false, 5'265'306 } },
        { "negative available", 1000, 10, 300, { 300, false, 615'000 } },
        { "10 s at 10 MB", 10'000'000, 10, 720, { 7712, true, 1'240'000 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan_target_bitrate(c.target, c.duration, c.height, 128), c.expected);
    }
}

TEST(ApplyOutputPlan, FillsCodecAndBitrates)
{
    auto settings = compress(CompressTier::TargetSize);
    settings.target_size_bytes = 40'000'000;
    // The same source and target as the reachable row above, so 5098 must come out again, now
    // written into the settings.
    auto resolved = apply_output_plan(source(1920, 1080, 60), settings);
    EXPECT_EQ(resolved.video_bitrate_kbps, 5098U);
    EXPECT_EQ(resolved.audio_bitrate_kbps, 128U);
    EXPECT_EQ(resolved.rate_control, RateControl::Vbr);
    EXPECT_EQ(resolved.video_codec, std::nullopt); // only the balanced and max_compress tiers pick hevc
    EXPECT_EQ(resolved.quality, 70);
    // Default settings ask for no size, so the picture bitrate stays empty and quality decides.
    EXPECT_FALSE(apply_output_plan(source(1920, 1080, 60), ConvertSettings {}).video_bitrate_kbps);
}

} // namespace
} // namespace vantrel::pipeline
