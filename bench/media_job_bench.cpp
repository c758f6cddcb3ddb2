// Media jobs as the user waits for them: a job manager with the built-in roads, from start_job to Completed
// (routing and its probe included, nothing cached, the first job of the session counted), against the one
// ffmpeg command a user would run instead and, when it is installed, HandBrakeCLI. Runs interleave; medians; the
// ratio is ours / peer, all taken in one run of this program.
//
//   media_job_bench [repetitions, default 3] [only the comparisons whose name holds this text]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/shared_settings.h"
#include "engine/media/encoder_args.h"
#include "engine/pipeline/conversion_router.h"
#include "peer_comparison.h"
#include "platform/child_process.h"
#include "platform/uuid.h"
#include "service/job_manager.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using bench::run_ffmpeg;
using bench::run_tool;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Times conversions started through a job manager against equivalent commands run directly. main
// first encodes two source clips, then gives the table pairs of callables: job() wraps our side, a
// lambda around run_ffmpeg or run_tool the peer's. Each call of our side adds a new job to the one
// shared manager and polls until that job reaches a final status. The manager is built on first
// use, so its construction falls inside the first timed run. Sources and outputs of both sides
// live under one work folder, which main removes at the end.
fs::path work_dir()
{
    static const fs::path dir = bench::make_work_dir("vantrel_media_job_bench");
    return dir;
}

// One manager for the whole program, as one session of the app: its first job pays for what a session pays once.
service::JobManager& manager()
{
    // Must stay above the manager below, whose initializer reads it. Statics are destroyed in
    // reverse order, so the manager also goes first.
    static auto settings = [] {
        AppSettings app;
        app.output_dir = work_dir() / "out";
        fs::create_directories(app.output_dir);
        app.max_concurrent_jobs = 1;
        return std::make_shared<SharedSettings>(app);
    }();
    static auto jobs = [] {
        service::JobManagerOptions options;
        options.router = pipeline::ConversionRouter::standard();
        return std::make_unique<service::JobManager>(settings, std::move(options));
    }();
    return *jobs;
}

// Adds the input as a new job, starts it and waits for its end; the output is removed afterwards.
std::function<bool()> job(fs::path input, ConvertSettings settings)
{
    // The closure owns its copies of the path and settings, since the table calls it once per
    // repetition, long after job() has returned.
    return [input = std::move(input), settings = std::move(settings)] {
        // Only the id, path and name are filled in, so nothing learnt about the clip beforehand is
        // handed to the job.
        SwfInfo info;
        // A new id on each call keeps the repetitions apart, although they convert the same file.
        info.id = platform::new_uuid_v4();
        info.file_path = input;
        info.file_name = input.filename().string();
        auto id = manager().add_job(input, info, settings);
        if (auto started = manager().start_job(id); !started) {
            std::fprintf(stderr, "start_job: %s\n", started.error().to_string().c_str());
            return false;
        }
        std::optional<service::ConversionJob> record;
        for (;;) {
            // A record that can no longer be found also ends the wait and counts as a failure
            // below, so the loop cannot spin on a lost job.
            record = manager().job(id);
            if (!record || record->status == JobStatus::Completed || record->status == JobStatus::Failed
                || record->status == JobStatus::Cancelled)
                break;
            // The end of a job is noticed only at the next poll, which can add about 2 ms to the
            // measured time.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        bool ok = record && record->status == JobStatus::Completed;
        if (!ok)
            std::fprintf(stderr, "job failed: %s\n", record && record->error ? record->error->c_str() : "?");
        if (record) {
            std::error_code ignored;
            // This runs before the closure returns, so deleting the output is part of our time.
            // Failed and cancelled jobs are cleaned up too, and the error code keeps a failed
            // removal from throwing.
            fs::remove_all(record->output_path, ignored);
        }
        return ok;
    };
}

std::string load_average()
{
    // The first three fields are the 1, 5 and 15 minute load averages. If the file cannot be read
    // the strings stay empty and only the separators come back.
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

bool has_handbrake()
{
    // Asking for the version is a cheap test that the program can be started. Both streams are
    // dropped so that nothing lands in the middle of the printed table.
    auto run = platform::run_to_completion("HandBrakeCLI", Args { "--version" },
        { .stdout_mode = platform::Stdio::Null, .stderr_mode = platform::Stdio::Null });
    return run && run->status.success();
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is no number, and max lifts that to 1: no argument means 3 runs,
    // "5" means 5, "abc" means 1. With an even count the median is the upper of the two middle
    // values.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const bench::PeerTable table(repetitions, argc > 2 ? argv[2] : "");
    const auto dir = work_dir();
    const auto clip = dir / "clip.mp4"; // 10 s 1080p30 H.264 + AAC
    const auto long_clip = dir / "long.mp4"; // 60 s 720p30 H.264 + AAC 48 kHz
    const auto peer_out = dir / "peer";
    fs::create_directories(peer_out);
    // Both sources are encoded before the first comparison, so their cost is in no row. The second
    // encode is not tried when the first fails.
    if (!run_ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=10", "-shortest", "-c:v", "libx264", "-preset", "veryfast",
            "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", clip.string() })
        || !run_ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=60", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=60", "-shortest", "-c:v", "libx264", "-preset", "ultrafast",
            "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", long_clip.string() })) {
        std::fprintf(stderr, "ffmpeg could not make the sources\n");
        return 1;
    }
    std::printf("load before: %s; %d repetitions, medians; %u cores\n", load_average().c_str(), repetitions,
        std::thread::hardware_concurrency());
    table.print_header();

    const auto in = [](const fs::path& path) { return path.string(); };
    {
        ConvertSettings settings;
        settings.output_format = OutputFormat::Avi;
        // Derived from the same quality setting as our job, so both sides follow it if the default
        // changes.
        auto qscale = std::to_string(media::qscale_value(settings.quality));
        // The lambda captures locals of this block by reference, which holds because compare runs
        // it before returning. The last value is the goal: 2.4 s against 2.0 s gives 1.20 and
        // meets 1.25, while 2.6 s gives 1.30 and is printed as missed.
        table.compare(
            { "MP4 -> AVI, default settings (10 s 1080p)", "ffmpeg mpeg4 q:v " + qscale + " + mp3", job(clip, settings),
                [&] {
                    return run_ffmpeg({ "-i", in(clip), "-c:v", "mpeg4", "-qscale:v", qscale, "-pix_fmt", "yuv420p",
                        "-c:a", "libmp3lame", "-b:a", "128k", in(peer_out / "avi.avi") });
                },
                1.25 });
    }
    {
        ConvertSettings settings;
        // A centred cut: 160 + 1600 + 160 = 1920 and 90 + 900 + 90 = 1080. It keeps 16:9, so
        // scaling to 1280x720 does not distort the picture.
        settings.crop = CropConfig { .x = 160, .y = 90, .width = 1600, .height = 900 };
        settings.width = 1280;
        settings.height = 720;
        settings.text_watermark = TextWatermarkConfig {};
        settings.text_watermark->text = "Vantrel sample";
        auto crf = std::to_string(media::crf_value(settings.quality));
        // ffmpeg's crop takes width:height:x:y, so the offsets come last here. Cropping first
        // keeps them in source pixels, and drawing last puts the text 10 pixels from the right and
        // bottom edges of the scaled picture.
        const std::string peer_filter
            = "crop=1600:900:160:90,scale=1280:720,"
              "drawtext=text='Vantrel sample':fontsize=36:fontcolor=white:x=w-tw-10:y=h-th-10";
        table.compare({ "crop + scale + text watermark (mp4)", "ffmpeg crop,scale,drawtext x264", job(clip, settings),
            [&] {
                return run_ffmpeg({ "-i", in(clip), "-vf", peer_filter, "-c:v", "libx264", "-preset", "fast", "-crf",
                    crf, "-c:a", "aac", "-b:a", "128k", in(peer_out / "crop.mp4") });
            },
            1.25 });
    }
    {
        ConvertSettings settings;
        settings.output_format = OutputFormat::Mov;
        table.compare({ "MP4 -> MOV stream copy (60 s)", "ffmpeg -c copy", job(long_clip, settings),
            [&] {
                // Without -map 0 ffmpeg would choose one stream of each kind; with it, all streams
                // of the input are copied.
                return run_ffmpeg({ "-i", in(long_clip), "-map", "0", "-c", "copy", in(peer_out / "copy.mov") });
            },
            1.5 });
    }
    {
        ConvertSettings settings;
        settings.output_format = OutputFormat::Mp3;
        table.compare({ "audio-only MP3 (60 s)", "ffmpeg libmp3lame 160k", job(long_clip, settings),
            [&] {
                return run_ffmpeg(
                    { "-i", in(long_clip), "-vn", "-c:a", "libmp3lame", "-b:a", "160k", in(peer_out / "audio.mp3") });
            },
            1.5 });
    }
    {
        ConvertSettings settings;
        settings.width = 1280;
        settings.height = 720;
        auto crf = std::to_string(media::crf_value(settings.quality));
        table.compare(
            { "720p MP4 (10 s 1080p -> 720p x264)", "ffmpeg scale + x264 fast crf " + crf, job(clip, settings),
                [&] {
                    return run_ffmpeg({ "-i", in(clip), "-vf", "scale=1280:720", "-c:v", "libx264", "-preset", "fast",
                        "-crf", crf, "-c:a", "aac", "-b:a", "128k", in(peer_out / "720p.mp4") });
                },
                1.10 });
        if (has_handbrake()) {
            // Shares its name with the row above, so one filter text selects both. Our side is
            // timed again here, interleaved with this peer.
            table.compare({ "720p MP4 (10 s 1080p -> 720p x264)", "HandBrakeCLI x264 fast q" + crf, job(clip, settings),
                [&] {
                    // Automatic cropping is off, pixels are square and the rate is fixed at 30, so
                    // the result stays a full 1280x720 picture like the other peer's.
                    return run_tool("HandBrakeCLI",
                        { "-i", in(clip), "-o", in(peer_out / "hb.mp4"), "-f", "av_mp4", "-e", "x264",
                            "--encoder-preset", "fast", "-q", crf, "-w", "1280", "-l", "720", "--crop", "0:0:0:0",
                            "--non-anamorphic", "-r", "30", "--cfr", "-E", "av_aac", "-B", "128", "--mixdown",
                            "stereo" });
                },
                1.0 });
        } else {
            std::printf("| 720p MP4 vs HandBrakeCLI | skipped: HandBrakeCLI not installed | | | |\n");
        }
    }
    std::printf("load after: %s\n", load_average().c_str());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    // Missed goals and failed runs show up only in the table; the exit code is 0 once the sources
    // were made.
    return 0;
}
