// SWF pipeline: a 1280x720 movie of 300 frames converted to MP4 (render thread, frame channel, Encoder) with the
// CPU and with the GPU renderer, vs bare ffmpeg encoding the same 300 raw RGBA frames from a file with the same
// arguments (and fed through a pipe, as the Encoder is), and each renderer's rendering alone. Runs are interleaved;
// prints medians and minima and their ratios to ffmpeg's (goal: at most 1.10).
// Usage: swf_pipeline_bench [rounds, default 3]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/media/encoder.h"
#include "engine/media/encoder_args.h"
#include "engine/media/output_files.h"
#include "engine/pipeline/swf_pipeline.h"
#include "engine/pipeline/swf_render_thread.h"
#include "platform/child_process.h"
#include "support/swf_writer.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

constexpr std::uint16_t WIDTH = 1280;
constexpr std::uint16_t HEIGHT = 720;
constexpr std::uint32_t FRAMES = 300;
constexpr std::uint16_t SHAPES = 24;

// Rectangles of 24 colours crossing the stage at different speeds over a grey background.
std::vector<std::uint8_t> bench_movie()
{
    test::SwfWriter::Header header;
    header.stage = { 0, WIDTH * 20, 0, HEIGHT * 20 };
    header.frame_rate = 30 << 8;
    test::SwfWriter swf(header);
    swf.background({ 96, 96, 96, 255 });
    for (std::uint16_t id = 1; id <= SHAPES; ++id)
        swf.rect_shape(id, 2400 + id * 100, 1600 + id * 60,
            { static_cast<std::uint8_t>(id * 10), static_cast<std::uint8_t>(255 - id * 9),
                static_cast<std::uint8_t>(id * 37 % 256), 255 });
    for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
        for (std::uint16_t id = 1; id <= SHAPES; ++id) {
            const std::int32_t x = static_cast<std::int32_t>((frame * (id * 7 + 11) * 20 + id * 4000) % (WIDTH * 20));
            const std::int32_t y = static_cast<std::int32_t>((frame * (id * 3 + 5) * 20 + id * 2700) % (HEIGHT * 20));
            swf.place(
                { .depth = id, .character_id = id, .move = frame != 0, .matrix = test::Matrix { .tx = x, .ty = y } });
        }
        swf.show_frame();
    }
    return swf.finish();
}

fs::path work_dir()
{
    fs::path path = fs::temp_directory_path() / "vantrel-swf-pipeline-bench";
    fs::create_directories(path);
    return path;
}

// The frames the pipeline encodes, rendered once into one raw RGBA file.
bool write_raw_frames(const std::vector<std::uint8_t>& movie, const fs::path& raw)
{
    pipeline::MovieRender render {
        .width = WIDTH, .height = HEIGHT, .end = FRAMES, .renderer = swf::RendererChoice::Cpu
    };
    auto engine = pipeline::create_movie_engine(render);
    if (!engine || !(*engine)->load_swf(movie))
        return false;
    std::ofstream file(raw, std::ios::binary);
    for (std::uint32_t index = 0; index < FRAMES; ++index) {
        auto frame = pipeline::render_next_frame(**engine, index);
        if (!frame)
            return false;
        const auto bytes = frame->image.bytes();
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return static_cast<bool>(file);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_ffmpeg_from_file(const media::Args& args)
{
    auto start = std::chrono::steady_clock::now();
    auto run = platform::run_to_completion("ffmpeg", args, { .stdout_mode = platform::Stdio::Null });
    if (!run || !run->status.success()) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

// The same command fed through a pipe, as the Encoder is, by a writer that is always ahead: the frames are in
// memory before the clock starts.
double run_ffmpeg_from_pipe(const media::Args& args, std::span<const std::byte> frames)
{
    auto start = std::chrono::steady_clock::now();
    auto child = platform::ChildProcess::spawn("ffmpeg", args, { .stdin_mode = platform::Stdio::Pipe });
    if (!child) {
        std::fprintf(stderr, "ffmpeg did not start\n");
        std::exit(1);
    }
    const std::size_t frame_bytes = std::size_t { WIDTH } * HEIGHT * 4;
    for (std::size_t at = 0; at < frames.size(); at += frame_bytes)
        if (!child->write_stdin(frames.subspan(at, std::min(frame_bytes, frames.size() - at)))) {
            std::fprintf(stderr, "ffmpeg stopped reading\n");
            std::exit(1);
        }
    child->close_stdin();
    auto status = child->wait();
    if (!status || !status->success()) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

// The tools of every run, so the hardware-encoder probe runs once as in the program.
const media::MediaTools& bench_tools()
{
    static const media::MediaTools tools;
    return tools;
}

double run_pipeline(const std::vector<std::uint8_t>& movie, swf::RendererChoice renderer, const fs::path& output)
{
    pipeline::PipelineJob job;
    job.job_id = "bench";
    job.tools = bench_tools();
    job.output_path = output;
    job.control = std::make_shared<pipeline::JobControl>();
    job.input = pipeline::SwfInput { movie, "bench" };
    pipeline::SwfPipeline road({ .renderer = renderer });
    auto start = std::chrono::steady_clock::now();
    auto result = road.run(std::move(job));
    double elapsed = seconds_since(start);
    if (!result) {
        std::fprintf(stderr, "pipeline failed: %s\n", result.error().to_string().c_str());
        std::exit(1);
    }
    return elapsed;
}

// Rendering alone, the part of a conversion that the encoding has to hide.
double render_only(const std::vector<std::uint8_t>& movie, swf::RendererChoice renderer)
{
    pipeline::MovieRender render { .width = WIDTH, .height = HEIGHT, .end = FRAMES, .renderer = renderer };
    auto start = std::chrono::steady_clock::now();
    auto engine = pipeline::create_movie_engine(render);
    if (!engine || !(*engine)->load_swf(movie))
        std::exit(1);
    for (std::uint32_t index = 0; index < FRAMES; ++index)
        if (!pipeline::render_next_frame(**engine, index))
            std::exit(1);
    return seconds_since(start);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double minimum(std::vector<double> values)
{
    return *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto movie = bench_movie();
    const auto dir = work_dir();
    const auto raw = dir / "frames.rgba";
    if (!write_raw_frames(movie, raw)) {
        std::fprintf(stderr, "could not render the raw frames\n");
        return 1;
    }
    // The Encoder's own command line (software H.264, as on a machine without hardware encoders), reading the file.
    media::EncoderConfig config { .output_path = dir / "ffmpeg.mp4", .width = WIDTH, .height = HEIGHT, .fps = 30 };
    const auto pipe_args = media::build_encoder_args(config, {});
    auto args = pipe_args;
    std::replace(args.begin(), args.end(), std::string("pipe:0"), raw.string());
    std::vector<std::byte> frames(fs::file_size(raw));
    std::ifstream(raw, std::ios::binary)
        .read(reinterpret_cast<char*>(frames.data()), static_cast<std::streamsize>(frames.size()));

    // The one-time hardware-encoder probe is not part of a conversion.
    (void)media::usable_hw_encoders(bench_tools(), false);

    std::vector<double> ffmpeg_times, pipe_times, cpu_times, gpu_times, cpu_render_times, gpu_render_times, check_times;
    for (int round = 0; round < rounds; ++round) {
        ffmpeg_times.push_back(run_ffmpeg_from_file(args));
        pipe_times.push_back(run_ffmpeg_from_pipe(pipe_args, frames));
        cpu_times.push_back(run_pipeline(movie, swf::RendererChoice::Cpu, dir / "cpu.mp4"));
        gpu_times.push_back(run_pipeline(movie, swf::RendererChoice::Gpu, dir / "gpu.mp4"));
        auto check_start = std::chrono::steady_clock::now();
        (void)media::validate_output_video("ffmpeg", dir / "cpu.mp4");
        check_times.push_back(seconds_since(check_start));
        cpu_render_times.push_back(render_only(movie, swf::RendererChoice::Cpu));
        gpu_render_times.push_back(render_only(movie, swf::RendererChoice::Gpu));
        std::printf("round %d: ffmpeg %.2f s (through a pipe %.2f s), CPU renderer %.2f s (rendering alone %.2f s), "
                    "GPU renderer %.2f s "
                    "(rendering alone %.2f s)\n",
            round + 1, ffmpeg_times.back(), pipe_times.back(), cpu_times.back(), cpu_render_times.back(),
            gpu_times.back(), gpu_render_times.back());
    }
    for (auto [label, pick] : { std::pair { "medians", &median }, std::pair { "minima", &minimum } }) {
        const double ffmpeg = pick(ffmpeg_times);
        std::printf("%s of %d: ffmpeg from file %.2f s; SWF -> MP4 with the CPU renderer %.2f s (%.2fx), with the "
                    "GPU renderer %.2f s (%.2fx); rendering alone %.2f s on the CPU, %.2f s on the GPU\n",
            label, rounds, ffmpeg, pick(cpu_times), pick(cpu_times) / ffmpeg, pick(gpu_times), pick(gpu_times) / ffmpeg,
            pick(cpu_render_times), pick(gpu_render_times));
        // The Encoder checks that the finished file decodes (one more ffmpeg run); bare ffmpeg does not.
        // What the pipe alone costs: the Encoder's input is its standard input.
        const double piped = pick(pipe_times);
        std::printf("  ffmpeg through a pipe %.2f s (%.2fx of from file); against it: %.2fx with the CPU renderer, "
                    "%.2fx with the GPU renderer\n",
            piped, piped / ffmpeg, pick(cpu_times) / piped, pick(gpu_times) / piped);
        std::printf("  less the output check (%.2f s): %.2fx with the CPU renderer, %.2fx with the GPU renderer\n",
            pick(check_times), (pick(cpu_times) - pick(check_times)) / ffmpeg,
            (pick(gpu_times) - pick(check_times)) / ffmpeg);
    }
    fs::remove_all(dir);
    return 0;
}
