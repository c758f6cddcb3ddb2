// CPU renderer throughput: frames per second for a 1280x720 vector frame and a full-frame bitmap item.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/swf/swf_cpu_renderer.h"

namespace {

using namespace vantrel::swf;

constexpr std::uint32_t WIDTH = 1280;
constexpr std::uint32_t HEIGHT = 720;

Vertex corner(float x, float y, float u = 0, float v = 0)
{
    return { { x, y }, { 1, 1, 1, 1 }, { u, v } };
}

// 20 shapes of 15 triangles, about 110 pixels across each, covering the frame about twice; every other shape
// is translucent so both the copy and the blend paths are measured.
std::vector<DrawItem> vector_scene(std::size_t shapes, std::size_t triangles_per_shape)
{
    std::mt19937 random(42);
    std::uniform_real_distribution<float> x_position(-50, WIDTH);
    std::uniform_real_distribution<float> y_position(-50, HEIGHT);
    std::uniform_real_distribution<float> extent(60, 160);
    std::vector<DrawItem> items;
    for (std::size_t s = 0; s < shapes; ++s) {
        DrawItem item;
        item.color = { 0.2f + 0.03f * s, 0.5f, 0.8f, s % 2 ? 0.5f : 1.0f };
        for (std::size_t t = 0; t < triangles_per_shape; ++t) {
            float const x = x_position(random);
            float const y = y_position(random);
            auto const base = std::uint32_t(item.vertices.size());
            item.vertices.push_back(corner(x, y));
            item.vertices.push_back(corner(x + extent(random), y + extent(random) / 3));
            item.vertices.push_back(corner(x + extent(random) / 3, y + extent(random)));
            item.indices.insert(item.indices.end(), { base, base + 1, base + 2 });
        }
        items.push_back(std::move(item));
    }
    return items;
}

DrawItem full_frame_bitmap(std::uint32_t bitmap_width, std::uint32_t bitmap_height, std::uint8_t alpha)
{
    DrawItem item;
    item.vertices
        = { corner(0, 0, 0, 0), corner(WIDTH, 0, 1, 0), corner(WIDTH, HEIGHT, 1, 1), corner(0, HEIGHT, 0, 1) };
    item.indices = { 0, 1, 2, 0, 2, 3 };
    DrawBitmap bitmap { {}, bitmap_width, bitmap_height };
    bitmap.rgba.resize(std::size_t(bitmap_width) * bitmap_height * 4);
    for (std::size_t i = 0; i < bitmap.rgba.size(); i += 4) {
        bitmap.rgba[i] = std::uint8_t(i);
        bitmap.rgba[i + 1] = std::uint8_t(i >> 8);
        bitmap.rgba[i + 2] = std::uint8_t(i >> 16);
        bitmap.rgba[i + 3] = alpha;
    }
    item.bitmap = std::move(bitmap);
    return item;
}

void render_frames(benchmark::State& state, std::vector<DrawItem> const& items)
{
    SwfCpuRenderer renderer(WIDTH, HEIGHT);
    for (auto _ : state) {
        RenderedFrame frame = renderer.render(pack_color_word(255, 255, 255, 255), items);
        benchmark::DoNotOptimize(frame.rgba.data());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_VectorFrame300Triangles(benchmark::State& state)
{
    render_frames(state, vector_scene(20, 15));
}
void BM_VectorFrame600Triangles(benchmark::State& state)
{
    render_frames(state, vector_scene(40, 15));
}
void BM_FullFrameBitmapOpaque(benchmark::State& state)
{
    render_frames(state, { full_frame_bitmap(WIDTH, HEIGHT, 255) });
}
void BM_FullFrameBitmapScaledUp(benchmark::State& state)
{
    render_frames(state, { full_frame_bitmap(640, 360, 255) });
}
void BM_FullFrameBitmapTranslucent(benchmark::State& state)
{
    render_frames(state, { full_frame_bitmap(WIDTH, HEIGHT, 128) });
}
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
