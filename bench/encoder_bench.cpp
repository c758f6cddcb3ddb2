// Encoder: 1280x720 frames piped into ffmpeg through Encoder vs bare ffmpeg reading the same raw frames from a
// file with the same arguments (compare the two times); resize_bilinear and flatten throughput in megapixels/s.
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true and compare the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/media/encoder.h"
#include "engine/media/frame_ops.h"
#include "engine/media/output_files.h"
#include "platform/child_process.h"

namespace {

using namespace vantrel;
using namespace vantrel::media;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Compares encoding through the Encoder class with running ffmpeg directly, and measures two
// in-process pixel operations. Both encodes cycle through the same in-memory frames and take their
// settings from mp4_config(), so they differ in how the pixels reach ffmpeg and in what Encoder
// adds. The validation benchmark reads the file that the pipe benchmark leaves in the work folder,
// so it depends on running after it. The pixel operations use the same generated gradients and
// report their speed through megapixel_rate().
constexpr std::uint32_t WIDTH = 1280;
constexpr std::uint32_t HEIGHT = 720;
constexpr int FRAMES = 100;
constexpr int DISTINCT_FRAMES = 16;

// Fills tightly packed RGBA rows with a pattern that shifts with the index, so successive frames
// differ and the encoder has motion to code. The width must be at least 2, because the alpha ramp
// divides by width - 1.
Bytes gradient(std::uint32_t width, std::uint32_t height, int index)
{
    Bytes rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // The colour channels wrap at 256: x = 250 with index 1 gives 256, stored as 0.
            p[0] = static_cast<std::uint8_t>(x + 6 * index);
            p[1] = static_cast<std::uint8_t>(y + 3 * index);
            p[2] = static_cast<std::uint8_t>((x ^ y) + index);
            // Alpha runs from 0 at the left edge to 255 at the right. At width 1280, x = 640 gives
            // 163200 / 1279 = 127.
            p[3] = static_cast<std::uint8_t>(x * 255 / (width - 1));
        }
    return rgba;
}

// Built once and kept until exit: 16 frames of 3,686,400 bytes, about 59 MB. Holding all 100 would
// take over six times that.
const std::vector<Bytes>& frames()
{
    static const std::vector<Bytes> all = [] {
        std::vector<Bytes> out;
        for (int i = 0; i < DISTINCT_FRAMES; ++i)
            out.push_back(gradient(WIDTH, HEIGHT, i));
        return out;
    }();
    return all;
}

fs::path work_dir()
{
    static const fs::path dir = [] {
        fs::path path = fs::temp_directory_path() / "vantrel-encoder-bench";
        fs::create_directories(path);
        return path;
    }();
    return dir;
}

EncoderConfig mp4_config(const fs::path& output)
{
    return { .output_path = output, .width = WIDTH, .height = HEIGHT, .fps = 30 };
}

void BM_EncoderPipe(benchmark::State& state)
{
    const fs::path output = work_dir() / "encoder.mp4";
    for (auto _ : state) {
        // The hardware query is replaced by one that returns a default record, matching the
        // default passed to build_encoder_args() in the file benchmark.
        auto encoder = Encoder::create(mp4_config(output),
            EncoderTools { .ffmpeg = "ffmpeg", .hw_support = [](const fs::path&) { return HwEncoderSupport {}; } });
        if (!encoder) {
            state.SkipWithError(encoder.error().to_string().c_str());
            return;
        }
        // The index wraps after 16 frames, so frame 99 reuses picture 3.
        for (int i = 0; i < FRAMES; ++i)
            if (!encoder->write_frame(frames()[i % DISTINCT_FRAMES])) {
                state.SkipWithError("write failed");
                return;
            }
        // Finishing belongs to the timed work; without it the output file would not be complete.
        if (!encoder->finish()) {
            state.SkipWithError("finish failed");
            return;
        }
    }
    state.counters["fps"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * FRAMES, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncoderPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same command line with the raw frames read from a file instead of the pipe.
void BM_FfmpegFromFile(benchmark::State& state)
{
    const fs::path raw = work_dir() / "frames.rgba";
    {
        // The inner block closes the stream, which flushes the last frames to disk before ffmpeg
        // opens the file.
        std::ofstream file(raw, std::ios::binary);
        for (int i = 0; i < FRAMES; ++i) {
            const Bytes& frame = frames()[i % DISTINCT_FRAMES];
            file.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        }
    }
    Args args = build_encoder_args(mp4_config(work_dir() / "file.mp4"), {});
    // Only the input argument changes, from the pipe to the file, so every encoding option stays
    // equal to the Encoder run.
    std::replace(args.begin(), args.end(), std::string("pipe:0"), raw.string());
    for (auto _ : state) {
        auto run = platform::run_to_completion("ffmpeg", args, { .stdout_mode = platform::Stdio::Null });
        if (!run || !run->status.success()) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.counters["fps"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * FRAMES, benchmark::Counter::kIsRate);
    // The raw file is large: 100 frames of 1280 x 720 x 4 bytes are 368,640,000 bytes.
    fs::remove(raw);
}
BENCHMARK(BM_FfmpegFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The part of BM_EncoderPipe that bare ffmpeg does not do: the check that the finished file decodes.
void BM_ValidateOutput(benchmark::State& state)
{
    // Must be the same path that BM_EncoderPipe writes.
    const fs::path output = work_dir() / "encoder.mp4";
    for (auto _ : state)
        if (!validate_output_video("ffmpeg", output))
            state.SkipWithError("run BM_EncoderPipe first");
}
BENCHMARK(BM_ValidateOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void megapixel_rate(benchmark::State& state, std::uint64_t pixels_per_iteration)
{
    state.counters["MP/s"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(pixels_per_iteration) / 1e6,
            benchmark::Counter::kIsRate);
}

// Output megapixels per second.
void BM_ResizeBilinear(benchmark::State& state)
{
    const auto source_width = static_cast<std::uint32_t>(state.range(0));
    const auto source_height = static_cast<std::uint32_t>(state.range(1));
    const RgbaImage source
        = MUST(RgbaImage::from_bytes({ source_width, source_height }, gradient(source_width, source_height, 1)));
    for (auto _ : state) {
        RgbaImage out = MUST(resize_bilinear(source, { WIDTH, HEIGHT }));
        benchmark::DoNotOptimize(out.data());
    }
    megapixel_rate(state, static_cast<std::uint64_t>(WIDTH) * HEIGHT);
}
// One case shrinks by a factor of 1.5 and the other enlarges by 2, both to the same output size.
BENCHMARK(BM_ResizeBilinear)->Args({ 1920, 1080 })->Args({ 640, 360 })->Unit(benchmark::kMillisecond);

// Flattening a frame whose alpha ramps from 0 to 255 across each row (almost every pixel is translucent).
void BM_CompositeBackground(benchmark::State& state)
{
    const Bytes pristine = gradient(1920, 1080, 2);
    RgbaImage frame = MUST(RgbaImage::from_bytes({ 1920, 1080 }, pristine));
    for (auto _ : state) {
        // Flattening changes the frame in place, so each iteration needs the translucent pixels
        // back; otherwise later ones would measure an already flattened frame. The pause keeps
        // this 8,294,400-byte copy out of the result.
        state.PauseTiming();
        std::copy(pristine.begin(), pristine.end(), frame.data());
        state.ResumeTiming();
        composite_background(frame, Rgb { 255, 255, 255 }.packed());
        benchmark::DoNotOptimize(frame.data());
    }
    megapixel_rate(state, 1920ULL * 1080);
}
BENCHMARK(BM_CompositeBackground)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
