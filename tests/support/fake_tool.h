#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_home.h"

namespace vantrel::test {

// Writes an executable /bin/sh script (a test fixture standing in for ffmpeg or ffprobe): "#!/bin/sh" and
// `body`, mode 0755, creating missing folders.
void write_script(const std::filesystem::path& path, std::string_view body);

// Counts the lines of a file (0 when it does not exist); fake tools append one line per run.
std::size_t count_lines(const std::filesystem::path& path);
// The lines of a text, each without its line feed.
std::vector<std::string> lines_of(std::string_view text);

// Writes <folder>/ffmpeg, a stand-in that appends each run's arguments as one line to <folder>/runs.log and then
// runs `body`: shell code that sees the arguments in "$@", the last one in $last and the folder in $here.
// Returns the stand-in's path.
std::filesystem::path write_fake_ffmpeg(const std::filesystem::path& folder, std::string_view body);

// The runs a fake ffmpeg logged in `runs_log`, each as its argument list.
std::vector<std::vector<std::string>> fake_ffmpeg_runs(const std::filesystem::path& runs_log);

// A fake ffmpeg (write_fake_ffmpeg) in a fresh folder of its own.
class FakeFfmpeg {
public:
    explicit FakeFfmpeg(std::string_view body);

    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& folder() const { return m_dir.path(); }
    std::filesystem::path runs_log() const { return folder() / "runs.log"; }
    std::size_t runs() const { return count_lines(runs_log()); }
    // Each run's arguments, one run a line, as "$*" gives them.
    std::string runs_text() const;
    // Runs whose arguments, as "$*" gives them, contain `part`.
    std::size_t runs_with(std::string_view part) const;
    std::vector<std::vector<std::string>> arguments() const { return fake_ffmpeg_runs(runs_log()); }

private:
    TempDir m_dir;
    std::filesystem::path m_path;
};

} // namespace vantrel::test
