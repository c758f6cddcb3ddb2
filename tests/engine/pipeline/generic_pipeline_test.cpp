#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/media/media_probe.h"
#include "engine/pipeline/generic_pipeline.h"
#include "engine/pipeline/two_pass_encode.h"
#include "support/media_fixtures.h"
#include "support/media_tools.h"
#include "support/temp_home.h"

namespace vantrel::pipeline {
namespace {

namespace fs = std::filesystem;

struct Fixture {
    test::TempDir dir;
    fs::path make(const std::string& name, const std::vector<std::string>& args)
    {
        auto path = dir.path() / name;
        if (!test::make_media(path, args))
            return {};
        return path;
    }
};

const std::vector<std::string> VIDEO_AUDIO_2S = { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f",
    "lavfi", "-i", "sine=frequency=440:duration=2", "-shortest" };

struct Outcome {
    Result<fs::path> result;
    std::uint32_t last_current { 0 };
    std::uint32_t last_total { 0 };
    std::uint32_t percent { 0 };
};

Outcome convert(const fs::path& input, const fs::path& output, ConvertSettings settings,
    const std::function<void(JobControl&)>& while_running = nullptr)
{
    auto info = media::probe_media(input, media::MediaTools {});
    EXPECT_TRUE(info) << (info ? "" : info.error().to_string());
    PipelineJob job;
    job.job_id = "job";
    job.settings = std::move(settings);
    job.output_path = output;
    job.control = std::make_shared<JobControl>();
    auto control = job.control;
    auto current = std::make_shared<std::atomic<std::uint32_t>>(0);
    auto total = std::make_shared<std::atomic<std::uint32_t>>(0);
    job.report_progress = [current, total](std::uint32_t c, std::uint32_t t) {
        current->store(c);
        total->store(t);
    };
    job.input = MediaInput { input, info ? *info : media::MediaInfo {} };
    GenericPipeline pipeline;
    std::thread watcher;
    std::atomic<bool> done { false };
    if (while_running)
        watcher = std::thread([&] { while_running(*control); });
    auto result = pipeline.run(std::move(job));
    done = true;
    if (watcher.joinable())
        watcher.join();
    return { std::move(result), current->load(), total->load(), control->percent.load() };
}

std::string probe_field(const fs::path& file, const std::string& stream, const std::string& entry)
{
    auto text = test::run_ffprobe({ "-v", "error", "-select_streams", stream, "-count_packets", "-show_entries",
        "stream=" + entry, "-of", "default=nw=1:nk=1", file.string() });
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

TEST(GenericPipeline, Mp4ToMovIsAStreamCopy)
{
    Fixture f;
    auto input = f.make("clip.mp4",
        { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
            "-shortest", "-c:v", "libx264", "-c:a", "aac" });
    if (input.empty())
        GTEST_SKIP() << "ffmpeg cannot make the fixture";
    ConvertSettings settings;
    settings.output_format = OutputFormat::Mov;
    auto out = convert(input, f.dir.path() / "clip.mov", settings);
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_EQ(probe_field(*out.result, "v:0", "codec_name"), "h264");
    EXPECT_EQ(probe_field(*out.result, "v:0", "nb_read_packets"), probe_field(input, "v:0", "nb_read_packets"));
    EXPECT_EQ(out.percent, 100U);
}

TEST(GenericPipeline, MovWithPcmToMp4IsTranscodedNotCopied)
{
    Fixture f;
    auto input = f.make("pcm.mov",
        { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
            "-shortest", "-c:v", "libx264", "-c:a", "pcm_s16le" });
    if (input.empty())
        GTEST_SKIP() << "ffmpeg cannot make the fixture";
    auto out = convert(input, f.dir.path() / "pcm.mp4", ConvertSettings {});
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_EQ(probe_field(*out.result, "a:0", "codec_name"), "aac");
}

TEST(GenericPipeline, MkvToMp4SingleProcessReachesTheEnd)
{
    Fixture f;
    auto input = f.make("clip.mkv", VIDEO_AUDIO_2S);
    if (input.empty())
        GTEST_SKIP() << "ffmpeg cannot make the fixture";
    auto out = convert(input, f.dir.path() / "clip.mp4", ConvertSettings {});
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_EQ(out.percent, 100U);
    EXPECT_EQ(out.last_current, out.last_total);
    EXPECT_EQ(probe_field(*out.result, "v:0", "codec_name"), "h264");
    EXPECT_EQ(probe_field(*out.result, "a:0", "codec_name"), "aac");
}

TEST(GenericPipeline, PngSequenceNumbersFromZero)
{
    Fixture f;
    auto input = f.make("ten.mp4", { "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1" });
    if (input.empty())
        GTEST_SKIP() << "ffmpeg cannot make the fixture";
    ConvertSettings settings;
    settings.output_format = OutputFormat::PngSeq;
    settings.output_dir = f.dir.path().string();
    auto out = convert(input, {}, settings);
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_TRUE(fs::exists(*out.result / "frame_000000.png"));
    EXPECT_TRUE(fs::exists(*out.result / "frame_000009.png"));
    EXPECT_FALSE(fs::exists(*out.result / "frame_000010.png"));
}

TEST(GenericPipeline, MkvToAviThroughTheFramePipeline)
{
    Fixture f;
    auto input = f.make("clip.mkv", VIDEO_AUDIO_2S);
    if (input.empty())
        GTEST_SKIP() << "ffmpeg cannot make the fixture";
    ConvertSettings settings;
    settings.output_format = OutputFormat::Avi;
    settings.crop = CropConfig { .x = 10, .y = 10, .width = 200, .height = 160 };
    settings.text_watermark = TextWatermarkConfig {};
    settings.text_watermark->text = "Vantrel";
    auto out = convert(input, f.dir.path() / "clip.avi", settings);
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_EQ(probe_field(*out.result, "v:0", "width"), "320");
    EXPECT_EQ(probe_field(*out.result, "a:0", "codec_type"), "audio");
    EXPECT_EQ(probe_field(*out.result, "v:0", "nb_read_packets"), "50");
}

TEST(GenericPipeline, AudioInputToVideoFails)
{
    Fixture f;
    auto input = f.make("tone.wav", { "-f", "lavfi", "-i", "sine=duration=1" });
    if (input.empty())
        GTEST_SKIP() << "ffmpeg cannot make the fixture";
    auto out = convert(input, f.dir.path() / "tone.mp4", ConvertSettings {});
    ASSERT_FALSE(out.result);
    EXPECT_EQ(
        out.result.error().message(), "Audio-only input requires an audio output format (MP3, AAC, M4A, FLAC, or WAV)");
}

TEST(GenericPipeline, OutputOverTheInputIsRefused)
{
    Fixture f;
    auto input = f.make("clip.mkv", VIDEO_AUDIO_2S);
    if (input.empty())
        GTEST_SKIP() << "ffmpeg cannot make the fixture";
    auto size = fs::file_size(input);
    ConvertSettings settings;
    settings.output_format = OutputFormat::Mkv;
    auto out = convert(input, input, settings);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(fs::file_size(input), size);
}

TEST(GenericPipeline, TwoPassHitsTheTargetSize)
{
    Fixture f;
    auto input = f.make("ten.mkv",
        { "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=10", "-f", "lavfi", "-i", "sine=duration=10",
            "-shortest" });
    if (input.empty())
        GTEST_SKIP() << "ffmpeg cannot make the fixture";
    ConvertSettings settings;
    settings.video_bitrate_kbps = 800;
    settings.audio_bitrate_kbps = 64;
    settings.accurate_target_size = true;
    settings.preserve_subtitles = false;
    auto out = convert(input, f.dir.path() / "ten.mp4", settings);
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    double expected = (800 + 64) * 1000.0 * 10 / 8;
    double size = static_cast<double>(fs::file_size(*out.result));
    EXPECT_NEAR(size, expected, expected * 0.10);
}

TEST(GenericPipeline, PauseStopsTheTranscodeChild)
{
    Fixture f;
    auto input = f.make("long.mkv", { "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20" });
    if (input.empty())
        GTEST_SKIP() << "ffmpeg cannot make the fixture";
    std::atomic<bool> saw_stopped { false };
    std::atomic<bool> saw_running_again { false };
    auto out = convert(input, f.dir.path() / "long.mp4", ConvertSettings {}, [&](JobControl& control) {
        auto state_of_children = [] {
            std::string states;
            for (const auto& entry : fs::directory_iterator("/proc")) {
                std::ifstream stat(entry.path() / "stat");
                std::string line;
                if (!std::getline(stat, line) || line.find("(ffmpeg)") == std::string::npos)
                    continue;
                auto close = line.rfind(')');
                auto ppid_at = line.find(' ', close + 3);
                if (std::stoul(line.substr(ppid_at + 1)) == static_cast<unsigned long>(getpid()))
                    states += line[close + 2];
            }
            return states;
        };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (control.current_frame.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        control.pause.store(true);
        while (!saw_stopped && std::chrono::steady_clock::now() < deadline) {
            saw_stopped = state_of_children().find('T') != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        control.pause.store(false);
        while (!saw_running_again && std::chrono::steady_clock::now() < deadline) {
            auto states = state_of_children();
            saw_running_again = !states.empty() && states.find('T') == std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        control.cancel.store(true);
    });
    EXPECT_TRUE(saw_stopped);
    EXPECT_TRUE(saw_running_again);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().message(), "Cancelled by user");
}

TEST(AudioExtractArgs, MapsTheChosenTrack)
{
    auto args = audio_extract_args("/in/a.mkv", "/tmp/x.wav", 1, 2.5, true, 0);
    auto at = std::find(args.begin(), args.end(), "-map");
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*(at + 1), "0:a:1");
    EXPECT_EQ(*(std::find(args.begin(), args.end(), "-ss") + 1), "2.500000");
    EXPECT_EQ(std::find(args.begin(), args.end(), "-t"), args.end()); // a duration of 0 gives no -t
}

TEST(FfmpegInputs, ReachFfmpegAsAbsolutePaths)
{
    auto args = stream_copy_args("-x.mp4", "concat:a|b.mov", std::nullopt, false);
    EXPECT_EQ(args[4], (fs::current_path() / "-x.mp4").string());
    EXPECT_EQ(args.back(), (fs::current_path() / "concat:a|b.mov").string());
}

TEST(TwoPassArgs, NullOutputAndHevcPassOptions)
{
    media::MediaInfo media;
    media.width = 640;
    media.height = 360;
    media.fps = 25;
    TwoPassRequest request { .input = "/in/a.mkv",
        .output = "/out/a.mp4",
        .codec = VideoCodec::Hevc,
        .width = 640,
        .height = 360,
        .fps = 25,
        .video_kbps = 900,
        .audio_kbps = 0,
        .total_frames = 10,
        .log_prefix = "/tmp/vantrel_x" };
    auto first = two_pass_args(request, media, 1);
    EXPECT_EQ(first.back(), "/dev/null");
    EXPECT_NE(std::find(first.begin(), first.end(), "pass=1:stats=/tmp/vantrel_x.log:log-level=error"), first.end());
    auto second = two_pass_args(request, media, 2);
    EXPECT_NE(std::find(second.begin(), second.end(), "32k"), second.end());
    EXPECT_NE(std::find(second.begin(), second.end(), "hvc1"), second.end());
}

TEST(StreamCopyRule, EveryCopiedStreamMustFit)
{
    media::MediaInfo mov;
    mov.width = 320;
    mov.height = 240;
    mov.fps = 25;
    mov.codec_name = "h264";
    mov.input_format = InputFormat::Mov;
    media::MediaTrack pcm;
    pcm.codec_name = "pcm_s16le";
    mov.audio_tracks = { pcm };
    ConvertSettings to_mp4;
    EXPECT_FALSE(can_stream_copy(mov, to_mp4));
    ConvertSettings to_mov;
    to_mov.output_format = OutputFormat::Mov;
    EXPECT_TRUE(can_stream_copy(mov, to_mov));
    mov.audio_tracks[0].codec_name = "aac";
    EXPECT_TRUE(can_stream_copy(mov, to_mp4));
    mov.codec_name = "prores";
    EXPECT_FALSE(can_stream_copy(mov, to_mp4));
}

} // namespace
} // namespace vantrel::pipeline
