// Screen video: the native decoder against ffmpeg decoding the same FLV to RGBA (whole process), 50 frames of 640x480.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/media/screen_video.h"
#include "platform/child_process.h"

namespace {

using namespace vantrel;

// Encodes a test pattern with ffmpeg once per codec, then times two ways to decode it: native
// feeds the packets cut from the FLV to decode_video_stream, while ffmpeg launches the program on
// the whole file. Both get their input from clip before their timed loops start, so encoding and
// splitting are not measured.
constexpr int FRAMES = 50;

struct Clip {
    std::filesystem::path flv_path;
    std::vector<std::vector<std::uint8_t>> packets;
};

// Encodes the clip once per codec and splits the FLV into its video packets (tag header byte dropped).
const Clip& clip(const char* encoder)
{
    // References into a std::map stay valid when other keys are added, so a benchmark can keep its
    // clip while another codec's is made.
    static std::map<std::string, Clip> clips;
    auto& made = clips[encoder];
    // An empty packet list means the clip is not made yet or its encoding failed, so a later call
    // tries again.
    if (!made.packets.empty())
        return made;
    made.flv_path = std::filesystem::temp_directory_path() / (std::string("vantrel_bench_") + encoder + ".flv");
    const std::vector<std::string> args = { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=640x480:rate=25", "-frames:v", std::to_string(FRAMES), "-c:v", encoder, made.flv_path.string() };
    auto run = platform::run_to_completion("ffmpeg", args);
    if (!run || !run->status.success())
        return made;
    std::ifstream in(made.flv_path, std::ios::binary);
    const std::vector<std::uint8_t> flv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Skips the 9-byte file header and the 4-byte size field after it. Each tag then has an
    // 11-byte header, its data and another 4-byte size.
    for (std::size_t at = 13; at + 11 <= flv.size();) {
        // The data size is 24 bits, high byte first: 0, 1, 44 gives 300.
        const std::size_t size = (std::size_t(flv[at + 1]) << 16) | (std::size_t(flv[at + 2]) << 8) | flv[at + 3];
        // Type 9 is video. A tag at 13 with size 300 yields bytes 25 to 323, and the next tag
        // starts at 328. A tag cut off by the end of the file is left out.
        if (flv[at] == 9 && size > 1 && at + 11 + size <= flv.size())
            made.packets.emplace_back(flv.begin() + at + 12, flv.begin() + at + 11 + size);
        at += 11 + size + 4;
    }
    return made;
}

void native(benchmark::State& state, const char* encoder, std::uint8_t codec)
{
    const auto& packets = clip(encoder).packets;
    const media::VideoStreamInfo stream { 1, 640, 480, codec };
    for (auto _ : state) {
        // Passed to every decode call of the pass, and renewed for each iteration so that none
        // begins with the state left by the previous one.
        media::ScreenVideoHistory history;
        for (const auto& packet : packets)
            benchmark::DoNotOptimize(media::decode_video_stream(packet, stream, history));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(packets.size()));
}

void ffmpeg(benchmark::State& state, const char* encoder)
{
    const auto& path = clip(encoder).flv_path;
    const std::vector<std::string> args
        = { "-hide_banner", "-loglevel", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-" };
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::run_to_completion("ffmpeg", args));
    state.SetItemsProcessed(state.iterations() * FRAMES);
}

BENCHMARK_CAPTURE(native, screen_video_1, "flashsv", media::SWF_VIDEO_SCREEN)->Unit(benchmark::kMillisecond);
// The decoding happens in a child process, whose CPU time the benchmark does not count, so wall
// time is used.
BENCHMARK_CAPTURE(ffmpeg, screen_video_1, "flashsv")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(native, screen_video_2, "flashsv2", media::SWF_VIDEO_SCREEN_V2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ffmpeg, screen_video_2, "flashsv2")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
