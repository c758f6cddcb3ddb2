/*
 * Drives the frame sinks through the FrameSink interface with small solid frames. `write_frames`
 * is the common path: five frames in, then `finish` twice. The encoder and image sequence sinks
 * are judged by what ffprobe reads from their files; BackgroundSink is wrapped around a recording
 * sink that shows which frames arrived, in which order, and what happens once one is refused.
 */
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/media/output_files.h"
#include "engine/pipeline/frame_sinks.h"
#include "support/media_tools.h"
#include "support/temp_home.h"
#include "support/test_images.h"

namespace vantrel::pipeline {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t WIDTH = 64;
constexpr std::uint32_t HEIGHT = 48;
constexpr std::uint32_t FRAMES = 5;

// The shade is the red channel and its inverse the green one, so frames differ and RecordingSink
// can tell them apart by their first byte.
RgbaImage frame(std::uint8_t shade)
{
    return test::solid_image(WIDTH, HEIGHT, { shade, std::uint8_t(255 - shade), 40, 255 });
}

// "<codec> <width>x<height> <frames>" of the first video stream, as ffprobe reads the file.
std::string probe(const fs::path& file)
{
    // The fields come out on one line separated by commas, for example h264,64,48,5;
    // `-count_frames` is what fills in the last one.
    std::string out = test::run_ffprobe({ "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
        "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", file.string() });
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Writes the shades 0, 50, 100, 150 and 200. A failed ASSERT leaves only this helper; the calling
// test goes on to its own checks.
void write_frames(FrameSink& sink)
{
    for (std::uint32_t i = 0; i < FRAMES; ++i)
        ASSERT_TRUE(sink.write_frame(frame(std::uint8_t(i * 50)))) << "frame " << i;
    ASSERT_TRUE(sink.finish());
    EXPECT_TRUE(sink.finish()); // a second finish succeeds at once
}

TEST(EncoderSink, WritesAVideoFfprobeReads)
{
    test::TempDir dir;
    const fs::path output = dir.path() / "clip.mp4";
    auto sink = EncoderSink::create(
        { .output_path = output, .width = WIDTH, .height = HEIGHT, .fps = 25, .output_format = OutputFormat::Mp4 },
        { .ffmpeg = "ffmpeg" });
    ASSERT_TRUE(sink) << sink.error().to_string();
    // A frame of another size never reaches ffmpeg, and the encode goes on.
    auto wrong = sink->write_frame(test::solid_image(WIDTH, HEIGHT + 2, { 0, 0, 0, 255 }));
    // The refused frame must leave no trace: 5 frames are written after it, and both the sink's
    // counter and the file still say 5.
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), AppError::encoder("Frame of 64x50 for an encoder of 64x48"));
    write_frames(*sink);
    EXPECT_EQ(sink->encoder().frames_written(), FRAMES);
    EXPECT_EQ(probe(output), "h264,64,48,5");
}

TEST(ImageSequenceSink, NumbersFramesFromZero)
{
    struct Case {
        OutputFormat format;
        const char* extension;
        const char* codec;
    };
    // The codec column is ffprobe's name, which for a JPEG file is mjpeg and not the extension.
    const Case cases[] = {
        { OutputFormat::PngSeq, "png", "png" },
        { OutputFormat::JpgSeq, "jpg", "mjpeg" },
        { OutputFormat::BmpSeq, "bmp", "bmp" },
        { OutputFormat::TiffSeq, "tiff", "tiff" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        test::TempDir dir;
        ImageSequenceSink sink(dir.path(), c.format, 90, 3); // writers side by side, numbers in arrival order
        write_frames(sink);
        EXPECT_EQ(sink.frames_written(), FRAMES);
        // Exactly one file for each frame, with nothing temporary left beside them after `finish`.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator {}), FRAMES);
        for (std::uint32_t i = 0; i < FRAMES; ++i)
            EXPECT_EQ(
                probe(dir.path() / media::sequence_frame_name(i, c.extension)), std::string(c.codec) + ",64,48,1");
    }
}

// Records the shade of each frame it takes and fails from the frame with index `fail_at` on.
class RecordingSink final : public FrameSink {
public:
    explicit RecordingSink(std::size_t fail_at)
        : m_fail_at(fail_at)
    {
    }
    Result<void> write_frame(const RgbaImage& image) override
    {
        // The size is the index of the frame being offered. With `fail_at` 2, frames 0 and 1 are
        // taken; the size then stays at 2, so every later frame is refused as well.
        if (shades.size() >= m_fail_at)
            return AppError::encoder("disk full");
        shades.push_back(image.data()[0]);
        return {};
    }
    Result<void> finish() override
    {
        finished = true;
        return {};
    }
    std::vector<std::uint8_t> shades;
    bool finished { false };

private:
    std::size_t m_fail_at;
};

TEST(BackgroundSink, KeepsTheOrderAndReturnsTheInnerError)
{
    // The limit of 100 is out of reach for five frames, so this sink takes them all.
    RecordingSink inner(100);
    {
        // The sink refers to `inner`, so `inner` is declared first and outlives it; the block ends
        // the sink before the recorded shades are read.
        BackgroundSink sink(inner);
        write_frames(sink);
    }
    EXPECT_EQ(inner.shades, (std::vector<std::uint8_t> { 0, 50, 100, 150, 200 }));
    EXPECT_TRUE(inner.finished);

    RecordingSink failing(2);
    BackgroundSink sink(failing);
    Result<void> outcome;
    // Frames are handed on in the background, so the error of the third frame may reach the caller
    // some writes later. The loop stops at the first failure.
    for (std::uint32_t i = 0; i < 20 && outcome; ++i)
        outcome = sink.write_frame(frame(std::uint8_t(i)));
    // If all 20 writes were accepted before the error showed, `flush` has to bring it out.
    if (outcome)
        outcome = sink.flush();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), AppError::encoder("disk full"));
    // After an error `finish` fails too and does not pass on to the inner sink, so a broken output
    // is not completed as if it were whole.
    EXPECT_FALSE(sink.finish());
    EXPECT_FALSE(failing.finished);
    EXPECT_EQ(failing.shades.size(), 2U);
}

} // namespace
} // namespace vantrel::pipeline
