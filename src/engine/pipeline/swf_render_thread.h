#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/result.h"
#include "engine/media/tool_locator.h"
#include "engine/pipeline/job_control.h"
#include "engine/swf/rendered_frame.h"
#include "engine/swf/swf_render_engine.h"

// Rendering a SWF job's frame range. On the video road the range is rendered on a thread of its own into a bounded
// frame channel, so rendering overlaps encoding; the image-sequence road renders on the pipeline thread with the
// same engine steps. Each engine is made, used and dropped on one thread.
namespace vantrel::pipeline {

inline constexpr std::string_view PIPELINE_TARGET = "vantrel_lib::engine::pipeline";

// Frames waiting between the render thread and the pipeline thread; the back-pressure of a run.
inline constexpr std::size_t FRAME_CHANNEL_CAPACITY = 32;

using FrameSender = ChannelSender<swf::RenderedFrame>;
using FrameReceiver = ChannelReceiver<swf::RenderedFrame>;

// What one run renders: frames start, start + 1, ..., end − 1 of the movie, each of width × height.
struct MovieRender {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t start { 0 };
    std::uint32_t end { 0 };
    swf::Backdrop backdrop { swf::Backdrop::MovieBackground };
    swf::RendererChoice renderer { swf::RendererChoice::Automatic };
    media::MediaTools tools {}; // for the movie's embedded video

    std::uint32_t count() const { return end > start ? end - start : 0; }
};

// An engine of the render size with the run's backdrop. Fails as swf::RenderEngine::create does.
Result<std::unique_ptr<swf::RenderEngine>> create_movie_engine(const MovieRender&);
// Brings a loaded engine to the range's first frame: for a start above 0, a reset and the preparation of that
// frame (the last one when the movie is shorter), which becomes the preparation cursor.
Result<void> seek_to_start(swf::RenderEngine&, std::uint32_t start);
// Prepares the frame at the preparation cursor (when it lies inside the movie) and advances it, then renders
// frame `index`. Frames past the movie's end are rendered without a preparation.
Result<swf::RenderedFrame> render_next_frame(swf::RenderEngine&, std::uint32_t index);

// The render thread's body. Owns its engine from creation to the end and sends every frame of the range into the
// channel (waiting while it is full). Before each frame it looks at `cancel` (seen: run_state becomes Cancelled
// and the thread ends with success) and holds while `pause` is set. A closed channel (the pipeline stopped taking
// frames) ends it with success. Writes `current_frame` (the last frame index sent) and `percent` (the share sent).
// Fails with the engine's error when the engine cannot be made, the movie cannot be loaded or a frame cannot be
// prepared or rendered. The sending end is dropped before it returns.
Result<void> run_render_thread(
    FrameSender sender, std::vector<std::uint8_t> swf, std::shared_ptr<JobControl> control, MovieRender render);

} // namespace vantrel::pipeline
