/*
 * Converts three generated one-second clips into each output kind of a table and lets ffprobe
 * check what came out. The outer loop makes a source file, and the inner loop runs convert() on it
 * once per kind, then compares container, codecs and picture shape with the table row. Exact sizes
 * are checked just for the 1080p source; the anamorphic and the turned one are held to their
 * displayed aspect. Helpers search ffprobe's container list and count the images of a sequence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "generic_run.h"
#include "support/media_fixtures.h"

namespace vantrel::pipeline {
namespace {

using namespace test_run;

// What ffprobe must find in one output kind made from a 1080p H.264 + AAC source.
struct Expected {
    OutputFormat format;
    const char* container; // a name in ffprobe's format_name list; for sequences, that of the first image
    const char* video_codec; // nullptr: no video stream
    const char* audio_codec; // nullptr: no audio stream
    int width;
    int height;
};

// Compares whole entries between commas, so "mp4" is found in "mov,mp4,m4a" but would not match an
// entry such as "mp4x". An empty list is one empty entry and gives false for a real name.
bool names_contain(const std::string& list, const std::string& name)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(',', start);
        if (list.substr(start, end == std::string::npos ? std::string::npos : end - start) == name)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
    return false;
}

// Counts by extension, so other files in the folder do not disturb the result.
std::size_t count_images(const fs::path& folder, OutputFormat format)
{
    std::size_t images = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        images += entry.path().extension() == "." + std::string(output_extension(format)) ? 1 : 0;
    return images;
}

TEST(GenericPipeline, EveryOutputKindFromOneSource)
{
    Fixture f;
    struct Source {
        const char* name;
        std::vector<std::string> args;
        double display_aspect; // width over height as shown
        bool exact_sizes; // the sizes of the table below hold
    };
    // Builds arguments for a synthetic picture input and a one-second sine tone, encoded together
    // as H.264 and AAC.
    const auto h264_aac = [](std::string picture) {
        return std::vector<std::string> { "-f", "lavfi", "-i", std::move(picture), "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=1", "-shortest", "-c:v", "libx264", "-preset", "ultrafast",
            "-pix_fmt", "yuv420p", "-c:a", "aac" };
    };
    // ffmpeg writes a display matrix only when it copies the stream.
    auto upright = f.make("upright.mp4", h264_aac("testsrc2=size=640x360:rate=10:duration=1"));
    const std::vector<std::string> rotated_args { "-i", upright.string(), "-c", "copy", "-metadata:s:v:0",
        "rotate=90" };
    // The second aspect follows from the pixel shape: 720/480 x 32/27 = 16/9. The third swaps the
    // sides of 640x360, giving 0.5625.
    const Source sources[] = {
        { "1080p", h264_aac("testsrc2=size=1920x1080:rate=10:duration=1"), 16.0 / 9.0, true },
        { "anamorphic 720x480 with 32:27 pixels", h264_aac("testsrc2=size=720x480:rate=10:duration=1,setsar=32/27"),
            16.0 / 9.0, false },
        { "turned a quarter (640x360 shown upright)", rotated_args, 360.0 / 640.0, false },
    };
    const Expected cases[] = {
        { OutputFormat::Mp4, "mp4", "h264", "aac", 1920, 1080 },
        { OutputFormat::Avi, "avi", "mpeg4", "mp3", 1920, 1080 },
        { OutputFormat::AviAlpha, "avi", "rawvideo", "pcm_s16le", 1920, 1080 },
        { OutputFormat::Mov, "mov", "h264", "aac", 1920, 1080 }, // a stream copy of the source
        { OutputFormat::Flv, "flv", "h264", "mp3", 1920, 1080 },
        { OutputFormat::Wmv, "asf", "msmpeg4v3", "wmav2", 1920, 1080 },
        { OutputFormat::Mkv, "matroska", "vp9", "aac", 1920, 1080 },
        { OutputFormat::Gif, "gif", "gif", nullptr, 1920, 1080 },
        { OutputFormat::Webm, "webm", "vp9", "opus", 1920, 1080 },
        { OutputFormat::PngSeq, "png_pipe", "png", nullptr, 1920, 1080 },
        { OutputFormat::BmpSeq, "bmp_pipe", "bmp", nullptr, 1920, 1080 },
        { OutputFormat::JpgSeq, "image2", "mjpeg", nullptr, 1920, 1080 },
        { OutputFormat::TiffSeq, "tiff_pipe", "tiff", nullptr, 1920, 1080 },
        { OutputFormat::Mp3, "mp3", nullptr, "mp3", 0, 0 }, { OutputFormat::Wav, "wav", nullptr, "pcm_s16le", 0, 0 },
        { OutputFormat::Aac, "aac", nullptr, "aac", 0, 0 }, { OutputFormat::M4a, "mp4", nullptr, "aac", 0, 0 },
        { OutputFormat::Flac, "flac", nullptr, "flac", 0, 0 },
        { OutputFormat::Mpeg, "mpeg", "mpeg2video", "mp2", 1920, 1080 },
        { OutputFormat::ThreeGp, "3gp", "h264", "aac", 1280, 720 }, // the kind's size limit
    };
    for (std::size_t s = 0; s < std::size(sources); ++s) {
        const auto& source = sources[s];
        SCOPED_TRACE(source.name);
        auto input = f.make(fmt::format("source_{}.mp4", s), source.args);
        VANTREL_NEED_MEDIA(!input.empty(), source.name);
        for (const auto& c : cases) {
            // The enum value is the index into OUTPUT_FORMATS, so that table must keep the order
            // of the enum.
            const std::string id(OUTPUT_FORMATS[static_cast<std::size_t>(c.format)].id);
            SCOPED_TRACE(id);
            ConvertSettings settings;
            settings.output_format = c.format;
            settings.output_dir = (f.dir.path() / std::to_string(s)).string();
            // An image sequence gets no planned file. Its result is a folder, found through
            // output_dir, which differs per source.
            auto planned = is_image_sequence(c.format)
                ? fs::path()
                : f.dir.path() / fmt::format("out_{}_{}.{}", s, id, output_extension(c.format));
            auto out = convert(input, planned, settings);
            ASSERT_TRUE(out.result) << out.result.error().to_string();
            EXPECT_EQ(out.percent, 100U);
            auto file = *out.result;
            if (is_image_sequence(c.format)) {
                // Ten frames per second for one second make ten images; the first one stands for
                // the sequence in the probes below.
                EXPECT_EQ(count_images(*out.result, c.format), 10U);
                file = *out.result / ("frame_000000." + std::string(output_extension(c.format)));
            }
            EXPECT_TRUE(names_contain(probe_format_name(file), c.container)) << probe_format_name(file);
            // A null codec is compared as an empty string, so an unexpected stream in a kind
            // without picture or sound fails too.
            EXPECT_EQ(probe_field(file, "v", "codec_name"), c.video_codec ? c.video_codec : "");
            EXPECT_EQ(probe_field(file, "a", "codec_name"), c.audio_codec ? c.audio_codec : "");
            if (!c.video_codec)
                continue;
            if (source.exact_sizes) {
                EXPECT_EQ(probe_field(file, "v:0", "width"), std::to_string(c.width));
                EXPECT_EQ(probe_field(file, "v:0", "height"), std::to_string(c.height));
            }
            // The 1.5 % tolerance leaves room for sizes rounded to whole pixels: 16/9 may be off
            // by about 0.027.
            EXPECT_NEAR(display_aspect(file), source.display_aspect, source.display_aspect * 0.015);
        }
    }
}

} // namespace
} // namespace vantrel::pipeline
