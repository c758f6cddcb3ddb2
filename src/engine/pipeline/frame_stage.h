#pragma once

#include <optional>

#include "core/result.h"
#include "engine/media/frame_ops.h"

// The two ends of a frame chain: where RGBA frames come from and where they go. A pipeline builds its chain
// (source -> frame operations -> sink) in one function.
namespace vantrel::pipeline {

using media::RgbaImage;

class FrameSource { // an ffmpeg decoder child, the SWF render thread's channel, ...
public:
    virtual ~FrameSource() = default;
    virtual Result<std::optional<RgbaImage>> next_frame() = 0; // blocks; nullopt = end of stream
};

class FrameSink { // the Encoder (ffmpeg reading RGBA on stdin), an image-sequence writer, ...
public:
    virtual ~FrameSink() = default;
    virtual Result<void> write_frame(const RgbaImage&) = 0;
    virtual Result<void> finish() = 0; // closes stdin, waits for the child, checks its exit status
};

} // namespace vantrel::pipeline
