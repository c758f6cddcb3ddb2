#pragma once

#include <cstdint>
#include <vector>

namespace vantrel::swf {

// One rendered (or decoded) frame: width × height × 4 bytes, rows top to bottom, straight RGBA per pixel.
// A renderer returns it with timestamp 0.0 and frame index 0; the render engine fills both in.
// Moved, not copied, through the frame channel of a SWF job.
struct RenderedFrame {
    std::vector<std::uint8_t> rgba;
    double timestamp_secs { 0.0 };
    std::uint32_t frame_index { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };

    bool operator==(const RenderedFrame&) const = default;
};

} // namespace vantrel::swf
