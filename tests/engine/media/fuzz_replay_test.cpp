// Replays the Screen Video fuzzer's kept inputs (tests/engine/media/fuzz_corpus_screen_video).
#include <gtest/gtest.h>

#include "fuzz_entries.h"
#include "support/fuzz_replay.h"

namespace vantrel::media {
namespace {

TEST(FuzzReplay, ScreenVideoKeptInputsRunClean)
{
    test::replay_kept_inputs(VANTREL_FUZZ_SCREEN_VIDEO_INPUTS, fuzz::screen_video_input);
}

} // namespace
} // namespace vantrel::media
