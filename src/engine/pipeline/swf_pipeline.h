#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/convert_settings.h"
#include "core/enums.h"
#include "core/result.h"
#include "engine/pipeline/conversion_pipeline.h"
#include "engine/swf/swf_render_engine.h"
#include "engine/swf/swf_runtime.h"

// The SWF road: converts one SWF movie (the job's SwfInput) into the output its settings ask for, on the job's
// worker thread. Audio-only outputs export the movie's sound; image sequences are rendered on the worker thread
// into a new folder, one file per frame; every other output is rendered by a render thread into a channel of
// frames that the worker flattens, crops, scales and watermarks and feeds to an Encoder, with the movie's sound
// muxed in (gif excepted). Progress goes to the control cells and the job's progress callback; pause and cancel
// are honoured between frames, and a cancelled video keeps what was encoded so far.
namespace vantrel::pipeline {

// The frame rate used when neither the settings nor the movie give a usable one.
inline constexpr double FALLBACK_FPS = 12.0;

// What a run works out from the movie's header and the job's settings before it writes anything.
struct SwfRunPlan {
    std::uint32_t render_width { 0 };
    std::uint32_t render_height { 0 };
    double fps { FALLBACK_FPS };
    std::uint32_t start_frame { 0 };
    std::uint32_t end_frame { 0 }; // exclusive
    std::uint32_t encode_width { 0 };
    std::uint32_t encode_height { 0 };
    bool keep_alpha { false };
    std::optional<std::uint32_t> background {}; // packed colour the frames are flattened over
    std::optional<CropConfig> crop {}; // in render pixels
    VideoCodec codec { VideoCodec::H264 };

    std::uint32_t frame_count() const { return end_frame - start_frame; }
    bool operator==(const SwfRunPlan&) const = default;
};

// The sizes, frame range and rate, alpha, background, crop and codec of a run. The settings' fps and the header's
// rate count only when finite and above 0; without either the run encodes at FALLBACK_FPS. A header frame count
// of 0 gives way to the timeline's shown frames. Videos encode at even sides; image sequences at the render size.
SwfRunPlan plan_swf_run(const swf::SwfHeader&, const ConvertSettings&);

struct SwfPipelineOptions {
    swf::RendererChoice renderer { swf::RendererChoice::Automatic };
};

class SwfPipeline final : public ConversionPipeline {
public:
    explicit SwfPipeline(SwfPipelineOptions options = {})
        : m_options(options)
    {
    }
    // The finished output (a file, or an image sequence's folder). Fails with the header probe's error, a Render
    // error for a render size no engine can take (before anything is written), the errors of the steps, the Job
    // error "Cancelled by user", or, when a write error left a finished partial video, an Encoder error naming it.
    Result<std::filesystem::path> run(PipelineJob job) override;

private:
    SwfPipelineOptions m_options;
};

} // namespace vantrel::pipeline
