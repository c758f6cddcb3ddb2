// Preview: time per advance (next_frame through the handle) at 1280x720 for a SWF movie and an H.264+AAC file,
// each against its bare peer in the same run (the render engine's own prepare+render of the same movie; bare
// ffmpeg decoding the same file to raw RGBA at that size), and the JSON form of one 1280x720 PreviewFrame:
// write (serialize + dump), transfer (the text through a pipe to another thread) and parse, against copying the
// raw bytes once.
//
//   preview_bench --benchmark_repetitions=3
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/json.h"
#include "engine/media/tool_locator.h"
#include "engine/swf/swf_render_engine.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "service/preview.h"
#include "support/swf_writer.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// Measures what a preview frame costs to produce and to hand over as JSON. One group steps a
// preview service through a generated SWF movie or MP4 clip, beside the bare render engine and a
// bare ffmpeg decode. The other takes a synthetic frame from big_frame() and times writing, piping
// and parsing its JSON, beside a plain memcpy of the pixels. The input files are made once on
// first use in a folder that main deletes after the last benchmark.
constexpr std::uint32_t WIDTH = 1280;
constexpr std::uint32_t HEIGHT = 720;

fs::path bench_dir()
{
    static fs::path dir = [] {
        auto path = fs::temp_directory_path() / ("vantrel_preview_bench_" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return dir;
}

// 96 frames of 24 rectangles moving across a 1280x720 stage, with 44.1 kHz stereo stream sound.
std::vector<std::uint8_t> moving_movie()
{
    // SWF measures in twips, 20 to a pixel, so the stage is 25600 by 14400.
    test::SwfWriter swf({ .stage = { 0, int(WIDTH) * 20, 0, int(HEIGHT) * 20 } });
    swf.background({ 20, 20, 30, 255 });
    swf.sound_stream_head(1, 0x3F, 1837);
    // Ids stop at 24, so id * 10 reaches 240 at most and both colour values fit in a byte.
    for (std::uint16_t id = 1; id <= 24; ++id)
        swf.rect_shape(id, 3000, 2000, { std::uint8_t(id * 10), 120, std::uint8_t(255 - id * 10), 255 });
    // Tied to the 1837 given to sound_stream_head: 1837 * 4 = 7348 bytes per frame. Change both
    // together.
    std::vector<std::uint8_t> block(1837 * 4, 3);
    for (int frame = 0; frame < 96; ++frame) {
        for (std::uint16_t id = 1; id <= 24; ++id) {
            swf::Matrix matrix;
            // Each frame moves a shape 200 twips, or 10 pixels, and the remainder wraps it at the
            // stage width: id 6 starts at 30000 % 25600 = 4400.
            matrix.tx = std::int32_t((id * 5000 + frame * 200) % (WIDTH * 20));
            // Rows repeat after 12 ids: id 13 gives 15600 % 14400 = 1200, the same as id 1.
            matrix.ty = std::int32_t((id * 1200) % (HEIGHT * 20));
            // The first frame puts a character at each depth; later frames only move what is
            // already there, so they name no character.
            if (frame == 0)
                swf.place({ .depth = id, .character_id = id, .matrix = matrix });
            else
                swf.place({ .depth = id, .move = true, .matrix = matrix });
        }
        // The sound block has to come before show_frame, which closes the frame it belongs to.
        swf.sound_stream_block(block).show_frame();
    }
    return swf.finish();
}

fs::path movie_file()
{
    static fs::path path = [] {
        auto file = bench_dir() / "moving.swf";
        auto bytes = moving_movie();
        (void)platform::write_file_atomic(file, std::string(bytes.begin(), bytes.end()));
        return file;
    }();
    return path;
}

fs::path clip_file()
{
    static fs::path path = [] {
        auto file = bench_dir() / "clip.mp4";
        std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=1280x720:rate=24:duration=10", "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=10",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", file.string() };
        auto run = platform::run_to_completion("ffmpeg", args);
        // A failed encode leaves an empty path. The static keeps it, so each benchmark that needs
        // the clip skips itself rather than trying again.
        return run && run->status.success() ? file : fs::path();
    }();
    return path;
}

void advance(benchmark::State& state, bool swf)
{
    auto path = swf ? movie_file() : clip_file();
    if (path.empty()) {
        state.SkipWithError("no input");
        return;
    }
    // Starting the service and loading the file happen before the loop, so only next_frame is
    // timed.
    auto preview = service::spawn_preview_service({}).take_value();
    auto loaded = swf ? preview.load_swf(path) : preview.load_media(path);
    if (!loaded) {
        state.SkipWithError(loaded.error().to_string().c_str());
        return;
    }
    for (auto _ : state) {
        auto frame = preview.next_frame();
        if (!frame) {
            state.SkipWithError(frame.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(frame);
    }
    (void)preview.unload();
}

void bare_render(benchmark::State& state)
{
    auto bytes = moving_movie();
    auto engine = swf::RenderEngine::create(WIDTH, HEIGHT, media::MediaTools {}).take_value();
    if (!engine->load_swf(bytes)) {
        state.SkipWithError("load failed");
        return;
    }
    std::uint32_t frame = 0;
    for (auto _ : state) {
        // Starts over after the last frame: with 96 frames, 0 to 95 are drawn, then the engine is
        // reset and frame 0 follows. The reset is inside the timed loop.
        if (frame >= engine->total_frames()) {
            frame = 0;
            engine->reset();
        }
        (void)engine->prepare_frame(frame);
        auto rendered = engine->render_frame(frame);
        benchmark::DoNotOptimize(rendered);
        ++frame;
    }
}

// Bare ffmpeg decoding all 240 frames of the clip to raw RGBA at the preview's size and rate (time / 240 per frame).
void bare_ffmpeg_decode(benchmark::State& state)
{
    auto path = clip_file();
    if (path.empty()) {
        state.SkipWithError("no input");
        return;
    }
    // Writing to /dev/null keeps disk speed out of the result, and -y is needed because that path
    // already exists.
    std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-i", path.string(), "-an", "-vf",
        "fps=24.000,scale=1280:720:flags=fast_bilinear", "-f", "rawvideo", "-pix_fmt", "rgba", "-y", "/dev/null" };
    // One iteration is the whole clip including process start, so 600 ms here means 2.5 ms per
    // frame.
    for (auto _ : state) {
        auto run = platform::run_to_completion("ffmpeg", args);
        benchmark::DoNotOptimize(run);
    }
}

service::PreviewFrame big_frame()
{
    service::PreviewFrame frame { .image = RgbaImage::create({ WIDTH, HEIGHT }).take_value(), .frame = 1 };
    auto bytes = frame.image.bytes();
    // A fixed formula gives varied bytes that are the same on each call: byte 1 is 7919 >> 3 =
    // 989, stored as 221.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t((i * 7919) >> 3);
    // 2000 samples for each of two channels, which at 48000 Hz is 1/24 s of sound.
    frame.audio_pcm.assign(2000 * 2, -1234);
    frame.audio_sample_rate = 48000;
    frame.audio_channels = 2;
    return frame;
}

void json_write(benchmark::State& state)
{
    auto frame = big_frame();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = json::dump(service::serialize_preview_frame(frame));
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["json_MB"] = double(bytes) / 1e6;
}

// The JSON text through a pipe to a reader thread, as a host hands it to the page's process.
void json_transfer(benchmark::State& state)
{
    auto text = json::dump(service::serialize_preview_frame(big_frame()));
    for (auto _ : state) {
        // Creating the pipe and the thread is timed along with the transfer.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        // The reader has to run alongside the writer: a pipe holds far less than this text, so
        // write would block for good with nobody draining it.
        std::thread reader([fd = fds[0]] {
            std::vector<char> buffer(1 << 20);
            while (::read(fd, buffer.data(), buffer.size()) > 0) { }
            ::close(fd);
        });
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            // write may accept only part of the data, so the pointer and the remaining count move
            // on by what it took.
            auto written = ::write(fds[1], data, left);
            if (written <= 0)
                break;
            data += written;
            left -= std::size_t(written);
        }
        ::close(fds[1]);
        // Joining is possible only after the write end is closed, since the reader loops until
        // read reports end of file.
        reader.join();
    }
}

void json_parse(benchmark::State& state)
{
    auto text = json::dump(service::serialize_preview_frame(big_frame()));
    for (auto _ : state) {
        auto parsed = json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
}

void raw_copy(benchmark::State& state)
{
    auto frame = big_frame();
    // Allocated once ahead of the loop at 1280 * 720 * 4 = 3686400 bytes, so only the copying is
    // timed.
    std::vector<std::uint8_t> copy(frame.image.byte_count());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.image.data(), copy.size());
        benchmark::DoNotOptimize(copy);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The trailing true or false is passed to advance as its swf argument, so one function serves
    // both kinds of input.
    benchmark::RegisterBenchmark("advance/swf_1280x720", advance, true)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("peer/render_engine_1280x720", bare_render)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("advance/media_h264_1280x720", advance, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // The iteration count is fixed at 3, as each one decodes the full clip.
    benchmark::RegisterBenchmark("peer/bare_ffmpeg_decode_240_frames", bare_ffmpeg_decode)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("frame_json/write", json_write)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("frame_json/transfer_pipe", json_transfer)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("frame_json/parse", json_parse)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("peer/raw_rgba_copy", raw_copy)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // If no benchmark that ran needed the folder, this call creates it and it is removed at once.
    // Errors are ignored so that cleanup cannot throw.
    fs::remove_all(bench_dir(), ignored);
}
