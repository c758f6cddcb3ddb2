// Replays the SWF fuzzers' kept inputs (tests/engine/swf/fuzz_corpus*) through the fuzzers' own entry points.
#include <span>
#include <string_view>

#include <gtest/gtest.h>

#include "fuzz_entries.h"
#include "support/fuzz_replay.h"

namespace vantrel::swf {
namespace {

// The folder name also serves as the test's name, so it must be unique and hold only letters,
// digits and underscores, as GoogleTest demands.
struct KeptInputs {
    std::string_view folder;
    void (*entry)(std::span<const std::uint8_t>);
};

constexpr KeptInputs KEPT_INPUTS[] = {
    { "fuzz_corpus", fuzz::swf_parser_input },
    { "fuzz_corpus_shape_tessellator", fuzz::shape_tessellator_input },
    { "fuzz_corpus_swf_bitmap", fuzz::swf_bitmap_input },
};

class FuzzReplay : public testing::TestWithParam<KeptInputs> { };

TEST_P(FuzzReplay, KeptInputsRunClean)
{
    // Entry points return nothing, so no result is compared here; an input that crashes its entry
    // point brings the test down.
    test::replay_kept_inputs(std::filesystem::path(VANTREL_FUZZ_INPUTS) / GetParam().folder, GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(Fuzzers, FuzzReplay, testing::ValuesIn(KEPT_INPUTS),
    [](const testing::TestParamInfo<KeptInputs>& info) { return std::string(info.param.folder); });

} // namespace
} // namespace vantrel::swf
