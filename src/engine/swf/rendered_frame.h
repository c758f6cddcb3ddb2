#pragma once

#include <cstdint>

#include "core/rgba_image.h"

namespace vantrel::swf {

// One rendered (or decoded) frame and its place in the movie. A renderer returns it with timestamp 0.0 and frame
// index 0; the render engine fills both in. Moved, not copied, through the frame channel of a SWF job.
struct RenderedFrame {
    RgbaImage image;
    double timestamp_secs { 0.0 };
    std::uint32_t frame_index { 0 };

    bool operator==(const RenderedFrame&) const = default;
};

} // namespace vantrel::swf
