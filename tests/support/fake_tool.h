#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::test {

// Writes an executable /bin/sh script (a test fixture standing in for ffmpeg or ffprobe): "#!/bin/sh" and
// `body`, mode 0755, creating missing folders.
void write_script(const std::filesystem::path& path, std::string_view body);

// Counts the lines of a file (0 when it does not exist); fake tools append one line per run.
std::size_t count_lines(const std::filesystem::path& path);
// The lines of a file, each without its line feed (none when it does not exist).
std::vector<std::string> read_lines(const std::filesystem::path& path);

} // namespace vantrel::test
