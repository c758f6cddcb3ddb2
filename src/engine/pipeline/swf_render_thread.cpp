/*
 * Renders one frame range of a movie and hands the frames over a channel. run_render_thread takes
 * ownership of the sender, the movie bytes and the control cells, then render_into makes an
 * engine, loads the movie, seeks and loops over the range. The engine must be loaded before
 * seek_to_start, and seek_to_start must come before the first render_next_frame, because both
 * share the engine's preparation cursor. Pause, cancel and progress pass through the JobControl
 * cells.
 */
#include "engine/pipeline/swf_render_thread.h"

#include <algorithm>
#include <utility>

#include "core/log.h"

namespace vantrel::pipeline {

namespace {

// The range into the channel; `sent` counts the frames that entered it.
Result<void> render_into(FrameSender& sender, const std::vector<std::uint8_t>& swf, JobControl& control,
    const MovieRender& render, std::uint32_t& sent)
{
    auto created = create_movie_engine(render);
    if (!created) {
        log::error(PIPELINE_TARGET, "Failed to create render engine: {}", created.error().to_string());
        return created.take_error();
    }
    auto engine = created.take_value();
    log::info(PIPELINE_TARGET, "Render engine initialized successfully");
    if (auto loaded = engine->load_swf(swf); !loaded) {
        log::error(PIPELINE_TARGET, "Failed to load SWF in render thread: {}", loaded.error().to_string());
        return loaded;
    }
    log::info(PIPELINE_TARGET, "SWF loaded in render thread, total_frames={}", engine->total_frames());
    TRY(seek_to_start(*engine, render.start));

    const auto count = render.count();
    for (auto index = render.start; index < render.end; ++index) {
        // Checked before the frame is rendered, so a cancel costs no further rendering and the
        // frames already sent stay in the channel. Cancelling is a success for the caller; only
        // run_state tells it apart.
        if (!wait_while_paused(control)) {
            control.set_run_state(RunState::Cancelled);
            return {};
        }
        auto frame = TRY(render_next_frame(*engine, index));
        // The send has no deadline: a full channel holds this thread until the receiver takes a
        // frame or closes.
        if (sender.send(std::move(frame), ChannelClock::time_point::max()) != SendOutcome::Sent) {
            log::warn(PIPELINE_TARGET, "Frame channel closed, stopping render at frame {}", index);
            return {};
        }
        // Progress moves only after a successful send. For the range 10 to 20, three sent frames
        // give current_frame 12 and a percent worked out from 3 of 10.
        ++sent;
        control.current_frame.store(index);
        control.percent.store(frame_percent(sent, count));
    }
    return {};
}

} // namespace

Result<std::unique_ptr<swf::RenderEngine>> create_movie_engine(const MovieRender& render)
{
    auto engine = TRY(swf::RenderEngine::create(render.width, render.height, render.tools, render.renderer));
    engine->set_backdrop(render.backdrop);
    return engine;
}

Result<void> seek_to_start(swf::RenderEngine& engine, std::uint32_t start)
{
    if (start == 0)
        return {};
    engine.reset();
    const auto total = engine.total_frames();
    // The zero check keeps total - 1 from wrapping. With 300 frames, a start of 500 prepares frame
    // 299.
    const auto frame = total == 0 ? 0 : std::min(start, total - 1);
    TRY(engine.prepare_frame(frame));
    // The cursor stays on the frame just prepared, so the first render_next_frame prepares that
    // frame once more before moving on.
    engine.prepare_cursor = frame;
    return {};
}

Result<swf::RenderedFrame> render_next_frame(swf::RenderEngine& engine, std::uint32_t index)
{
    // The cursor, not `index`, picks the frame to prepare; the two run in step only when calls
    // pass consecutive indexes from the start given to seek_to_start.
    if (engine.prepare_cursor < engine.total_frames()) {
        TRY(engine.prepare_frame(engine.prepare_cursor));
        engine.prepare_cursor += 1;
    }
    return engine.render_frame(index);
}

Result<void> run_render_thread(
    FrameSender sender, std::vector<std::uint8_t> swf, std::shared_ptr<JobControl> control, MovieRender render)
{
    log::info(PIPELINE_TARGET, "Render thread started: {}x{}, frames {}-{}", render.width, render.height, render.start,
        render.end);
    // Both live outside the inner scope so that the count and the result survive the closing of
    // the channel.
    std::uint32_t sent = 0;
    Result<void> result;
    {
        // The thread's own: dropped here, after the engine. The pipeline's receive ends once it has taken the
        // queued frames.
        FrameSender channel = std::move(sender);
        const std::vector<std::uint8_t> movie = std::move(swf);
        const std::shared_ptr<JobControl> cells = std::move(control);
        result = render_into(channel, movie, *cells, render, sent);
    }
    log::info(PIPELINE_TARGET, "Render thread finished: {} frames sent, channel closed", sent);
    return result;
}

} // namespace vantrel::pipeline
