// SWF reader speed: the whole shared corpus and one large movie through decompression, tag parsing and parse_movie.
//
//   swf_parse_bench                      run the benchmarks (corpus from VANTREL_SWF_CORPUS or ../shared/fixtures)
//   swf_parse_bench --info <file.swf>    print the file's SwfInfo as JSON and exit
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_runtime.h"
#include "engine/swf/tag_parser.h"

namespace {

using namespace vantrel;
using Bytes = std::vector<std::uint8_t>;

// Times the loading of SWF files, or prints one file's summary when asked. corpus() reads the
// files into memory once and the benchmarks share that list, each entry keeping its path and full
// contents. BM_CorpusMovieLoad and BM_LargestCorpusMovie run load_movie on the bytes in memory,
// while BM_CorpusSummary passes only paths, so file access is part of its time.
struct CorpusFile {
    std::filesystem::path path;
    Bytes bytes;
};

// The fallback is relative, so it depends on the directory the program is started from.
std::filesystem::path corpus_root()
{
    if (const char* root = std::getenv("VANTREL_SWF_CORPUS"))
        return root;
    return "../shared/fixtures/swf-corpus";
}

const std::vector<CorpusFile>& corpus()
{
    // The library may call a benchmark function several times; the static list is filled on the
    // first call only, ahead of the timed loops.
    static const std::vector<CorpusFile> files = [] {
        std::vector<CorpusFile> result;
        std::error_code error;
        // With the error code, a missing folder gives an empty range instead of an exception, and
        // the benchmarks then report that the corpus was not found.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus_root(), error)) {
            // Files are not filtered by extension; one that cannot be decompressed just makes
            // load_movie return 0.
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            result.push_back(
                { entry.path(), Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) });
        }
        return result;
    }();
    return files;
}

// Decompress, parse every tag and build the movie; the work of a movie load before rendering.
std::size_t load_movie(const Bytes& bytes)
{
    auto swf = swf::decompress_swf(bytes);
    if (!swf)
        return 0;
    auto tags = swf::parse_tags(swf->tags, swf->header.version);
    if (!tags)
        return 0;
    // The size and frame rate are the same fixed values for every file; only the frame count comes
    // from its header.
    auto movie = swf::parse_movie(*tags, 550, 400, 24.0, swf->header.frame_count);
    // The sum depends on the finished movie, which gives the callers a value to pass to
    // DoNotOptimize.
    return movie.dictionary.size() + movie.frames.size();
}

void BM_CorpusMovieLoad(benchmark::State& state)
{
    const auto& files = corpus();
    if (files.empty()) {
        state.SkipWithError("corpus not found");
        return;
    }
    std::size_t bytes = 0;
    for (const auto& file : files)
        bytes += file.bytes.size();
    for (auto _ : state)
        for (const auto& file : files)
            benchmark::DoNotOptimize(load_movie(file.bytes));
    // One iteration covers the whole corpus: 10 iterations over 200 files of 4 MB in total count
    // as 40 MB and 2000 items. The sizes are those of the files as stored, before decompression.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_CorpusMovieLoad)->Unit(benchmark::kMillisecond);

void BM_CorpusSummary(benchmark::State& state)
{
    const auto& files = corpus();
    if (files.empty()) {
        state.SkipWithError("corpus not found");
        return;
    }
    for (auto _ : state)
        for (const auto& file : files)
            benchmark::DoNotOptimize(swf::load_swf_summary(file.path).has_value());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_CorpusSummary)->Unit(benchmark::kMillisecond);

// The corpus file with the largest decompressed body.
void BM_LargestCorpusMovie(benchmark::State& state)
{
    const auto& files = corpus();
    const CorpusFile* largest = nullptr;
    std::size_t largest_body = 0;
    // Files that fail to decompress are passed over, and on a tie the first one found stays. The
    // pointer remains valid because corpus() returns a static list that is never changed.
    for (const auto& file : files)
        if (auto swf = swf::decompress_swf(file.bytes); swf && swf->tags.size() > largest_body) {
            largest_body = swf->tags.size();
            largest = &file;
        }
    if (largest == nullptr) {
        state.SkipWithError("corpus not found");
        return;
    }
    state.SetLabel(largest->path.lexically_relative(corpus_root()).string());
    for (auto _ : state)
        benchmark::DoNotOptimize(load_movie(largest->bytes));
    // Counts the decompressed body, unlike BM_CorpusMovieLoad, so the two byte rates are not
    // directly comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest_body));
}
BENCHMARK(BM_LargestCorpusMovie)->Unit(benchmark::kMillisecond);

// Errors go to the error stream with exit code 1, so standard output carries nothing but the JSON.
int print_info(const char* path)
{
    auto info = swf::load_swf_summary(path);
    if (!info) {
        std::cerr << info.error().to_string() << "\n";
        return 1;
    }
    auto json = info->to_json();
    if (!json) {
        std::cerr << json.error().to_string() << "\n";
        return 1;
    }
    std::cout << json::dump_pretty(*json) << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Handled before the benchmark library sees the arguments. Checking argc first ensures that
    // argv[2] is there; any other form goes on to the benchmarks.
    if (argc == 3 && std::strcmp(argv[1], "--info") == 0)
        return print_info(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
