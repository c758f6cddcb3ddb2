#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::test {

struct ZipEntry {
    enum class Kind { File, Folder, Link };
    std::string name; // written as given, "../x" and "/x" included
    std::string content; // a link's target
    Kind kind { Kind::File };
};

// Writes a zip archive with Unix attributes (libzip); throws when it cannot.
void write_zip(const std::filesystem::path&, const std::vector<ZipEntry>&);

} // namespace vantrel::test
