#pragma once

// What the benchmarks that race the program against a peer command share: running a tool, timing a piece of
// work, and one table row per comparison with the medians of interleaved repetitions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/child_process.h"

namespace vantrel::bench {

// Runs a program to its end with its output dropped; true when it succeeded, else its error on stderr.
inline bool run_tool(const std::string& program, const std::vector<std::string>& args)
{
    auto run = platform::run_to_completion(program, args, { .stdout_mode = platform::Stdio::Null });
    if (run && run->status.success())
        return true;
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(),
        run ? run->stderr_bytes.substr(0, 2000).c_str() : run.error().to_string().c_str());
    return false;
}

// ffmpeg quiet and overwriting, with `args` after that.
inline bool run_ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), { "-hide_banner", "-loglevel", "error", "-y" });
    return run_tool("ffmpeg", args);
}

// Makes a folder of this run's own under the temporary folder, <tmp>/<name>_<pid>, and gives its path.
inline std::filesystem::path make_work_dir(const std::string& name)
{
    auto path = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
}

// The seconds `work` took; `ok` turns false when it failed.
inline double seconds_of(const std::function<bool()>& work, bool& ok)
{
    auto start = std::chrono::steady_clock::now();
    ok = work() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Comparison {
    std::string name;
    std::string peer;
    std::function<bool()> ours;
    std::function<bool()> theirs;
    double goal { 0 }; // the ratio ours / peer to stay at or below; none when 0
};

// The comparisons of one run, as a Markdown table; `only`, when set, keeps those whose name holds it.
class PeerTable {
public:
    PeerTable(int repetitions, std::string only)
        : m_repetitions(repetitions)
        , m_only(std::move(only))
    {
    }
    void print_header() const
    {
        std::printf("| comparison | Vantrel | peer | peer time | ratio |\n|---|---|---|---|---|\n");
    }
    // Runs ours and the peer in turn, `repetitions` times each, and prints their medians and ratio.
    void compare(const Comparison& c) const
    {
        if (!m_only.empty() && c.name.find(m_only) == std::string::npos)
            return;
        std::vector<double> ours;
        std::vector<double> theirs;
        bool ok = true;
        for (int i = 0; i < m_repetitions; ++i) {
            ours.push_back(seconds_of(c.ours, ok));
            theirs.push_back(seconds_of(c.theirs, ok));
        }
        double ratio = median(ours) / median(theirs);
        std::printf("| %-40s | %7.3f s | %-36s | %7.3f s | %5.2f |", c.name.c_str(), median(ours), c.peer.c_str(),
            median(theirs), ratio);
        if (c.goal > 0)
            std::printf(" goal <= %.2f%s", c.goal, ratio <= c.goal ? "" : ", missed");
        std::printf("%s\n", ok ? "" : " [a run failed]");
        std::fflush(stdout);
    }

private:
    int m_repetitions;
    std::string m_only;
};

} // namespace vantrel::bench
