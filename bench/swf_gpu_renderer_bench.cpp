// GPU renderer (Vulkan; lavapipe on a machine without a GPU) against the CPU renderer: frames per second at
// 1280x720 for the same frames: a background, a vector frame, a full-frame bitmap, and the first frames of a few
// corpus movies as the render engine composes them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_gpu_renderer.h"
#include "engine/swf/swf_render_engine.h"
#include "platform/files.h"
#include "renderer_scenes.h"

namespace {

using namespace vantrel;
using namespace vantrel::swf;
using namespace vantrel::bench;

constexpr std::uint32_t WIDTH = SCENE_WIDTH;
constexpr std::uint32_t HEIGHT = SCENE_HEIGHT;
constexpr std::uint32_t WHITE = pack_color_word(255, 255, 255, 255);

// Corpus movies whose first frames hold a heavy tessellation, many glyphs, gradients and a bitmap.
constexpr const char* MOVIES[] = {
    "visual/simple_shapes/heavy_tesselation/test.swf",
    "visual/filters/bevel_full/test.swf",
    "avm1/device_font_spacing/test.swf",
    "visual/gradient_issue_9892/test.swf",
    "avm2/bitmap_timeline/test.swf",
};
// Frames of each movie taken into the measurement.
constexpr std::uint32_t MOVIE_FRAMES = 24;

std::vector<DrawItem> bitmap_scene()
{
    return { full_frame_bitmap(640, 360, 255) };
}

// Hands every call to a CPU renderer and keeps the items of each composed frame.
class FrameRecorder final : public RenderBackend {
public:
    void clear(std::uint32_t) override { }
    void draw(std::span<const DrawItem>) override { }
    Result<RenderedFrame> render(std::uint32_t background, std::span<const DrawItem> items) override
    {
        frames.push_back({ background, { items.begin(), items.end() } });
        return m_cpu.render(background, items);
    }
    Result<RenderedFrame> compose_bitmap(const RgbaImage& bitmap, std::uint32_t background) override
    {
        return m_cpu.compose_bitmap(bitmap, background);
    }
    ImageSize size() const override { return m_cpu.size(); }

    struct Frame {
        std::uint32_t background;
        std::vector<DrawItem> items;
    };
    std::vector<Frame> frames;

private:
    SwfCpuRenderer m_cpu { WIDTH, HEIGHT };
};

// The composed frames among the first MOVIE_FRAMES of the movie at 1280x720.
std::vector<FrameRecorder::Frame> movie_frames(const std::filesystem::path& path)
{
    auto bytes = platform::read_file(path);
    if (!bytes)
        return {};
    auto recorder = std::make_unique<FrameRecorder>();
    FrameRecorder& recorded = *recorder;
    auto engine = RenderEngine::create_with(std::move(recorder), media::MediaTools {});
    if (!engine || !(*engine)->load_swf({ reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size() }))
        return {};
    for (std::uint32_t frame = 0; frame < std::min((*engine)->total_frames(), MOVIE_FRAMES); ++frame) {
        if (!(*engine)->prepare_frame(frame) || !(*engine)->render_frame(frame))
            break;
    }
    return std::move(recorded.frames);
}

std::filesystem::path corpus_folder()
{
    const char* folder = std::getenv("VANTREL_SWF_CORPUS");
    return folder ? folder : "../shared/fixtures/swf-corpus";
}

using Frames = std::vector<FrameRecorder::Frame>;

// Renders the frames in turn; one iteration is one frame.
void render_frames(benchmark::State& state, RenderBackend& renderer, const Frames& frames)
{
    std::size_t next = 0;
    std::size_t items = 0;
    for (auto _ : state) {
        const auto& frame = frames[next];
        RenderedFrame rendered = MUST(renderer.render(frame.background, frame.items));
        benchmark::DoNotOptimize(rendered.image.data());
        items += frame.items.size();
        next = (next + 1) % frames.size();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["items/frame"] = double(items) / double(std::max<std::int64_t>(state.iterations(), 1));
}

void register_scene(const std::string& name, Frames frames)
{
    auto shared = std::make_shared<const Frames>(std::move(frames));
    benchmark::RegisterBenchmark(("Cpu/" + name).c_str(),
        [shared](benchmark::State& state) {
            SwfCpuRenderer renderer(WIDTH, HEIGHT);
            render_frames(state, renderer, *shared);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Gpu/" + name).c_str(),
        [shared](benchmark::State& state) {
            auto renderer = SwfGpuRenderer::create(WIDTH, HEIGHT);
            if (!renderer) {
                state.SkipWithError(renderer.error().to_string().c_str());
                return;
            }
            render_frames(state, **renderer, *shared);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace

int main(int argc, char** argv)
{
    register_scene("Background", { { WHITE, {} } });
    register_scene("Vector300Triangles", { { WHITE, vector_scene() } });
    register_scene("FullFrameBitmap", { { WHITE, bitmap_scene() } });
    for (const char* movie : MOVIES) {
        auto frames = movie_frames(corpus_folder() / movie);
        if (frames.empty()) {
            std::fprintf(stderr, "skipping %s: not found or no composed frames (set VANTREL_SWF_CORPUS)\n", movie);
            continue;
        }
        register_scene(std::filesystem::path(movie).parent_path().filename().string(), std::move(frames));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
