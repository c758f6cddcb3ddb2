// CPU renderer throughput: frames per second for a 1280x720 vector frame and a full-frame bitmap item.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/swf/swf_cpu_renderer.h"
#include "renderer_scenes.h"

namespace {

using namespace vantrel::swf;
using namespace vantrel::bench;

// Measures how fast SwfCpuRenderer renders a fixed list of items. Each benchmark builds its scene
// first and hands it to render_frames, which keeps one renderer for the whole timed loop, so
// neither scene building nor renderer construction is measured.
constexpr std::uint32_t WIDTH = SCENE_WIDTH;
constexpr std::uint32_t HEIGHT = SCENE_HEIGHT;

void render_frames(benchmark::State& state, std::vector<DrawItem> const& items)
{
    SwfCpuRenderer renderer(WIDTH, HEIGHT);
    for (auto _ : state) {
        RenderedFrame frame = MUST(renderer.render(pack_color_word(255, 255, 255, 255), items));
        benchmark::DoNotOptimize(frame.image.data());
    }
    // One iteration is one frame, and kIsRate divides the count by the measured time: 50
    // iterations in 2 s show as 25.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_VectorFrame300Triangles(benchmark::State& state)
{
    render_frames(state, vector_scene(20, 15));
}
// The scene's random seed is fixed, so the first 20 shapes equal those of the 300-triangle case.
void BM_VectorFrame600Triangles(benchmark::State& state)
{
    render_frames(state, vector_scene(40, 15));
}
void BM_FullFrameBitmapOpaque(benchmark::State& state)
{
    render_frames(state, { full_frame_bitmap(WIDTH, HEIGHT, 255) });
}
// Each bitmap pixel covers 2 x 2 frame pixels.
void BM_FullFrameBitmapScaledUp(benchmark::State& state)
{
    render_frames(state, { full_frame_bitmap(640, 360, 255) });
}
void BM_FullFrameBitmapTranslucent(benchmark::State& state)
{
    render_frames(state, { full_frame_bitmap(WIDTH, HEIGHT, 128) });
}
// With no items, this gives the base cost contained in the other cases.
void BM_BackgroundOnly(benchmark::State& state)
{
    render_frames(state, {});
}

} // namespace

BENCHMARK(BM_BackgroundOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorFrame300Triangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorFrame600Triangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrameBitmapOpaque)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrameBitmapScaledUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrameBitmapTranslucent)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
