// GPU renderer (Vulkan; lavapipe on a machine without a GPU) against the CPU renderer: frames per second at
// 1280x720 for the same frames: a background, a vector frame, a full-frame bitmap and the characters of a few
// corpus movies scaled to fill the frame.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/swf/shape_cache.h"
#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_gpu_renderer.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_runtime.h"
#include "engine/swf/tag_parser.h"
#include "engine/swf/tessellator.h"
#include "engine/swf/text_layout.h"
#include "platform/files.h"

namespace {

using namespace vantrel;
using namespace vantrel::swf;

constexpr std::uint32_t WIDTH = 1280;
constexpr std::uint32_t HEIGHT = 720;
constexpr std::uint32_t WHITE = pack_color_word(255, 255, 255, 255);

// Corpus movies with many shapes, many glyphs and large bitmaps.
constexpr const char* MOVIES[] = {
    "visual/simple_shapes/heavy_tesselation/test.swf",
    "avm1/device_font_spacing/test.swf",
    "avm2/pixelbender_images/test.swf",
};

Vertex corner(float x, float y, float u = 0, float v = 0)
{
    return { { x, y }, { 1, 1, 1, 1 }, { u, v } };
}

std::vector<DrawItem> vector_scene()
{
    std::mt19937 random(42);
    std::uniform_real_distribution<float> x_position(-50, WIDTH);
    std::uniform_real_distribution<float> y_position(-50, HEIGHT);
    std::uniform_real_distribution<float> extent(60, 160);
    std::vector<DrawItem> items;
    for (std::size_t s = 0; s < 20; ++s) {
        DrawItem item;
        item.color = { 0.2f + 0.03f * s, 0.5f, 0.8f, s % 2 ? 0.5f : 1.0f };
        for (std::size_t t = 0; t < 15; ++t) {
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

std::vector<DrawItem> bitmap_scene()
{
    DrawItem item;
    item.vertices
        = { corner(0, 0, 0, 0), corner(WIDTH, 0, 1, 0), corner(WIDTH, HEIGHT, 1, 1), corner(0, HEIGHT, 0, 1) };
    item.indices = { 0, 1, 2, 0, 2, 3 };
    DrawBitmap bitmap { {}, 640, 360 };
    bitmap.rgba.resize(std::size_t(640) * 360 * 4);
    for (std::size_t i = 0; i < bitmap.rgba.size(); i += 4) {
        bitmap.rgba[i] = std::uint8_t(i);
        bitmap.rgba[i + 1] = std::uint8_t(i >> 8);
        bitmap.rgba[i + 2] = std::uint8_t(i >> 16);
        bitmap.rgba[i + 3] = 255;
    }
    item.bitmap = std::move(bitmap);
    return { std::move(item) };
}

// Every shape, text and bitmap of the movie under one matrix that stretches its stage over the frame.
std::vector<DrawItem> movie_scene(const std::filesystem::path& path)
{
    auto bytes = platform::read_file(path);
    if (!bytes)
        return {};
    auto file = decompress_swf({ reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size() });
    if (!file)
        return {};
    auto tags = parse_tags(file->tags, file->header.version);
    if (!tags)
        return {};
    const auto& header = file->header;
    SwfMovie movie = parse_movie(*tags, stage_side_pixels(header.stage.x_min, header.stage.x_max),
        stage_side_pixels(header.stage.y_min, header.stage.y_max), frame_rate_from_field(header.frame_rate),
        header.frame_count);
    Matrix const stretch { std::int32_t(65536.0 * WIDTH / std::max<std::uint32_t>(movie.width, 1)), 0, 0,
        std::int32_t(65536.0 * HEIGHT / std::max<std::uint32_t>(movie.height, 1)), 0, 0 };
    TextLayoutEngine text_layout;
    text_layout.extract_fonts(movie.dictionary);
    std::vector<std::uint16_t> ids;
    for (const auto& [id, character] : movie.dictionary)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    std::vector<DrawItem> items;
    for (std::uint16_t id : ids) {
        const Character& character = movie.dictionary.at(id);
        if (const auto* shape = std::get_if<ShapeCharacter>(&character)) {
            if (auto mesh = tessellate_shape(*shape, stretch))
                items.push_back(to_draw_item(std::move(*mesh), shape_fill_color(shape->fill_styles)));
        } else if (const auto* text = std::get_if<TextCharacter>(&character)) {
            if (auto layout = text_layout.layout_text_runs(*text)) {
                for (auto& item : render_text_glyphs(*layout, stretch))
                    items.push_back(std::move(item));
            }
        } else if (const auto* bitmap = std::get_if<BitmapCharacter>(&character)) {
            if (bitmap->rgba) {
                if (auto mesh = bitmap_quad_mesh(*bitmap->rgba, bitmap->width, bitmap->height, stretch))
                    items.push_back(to_draw_item(std::move(*mesh), { 1, 1, 1, 1 }));
            }
        }
    }
    return items;
}

std::filesystem::path corpus_folder()
{
    const char* folder = std::getenv("VANTREL_SWF_CORPUS");
    return folder ? folder : "../shared/fixtures/swf-corpus";
}

void render_frames(benchmark::State& state, RenderBackend& renderer, const std::vector<DrawItem>& items)
{
    for (auto _ : state) {
        RenderedFrame frame = renderer.render(WHITE, items);
        benchmark::DoNotOptimize(frame.rgba.data());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["items"] = double(items.size());
}

void register_scene(const std::string& name, std::vector<DrawItem> items)
{
    auto shared = std::make_shared<const std::vector<DrawItem>>(std::move(items));
    benchmark::RegisterBenchmark(("Cpu/" + name).c_str(), [shared](benchmark::State& state) {
        SwfCpuRenderer renderer(WIDTH, HEIGHT);
        render_frames(state, renderer, *shared);
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("Gpu/" + name).c_str(), [shared](benchmark::State& state) {
        auto renderer = SwfGpuRenderer::create(WIDTH, HEIGHT);
        if (!renderer) {
            state.SkipWithError(renderer.error().to_string().c_str());
            return;
        }
        render_frames(state, **renderer, *shared);
    })->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

int main(int argc, char** argv)
{
    register_scene("Background", {});
    register_scene("Vector300Triangles", vector_scene());
    register_scene("FullFrameBitmap", bitmap_scene());
    for (const char* movie : MOVIES) {
        auto items = movie_scene(corpus_folder() / movie);
        if (items.empty()) {
            std::fprintf(stderr, "skipping %s: not found or empty (set VANTREL_SWF_CORPUS)\n", movie);
            continue;
        }
        register_scene(std::filesystem::path(movie).parent_path().filename().string(), std::move(items));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
