/*
 * Runs the encoder against the installed ffmpeg and reads the results back with ffprobe, so the
 * checks concern real files and not the arguments passed to a tool. The suite set-up makes one
 * temporary folder, a short tone and 60 watermarked RGBA frames, which the fixture's tests share;
 * a test that changes a frame has to work on a copy. The usual path is to create an encoder, write
 * frames, call finish() and only then probe the output. The probe helpers turn a failed tool run
 * into default values, which then fail the expectations that follow.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/media/encoder.h"
#include "engine/media/frame_ops.h"
#include "engine/media/image_codec.h"
#include "engine/media/output_files.h"
#include "engine/media/process_registry.h"
#include "engine/media/watermark.h"
#include "platform/child_process.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

using namespace vantrel;
using namespace vantrel::media;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One RGBA frame of this size is 320 * 240 * 4 = 307,200 bytes, so the 60 shared frames hold about
// 18 MB. Both sides are even, which lets the tests expect the output size to equal the input size.
constexpr std::uint32_t WIDTH = 320;
constexpr std::uint32_t HEIGHT = 240;
constexpr int FRAMES = 60;

// A gradient that moves with the frame index, with alpha rising from 0 at the left edge to 255 at the right.
Bytes gradient_frame(std::uint32_t width, std::uint32_t height, int index)
{
    // Widening to size_t before multiplying keeps the byte count from being computed in 32 bits.
    Bytes rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // The sum goes past 255 and the cast keeps the low 8 bits, so the red ramp repeats
            // along the row: at index 0, x = 256 gives 0 again. The index term moves the pattern
            // by 4 per frame, which makes neighbouring frames differ.
            p[0] = static_cast<std::uint8_t>(x + 4 * index);
            // Dividing by height - 1 makes the last row reach exactly 255. It also means that both
            // sides must be at least 2, or this line or the alpha line divides by zero.
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            p[2] = static_cast<std::uint8_t>(x + y + 8 * index);
            // With a width of 320, x = 0 gives 0, x = 160 gives 160 * 255 / 319 = 127 and x = 319
            // gives 255. The alpha check in WritesEveryOutputKind relies on these three points.
            p[3] = static_cast<std::uint8_t>(x * 255 / (width - 1));
        }
    return rgba;
}

// A tool that cannot start or exits with an error gives a null JSON value, and unreadable output
// gives a discarded one, because exceptions are switched off in the parse call. Neither is an
// object, so callers test is_object() before they look inside.
nlohmann::json run_ffprobe(const std::vector<std::string>& args)
{
    auto run = platform::run_to_completion("ffprobe", args);
    if (!run || !run->status.success())
        return {};
    return nlohmann::json::parse(run->stdout_bytes, nullptr, false);
}

// The defaults mean that nothing was found, so a failed probe shows up as mismatched values in the
// calling test.
struct VideoFacts {
    std::string codec;
    std::string pix_fmt;
    int width { 0 };
    int height { 0 };
    int frames { 0 };
    std::string alpha_mode;
    std::string audio_codec;
};

VideoFacts probe_video(const fs::path& file)
{
    VideoFacts facts;
    // With -count_frames ffprobe decodes the stream and reports nb_read_frames, so the count comes
    // from frames that really decode and not from a number in the container header.
    nlohmann::json video = run_ffprobe({ "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
        "stream=codec_name,pix_fmt,width,height,nb_read_frames:stream_tags=alpha_mode", "-of", "json", file.string() });
    // On a non-const JSON object, operator[] adds a null for a missing key, and empty() is true
    // for null. A report without streams therefore skips the block.
    if (video.is_object() && !video["streams"].empty()) {
        const auto& stream = video["streams"][0];
        facts.codec = stream.value("codec_name", "");
        facts.pix_fmt = stream.value("pix_fmt", "");
        facts.width = stream.value("width", 0);
        facts.height = stream.value("height", 0);
        // ffprobe writes this count as a JSON string, hence the string default and the conversion.
        facts.frames = std::stoi(stream.value("nb_read_frames", "0"));
        if (stream.contains("tags"))
            facts.alpha_mode = stream["tags"].value("alpha_mode", "");
    }
    // Audio needs a second run because the first one selects v:0 alone. If the file has no audio
    // stream, audio_codec stays empty, which is what the GIF case expects.
    nlohmann::json audio = run_ffprobe({ "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
        "-of", "json", file.string() });
    if (audio.is_object() && !audio["streams"].empty())
        facts.audio_codec = audio["streams"][0].value("codec_name", "");
    return facts;
}

// The alpha bytes of one row of the first decoded frame.
Bytes decoded_alpha_row(const fs::path& file, std::string_view decoder, std::uint32_t row)
{
    // Options given before -i apply to the input, so -c:v picks the decoder here and not an
    // encoder. The order of the insertions below must be kept for that reason.
    std::vector<std::string> args { "-v", "error" };
    if (!decoder.empty())
        args.insert(args.end(), { "-c:v", std::string(decoder) });
    args.insert(args.end(), { "-i", file.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-" });
    auto run = platform::run_to_completion("ffmpeg", args);
    Bytes alpha;
    // A short or failed decode returns an empty row. Callers must check the size before they use
    // front() or back().
    if (!run || run->stdout_bytes.size() < static_cast<std::size_t>(WIDTH) * HEIGHT * 4)
        return alpha;
    // The output is packed RGBA, so the alpha of pixel x sits at ((row * 320) + x) * 4 + 3. For
    // row 200 and x = 0 that is byte 256,003.
    for (std::uint32_t x = 0; x < WIDTH; ++x)
        alpha.push_back(static_cast<std::uint8_t>(run->stdout_bytes[((row * WIDTH) + x) * 4 + 3]));
    return alpha;
}

// Holds the inputs that are costly to make and builds them once for the suite. Tests add their own
// files to s_dir, so output names must not clash unless a test means to overwrite.
class EncoderFixture : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new test::TempDir;
        s_wav = s_dir->path() / "tone.wav";
        // The tone lasts 2 s while 60 frames at 25 fps last 2.4 s, so the outputs with sound in
        // WritesEveryOutputKind also cover audio that ends before the video.
        const std::vector<std::string> args { "-v", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=2:sample_rate=44100", "-ac", "2", s_wav.string() };
        auto run = platform::run_to_completion("ffmpeg", args);
        ASSERT_TRUE(run && run->status.success());

        // The frames carry an image watermark and a text watermark, as the pipelines apply them.
        const fs::path logo = s_dir->path() / "logo.png";
        Bytes logo_pixels(64 * 32 * 4);
        // The loop steps by whole pixels and gives the logo one colour with alpha 200, so it is
        // blended and does not simply replace what lies under it.
        for (std::size_t i = 0; i < logo_pixels.size(); i += 4)
            logo_pixels[i] = 250, logo_pixels[i + 1] = 250, logo_pixels[i + 2] = 20, logo_pixels[i + 3] = 200;
        const Bytes png = MUST(encode_png(MUST(RgbaImage::from_bytes({ 64, 32 }, std::move(logo_pixels)))));
        // The string is built from an iterator range, so the zero bytes inside the PNG data do not
        // cut it short.
        test::write_text(logo, std::string(png.begin(), png.end()));
        const PreparedWatermark image
            = MUST(load_watermark_image({ logo.string(), WatermarkPosition::TopLeft, 1.0F, 1.0F }, WIDTH, HEIGHT));
        TextWatermarkConfig text_config;
        // The text mixes Latin letters with two CJK characters, so rendering has to deal with both
        // scripts.
        text_config.text = "Vantrel \u6c34\u5370";
        text_config.font_size = 24;
        const PreparedWatermark text = MUST(render_text_watermark(text_config, WIDTH, HEIGHT));
        s_frames = new std::vector<RgbaImage>;
        for (int i = 0; i < FRAMES; ++i) {
            RgbaImage frame = MUST(RgbaImage::from_bytes({ WIDTH, HEIGHT }, gradient_frame(WIDTH, HEIGHT, i)));
            // Both calls change the frame in place, so they must come before it is moved into the
            // shared list.
            image.apply(frame);
            text.apply(frame);
            s_frames->push_back(std::move(frame));
        }
    }
    static void TearDownTestSuite()
    {
        // s_frames is still null if the set-up stopped at its ffmpeg assertion, and deleting a
        // null pointer does nothing.
        delete s_frames;
        delete s_dir;
    }

    // Members that are not named here keep the defaults of EncoderConfig. Tests set the sound file
    // or the alpha flag on the returned copy.
    static EncoderConfig config(OutputFormat format, const fs::path& output)
    {
        return { .output_path = output, .width = WIDTH, .height = HEIGHT, .fps = 25, .output_format = format };
    }

    static inline test::TempDir* s_dir = nullptr;
    static inline fs::path s_wav;
    static inline std::vector<RgbaImage>* s_frames = nullptr;
};

} // namespace

TEST_F(EncoderFixture, WritesEveryOutputKind)
{
    struct Case {
        const char* name; // also the output file's stem
        OutputFormat format;
        bool alpha;
        const char* codec;
        const char* audio; // "" when the recipe adds no audio
        // Allowed difference from 60 decoded frames. It is 1 for GIF and MPEG and 0 for the rest,
        // where a single lost or repeated frame fails the test.
        int frame_tolerance;
        const char* alpha_decoder; // set when the output must carry alpha: the decoder that reads it back
    };
    // Webm is listed twice with the same format and codec; only the alpha flag and the read-back
    // decoder differ.
    const Case cases[] = {
        { "mp4", OutputFormat::Mp4, false, "h264", "aac", 0, nullptr },
        { "avi", OutputFormat::Avi, false, "mpeg4", "mp3", 0, nullptr },
        { "avi_alpha", OutputFormat::AviAlpha, true, "rawvideo", "pcm_s16le", 0, "" },
        { "mov", OutputFormat::Mov, false, "prores", "aac", 0, nullptr },
        { "flv", OutputFormat::Flv, false, "h264", "mp3", 0, nullptr },
        { "wmv", OutputFormat::Wmv, false, "msmpeg4v3", "wmav2", 0, nullptr },
        { "mkv", OutputFormat::Mkv, false, "vp9", "aac", 0, nullptr },
        { "gif", OutputFormat::Gif, false, "gif", "", 1, nullptr },
        { "webm", OutputFormat::Webm, false, "vp9", "opus", 0, nullptr },
        { "webm_alpha", OutputFormat::Webm, true, "vp9", "opus", 0, "libvpx-vp9" },
        { "mpeg", OutputFormat::Mpeg, false, "mpeg2video", "mp2", 1, nullptr },
        { "3gp", OutputFormat::ThreeGp, false, "h264", "aac", 0, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is part of the file name, so the two Webm cases do not write to the same
        // file.
        const fs::path output = s_dir->path() / fmt::format("out_{}.{}", c.name, output_extension(c.format));
        EncoderConfig encoder_config = config(c.format, output);
        encoder_config.alpha_channel = c.alpha;
        if (c.format != OutputFormat::Gif)
            encoder_config.audio_path = s_wav;
        auto encoder = Encoder::create(encoder_config, EncoderTools { .ffmpeg = "ffmpeg" });
        ASSERT_TRUE(encoder.has_value()) << encoder.error().to_string();
        // The loop variable is a copy on purpose: composite_background changes its argument, and
        // the shared frames must keep their alpha for the later cases and tests.
        for (RgbaImage frame : *s_frames) {
            if (!c.alpha) // what the pipelines do before an output without alpha
                composite_background(frame, Rgb { 255, 255, 255 }.packed());
            ASSERT_TRUE(encoder->write_frame(frame.bytes()).has_value());
        }
        // The probe has to wait for finish(), which ends the encode and reports whether it
        // succeeded.
        auto finished = encoder->finish();
        ASSERT_TRUE(finished.has_value()) << finished.error().to_string();

        const VideoFacts facts = probe_video(output);
        EXPECT_EQ(facts.codec, c.codec);
        EXPECT_EQ(facts.width, static_cast<int>(WIDTH));
        EXPECT_EQ(facts.height, static_cast<int>(HEIGHT));
        EXPECT_NEAR(facts.frames, FRAMES, c.frame_tolerance);
        EXPECT_EQ(facts.audio_codec, c.audio);
        // The condition tests the pointer and not the text. Cases without alpha carry a null
        // pointer and skip the read-back.
        if (c.alpha_decoder) {
            // The alpha ramp survives: transparent at the left edge, opaque at the right (row 200 is free of
            // watermarks).
            Bytes alpha = decoded_alpha_row(output, c.alpha_decoder, 200);
            // This has to be an ASSERT, because front() and back() on an empty vector are
            // undefined.
            ASSERT_EQ(alpha.size(), WIDTH);
            // The margin of 8 leaves room for lossy coding. The source values are 0 at the left,
            // 127 in the middle and 255 at the right, so output with uniform alpha fails at least
            // one of the three checks.
            EXPECT_LE(alpha.front(), 8);
            EXPECT_GE(alpha.back(), 247);
            EXPECT_NEAR(alpha[WIDTH / 2], 128, 8);
        }
    }
}

// Sequences are written here one image at a time with write_sequence_frame, without an Encoder.
// ImageSequenceKindsCheckTheirFiles covers the path through ffmpeg.
TEST_F(EncoderFixture, WritesEverySequenceKind)
{
    struct Case {
        OutputFormat format;
        const char* codec;
    };
    const Case cases[] = {
        { OutputFormat::PngSeq, "png" },
        { OutputFormat::BmpSeq, "bmp" },
        { OutputFormat::JpgSeq, "mjpeg" },
        { OutputFormat::TiffSeq, "tiff" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(output_extension(c.format));
        auto folder = create_image_sequence_folder(s_dir->path(), s_dir->path() / "clip.mp4", "clip", c.format);
        ASSERT_TRUE(folder.has_value()) << folder.error().to_string();
        for (int i = 0; i < FRAMES; ++i)
            ASSERT_TRUE(write_sequence_frame((*s_frames)[i], *folder, static_cast<std::uint32_t>(i), c.format, 90));
        // The exact count shows that no frame replaced another and that nothing else was left in
        // the folder. It also requires a separate folder for each format, since a shared one would
        // hold the files of earlier cases too.
        EXPECT_EQ(std::distance(fs::directory_iterator(*folder), fs::directory_iterator {}), FRAMES);
        // Numbering starts at 0 here, so the last of the 60 files has index 59. Finding it under
        // that name ties sequence_frame_name to the names that write_sequence_frame uses.
        const VideoFacts facts = probe_video(*folder / sequence_frame_name(FRAMES - 1, output_extension(c.format)));
        EXPECT_EQ(facts.codec, c.codec);
        EXPECT_EQ(facts.width, static_cast<int>(WIDTH));
        EXPECT_EQ(facts.height, static_cast<int>(HEIGHT));
    }
}

// H.264 with 4:2:0 chroma needs even sides, so the encoder is expected to enlarge 321x241 to
// 322x242 and not to refuse it or cut a column and a row. The frames are still handed over at the
// odd size, 321 * 241 * 4 = 309,444 bytes apiece.
TEST_F(EncoderFixture, OddSizeEncodesToH264)
{
    const fs::path output = s_dir->path() / "odd.mp4";
    EncoderConfig odd { .output_path = output, .width = 321, .height = 241, .fps = 25 };
    auto encoder = Encoder::create(odd, EncoderTools { .ffmpeg = "ffmpeg" });
    ASSERT_TRUE(encoder.has_value()) << encoder.error().to_string();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(encoder->write_frame(gradient_frame(321, 241, i)).has_value());
    auto finished = encoder->finish();
    ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
    const VideoFacts facts = probe_video(output);
    EXPECT_EQ(facts.codec, "h264");
    EXPECT_EQ(facts.width, 322);
    EXPECT_EQ(facts.height, 242);
    EXPECT_EQ(facts.frames, 10);
}

namespace {

// Unlike VideoFacts this covers the whole file: its duration and how many video streams it has,
// which shows whether a picture stream came along with the sound file.
struct OutputFacts {
    double duration { 0 };
    int video_streams { 0 };
    int width { 0 };
    int frames { 0 };
    std::string audio_codec;
};

// No stream is selected, so one run reports video and audio together. With several video streams,
// width and frames describe the last one, so they are clear only when video_streams is 1.
OutputFacts probe_output(const fs::path& file)
{
    OutputFacts facts;
    nlohmann::json report = run_ffprobe({ "-v", "error", "-count_frames", "-show_entries",
        "format=duration:stream=codec_type,codec_name,width,nb_read_frames", "-of", "json", file.string() });
    if (!report.is_object())
        return facts;
    // The duration arrives as a string of seconds, like the frame count, and has to be converted.
    facts.duration = std::stod(report["format"].value("duration", "0"));
    for (const auto& stream : report["streams"]) {
        if (stream.value("codec_type", "") == "video") {
            ++facts.video_streams;
            facts.width = stream.value("width", 0);
            facts.frames = std::stoi(stream.value("nb_read_frames", "0"));
        } else if (stream.value("codec_type", "") == "audio") {
            facts.audio_codec = stream.value("codec_name", "");
        }
    }
    return facts;
}

} // namespace

// 60 frames at 25 fps are 2.4 s of video, whatever the sound file holds.
TEST_F(EncoderFixture, TheOutputLastsAsLongAsTheVideo)
{
    const fs::path long_wav = s_dir->path() / "long.wav";
    const fs::path short_wav = s_dir->path() / "short.wav";
    const fs::path clip = s_dir->path() / "sound_with_picture.mp4";
    // The two sounds lie on either side of the 2.4 s of video: 30 s must be cut, and 1 s must not
    // shorten the picture.
    for (const auto& [path, source] :
        { std::pair { long_wav, "sine=duration=30" }, std::pair { short_wav, "sine=duration=1" } }) {
        auto made = platform::run_to_completion(
            "ffmpeg", std::vector<std::string> { "-v", "error", "-y", "-f", "lavfi", "-i", source, path.string() });
        ASSERT_TRUE(made && made->status.success());
    }
    // This sound source has a 640x480 picture of its own. The size differs from the 320x240 frames
    // so that the width reveals which picture reached the output.
    auto made = platform::run_to_completion("ffmpeg",
        std::vector<std::string> { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=5",
            "-f", "lavfi", "-i", "sine=duration=5", "-c:v", "libx264", "-c:a", "aac", clip.string() });
    ASSERT_TRUE(made && made->status.success());

    struct Case {
        const char* name;
        fs::path sound;
    };
    const Case cases[] = {
        { "longer sound is cut", long_wav },
        { "shorter sound cuts no video", short_wav },
        { "the picture of the sound file is not the video", clip },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one output path, so from the second case on the encoder must replace an
        // existing file.
        const fs::path output = s_dir->path() / "sound_test.mp4";
        EncoderConfig encoder_config = config(OutputFormat::Mp4, output);
        encoder_config.audio_path = c.sound;
        auto encoder = Encoder::create(encoder_config, EncoderTools { .ffmpeg = "ffmpeg" });
        ASSERT_TRUE(encoder.has_value()) << encoder.error().to_string();
        // A reference is enough because nothing flattens the frames here; the test checks lengths
        // and streams, not colours.
        for (const RgbaImage& frame : *s_frames)
            ASSERT_TRUE(encoder->write_frame(frame.bytes()).has_value());
        auto finished = encoder->finish();
        ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
        const OutputFacts facts = probe_output(output);
        // The margin leaves room for audio that ends on a packet border: an AAC frame of 1024
        // samples lasts about 23 ms at 44.1 kHz.
        EXPECT_NEAR(facts.duration, 2.4, 0.1);
        EXPECT_EQ(facts.video_streams, 1);
        EXPECT_EQ(facts.width, static_cast<int>(WIDTH));
        // If the video stopped with the 1 s sound, about 25 frames would be left instead of 60.
        EXPECT_EQ(facts.frames, FRAMES);
        EXPECT_EQ(facts.audio_codec, "aac");
    }
}

// Reaches one sound file through four different spellings or links and expects Encoder::create to
// refuse each before the file is touched. Comparing path strings would miss them, because none of
// the outputs is spelled like the sound path.
TEST_F(EncoderFixture, NeverWritesOverItsSoundFile)
{
    const fs::path folder = s_dir->path() / "alias";
    // The sub folder must exist, since the system resolves "sub/.." only through a real directory.
    fs::create_directories(folder / "sub");
    const fs::path sound = folder / "sound.wav";
    // The test works on a copy, so a failure cannot destroy the tone that other tests use.
    fs::copy_file(s_wav, sound, fs::copy_options::overwrite_existing);
    const std::string original = test::read_text(sound);
    fs::create_symlink(sound, folder / "link.mp4");
    // A hard link has no target path to resolve; it shows only as the same file on disk. Its name
    // is what frame_%06d.png produces for number 1, so the sequence case has to look at the files
    // behind the pattern.
    fs::create_hard_link(sound, folder / "frame_000001.png");

    struct Case {
        const char* name;
        fs::path output;
        OutputFormat format;
    };
    // Joining paths with / does not normalise them, so the dot and parent components reach the
    // encoder as written.
    const Case cases[] = {
        { "a dot component", folder / "." / "sound.wav", OutputFormat::Mp4 },
        { "a parent component", folder / "sub" / ".." / "sound.wav", OutputFormat::Wav },
        { "a symbolic link", folder / "link.mp4", OutputFormat::Mp4 },
        { "a frame file of the sequence", folder / "frame_%06d.png", OutputFormat::PngSeq },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderConfig encoder_config = config(c.format, c.output);
        encoder_config.audio_path = sound;
        auto encoder = Encoder::create(encoder_config, EncoderTools { .ffmpeg = "ffmpeg" });
        ASSERT_FALSE(encoder.has_value());
        EXPECT_EQ(encoder.error().kind(), ErrorKind::Encoder);
        EXPECT_TRUE(encoder.error().message().starts_with("Output file is the audio input file: "))
            << encoder.error().message();
        // Reading the file again after each case shows that the refusal came before any output was
        // opened for writing.
        EXPECT_EQ(test::read_text(sound), original);
    }
}

TEST_F(EncoderFixture, ImageSequenceKindsCheckTheirFiles)
{
    const std::pair<OutputFormat, const char*> cases[] = {
        { OutputFormat::PngSeq, "png" },
        { OutputFormat::JpgSeq, "jpg" },
    };
    for (const auto& [format, extension] : cases) {
        SCOPED_TRACE(extension);
        const fs::path folder = s_dir->path() / (std::string("encoded_") + extension);
        fs::create_directories(folder);
        // ffmpeg replaces %06d with a six-digit number, so one pattern path stands for the whole
        // set of files.
        const fs::path pattern = folder / (std::string("clip_%06d.") + extension);
        auto encoder = Encoder::create(config(format, pattern), EncoderTools { .ffmpeg = "ffmpeg" });
        ASSERT_TRUE(encoder.has_value()) << encoder.error().to_string();
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(encoder->write_frame((*s_frames)[i].bytes()).has_value());
        auto finished = encoder->finish();
        ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
        // Five frames written must give five files. The folder is new for each extension, so no
        // older files can add to the count.
        EXPECT_EQ(existing_sequence_files(pattern).size(), 5u);
    }
}
