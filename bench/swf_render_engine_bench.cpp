// Render time per frame of corpus movies on the CPU renderer, at the stage size and at 1280x720.
//
//   VANTREL_SWF_CORPUS=../shared/fixtures/swf-corpus swf_render_engine_bench
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_render_engine.h"
#include "engine/swf/swf_runtime.h"
#include "platform/files.h"

namespace {

using namespace vantrel;
using namespace vantrel::swf;

// Paths below the corpus folder. Each one also becomes the start of two benchmark names, so
// editing an entry renames its results.
const char* MOVIES[] = {
    "visual/simple_shapes/heavy_tesselation/test.swf",
    "visual/simple_shapes/layers/test.swf",
    "visual/text/String_path_variable_button/test.swf",
    "visual/gradient_issue_9892/test.swf",
    "visual/scale_rotation_cache/test.swf",
    "visual/video/deblocking/test.swf",
};

// The engine is built and the movie loaded before the timed loop, so neither counts towards the
// frame time. The bytes come by value because main registers every benchmark first and its own
// vector is gone by the time they run.
void render_frames(benchmark::State& state, std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height)
{
    auto engine
        = RenderEngine::create_with(std::make_unique<SwfCpuRenderer>(width, height), media::MediaTools {}).take_value();
    if (!engine->load_swf(bytes)) {
        state.SkipWithError("load failed");
        return;
    }
    std::uint32_t frame = 0;
    for (auto _ : state) {
        // Plays the movie round and round: with 3 frames the passes draw 0, 1, 2, then reset and
        // draw 0 again. The reset falls inside the timed loop, so a one-frame movie pays for it on
        // each pass after the first. A total of 0 lets the index run on without wrapping.
        if (engine->total_frames() > 0 && frame >= engine->total_frames()) {
            frame = 0;
            engine->reset();
        }
        (void)engine->prepare_frame(frame);
        auto rendered = engine->render_frame(frame);
        benchmark::DoNotOptimize(rendered);
        ++frame;
    }
    // A rate counter is divided by the elapsed time: 120 passes in 2 seconds show as 60.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv)
{
    const char* corpus = std::getenv("VANTREL_SWF_CORPUS");
    std::filesystem::path folder = corpus ? corpus : "../shared/fixtures/swf-corpus";
    for (const char* movie : MOVIES) {
        // A movie that cannot be read is left out, and the others still run.
        auto text = platform::read_file(folder / movie);
        if (!text)
            continue;
        std::vector<std::uint8_t> bytes(text->begin(), text->end());
        auto header = probe_swf_header(bytes);
        auto stage = header ? allocatable_stage_size(header->width, header->height) : std::nullopt;
        // 550x400 stands in when the header cannot be read or its stage size is not allocatable.
        auto [width, height] = stage.value_or(std::pair { 550u, 400u });
        benchmark::RegisterBenchmark((std::string(movie) + "/stage").c_str(), render_frames, bytes, width, height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string(movie) + "/1280x720").c_str(), render_frames, bytes, 1280u, 720u)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
