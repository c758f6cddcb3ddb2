/*
 * Finds this process's children and threads through /proc and writes wrapper scripts for ffmpeg
 * and ffprobe. The lookups are snapshots: entries may vanish while the folder is read, and those
 * that cannot be read are skipped. The wrappers hand their arguments on unchanged to the real
 * tools.
 */
#include "support/child_processes.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "support/fake_tool.h"
#include "support/temp_home.h"

namespace vantrel::test {

namespace fs = std::filesystem;

std::vector<ChildInfo> children_of_this_process()
{
    std::vector<ChildInfo> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // In "12 (sh) S 1" the bracket is at 6, the state at 8 and the parent's id after the space
        // at 9.
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 3 >= line.size())
            continue;
        auto ppid_at = line.find(' ', close + 3);
        if (ppid_at == std::string::npos || std::stol(line.substr(ppid_at + 1)) != getpid())
            continue;
        // A child that ends meanwhile fails the read (ESRCH); read_text then gives an empty line.
        auto args = read_text(entry.path() / "cmdline");
        // Each argument ends with a zero byte, so the joined text also ends with a space.
        std::replace(args.begin(), args.end(), '\0', ' ');
        children.push_back(
            { static_cast<pid_t>(std::stol(entry.path().filename().string())), line[close + 2], std::move(args) });
    }
    return children;
}

int threads_named(const std::string& name)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        // Longer names that share their first 15 bytes are counted together.
        if (std::getline(comm, line) && line == name.substr(0, 15))
            ++count;
    }
    return count;
}

fs::path unprivileged_media_tools(const fs::path& folder)
{
    fs::create_directories(folder);
    std::string drop = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- " : "";
    // exec keeps the process id, so a signal to the child reaches the tool itself. `folder` must
    // not come first on the PATH the script sees, or it would find itself.
    for (const char* tool : { "ffmpeg", "ffprobe" })
        write_script(folder / tool, fmt::format("real=$(command -v {0})\nexec {1}\"$real\" \"$@\"", tool, drop));
    return folder / "ffmpeg";
}

} // namespace vantrel::test
