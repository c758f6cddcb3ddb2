#pragma once

#include <optional>

#include "core/result.h"
#include "core/rgba_image.h"

// The two ends of a conversion's frame chain. A pipeline assembles source → frame operations → sink in one
// function; each stage belongs to the pipeline thread that made it and is not shared.
namespace vantrel::pipeline {

// Hands out frames in order: the SWF render thread's channel, an ffmpeg decoder child, ...
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Blocks until the next frame is there; nullopt at the end of the stream.
    virtual Result<std::optional<RgbaImage>> next_frame() = 0;
};

// Takes frames in order: the Encoder, an image-sequence writer, ...
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Blocks until the frame has been taken.
    virtual Result<void> write_frame(const RgbaImage&) = 0;
    // Completes the output and reports whether it is sound; a second call succeeds at once.
    virtual Result<void> finish() = 0;
};

} // namespace vantrel::pipeline
