/*
 * Covers the arithmetic behind the preview streams: picture size, step rate, sound chunk size, the
 * step clock, the ffmpeg command lines and the scaling of rendered frames. The pieces build on
 * each other, as the clamped rate sets both the clock's step and the chunk length, and the fitted
 * size goes into the video command. No child process is started here.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/rgba_image.h"
#include "service/preview_streams.h"
#include "service/swf_preview.h"

namespace vantrel::service {
namespace {

TEST(PreviewSize, FitsTheLongerSideWithinTheLimit)
{
    struct Case {
        const char* name;
        std::uint32_t width, height;
        ImageSize expected;
    };
    // The longer side is scaled to 1280 and the other follows, rounded and then made even: 2000 ×
    // 1001 gives 640.64, 641, then 640. Sizes within the limit are kept even when odd. In the last
    // row the short side rounds to 0, so callers can receive an empty size.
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
    // Rates that are zero, negative or not finite become 12; the rest are clamped to 1 to 24. A
    // chunk is 48,000 divided by the rate, rounded down: 48,000 / 7 = 6857.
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
    // An hour of steps would show the drift of adding 1/24 again and again; counting steps from an
    // origin avoids it.
    for (int i = 0; i < 24 * 3600; ++i)
        clock.advance();
    EXPECT_DOUBLE_EQ(clock.now(), 3600.0);
    EXPECT_EQ(frame_at(60, clock.now()), 216000u);
    // A restart also clears the step count, otherwise the hour above would be added to 2.5.
    clock.restart_at(2.5);
    EXPECT_DOUBLE_EQ(clock.now(), 2.5);
    EXPECT_DOUBLE_EQ(clock.next(), 2.5 + 1.0 / 24);
}

TEST(PreviewStreams, CommandLines)
{
    // The decoder options and -ss must stand before -i, because ffmpeg applies options to the file
    // that follows them. Times are rounded to milliseconds: 12.3456 becomes 12.346.
    PreviewVideoSpec spec { .tools = {},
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
    // Column c of the source holds c % 251 in its red byte.
    auto image = [](std::uint32_t width, std::uint32_t height) {
        auto made = RgbaImage::create({ width, height }).take_value();
        // Staying below 256 keeps the value in one byte, so a pixel reveals the column it was
        // copied from.
        for (std::size_t pixel = 0; pixel < made.size().pixel_count(); ++pixel)
            made.bytes()[pixel * 4] = std::uint8_t((pixel % width) % 251);
        return made;
    };
    auto stage = image(2560, 4);
    auto fitted = fit_preview_frame(stage);
    ASSERT_EQ(fitted.size(), (ImageSize { 1280, 2 }));
    for (std::uint32_t row = 0; row < 2; ++row)
        for (std::uint32_t column = 0; column < 1280; ++column)
            ASSERT_EQ(fitted.bytes()[(row * 1280 + column) * 4], std::uint8_t((column * 2) % 251)) << column;

    // An uneven ratio: 3 × 1280 / 1999 = 1.92 rows, rounded to 2.
    auto odd = image(1999, 3);
    fitted = fit_preview_frame(odd);
    ASSERT_EQ(fitted.size(), (ImageSize { 1280, 2 }));
    // The last pixel of the second row. Its source column is 1999 × 1279 / 1280 = 1997, rounded
    // down, which holds 1997 % 251 = 240.
    EXPECT_EQ(fitted.bytes()[(1280 + 1279) * 4], std::uint8_t((1999 * 1279 / 1280) % 251));

    auto small = image(641, 481);
    EXPECT_EQ(fit_preview_frame(small), small);
}

} // namespace
} // namespace vantrel::service
