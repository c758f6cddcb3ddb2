#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// What the tests see of this process's children (from /proc), and tools that run without rights of their own.
namespace vantrel::test {

struct ChildInfo {
    pid_t pid { 0 };
    char state { '?' }; // /proc's state letter: 'T' for a stopped child
    std::string command_line; // the arguments joined by spaces
};

// The running children of this process.
std::vector<ChildInfo> children_of_this_process();

// How many of this process's threads carry `name` (as the kernel keeps it: at most 15 bytes).
int threads_named(const std::string& name);

// Writes `folder`/ffmpeg and `folder`/ffprobe, which run the system's tools as a user without rights of its
// own (nobody, through setpriv, when the tests run as root, whom no file mode stops); returns the ffmpeg.
std::filesystem::path unprivileged_media_tools(const std::filesystem::path& folder);

} // namespace vantrel::test
