// Import: 100 lavfi clips probed by the import (4 probe threads) and added as jobs, against probing them one by
// one with bare ffprobe in the same run (goal: the import at least 3x faster).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "commands/media_intake.h"
#include "core/convert_settings.h"
#include "platform/child_process.h"
#include "service/job_manager.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// Races a bulk import against the same probes run singly. Both benchmarks read one set of clips,
// built on first use in a folder named after the process id and kept until the program exits. The
// baseline starts ffprobe once per clip and waits each time; the import hands the whole list to
// commands::probe_files_parallel, then adds each result to a job manager made for that iteration.
constexpr int CLIPS = 100;

struct Clips {
    fs::path dir;
    std::vector<fs::path> paths;
    ~Clips() { fs::remove_all(dir); }
};

// Ten distinct clips (sizes and lengths vary), each copied ten times.
const Clips& clips()
{
    static const Clips made = [] {
        Clips clips { fs::temp_directory_path() / ("vantrel-intake-bench-" + std::to_string(::getpid())), {} };
        fs::create_directories(clips.dir);
        for (int i = 0; i < CLIPS; ++i) {
            auto path = clips.dir / ("clip" + std::to_string(i) + ".mp4");
            if (i < 10) {
                // Widths grow in steps of 16 from 160 to 304 and stay even, as yuv420p needs; clip
                // 4 asks for 224x120.
                auto source = "testsrc=size=" + std::to_string(160 + 16 * i)
                    + "x120:rate=25:duration=" + std::to_string(1 + i % 3);
                std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                    "-f", "lavfi", "-i", "sine=duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                    "-shortest", path.native() };
                (void)platform::run_to_completion("ffmpeg", args);
            } else {
                // Clip 37 is a copy of clip 7. The first ten must exist by now, since copy_file
                // throws when its source is absent.
                fs::copy_file(clips.dir / ("clip" + std::to_string(i % 10) + ".mp4"), path);
            }
            clips.paths.push_back(path);
        }
        return clips;
    }();
    return made;
}

void BM_BareFfprobeOneByOne(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& path : clips().paths) {
            std::vector<std::string> args { "-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                path.native() };
            auto run = platform::run_to_completion("ffprobe", args);
            if (!run || !run->status.success())
                state.SkipWithError("ffprobe failed");
        }
    }
}
// Wall time, because the work happens in child processes while this thread waits; its own CPU time
// would show little of it.
BENCHMARK(BM_BareFfprobeOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportProbeAndAddJobs(benchmark::State& state)
{
    AppSettings settings;
    settings.output_dir = clips().dir / "out";
    auto shared = std::make_shared<SharedSettings>(settings);
    for (auto _ : state) {
        // A new manager for each round, so building and destroying it is part of the measured
        // time.
        service::JobManager jobs(shared);
        auto outcomes = commands::probe_files_parallel(clips().paths,
            media::resolve_media_tools(settings, media::new_media_runtime()), std::size_t(state.range(0)));
        for (auto& outcome : outcomes) {
            if (!outcome.result) {
                state.SkipWithError("probe failed");
                // Leaves only the inner loop; SkipWithError is what stops the timed one.
                break;
            }
            jobs.add_job(outcome.path, outcome.result.take_value(), ConvertSettings {});
        }
    }
}
BENCHMARK(BM_ImportProbeAndAddJobs)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
