// The AI enhancement pipeline, standalone and as an AI-flagged conversion through the job queue, on a short
// clip with sound against the upscaler run bare on the same frames plus one ffmpeg extract and one encode (the
// ratio is the program's own cost), at 4x and at 2x (the queue's scale). The upscaler is the one under
// $ORBENTA_AI_ROOT (required; build/release/tests/ai-root holds the real one after a test build, a folder
// with the tests' stand-in measures the overhead alone); VANTREL_BENCH_SIZE sets the clip's size (160x90),
// VANTREL_BENCH_FPS its frame rate (4), VANTREL_BENCH_SECONDS its length (2) and VANTREL_BENCH_ITERATIONS the
// runs of each side (2).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/app_settings.h"
#include "core/shared_settings.h"
#include "engine/ai/ai_components.h"
#include "engine/ai/enhance_ai_service.h"
#include "engine/ai/enhance_pipeline.h"
#include "platform/child_process.h"
#include "platform/uuid.h"
#include "service/job_manager.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// Times three ways of upscaling one generated clip: the bare external commands, the pipeline
// function called directly, and a flagged conversion handed to the job manager. All three take the
// clip from sample(), which makes it on first use, and each writes into its own subfolder. That
// subfolder is deleted at the start of every iteration, so output from an earlier pass or another
// scale is never picked up. The bare and pipeline runs read the scale from the benchmark argument,
// while the queue run expresses it as a requested width and height.
constexpr std::string_view MODEL = "realesrgan-x4plus";

struct Sample {
    fs::path folder;
    fs::path clip;
    std::string fps;
    std::uint32_t width { 160 };
    std::uint32_t height { 90 };
    // Deletes the clip and also every output the benchmarks wrote beside it. Destroying a copy
    // would remove the folder for all holders, so callers get the shared instance by reference.
    ~Sample() { fs::remove_all(folder); }
};

// A variable that is set but empty counts as unset, so both cases give the fallback.
std::string setting(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Callers fetch the clip before their timing loop, which keeps its creation out of the measured
// time.
const Sample& sample()
{
    static const Sample made = [] {
        Sample sample;
        sample.fps = setting("VANTREL_BENCH_FPS", "4");
        auto size = setting("VANTREL_BENCH_SIZE", "160x90");
        auto seconds = setting("VANTREL_BENCH_SECONDS", "2");
        // With 160x90 the x is at index 3, giving "160" and "90". The parsed numbers serve the
        // queue benchmark's target size; ffmpeg receives the text itself.
        if (auto x = size.find('x'); x != std::string::npos) {
            sample.width = static_cast<std::uint32_t>(std::stoul(size.substr(0, x)));
            sample.height = static_cast<std::uint32_t>(std::stoul(size.substr(x + 1)));
        }
        // The process id keeps two runs at the same time from sharing, and then deleting, one
        // folder.
        sample.folder = fs::temp_directory_path() / ("vantrel-ai-bench-" + std::to_string(::getpid()));
        fs::create_directories(sample.folder);
        sample.clip = sample.folder / "clip.mp4";
        // With the defaults this is 4 fps for 2 s, so 8 frames to upscale, plus a sine tone of the
        // same length as the sound track.
        std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=" + size + ":rate=" + sample.fps + ":duration=" + seconds, "-f", "lavfi", "-i",
            "sine=duration=" + seconds, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
            sample.clip.native() };
        (void)platform::run_to_completion("ffmpeg", args);
        return sample;
    }();
    return made;
}

// atoi gives 0 for text that is not a number, so an unset, non-numeric, zero or negative value all
// end up as 2. The registrations below call this before main starts.
benchmark::IterationCount iterations()
{
    const char* count = std::getenv("VANTREL_BENCH_ITERATIONS");
    return count && std::atoi(count) > 0 ? std::atoi(count) : 2;
}

// A program that could not be started and one that exited with a failure both give false, so the
// bare steps can be chained with && and stop at the first that fails.
bool run(const fs::path& program, const std::vector<std::string>& args)
{
    auto ran = platform::run_to_completion(program, args);
    return ran && ran->status.success();
}

void BM_BareUpscaler(benchmark::State& state)
{
    auto scale = std::to_string(state.range(0));
    auto status = ai::detect_ai_components(std::nullopt);
    if (!status.exe_path || !status.models_dir) {
        state.SkipWithError("no upscaler under $ORBENTA_AI_ROOT");
        return;
    }
    const auto& input = sample();
    auto in = input.folder / "bare/in";
    auto out = input.folder / "bare/out";
    for (auto _ : state) {
        // Both scales use the same folders. Frames left from the 4x run would otherwise be mixed
        // into the 2x encode.
        fs::remove_all(input.folder / "bare");
        fs::create_directories(in);
        fs::create_directories(out);
        // Extraction and encode use the same frame rate, so 8 frames at 4 fps become 2 s again.
        // The encode finds its input by the same eight-digit pattern, so the upscaler has to keep
        // the file names.
        bool ok = run("ffmpeg",
                      { "-y", "-loglevel", "error", "-i", input.clip.native(), "-vf", "fps=" + input.fps, "-qscale:v",
                          "2", (in / "%08d.png").native() })
            && run(*status.exe_path,
                { "-i", in.native(), "-o", out.native(), "-n", std::string(MODEL), "-s", scale, "-m",
                    *status.models_dir, "-t", "0", "-f", "png" })
            && run("ffmpeg",
                { "-y", "-loglevel", "error", "-framerate", input.fps, "-i", (out / "%08d.png").native(), "-c:v",
                    "libx264", "-preset", "veryfast", "-threads", "0", "-crf", "20", "-pix_fmt", "yuv420p", "-an",
                    (input.folder / "bare/out.mp4").native() });
        if (!ok)
            state.SkipWithError("a bare step failed");
    }
}
// The work happens in child processes, whose CPU time is not this thread's, so wall time is what
// gets reported.
BENCHMARK(BM_BareUpscaler)->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations());

void BM_AiPipeline(benchmark::State& state)
{
    const auto& input = sample();
    // Stays false throughout: the pipeline needs a cancel flag, but the benchmark lets each run
    // finish.
    std::atomic<bool> cancel { false };
    EnhanceJobRequest request { .input_path = input.clip,
        .output_dir = input.folder / "pipeline",
        .model_id = std::string(MODEL),
        .scale = static_cast<std::uint8_t>(state.range(0)),
        .quality_tier = "balanced",
        .content_preset = "general" };
    for (auto _ : state) {
        fs::remove_all(input.folder / "pipeline");
        // Resolving the media tools is inside the timed loop, with a new runtime each time, so its
        // cost counts towards the pipeline. The app folder is not cleared between iterations,
        // unlike the output folder.
        auto output = ai::run_ai_enhance("bench", request,
            media::resolve_media_tools(AppSettings {}, media::new_media_runtime()), input.folder / "app", cancel, {});
        if (!output)
            state.SkipWithError(output.error().to_string().c_str());
    }
}
BENCHMARK(BM_AiPipeline)->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations());

// An AI-flagged conversion through the job manager, asked for twice the clip's size (the queue upscales 2x).
void BM_QueueRoad(benchmark::State& state)
{
    const auto& input = sample();
    AppSettings app_settings;
    app_settings.output_dir = (input.folder / "queue").native();
    service::JobManagerOptions options;
    options.router = pipeline::ConversionRouter::standard(ai::make_ai_service());
    // One manager serves all iterations, so building it is not part of the measured time.
    service::JobManager manager(std::make_shared<SharedSettings>(app_settings), std::move(options));
    ConvertSettings settings;
    settings.ai_enhance = true;
    // The default 160x90 clip gives a request for 320x180.
    settings.width = input.width * 2;
    settings.height = input.height * 2;
    settings.output_dir = app_settings.output_dir;
    for (auto _ : state) {
        fs::remove_all(input.folder / "queue");
        SwfInfo info;
        info.id = platform::new_uuid_v4();
        info.file_path = input.clip;
        info.file_name = "clip.mp4";
        auto id = manager.add_job(input.clip, info, settings);
        // The job must be added first, because starting it needs the id that add_job returns.
        if (auto started = manager.start_job(id); !started) {
            state.SkipWithError(started.error().to_string().c_str());
            break;
        }
        // The status is polled every 10 ms, so a measured run can be longer than the job itself by
        // about one interval. A job that can no longer be found also ends the wait.
        auto job = manager.job(id);
        while (job && (job->status == JobStatus::Pending || job->status == JobStatus::Running)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            job = manager.job(id);
        }
        // Leaving the wait loop does not mean success: a missing job or any status other than
        // Completed is reported, with the job's own error text when it has one.
        if (!job || job->status != JobStatus::Completed) {
            state.SkipWithError(job && job->error ? job->error->c_str() : "the job did not complete");
            break;
        }
    }
}
BENCHMARK(BM_QueueRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations());

} // namespace

BENCHMARK_MAIN();
