#pragma once

#include <cstdint>
#include <optional>

#include "support/swf_writer.h"

// Movies for the conversion tests and benchmarks, made with the SWF writer.
namespace vantrel::test {

struct TestMovieSpec {
    std::uint32_t frames { 24 };
    std::uint16_t width { 550 }; // stage, pixels
    std::uint16_t height { 400 };
    std::uint16_t frame_rate { 0x1800 }; // 8.8 fixed point
    std::optional<std::uint16_t> declared_frames {}; // the header's frame count, when it differs
    Rgba background { 0, 0, 255, 255 };
    bool full_stage { false }; // the rectangle covers the whole stage instead of its middle half
    bool sound { false }; // 44.1 kHz 16-bit stereo PCM stream sound, one block per frame
};

// Frame i shows one rectangle of frame_colour(i) over the background: the middle half of the stage on each side,
// or the whole stage.
Bytes colour_cycle_movie(const TestMovieSpec&);

// The colour of frame i's rectangle; ten colours, repeating.
Rgba frame_colour(std::uint32_t frame);

} // namespace vantrel::test
