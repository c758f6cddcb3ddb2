#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/preview_streams.h"
#include "service/swf_preview.h"

namespace vantrel::service {
namespace {

TEST(PreviewSize, FitsTheLongerSideWithinTheLimit)
{
    struct Case {
        const char* name;
        std::uint32_t width, height;
        PreviewSize expected;
    };
    const Case cases[] = {
        { "4k video", 3840, 2160, { 1280, 720 } },
        { "one pixel over", 1281, 721, { 1280, 720 } },
        { "full HD stage", 1920, 1080, { 1280, 720 } },
        { "640.64 rounds to 641, made even", 2000, 1001, { 1280, 640 } },
        { "portrait", 1080, 1920, { 720, 1280 } },
        { "small odd height stays", 720, 405, { 720, 405 } },
        { "small odd stage stays", 640, 481, { 640, 481 } },
        { "zero sides become one", 0, 0, { 1, 1 } },
        { "a huge reversed stage", 4294967295u, 20, { 1280, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preview_size(c.width, c.height), c.expected);
    }
}

TEST(PreviewFrameRate, ClampsOrFallsBack)
{
    struct Case {
        double source, rate;
        std::uint32_t chunk_frames;
    };
    const Case cases[] = {
        { 0, 12, 4000 },
        { -5, 12, 4000 },
        { std::numeric_limits<double>::quiet_NaN(), 12, 4000 },
        { std::numeric_limits<double>::infinity(), 12, 4000 },
        { 30, 24, 2000 },
        { 60, 24, 2000 },
        { 24, 24, 2000 },
        { 7, 7, 6857 },
        { 0.5, 1, 48000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(preview_frame_rate(c.source), c.rate);
        EXPECT_EQ(audio_chunk_frames(preview_frame_rate(c.source)), c.chunk_frames);
    }
    EXPECT_EQ(audio_chunk_frames(0), 48000u); // a rate below 1 counts as 1
}

TEST(StepClock, CountsStepsFromItsOrigin)
{
    StepClock clock(24);
    for (int i = 0; i < 24 * 3600; ++i)
        clock.advance();
    EXPECT_DOUBLE_EQ(clock.now(), 3600.0);
    EXPECT_EQ(frame_at(60, clock.now()), 216000u);
    clock.restart_at(2.5);
    EXPECT_DOUBLE_EQ(clock.now(), 2.5);
    EXPECT_DOUBLE_EQ(clock.next(), 2.5 + 1.0 / 24);
}

TEST(PreviewStreams, CommandLines)
{
    PreviewVideoSpec spec { .ffmpeg = "ffmpeg",
        .input = "/videos/clip.mp4",
        .decode_args = { "-hwaccel", "cuda", "-c:v", "h264_cuvid" },
        .width = 1280,
        .height = 720,
        .fps = 24 };
    std::vector<std::string> video { "-hide_banner", "-loglevel", "error", "-hwaccel", "cuda", "-c:v", "h264_cuvid",
        "-ss", "12.346", "-i", "/videos/clip.mp4", "-an", "-sn", "-dn", "-vf",
        "fps=24.000,scale=1280:720:flags=fast_bilinear", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1" };
    EXPECT_EQ(preview_video_args(spec, 12.3456), video);
    std::vector<std::string> audio { "-hide_banner", "-loglevel", "error", "-ss", "0.000", "-i", "/videos/clip.mp4",
        "-vn", "-sn", "-dn", "-acodec", "pcm_s16le", "-ar", "48000", "-ac", "2", "-f", "s16le", "pipe:1" };
    EXPECT_EQ(preview_audio_args(spec.input, 0), audio);
    // A name that looks like an option reaches ffmpeg as a file.
    EXPECT_EQ(preview_audio_args("-i.mp4", 0)[6].front(), '/');
}

TEST(FitPreviewFrame, NearestNeighbourOrCopy)
{
    // 2000 × 2 source: column c holds the value c % 251 in every byte.
    std::vector<std::uint8_t> wide(2000 * 2 * 4);
    for (std::size_t pixel = 0; pixel < 4000; ++pixel)
        for (std::size_t channel = 0; channel < 4; ++channel)
            wide[pixel * 4 + channel] = std::uint8_t((pixel % 2000) % 251);
    auto fitted = fit_preview_frame(2000, 2, wide);
    ASSERT_EQ(fitted.width, 1280u);
    ASSERT_EQ(fitted.height, 0u); // round(2 × 0.64) = 1, made even
    EXPECT_TRUE(fitted.rgba.empty());

    std::vector<std::uint8_t> tall(2 * 2560 * 4);
    for (std::size_t pixel = 0; pixel < tall.size() / 4; ++pixel)
        for (std::size_t channel = 0; channel < 4; ++channel)
            tall[pixel * 4 + channel] = std::uint8_t((pixel / 2) % 251);
    fitted = fit_preview_frame(2, 2560, tall);
    ASSERT_EQ(fitted.width, 0u);
    ASSERT_EQ(fitted.height, 1280u);

    std::vector<std::uint8_t> stage(2560 * 4 * 4);
    for (std::size_t pixel = 0; pixel < 2560 * 4; ++pixel)
        stage[pixel * 4] = std::uint8_t((pixel % 2560) % 251);
    fitted = fit_preview_frame(2560, 4, stage);
    ASSERT_EQ(fitted.width, 1280u);
    ASSERT_EQ(fitted.height, 2u);
    for (std::uint32_t column = 0; column < 1280; ++column)
        EXPECT_EQ(fitted.rgba[column * 4], std::uint8_t((column * 2) % 251)) << column;

    // Too few bytes: the missing source pixels leave zeros, a same-size image is cut to its size.
    stage.resize(2560 * 4); // one row of four
    fitted = fit_preview_frame(2560, 4, stage);
    EXPECT_EQ(fitted.rgba[1280 * 4 + 4], 0);
    std::vector<std::uint8_t> small(3 * 2 * 4 + 8, 7);
    fitted = fit_preview_frame(3, 2, small);
    EXPECT_EQ(fitted.rgba.size(), 24u);
    fitted = fit_preview_frame(3, 2, std::span(small).first(5));
    EXPECT_EQ(fitted.rgba.size(), 5u);
}

} // namespace
} // namespace vantrel::service
