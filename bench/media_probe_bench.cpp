// Media probe against a bare ffprobe run on the same generated MP4 (the ratio is the probe's own overhead).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/media/media_probe.h"
#include "platform/child_process.h"

namespace {

using namespace vantrel;

// Compares media::probe_media with a plain ffprobe process on one short generated clip. Both
// benchmarks take the clip from sample(), which encodes it on the first call and holds it in a
// static, so the file is deleted when the program exits.
struct Sample {
    std::filesystem::path path;
    ~Sample() { std::filesystem::remove(path); }
};

const std::filesystem::path& sample()
{
    static const Sample made = [] {
        auto file
            = std::filesystem::temp_directory_path() / ("vantrel-probe-bench-" + std::to_string(::getpid()) + ".mp4");
        std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc=size=640x360:rate=25:duration=5", "-f", "lavfi", "-i", "sine=duration=5", "-c:v", "libx264",
            "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file.native() };
        (void)platform::run_to_completion("ffmpeg", args);
        // Builds the static in place with no temporary, so the destructor that deletes the file
        // runs once, at exit.
        return Sample { file };
    }();
    return made.path;
}

void BM_BareFfprobe(benchmark::State& state)
{
    // Calling sample() here, ahead of the loop, keeps the encoding of the clip out of the measured
    // time.
    std::vector<std::string> args { "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
        sample().native() };
    for (auto _ : state) {
        auto run = platform::run_to_completion("ffprobe", args);
        benchmark::DoNotOptimize(run);
    }
}
BENCHMARK(BM_BareFfprobe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbeMedia(benchmark::State& state)
{
    for (auto _ : state) {
        auto info = media::probe_media(sample(), {});
        if (!info)
            state.SkipWithError("probe failed");
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_ProbeMedia)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
