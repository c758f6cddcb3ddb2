#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace vantrel::test {

// Runs every kept input of a fuzzer's folder (README aside) through the fuzzer's entry point; a fault shows up
// as a crash or a sanitizer report. Fails when the folder holds no input.
template<typename Entry>
void replay_kept_inputs(const std::filesystem::path& folder, Entry entry)
{
    std::size_t count = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        if (!file.is_regular_file() || file.path().filename() == "README")
            continue;
        SCOPED_TRACE(file.path().filename().string());
        std::ifstream in(file.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        entry(std::span<const std::uint8_t>(bytes));
        ++count;
    }
    EXPECT_GT(count, 0u) << folder;
}

} // namespace vantrel::test
