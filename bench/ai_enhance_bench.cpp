// The AI enhancement pipeline on a 2 s 160x90 clip with sound against the upscaler run bare on the same frames
// plus one ffmpeg extract and one encode (the ratio is the pipeline's own cost). The upscaler is the one under
// $ORBENTA_AI_ROOT (required; build/release/tests/ai-root holds the real one after a test build, a folder
// with the tests' stand-in measures the overhead alone); VANTREL_BENCH_FPS sets the clip's frame rate (4) and
// VANTREL_BENCH_ITERATIONS the runs of each side (2).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/app_settings.h"
#include "engine/ai/ai_components.h"
#include "engine/ai/enhance_pipeline.h"
#include "platform/child_process.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

constexpr std::string_view MODEL = "realesrgan-x4plus";
constexpr int SCALE = 4;

struct Sample {
    fs::path folder;
    fs::path clip;
    std::string fps;
    ~Sample() { fs::remove_all(folder); }
};

const Sample& sample()
{
    static const Sample made = [] {
        const char* rate = std::getenv("VANTREL_BENCH_FPS");
        Sample sample;
        sample.fps = rate && *rate ? rate : "4";
        sample.folder = fs::temp_directory_path() / ("vantrel-ai-bench-" + std::to_string(::getpid()));
        fs::create_directories(sample.folder);
        sample.clip = sample.folder / "clip.mp4";
        std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=160x90:rate=" + sample.fps + ":duration=2", "-f", "lavfi", "-i", "sine=duration=2", "-c:v",
            "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", sample.clip.native() };
        (void)platform::run_to_completion("ffmpeg", args);
        return sample;
    }();
    return made;
}

benchmark::IterationCount iterations()
{
    const char* count = std::getenv("VANTREL_BENCH_ITERATIONS");
    return count && std::atoi(count) > 0 ? std::atoi(count) : 2;
}

bool run(const fs::path& program, const std::vector<std::string>& args)
{
    auto ran = platform::run_to_completion(program, args);
    return ran && ran->status.success();
}

void BM_BareUpscaler(benchmark::State& state)
{
    auto status = ai::detect_ai_components(std::nullopt);
    if (!status.exe_path || !status.models_dir) {
        state.SkipWithError("no upscaler under $ORBENTA_AI_ROOT");
        return;
    }
    const auto& input = sample();
    auto in = input.folder / "bare/in";
    auto out = input.folder / "bare/out";
    for (auto _ : state) {
        fs::remove_all(input.folder / "bare");
        fs::create_directories(in);
        fs::create_directories(out);
        bool ok = run("ffmpeg",
                      { "-y", "-loglevel", "error", "-i", input.clip.native(), "-vf", "fps=" + input.fps, "-qscale:v",
                          "2", (in / "%08d.png").native() })
            && run(*status.exe_path,
                { "-i", in.native(), "-o", out.native(), "-n", std::string(MODEL), "-s", std::to_string(SCALE), "-m",
                    *status.models_dir, "-t", "0", "-f", "png" })
            && run("ffmpeg",
                { "-y", "-loglevel", "error", "-framerate", input.fps, "-i", (out / "%08d.png").native(), "-c:v",
                    "libx264", "-preset", "veryfast", "-threads", "0", "-crf", "20", "-pix_fmt", "yuv420p", "-an",
                    (input.folder / "bare/out.mp4").native() });
        if (!ok)
            state.SkipWithError("a bare step failed");
    }
}
BENCHMARK(BM_BareUpscaler)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations());

void BM_AiPipeline(benchmark::State& state)
{
    const auto& input = sample();
    std::atomic<bool> cancel { false };
    EnhanceJobRequest request { .input_path = input.clip,
        .output_dir = input.folder / "pipeline",
        .model_id = std::string(MODEL),
        .scale = SCALE,
        .quality_tier = "balanced",
        .content_preset = "general" };
    for (auto _ : state) {
        fs::remove_all(input.folder / "pipeline");
        auto output = ai::run_ai_enhance("bench", request, AppSettings {}, input.folder / "app", cancel, {});
        if (!output)
            state.SkipWithError(output.error().to_string().c_str());
    }
}
BENCHMARK(BM_AiPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations());

} // namespace

BENCHMARK_MAIN();
