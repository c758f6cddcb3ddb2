#pragma once

#include <cstdint>
#include <span>

namespace vantrel::swf {

// Runs one input through everything that reads SWF data: summary scan, header probe, decompression, tag
// parsing, the movie parser (bitmaps included) and the display lists of the root and of every sprite. Shared
// by the fuzzer and by the test that replays its findings. Must never crash, leak or read out of bounds.
void fuzz_swf_input(std::span<const std::uint8_t>);

} // namespace vantrel::swf
