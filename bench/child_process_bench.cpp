// Child-process layer: cost of starting and reaping a program, and RGBA-frame throughput through a child's pipes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/child_process.h"

namespace {

using namespace vantrel::platform;

void BM_SpawnAndWait(benchmark::State& state)
{
    for (auto _ : state) {
        auto run = run_to_completion("/bin/true", {});
        benchmark::DoNotOptimize(run);
    }
}
BENCHMARK(BM_SpawnAndWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 1920x1080 RGBA frames written to cat and read back by a drain thread, as an encoder feeds ffmpeg.
void BM_FramesThroughCat(benchmark::State& state)
{
    const std::size_t frame_bytes = 1920 * 1080 * 4;
    const int frames = 60;
    std::vector<std::byte> frame(frame_bytes, std::byte { 0x7f });
    for (auto _ : state) {
        auto child = ChildProcess::spawn("cat", {}, { .stdin_mode = Stdio::Pipe, .stdout_mode = Stdio::Pipe });
        auto drain = PipeDrain::start(std::move(*child->take_stdout()));
        for (int i = 0; i < frames; ++i)
            (void)child->write_stdin(frame);
        child->close_stdin();
        auto bytes = drain->join();
        (void)child->wait();
        if (bytes.size() != frame_bytes * frames)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frames * frame_bytes);
}
BENCHMARK(BM_FramesThroughCat)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
