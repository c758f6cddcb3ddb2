#include "support/fake_tool.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_home.h"

namespace vantrel::test {

void write_script(const std::filesystem::path& path, std::string_view body)
{
    write_text(path, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

std::size_t count_lines(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

} // namespace vantrel::test
