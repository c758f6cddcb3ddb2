/*
 * Checks the choice and exact order of the arguments that drive ffmpeg as a video encoder. The
 * first tests cover the small calculations: quality scales, H.264 levels, pixel formats, frame
 * rate text and padding. The large table then compares whole argument lists, where those values
 * meet the output format, the quality tier, the sound and the usable hardware encoders. The last
 * tests cover path handling and the settings that are refused. Nothing here starts ffmpeg, so the
 * tests need neither the program nor a graphics card.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/encoder_args.h"

using namespace vantrel;
using namespace vantrel::media;

namespace {

// Joins the parts in the order given. The cases use it to put the shared start in front of the
// arguments that differ.
Args concat(std::initializer_list<Args> parts)
{
    Args out;
    for (const Args& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Raw video carries no header, so pixel format, size and frame rate must stand before "-i", where
// ffmpeg applies them to the input. Frames arrive as RGBA on standard input. These are 13
// arguments, which the index in RelativePathsBecomeAbsolute depends on.
Args head(const char* size, const char* fps)
{
    return { "-y", "-loglevel", "warning", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", size, "-r", fps, "-i",
        "pipe:0" };
}

// Fields not named here keep the defaults of EncoderConfig, so the expected lists also pin those
// defaults: a case that leaves the quality alone gets CRF 23 and quality scale 9, the values that
// QualityScales expects for 75. The output path has no extension, so the recipe has to come from
// the output format.
EncoderConfig config(OutputFormat format, std::uint32_t width, std::uint32_t height, double fps = 30)
{
    return { .output_path = "/out/video", .width = width, .height = height, .fps = fps, .output_format = format };
}

// Changes a copy and returns it, so a table row can state its difference from a shared base such
// as hd_mp4 without altering the base for later rows.
template<typename F>
EncoderConfig with(EncoderConfig base, F change)
{
    change(base);
    return base;
}

// No hardware encoder is usable, so the rows with this value expect software encoders.
const UsableHwEncoders NO_HW {};

} // namespace

// Both scales run backwards: a lower number means a better picture and a larger file. CRF stays
// between 17 and 30 and the quality scale between 1 and 31.
TEST(QualityScales, MapQualityOntoEachScale)
{
    struct Case {
        std::uint8_t quality;
        std::uint32_t crf;
        std::uint32_t qscale;
    };
    // The expected quality scales fit a fall of 0.3 for each step of quality from 31, rounded:
    // quality 75 gives 31 - 22.5 = 8.5 and so 9, while 76 gives 8.2 and so 8. The neighbours 53
    // and 54 mark where CRF leaves its upper limit of 30. Quality 255, the largest value of the
    // type, counts like 100 and must not wrap or fall below the lower limits.
    const Case cases[] = {
        { 0, 30, 31 },
        { 1, 30, 31 },
        { 2, 30, 30 },
        { 5, 30, 30 },
        { 50, 30, 16 },
        { 53, 30, 15 },
        { 54, 29, 15 },
        { 63, 26, 12 },
        { 66, 26, 11 },
        { 75, 23, 9 },
        { 76, 22, 8 },
        { 92, 17, 3 },
        { 96, 17, 2 },
        { 98, 17, 2 },
        { 99, 17, 1 },
        { 100, 17, 1 },
        { 255, 17, 1 },
    };
    for (const auto& c : cases) {
        // Without the cast to int the 8-bit quality would be printed as a character.
        SCOPED_TRACE(testing::Message() << "quality " << int(c.quality));
        EXPECT_EQ(crf_value(c.quality), c.crf);
        EXPECT_EQ(qscale_value(c.quality), c.qscale);
    }
}

// H.264 limits a level by macroblocks of 16 by 16 pixels, per frame and per second. 1920x1080
// takes 120 by 68 of them, 8160 in a frame and 244800 in a second at 30 fps, just within the
// 245760 of level 4.1. At 60 fps the count doubles to 489600 and needs 4.2.
TEST(H264Level, PicksTheFirstLevelWhoseLimitsHold)
{
    struct Case {
        std::uint32_t width, height;
        double fps;
        std::string_view level;
    };
    // The small slow picture shows that 4.1 is the lowest level given. The 16384x16384 frame has
    // 1048576 macroblocks, more than the largest level allows, and still gets 6.2 as the last
    // choice instead of an error.
    const Case cases[] = {
        { 1920, 1080, 30, "4.1" },
        { 1920, 1080, 60, "4.2" },
        { 3840, 2160, 30, "5.1" },
        { 3840, 2160, 60, "5.2" },
        { 320, 240, 0.5, "4.1" },
        { 7680, 4320, 30, "6.0" },
        { 7680, 4320, 60, "6.1" },
        { 7680, 4320, 120, "6.2" },
        { 16384, 16384, 30, "6.2" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.fps);
        EXPECT_EQ(h264_level(c.width, c.height, c.fps), c.level);
    }
}

// Ten bits need both a source with more than eight bits and an HEVC encoder. If either is missing,
// the output is yuv420p.
TEST(OutputPixFmt, KeepsTenBitsOnlyForHevc)
{
    struct Case {
        const char* source;
        const char* encoder;
        const char* expected;
    };
    // Upper-case names such as "P010LE" and "H265_custom" have to match as well. Deeper or
    // differently sampled sources, 12-bit 4:4:4 and 16-bit gray, are brought to the same 10-bit
    // 4:2:0 format and not passed through.
    const Case cases[] = {
        { "yuv420p10le", "libx265", "yuv420p10le" },
        { "P010LE", "hevc_qsv", "yuv420p10le" },
        { "yuv420p10le", "libx264", "yuv420p" },
        { "yuv420p", "libx265", "yuv420p" },
        { "", "hevc_nvenc", "yuv420p" },
        { "yuv444p12le", "H265_custom", "yuv420p10le" },
        { "gray16le", "hevc_amf", "yuv420p10le" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " " << c.encoder);
        EXPECT_EQ(output_pix_fmt(c.source, c.encoder), c.expected);
    }
}

// The text has the fewest digits that still read back as the same double, so 29.97 does not grow a
// tail of digits and 23.976023976023978 loses none.
TEST(FormatFps, ShortestRoundTripWithoutExponent)
{
    EXPECT_EQ(format_fps(30), "30");
    EXPECT_EQ(format_fps(29.97), "29.97");
    EXPECT_EQ(format_fps(23.976023976023978), "23.976023976023978");
    // Very small and very large values are where common number formatting changes to an exponent
    // such as 1e-07. Here the digits are written out.
    EXPECT_EQ(format_fps(0.0000001), "0.0000001");
    EXPECT_EQ(format_fps(1e21), "1000000000000000000000");
}

// 4:2:0 stores colour at half the width and half the height, so both sides must be even. Only an
// odd side grows, by one: 321x241 becomes 322x242, while 320x241 becomes 320x242. An even picture
// needs no filter and gives nullopt.
TEST(EvenSizePadFilter, PadsOddSidesOf420Outputs)
{
    EXPECT_EQ(even_size_pad_filter(321, 241, "yuv420p"), "pad=322:242");
    EXPECT_EQ(even_size_pad_filter(320, 241, "nv12"), "pad=320:242");
    EXPECT_EQ(even_size_pad_filter(321, 240, "yuv420p10le"), "pad=322:240");
    EXPECT_EQ(even_size_pad_filter(320, 240, "yuv420p"), std::nullopt);
    // The sides are as odd as in the first check, but this pixel format is not 4:2:0, so no
    // padding is asked for.
    EXPECT_EQ(even_size_pad_filter(321, 241, "yuv422p10le"), std::nullopt);
    EXPECT_EQ(even_size_pad_filter(321, 241, "rgba"), std::nullopt);
    // Adding 1 to the largest 32-bit width gives 4294967296, which needs a wider type. In 32 bits
    // the sum would wrap to 0.
    EXPECT_EQ(even_size_pad_filter(4294967295U, 1, "yuv420p"), "pad=4294967296:2");
}

// Compares complete lists, because position has meaning for ffmpeg: options apply to the input or
// output that follows them, and the output path stands last. A change to any recipe shows up here
// as a changed row, so a deliberate change has to update each row that shares the recipe.
TEST(BuildEncoderArgs, GoldenArgumentLists)
{
    // Used with an 8K picture for which H.264 was asked. The expected list changes to HEVC and
    // adds the tag hvc1, so a usable HEVC hardware encoder takes precedence over the requested
    // codec at that size.
    UsableHwEncoders hevc_nvenc;
    hevc_nvenc.hevc_nvenc = true;
    UsableHwEncoders hevc_qsv_only; // hevc_nvenc disabled for the run: the next vendor is tried
    hevc_qsv_only.hevc_qsv = true;
    // With every encoder usable the rows show the preference: NVENC is taken for H.264, while VP9
    // and MPEG-2 go to QSV. AVI still uses mpeg4 and GIF its palette filter, so the flags do not
    // affect those formats.
    UsableHwEncoders all_hw { true, true, true, true, true, true, true, true };
    // One vendor at a time is enabled here and below, since NVENC would otherwise be chosen first
    // and the QSV and AMF recipes would not be reached.
    UsableHwEncoders h264_qsv;
    h264_qsv.h264_qsv = true;
    UsableHwEncoders h264_amf;
    h264_amf.h264_amf = true;

    // The base of most MP4 rows. At 30 fps it needs level 4.1, so a different level in a row comes
    // from another size or frame rate.
    const EncoderConfig hd_mp4 = config(OutputFormat::Mp4, 1920, 1080);
    // At this size the software recipe changes too: the preset becomes ultrafast, and zerolatency
    // with 4 threads is added near the end.
    const EncoderConfig uhd8k_mp4 = config(OutputFormat::Mp4, 7680, 4320);
    // Works on its own copy, like the helper above. The path is already absolute and so appears
    // unchanged in the expected lists. The sound file becomes input 1, after the raw pictures as
    // input 0. Its mapping "1:a:0?" ends in a question mark, so a file without a sound track does
    // not make ffmpeg fail.
    const auto with_audio = [](EncoderConfig c) {
        c.audio_path = "/in/sound.wav";
        return c;
    };

    struct Case {
        const char* name;
        EncoderConfig config;
        // The usable encoders are passed in and not probed, so each row gives the same result on
        // every machine.
        UsableHwEncoders hw;
        // Some lists name an option twice on purpose, and ffmpeg uses the last value. In the fast
        // NVENC row "-bf 0" overrides the earlier "-bf 3", and in the 8K software row "-threads 4"
        // overrides "-threads 0". Reordering the arguments would change the encode although the
        // same words are present.
        Args expected;
    };
    // Rules that run through the rows: with sound, "apad" adds endless silence and "-shortest"
    // ends the file with the picture, so short sound does not cut the video. GIF and image
    // sequences map the picture alone, although the sound file is still an input. HEVC quality
    // values lie 2 above the H.264 ones: 25 against 23 at the default quality, and 32 against 30
    // at quality 1. A target bitrate replaces the quality value, and a bitrate of 0 counts as
    // none. With libx264, 5000 gives a peak and buffer of 10000k.
    const Case cases[] = {
        { "mp4 h264 1080p30 software", hd_mp4, NO_HW,
            concat({ head("1920x1080", "30"),
                { "-c:v", "libx264", "-preset", "fast", "-crf", "23", "-aq-mode", "2", "-threads", "0", "-pix_fmt",
                    "yuv420p", "-profile:v", "high", "-level", "4.1", "-movflags", "+faststart", "/out/video" } }) },
        { "mp4 h264 fast tier at 29.97 with audio",
            with_audio(with(config(OutputFormat::Mp4, 1280, 720, 29.97), [](auto& c) { c.quality_tier = QualityTier::Fast; })),
            NO_HW,
            concat({ head("1280x720", "29.97"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-tune",
                    "fastdecode", "-threads", "0", "-pix_fmt", "yuv420p", "-profile:v", "high", "-level", "4.1",
                    "-movflags", "+faststart", "-c:a", "aac", "-b:a", "128k", "-af", "apad", "-shortest", "/out/video" } }) },
        { "mp4 h264 8K with hevc_nvenc", uhd8k_mp4, hevc_nvenc,
            concat({ head("7680x4320", "30"),
                { "-c:v", "hevc_nvenc", "-preset", "p2", "-rc", "vbr", "-cq", "25", "-b:v", "0", "-bf", "3",
                    "-spatial-aq", "1", "-temporal-aq", "1", "-gpu", "0", "-tune", "ll", "-rc-lookahead", "0",
                    "-multipass", "disabled", "-surfaces", "4", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-movflags",
                    "+faststart", "/out/video" } }) },
        { "mp4 h264 8K, hevc_nvenc disabled, hevc_qsv next", uhd8k_mp4, hevc_qsv_only,
            concat({ head("7680x4320", "30"),
                { "-c:v", "hevc_qsv", "-preset", "fast", "-global_quality", "25", "-look_ahead", "1", "-pix_fmt",
                    "yuv420p", "-tag:v", "hvc1", "-movflags", "+faststart", "/out/video" } }) },
        { "mp4 h264 8K software: ultrafast and zerolatency", uhd8k_mp4, NO_HW,
            concat({ head("7680x4320", "30"),
                { "-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-aq-mode", "2", "-threads", "0",
                    "-pix_fmt", "yuv420p", "-profile:v", "high", "-level", "6.0", "-movflags", "+faststart", "-tune",
                    "zerolatency", "-threads", "4", "/out/video" } }) },
        { "mp4 bitrate 5000 with libx264", with(hd_mp4, [](auto& c) { c.video_bitrate_kbps = 5000; }), NO_HW,
            concat({ head("1920x1080", "30"),
                { "-c:v", "libx264", "-preset", "fast", "-b:v", "5000k", "-maxrate", "10000k", "-bufsize", "10000k",
                    "-aq-mode", "2", "-threads", "0", "-pix_fmt", "yuv420p", "-profile:v", "high", "-level", "4.1",
                    "-movflags", "+faststart", "/out/video" } }) },
        { "mp4 bitrate 0 falls back to quality", with(hd_mp4, [](auto& c) { c.video_bitrate_kbps = 0; }), NO_HW,
            concat({ head("1920x1080", "30"),
                { "-c:v", "libx264", "-preset", "fast", "-crf", "23", "-aq-mode", "2", "-threads", "0", "-pix_fmt",
                    "yuv420p", "-profile:v", "high", "-level", "4.1", "-movflags", "+faststart", "/out/video" } }) },
        { "mp4 h264 nvenc fast tier: -bf twice",
            with(hd_mp4, [](auto& c) { c.quality_tier = QualityTier::Fast; c.quality = 100; }), all_hw,
            concat({ head("1920x1080", "30"),
                { "-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "17", "-b:v", "0", "-bf", "3",
                    "-spatial-aq", "1", "-temporal-aq", "1", "-gpu", "0", "-tune", "ll", "-rc-lookahead", "0", "-bf",
                    "0", "-pix_fmt", "yuv420p", "-profile:v", "high", "-level", "4.1", "-movflags", "+faststart",
                    "/out/video" } }) },
        { "mp4 h264 nvenc bitrate", with(hd_mp4, [](auto& c) { c.video_bitrate_kbps = 4294967295U; }), all_hw,
            concat({ head("1920x1080", "30"),
                { "-c:v", "h264_nvenc", "-preset", "p5", "-rc", "vbr", "-b:v", "4294967295k", "-maxrate",
                    "4294967295k", "-bufsize", "4294967295k", "-gpu", "0", "-rc-lookahead", "12", "-pix_fmt",
                    "yuv420p", "-profile:v", "high", "-level", "4.1", "-movflags", "+faststart", "/out/video" } }) },
        { "mp4 h264 amf bitrate", with(hd_mp4, [](auto& c) { c.video_bitrate_kbps = 800; }), h264_amf,
            concat({ head("1920x1080", "30"),
                { "-c:v", "h264_amf", "-quality", "quality", "-rc", "vbr_peak", "-b:v", "800k", "-pix_fmt",
                    "yuv420p", "-profile:v", "high", "-level", "4.1", "-movflags", "+faststart", "/out/video" } }) },
        { "mp4 h264 qsv high tier", with(hd_mp4, [](auto& c) { c.quality_tier = QualityTier::High; }), h264_qsv,
            concat({ head("1920x1080", "30"),
                { "-c:v", "h264_qsv", "-preset", "slow", "-global_quality", "23", "-look_ahead", "1", "-pix_fmt",
                    "yuv420p", "-profile:v", "high", "-level", "4.1", "-movflags", "+faststart", "/out/video" } }) },
        { "mp4 hevc software", with(hd_mp4, [](auto& c) { c.video_codec = VideoCodec::Hevc; c.quality = 1; }), NO_HW,
            concat({ head("1920x1080", "30"),
                { "-c:v", "libx265", "-preset", "fast", "-crf", "32", "-threads", "0", "-x265-params",
                    "frame-threads=auto:pools=+", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-movflags", "+faststart",
                    "/out/video" } }) },
        { "mp4 vp9 high tier", with(hd_mp4, [](auto& c) { c.video_codec = VideoCodec::Vp9; c.quality_tier = QualityTier::High; }),
            NO_HW,
            concat({ head("1920x1080", "30"),
                { "-c:v", "libvpx-vp9", "-cpu-used", "4", "-crf", "23", "-pix_fmt", "yuv420p", "-movflags",
                    "+faststart", "/out/video" } }) },
        { "mp4 xvid gets a quality scale", with(hd_mp4, [](auto& c) { c.video_codec = VideoCodec::Xvid; }), NO_HW,
            concat({ head("1920x1080", "30"),
                { "-c:v", "mpeg4", "-qscale:v", "9", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                    "/out/video" } }) },
        { "mp4 at an odd size is padded to even", config(OutputFormat::Mp4, 321, 241, 25), NO_HW,
            concat({ head("321x241", "25"),
                { "-c:v", "libx264", "-preset", "fast", "-crf", "23", "-aq-mode", "2", "-threads", "0", "-pix_fmt",
                    "yuv420p", "-profile:v", "high", "-level", "4.1", "-movflags", "+faststart", "-vf", "pad=322:242",
                    "/out/video" } }) },
        { "avi with audio", with_audio(config(OutputFormat::Avi, 640, 480)), all_hw,
            concat({ head("640x480", "30"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "mpeg4", "-qscale:v", "9", "-pix_fmt", "yuv420p", "-c:a",
                    "libmp3lame", "-b:a", "128k", "-af", "apad", "-shortest", "/out/video" } }) },
        { "avi_alpha with audio at an odd size", with_audio(config(OutputFormat::AviAlpha, 321, 241)), NO_HW,
            concat({ head("321x241", "30"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "rawvideo", "-pix_fmt", "rgba", "-c:a", "pcm_s16le", "-af", "apad", "-shortest", "/out/video" } }) },
        { "mov with audio", with_audio(config(OutputFormat::Mov, 640, 480)), NO_HW,
            concat({ head("640x480", "30"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a",
                    "aac", "-b:a", "128k", "-af", "apad", "-shortest", "/out/video" } }) },
        { "flv software with audio", with_audio(config(OutputFormat::Flv, 1920, 1080, 60)), NO_HW,
            concat({ head("1920x1080", "60"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "libx264", "-preset", "fast", "-crf", "23", "-aq-mode", "2",
                    "-threads", "0", "-pix_fmt", "yuv420p", "-profile:v", "high", "-level", "4.2", "-c:a",
                    "libmp3lame", "-b:a", "128k", "-ar", "44100", "-af", "apad", "-shortest", "/out/video" } }) },
        { "flv nvenc fast", with(config(OutputFormat::Flv, 640, 480), [](auto& c) { c.quality_tier = QualityTier::Fast; }),
            all_hw,
            concat({ head("640x480", "30"),
                { "-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "23", "-b:v", "0", "-bf", "3",
                    "-spatial-aq", "1", "-temporal-aq", "1", "-gpu", "0", "-tune", "ll", "-rc-lookahead", "0", "-bf",
                    "0", "-pix_fmt", "yuv420p", "-profile:v", "high", "-level", "4.1", "/out/video" } }) },
        { "wmv with audio", with_audio(with(config(OutputFormat::Wmv, 640, 480), [](auto& c) { c.quality = 50; })),
            NO_HW,
            concat({ head("640x480", "30"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "msmpeg4v3", "-qscale:v", "16", "-pix_fmt", "yuv420p", "-c:a",
                    "wmav2", "-b:a", "128k", "-af", "apad", "-shortest", "/out/video" } }) },
        { "mkv with audio", with_audio(config(OutputFormat::Mkv, 640, 480)), NO_HW,
            concat({ head("640x480", "30"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "libvpx-vp9", "-crf", "23", "-b:v", "0", "-deadline", "good",
                    "-cpu-used", "5", "-row-mt", "1", "-auto-alt-ref", "1", "-lag-in-frames", "16", "-tile-columns",
                    "2", "-threads", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-af", "apad", "-shortest", "/out/video" } }) },
        { "webm 720p quality 80 high tier",
            with(config(OutputFormat::Webm, 1280, 720), [](auto& c) { c.quality = 80; c.quality_tier = QualityTier::High; }),
            NO_HW,
            concat({ head("1280x720", "30"),
                { "-c:v", "libvpx-vp9", "-crf", "21", "-b:v", "0", "-deadline", "good", "-cpu-used", "3", "-row-mt",
                    "1", "-auto-alt-ref", "1", "-lag-in-frames", "16", "-tile-columns", "2", "-threads", "0",
                    "-pix_fmt", "yuv420p", "-f", "webm", "/out/video" } }) },
        { "webm with alpha has no pixel format",
            with(config(OutputFormat::Webm, 1280, 720),
                [](auto& c) { c.quality = 80; c.quality_tier = QualityTier::High; c.alpha_channel = true; }),
            NO_HW,
            concat({ head("1280x720", "30"),
                { "-c:v", "libvpx-vp9", "-crf", "21", "-b:v", "0", "-deadline", "good", "-cpu-used", "3", "-row-mt",
                    "1", "-auto-alt-ref", "1", "-lag-in-frames", "16", "-tile-columns", "2", "-threads", "0", "-f",
                    "webm", "/out/video" } }) },
        { "webm quality 60 with audio: no alt-ref",
            with_audio(with(config(OutputFormat::Webm, 1280, 720), [](auto& c) { c.quality = 60; })), NO_HW,
            concat({ head("1280x720", "30"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "libvpx-vp9", "-crf", "27", "-b:v", "0", "-deadline", "good",
                    "-cpu-used", "5", "-row-mt", "1", "-auto-alt-ref", "0", "-lag-in-frames", "0", "-tile-columns",
                    "2", "-threads", "0", "-pix_fmt", "yuv420p", "-f", "webm", "-c:a", "libopus", "-b:a", "128k",
                    "-ar", "48000", "-af", "apad", "-shortest", "/out/video" } }) },
        { "webm 5K", with(config(OutputFormat::Webm, 5120, 2880), [](auto& c) { c.quality = 80; }), NO_HW,
            concat({ head("5120x2880", "30"),
                { "-c:v", "libvpx-vp9", "-crf", "21", "-b:v", "0", "-deadline", "good", "-cpu-used", "8", "-row-mt",
                    "1", "-auto-alt-ref", "0", "-lag-in-frames", "0", "-tile-columns", "3", "-threads", "0",
                    "-pix_fmt", "yuv420p", "-f", "webm", "/out/video" } }) },
        { "mkv with vp9_qsv", with(config(OutputFormat::Mkv, 640, 480), [](auto& c) { c.quality_tier = QualityTier::Fast; }),
            all_hw,
            concat({ head("640x480", "30"),
                { "-c:v", "vp9_qsv", "-preset", "faster", "-global_quality", "23", "-pix_fmt", "yuv420p",
                    "/out/video" } }) },
        { "gif with audio takes no audio", with_audio(config(OutputFormat::Gif, 320, 240)), all_hw,
            concat({ head("320x240", "30"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-vf",
                    "split[s0][s1];[s0]palettegen=stats_mode=single:max_colors=256[p];[s1][p]paletteuse=new=1:dither="
                    "bayer:bayer_scale=5",
                    "-loop", "0", "/out/video" } }) },
        { "png_seq with audio", with_audio(config(OutputFormat::PngSeq, 320, 240)), NO_HW,
            concat({ head("320x240", "30"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-compression_level", "3", "/out/video" } }) },
        { "bmp_seq", config(OutputFormat::BmpSeq, 320, 240), NO_HW,
            concat({ head("320x240", "30"), { "-compression_level", "3", "/out/video" } }) },
        { "jpg_seq with audio", with_audio(config(OutputFormat::JpgSeq, 320, 240)), NO_HW,
            concat({ head("320x240", "30"), { "-i", "/in/sound.wav", "-map", "0:v:0", "/out/video" } }) },
        { "mp3 with audio", with_audio(config(OutputFormat::Mp3, 320, 240)), NO_HW,
            concat({ head("320x240", "30"), { "-i", "/in/sound.wav", "-map", "0:v:0", "-map", "1:a:0?", "-c:a", "aac", "-b:a", "128k", "-af", "apad", "-shortest", "/out/video" } }) },
        { "mpeg software with audio", with_audio(config(OutputFormat::Mpeg, 720, 576, 25)), NO_HW,
            concat({ head("720x576", "25"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "mpeg2video", "-qscale:v", "9", "-pix_fmt", "yuv420p", "-c:a", "mp2",
                    "-b:a", "128k", "-af", "apad", "-shortest", "/out/video" } }) },
        { "mpeg with mpeg2_qsv", config(OutputFormat::Mpeg, 720, 576, 25), all_hw,
            concat({ head("720x576", "25"),
                { "-c:v", "mpeg2_qsv", "-preset", "medium", "-global_quality", "9", "-pix_fmt", "yuv420p",
                    "/out/video" } }) },
        { "3gp with audio", with_audio(config(OutputFormat::ThreeGp, 352, 288, 15)), NO_HW,
            concat({ head("352x288", "15"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "libx264", "-preset", "fast", "-crf", "23", "-aq-mode", "2",
                    "-threads", "0", "-pix_fmt", "yuv420p", "-profile:v", "baseline", "-f", "3gp", "-c:a", "aac",
                    "-b:a", "64k", "-af", "apad", "-shortest", "/out/video" } }) },
        { "3gp with amf, odd size", config(OutputFormat::ThreeGp, 175, 143, 15), h264_amf,
            concat({ head("175x143", "15"),
                { "-c:v", "h264_amf", "-quality", "quality", "-rc", "qvbr", "-qvbr_quality_level", "23", "-pix_fmt",
                    "yuv420p", "-profile:v", "baseline", "-f", "3gp", "-vf", "pad=176:144", "/out/video" } }) },
        { "avi at a target bitrate, wide pixels, sound cut at the picture's end",
            with(with_audio(config(OutputFormat::Avi, 720, 480, 25)),
                [](auto& c) {
                    // The mpeg4 recipe uses the target itself as peak and buffer size, so 900
                    // appears three times. The VP9 row further down doubles it instead, from 700k
                    // to 1400k.
                    c.video_bitrate_kbps = 900;
                    // Replaces the 128k that the other AVI row gets by default.
                    c.audio_bitrate_kbps = 96;
                    // The ratio is that of a single pixel and not of the picture. With 32/27 the
                    // 720x480 frame is shown about 853 wide, close to 16:9. The numbers go into
                    // "setsar" as they are, and the stored size stays 720x480.
                    c.sample_aspect_num = 32;
                    c.sample_aspect_den = 27;
                    // A known picture length adds "atrim" after "apad": the sound is first
                    // extended with silence and then cut at exactly 3 seconds. In the other order
                    // the endless padding would follow the cut and undo it.
                    c.picture_secs = 3.0;
                }),
            NO_HW,
            concat({ head("720x480", "25"),
                { "-i", "/in/sound.wav", "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "mpeg4", "-b:v", "900k",
                    "-maxrate", "900k", "-bufsize", "900k", "-pix_fmt", "yuv420p", "-vf", "setsar=32/27", "-c:a",
                    "libmp3lame", "-b:a", "96k", "-af", "apad,atrim=end=3.000000", "-shortest", "/out/video" } }) },
        { "webm at a target bitrate", with(config(OutputFormat::Webm, 640, 360), [](auto& c) { c.video_bitrate_kbps = 700; }),
            NO_HW,
            concat({ head("640x360", "30"),
                { "-c:v", "libvpx-vp9", "-b:v", "700k", "-maxrate", "1400k", "-bufsize", "1400k", "-deadline", "good",
                    "-cpu-used", "5", "-row-mt", "1", "-auto-alt-ref", "1", "-lag-in-frames", "16", "-tile-columns",
                    "2", "-threads", "0", "-pix_fmt", "yuv420p", "-f", "webm", "/out/video" } }) },
        { "gif with wide pixels keeps its palette filter last",
            with(config(OutputFormat::Gif, 320, 240),
                [](auto& c) {
                    // Pixel shape and palette have to share one "-vf", because a second one would
                    // replace the first. "setsar" comes before "split", so both branches carry the
                    // same shape, and the palette step stays last because its output is what GIF
                    // stores.
                    c.sample_aspect_num = 4;
                    c.sample_aspect_den = 3;
                }),
            NO_HW,
            concat({ head("320x240", "30"),
                { "-vf",
                    "setsar=4/3,split[s0][s1];[s0]palettegen=stats_mode=single:max_colors=256[p];[s1][p]paletteuse="
                    "new=1:dither=bayer:bayer_scale=5",
                    "-loop", "0", "/out/video" } }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT lets the loop go on, so one run lists every row that a change affects, each with
        // its name from the trace.
        EXPECT_EQ(build_encoder_args(c.config, c.hw), c.expected);
    }
}

// Both names would be misread if passed as they are: "-i.mp4" starts like an option, and
// "http:x.wav" looks like a network address. An absolute path starts with the root folder, so
// ffmpeg can take it only as a file.
TEST(BuildEncoderArgs, RelativePathsBecomeAbsolute)
{
    EncoderConfig c = config(OutputFormat::Mp4, 320, 240);
    c.output_path = "-i.mp4";
    c.audio_path = "http:x.wav";
    Args args = build_encoder_args(c, NO_HW);
    EXPECT_EQ(args.back(), (std::filesystem::current_path() / "-i.mp4").string());
    // The shared start fills the indexes 0 to 12, the second "-i" is at 13 and the sound path at
    // 14. A new argument in the shared start moves this index.
    EXPECT_EQ(args[14], (std::filesystem::current_path() / "http:x.wav").string());
}

// These checks concern settings for which an argument list could be built but not encoded.
// Refusing them beforehand gives the user a plain message in place of ffmpeg's own output.
TEST(ValidateEncoderConfig, RefusesWhatNoRecipeCanEncode)
{
    struct Case {
        const char* name;
        EncoderConfig config;
        // No value means that the configuration must be accepted. Otherwise the whole message is
        // compared, so a change of wording has to be made here too.
        std::optional<std::string> error;
    };
    // NaN needs its own row because it compares false with every number, so a plain test for "fps
    // <= 0" would let it through. Infinity is above 0 and fails only the demand for a finite rate.
    // The two ProRes rows show that the codec is refused for its container and not in general.
    const Case cases[] = {
        { "ordinary", config(OutputFormat::Mp4, 320, 240, 25), std::nullopt },
        { "fps 0", config(OutputFormat::Mp4, 320, 240, 0), "Invalid frame rate 0: it must be a finite number above 0" },
        { "negative fps", config(OutputFormat::Gif, 320, 240, -5),
            "Invalid frame rate -5: it must be a finite number above 0" },
        { "NaN fps", config(OutputFormat::Gif, 320, 240, std::nan("")),
            "Invalid frame rate nan: it must be a finite number above 0" },
        { "infinite fps", config(OutputFormat::Gif, 320, 240, HUGE_VAL),
            "Invalid frame rate inf: it must be a finite number above 0" },
        { "zero width", config(OutputFormat::Gif, 0, 240), "Invalid frame size 0x240" },
        { "prores in mp4",
            with(config(OutputFormat::Mp4, 320, 240), [](auto& c) { c.video_codec = VideoCodec::Prores; }),
            "ProRes cannot be stored in MP4; choose MOV for ProRes" },
        { "prores codec with mov is fine",
            with(config(OutputFormat::Mov, 320, 240), [](auto& c) { c.video_codec = VideoCodec::Prores; }),
            std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = validate_encoder_config(c.config);
        if (!c.error) {
            EXPECT_TRUE(result.has_value());
            // An accepted configuration has no error to look at, so the checks below are skipped
            // and the next row runs.
            continue;
        }
        // Must be fatal: reading error() from a successful result would not be valid.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ErrorKind::Encoder);
        EXPECT_EQ(result.error().message(), *c.error);
    }
}
