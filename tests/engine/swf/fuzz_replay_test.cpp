// Replays the fuzzer's kept inputs (tests/engine/swf/fuzz_corpus) through the fuzzer's own entry point.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "swf_fuzz_entry.h"

namespace vantrel::swf {
namespace {

TEST(FuzzReplay, KeptInputsRunClean)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VANTREL_FUZZ_CORPUS)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fuzz_swf_input(bytes);
        ++count;
    }
    EXPECT_GT(count, 0u);
}

} // namespace
} // namespace vantrel::swf
