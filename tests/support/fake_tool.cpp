/*
 * Writes shell scripts that stand in for tools and reads back the log of a fake ffmpeg. The script
 * writes each run as one line with a separator byte after every argument, and fake_ffmpeg_runs
 * takes that form apart, so the two must change together. FakeFfmpeg reads the log again for each
 * question, so its answers include the runs made since.
 */
#include "support/fake_tool.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>

namespace vantrel::test {

namespace {

// Separates the arguments of one run in the log, so arguments holding spaces come back whole.
constexpr char ARGUMENT_END = '\037';

std::string joined(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const auto& argument : arguments)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

} // namespace

void write_script(const std::filesystem::path& path, std::string_view body)
{
    write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

std::size_t count_lines(const std::filesystem::path& path)
{
    std::ifstream file(path);
    // Counts line feeds, so text after the last one is not a line here.
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    std::istringstream in { std::string(text) };
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::filesystem::path write_fake_ffmpeg(const std::filesystem::path& folder, std::string_view body)
{
    // The folder stands in single quotes in the script, so its path must not hold one. The empty
    // loop runs over "$@" and leaves the last argument in $last.
    auto path = folder / "ffmpeg";
    // One printf of the whole line, so runs at the same time never mix their lines.
    write_script(path,
        "here='" + folder.native()
            + "'\nline=$(printf '%s\\037' \"$@\")\nprintf '%s\\n' \"$line\" >> \"$here/runs.log\"\n"
            + "for last; do :; done\n" + std::string(body));
    return path;
}

std::vector<std::vector<std::string>> fake_ffmpeg_runs(const std::filesystem::path& runs_log)
{
    std::vector<std::vector<std::string>> runs;
    std::ifstream log(runs_log);
    for (std::string line; std::getline(log, line);) {
        auto& arguments = runs.emplace_back();
        // As each argument ends with the separator, empty ones survive: "-i", separator, separator
        // gives "-i" and "".
        for (std::size_t start = 0, end; (end = line.find(ARGUMENT_END, start)) != std::string::npos; start = end + 1)
            arguments.push_back(line.substr(start, end - start));
    }
    return runs;
}

// m_dir is declared before m_path, so the folder exists when the script is written into it.
FakeFfmpeg::FakeFfmpeg(std::string_view body)
    : m_path(write_fake_ffmpeg(m_dir.path(), body))
{
}

std::string FakeFfmpeg::runs_text() const
{
    std::string text;
    for (const auto& run : arguments())
        text += joined(run) + "\n";
    return text;
}

std::size_t FakeFfmpeg::runs_with(std::string_view part) const
{
    // The match runs over the joined text, so a part may span arguments: "-f wav" finds "-f"
    // followed by "wav".
    auto runs = arguments();
    return static_cast<std::size_t>(std::count_if(
        runs.begin(), runs.end(), [&](const auto& run) { return joined(run).find(part) != std::string::npos; }));
}

} // namespace vantrel::test
