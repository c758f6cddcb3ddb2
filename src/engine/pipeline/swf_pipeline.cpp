/*
 * Converts a SWF movie held in memory to a video, an image sequence or a sound file. A run probes
 * the header, plans size, rate and frame range, settles the output name and then takes one of
 * three roads by output format. For a video, a second thread renders frames into a bounded channel
 * while the calling thread edits them and feeds the encoder; an image sequence does all of this on
 * the calling thread. Sound goes through a temporary WAV that is made before the first frame is
 * rendered. The roads share one SwfRun and report progress and cancellation through the job's
 * control block.
 */
#include "engine/pipeline/swf_pipeline.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/audio.h"
#include "engine/media/encoder.h"
#include "engine/media/frame_ops.h"
#include "engine/media/output_files.h"
#include "engine/media/temp_file.h"
#include "engine/pipeline/frame_operations.h"
#include "engine/pipeline/frame_sinks.h"
#include "engine/pipeline/swf_render_thread.h"
#include "engine/swf/swf_audio.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace vantrel::pipeline {

namespace {

namespace fs = std::filesystem;

// Rejects zero, negative, infinite and NaN rates.
bool usable_rate(double fps)
{
    return std::isfinite(fps) && fps > 0;
}

// A path may hold bytes that are not UTF-8. This text is for logs and messages; files are opened
// with the path itself.
std::string path_text(const fs::path& path)
{
    return text::to_valid_utf8(path.string());
}

// Everything the roads of one run share.
struct SwfRun {
    // These three refer into the caller's job, so a SwfRun must not outlive it.
    PipelineJob& job;
    JobControl& control;
    const ConvertSettings& settings;
    SwfRunPlan plan {};
    fs::path output_folder {};
    // The planned name at first, replaced by the claimed one before a road starts. An image
    // sequence keeps the planned name here and returns its folder instead.
    fs::path output {};
    std::string stem {};

    void report(std::uint32_t current, std::uint32_t total) const { job.report(current, total); }
    // Called as the last step of each road, once the output is complete, because it marks the run
    // as finished for whoever watches the control block.
    Result<fs::path> finished(fs::path result) const
    {
        mark_finished(control);
        return result;
    }
    AppError stopped() const { return stop_cancelled(control); }
    // Renders at the planned render size, which can differ from the encode size. The background is
    // left transparent only when the output is to keep alpha.
    MovieRender movie_render(const SwfPipelineOptions& options) const
    {
        return MovieRender { .width = plan.render_width,
            .height = plan.render_height,
            .start = plan.start_frame,
            .end = plan.end_frame,
            .backdrop = plan.keep_alpha ? swf::Backdrop::Transparent : swf::Backdrop::MovieBackground,
            .renderer = options.renderer,
            .tools = job.tools };
    }
};

// ---- Audio-only ----

// The movie's sound as a WAV file: ffmpeg's reader first, then the movie's own stream sound.
Result<void> extract_sound(const SwfRun& run, std::span<const std::uint8_t> swf, const fs::path& wav)
{
    // A failure here is not final: it is logged, and the movie's stream sound is tried next and
    // written to the same path.
    auto extracted = swf::extract_swf_audio_ffmpeg(run.job.tools, swf, wav);
    if (extracted) {
        log::info(PIPELINE_TARGET, "[Audio Pipeline] Audio extracted via ffmpeg -> {}", path_text(wav));
        return {};
    }
    log::info(PIPELINE_TARGET, "[Audio Pipeline] ffmpeg extraction failed ({}), trying native decoder",
        extracted.error().to_string());
    auto samples = swf::collect_swf_sound_stream(run.job.tools, swf);
    // The returned error carries the second attempt's reason; the first one's is found only in the
    // log.
    if (!samples)
        return AppError::audio(
            fmt::format("No audio track found or extraction failed: {}", samples.error().to_string()));
    if (auto written = media::write_wav(*samples, wav); !written)
        return AppError::audio(fmt::format("WAV write failed: {}", written.error().to_string()));
    log::info(PIPELINE_TARGET, "[Audio Pipeline] Audio extracted (native) -> {}", path_text(wav));
    return {};
}

Result<fs::path> audio_only(SwfRun& run, AudioFormat format, std::span<const std::uint8_t> swf)
{
    log::info(
        PIPELINE_TARGET, "[Audio Pipeline] Audio-only export ({}) -> {}", debug_name(format), path_text(run.output));
    // There are no frames to count, so progress moves in fixed steps: 10 percent before
    // extraction, 60 after it, and two units in the report.
    run.control.percent.store(10);
    run.report(1, 2);
    if (run.control.cancel.load())
        return run.stopped();
    // The temporary file stays in scope until the export has read it.
    auto wav = TRY(media::TempFile::reserve("wav"));
    TRY(extract_sound(run, swf, wav.path()));
    run.control.percent.store(60);
    run.report(1, 2);
    if (run.control.cancel.load())
        return run.stopped();
    TRY(media::export_audio(wav.path(), run.output, format, run.job.tools));
    run.report(2, 2);
    return run.finished(run.output);
}

// ---- Sound track of a video ----

// A WAV of the movie's sound, or none: a movie without usable sound is converted silently.
std::optional<media::TempFile> prepare_sound_track(const SwfRun& run, std::span<const std::uint8_t> swf)
{
    // These outputs have no place for sound, so the extraction is skipped.
    auto format = run.settings.output_format;
    if (format == OutputFormat::Gif || is_image_sequence(format)) {
        log::info(PIPELINE_TARGET, "[Audio Pipeline] Skipped (image sequence or GIF output)");
        return std::nullopt;
    }
    log::info(PIPELINE_TARGET, "[Audio Pipeline] Extracting audio from SWF...");
    auto wav = media::TempFile::reserve("wav");
    if (!wav) {
        log::warn(
            PIPELINE_TARGET, "[Audio Pipeline] No temporary file for the sound track: {}", wav.error().to_string());
        return std::nullopt;
    }
    // A movie may simply have no sound, so this is logged as information and the conversion goes
    // on. A missing temporary file, above, is logged as a warning but ends the same way.
    if (auto extracted = extract_sound(run, swf, wav->path()); !extracted) {
        log::info(PIPELINE_TARGET, "[Audio Pipeline] No audio in SWF or extraction failed: {}",
            extracted.error().to_string());
        return std::nullopt;
    }
    // Ownership passes to the caller, which has to hold the file for as long as the encoder or the
    // sidecar export reads it.
    return wav.take_value();
}

// ---- Image sequence ----

Result<fs::path> image_sequence(SwfRun& run, const FrameOperations& operations, std::span<const std::uint8_t> swf,
    const SwfPipelineOptions& options)
{
    const auto& plan = run.plan;
    // An empty output path is passed as none, which leaves the folder's name to be made from the
    // stem and the format.
    auto folder = TRY(media::create_image_sequence_folder(run.output_folder,
        run.job.output_path.empty() ? std::nullopt : std::optional(run.job.output_path), run.stem,
        run.settings.output_format));
    auto render = run.movie_render(options);
    // The order matters: the engine must have its movie before it can be moved to the first frame
    // of the range.
    auto engine = TRY(create_movie_engine(render));
    TRY(engine->load_swf(swf));
    TRY(seek_to_start(*engine, plan.start_frame));
    ImageSequenceSink sink(
        folder, run.settings.output_format, run.settings.quality, image_sequence_writers(), plan.start_frame);
    const auto count = plan.frame_count();
    std::uint32_t written = 0;
    // index is the frame's number in the movie and written counts from the start of the range: for
    // frames 10 to 40, the first pass has index 10 and reports 1 of 30.
    for (auto index = plan.start_frame; index < plan.end_frame; ++index) {
        // Blocks between frames while the job is paused; false means the run is to stop.
        if (!wait_while_paused(run.control))
            return run.stopped();
        auto frame = TRY(render_next_frame(*engine, index));
        // The first error in editing or writing a frame ends the run.
        TRY(sink.write_frame(TRY(operations.apply(std::move(frame.image)))));
        ++written;
        run.control.percent.store(frame_percent(written, count));
        run.report(written, count);
    }
    TRY(sink.finish());
    return run.finished(folder);
}

// ---- Video ----

struct RenderOutcome {
    // The render thread fills this in and the caller reads it only after the join, so it needs no
    // lock.
    std::optional<Result<void>> result; // none: the thread ended abnormally
    std::string abnormal_end {};
};

// written counts the frames the sink accepted. write_error stays empty both when the channel ran
// out and when a cancel ended the loop, so the caller checks the cancel flag itself.
struct PumpResult {
    std::uint32_t written { 0 };
    std::optional<AppError> write_error {};
};

// Takes frames until the channel ends, a cancel or the first failed write; the receiving end is dropped on return,
// so a render thread waiting on a full channel sees it closed.
PumpResult pump_frames(FrameReceiver receiver, const SwfRun& run, const FrameOperations& operations, FrameSink& sink)
{
    PumpResult pumped;
    const auto count = run.plan.frame_count();
    while (auto frame = receiver.receive()) {
        // Checked after a frame has arrived, so the frame in hand is dropped and not counted.
        if (run.control.cancel.load())
            break;
        const auto index = frame->frame_index;
        auto prepared = operations.apply(std::move(frame->image));
        // A frame that could not be edited takes the same path as one that could not be written.
        auto written = prepared ? sink.write_frame(*prepared) : Result<void>(prepared.take_error());
        if (!written) {
            log::error(
                PIPELINE_TARGET, "[Video Pipeline] Failed to write frame {}: {}", index, written.error().to_string());
            pumped.write_error = written.take_error();
            break;
        }
        ++pumped.written;
        run.control.percent.store(frame_percent(pumped.written, count));
        run.report(pumped.written, count);
    }
    return pumped;
}

// None means the size could not be read, which differs from an empty file. The error_code form
// keeps a missing file from throwing.
std::optional<std::uint64_t> output_size(const fs::path& path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (error)
        return std::nullopt;
    return size;
}

// After a failed write: a partial video of more than 10 frames and 1 KiB is finished and kept, but the run still
// fails, naming it; anything less is removed when small.
AppError end_after_write_error(const SwfRun& run, EncoderSink& sink, std::uint32_t written, AppError write_error)
{
    // The size is taken while the encoder is still open, so it covers only what has reached the
    // disk. Ten frames are dropped whatever their size; eleven frames with 1025 bytes are
    // finished.
    auto size = output_size(run.output);
    if (!size || *size <= 1024 || written <= 10) {
        // The encoder is stopped first so that it no longer writes to the file being removed.
        sink.encoder().abort();
        media::remove_incomplete_output(run.output);
        return write_error;
    }
    log::warn(PIPELINE_TARGET,
        "[Video Pipeline] Encode error after {} frames, but output exists ({} bytes). Attempting to finalize.", written,
        *size);
    if (auto finished = sink.finish(); !finished) {
        log::error(PIPELINE_TARGET, "[Video Pipeline] Failed to finalize after encode error: {}",
            finished.error().to_string());
        media::remove_incomplete_output(run.output);
        return write_error;
    }
    log::warn(PIPELINE_TARGET, "[Video Pipeline] Partial output saved ({} frames)", written);
    return AppError::encoder(fmt::format("{}; partial output kept: {}", write_error.message(), path_text(run.output)));
}

Result<fs::path> video(SwfRun& run, const FrameOperations& operations, std::optional<media::TempFile> sound,
    std::vector<std::uint8_t> swf, const SwfPipelineOptions& options)
{
    const auto& plan = run.plan;
    // The config holds only the WAV's path, so sound must stay alive until the sink is finished.
    // The size given is the encode size, which the frame operations also produce.
    auto config = encoder_config(run.settings,
        { .output = run.output,
            .audio = sound ? std::optional(sound->path()) : std::nullopt,
            .size = { plan.encode_width, plan.encode_height },
            .fps = plan.fps,
            .codec = plan.codec });
    // Created before the render thread, so a failure can return at once with no thread to join.
    auto sink = TRY(EncoderSink::create(
        std::move(config), media::EncoderTools { .ffmpeg = run.job.tools.ffmpeg, .runtime = run.job.tools.runtime }));
    log::info(PIPELINE_TARGET, "[Video Pipeline] Encoder initialized, waiting for frames...");

    // The bounded channel makes the render thread wait when the encoder is slower, which limits
    // how many rendered frames are held in memory.
    auto [sender, receiver] = make_channel<swf::RenderedFrame>(FRAME_CHANNEL_CAPACITY);
    // The thread writes to this local by reference, so it must be joined before the function is
    // left.
    RenderOutcome outcome;
    std::thread render_thread;
    try {
        // The sender moves into the thread and no copy stays here: the receive loop ends only once
        // the sending side is gone. The lambda is mutable because it moves the sender and the
        // movie bytes on.
        render_thread = std::thread([&outcome, sender = std::move(sender), swf = std::move(swf),
                                        control = run.job.control, render = run.movie_render(options)]() mutable {
            platform::name_current_thread("swf render");
            // An exception that left the thread function would terminate the whole process. It is
            // kept as text instead, and the empty result tells the caller what happened.
            try {
                outcome.result = run_render_thread(std::move(sender), std::move(swf), control, render);
            } catch (const std::exception& error) {
                outcome.abnormal_end = error.what();
            } catch (...) {
                outcome.abnormal_end = "unknown exception";
            }
        });
    } catch (const std::system_error& error) {
        // No thread exists on this path, so there is nothing to join and only the encoder has to
        // be stopped.
        sink.encoder().abort();
        return AppError::render(fmt::format("Failed to start the render thread: {}", error.what()));
    }

    // The receiver is moved in so that it is gone when the call returns. If it were still open
    // here after an early stop, a render thread waiting on a full channel would never wake and the
    // join would hang.
    auto pumped = pump_frames(std::move(receiver), run, operations, sink);
    log::info(
        PIPELINE_TARGET, "Encoding: {} frames written to FFmpeg (expected {})", pumped.written, plan.frame_count());
    render_thread.join();

    // The render thread's failures are judged first and win over a cancel or a write error. The
    // cases below are therefore reached only if the thread reports success, even when its channel
    // was closed early.
    if (!outcome.result) {
        log::error(PIPELINE_TARGET, "Render thread panicked: {}", outcome.abnormal_end);
        sink.encoder().abort();
        return AppError::render("Render thread panicked");
    }
    if (!*outcome.result) {
        log::error(PIPELINE_TARGET, "Render thread failed: {}", outcome.result->error().to_string());
        sink.encoder().abort();
        return outcome.result->take_error();
    }
    log::info(PIPELINE_TARGET, "Render thread completed successfully");
    // A difference is only logged here. It is expected after a cancel or a failed write, both
    // handled next.
    if (pumped.written != plan.frame_count())
        log::warn(PIPELINE_TARGET, "[Video Pipeline] Frame count mismatch: encoded {} of {}", pumped.written,
            plan.frame_count());

    // A cancel wins over a write error, and it counts even if it came after the last frame was
    // written.
    if (run.control.cancel.load()) {
        log::info(PIPELINE_TARGET, "[Video Pipeline] Cancelled by user after {} frames", pumped.written);
        // Finished rather than killed: a killed ffmpeg loses what it still buffers and leaves a file without its
        // index (an MP4 without its moov box does not play), so nothing of the frames would be kept.
        if (auto finished = sink.finish(); !finished)
            log::warn(PIPELINE_TARGET, "[Video Pipeline] Partial output not kept: {}", finished.error().to_string());
        return run.stopped();
    }
    if (pumped.write_error)
        return end_after_write_error(run, sink, pumped.written, std::move(*pumped.write_error));

    log::info(PIPELINE_TARGET, "[Video Pipeline] Finalizing FFmpeg (muxing output)...");
    run.control.percent.store(99);
    TRY(sink.finish());
    // A finish without an error is not taken as proof of a result: a missing or empty file still
    // fails the run.
    auto size = output_size(run.output);
    if (!size || *size == 0)
        return AppError::encoder(fmt::format("FFmpeg produced empty output file: {}", path_text(run.output)));
    log::info(PIPELINE_TARGET, "[Video Pipeline] Output file ready: {} ({} bytes)", path_text(run.output), *size);
    log::info(PIPELINE_TARGET, "[Video Pipeline] Encoding complete, FFmpeg finalized");
    // The video is already complete, so a failed sidecar is logged and the run still succeeds. A
    // movie without usable sound gets no sidecar.
    if (sound && run.settings.export_audio_sidecar) {
        if (auto mp3 = media::export_mp3(sound->path(), run.output, run.job.tools))
            log::info(PIPELINE_TARGET, "[Audio Pipeline] Sidecar MP3 written: {}", path_text(*mp3));
        else
            log::warn(PIPELINE_TARGET, "[Audio Pipeline] Sidecar MP3 failed: {}", mp3.error().to_string());
    }
    return run.finished(run.output);
}

Result<fs::path> run_claimed(
    SwfRun& run, SwfInput& input, std::optional<AudioFormat> audio, const SwfPipelineOptions& options);

Result<fs::path> run_swf_pipeline(PipelineJob& job, const SwfPipelineOptions& options)
{
    auto& control = *job.control;
    // The job must hold a SwfInput; with another kind of input std::get throws.
    auto& input = std::get<SwfInput>(job.input);
    // A fresh block: a cancel or pause already written is the user's and stays.
    if (!control.pause.load())
        control.set_run_state(RunState::Running);
    control.percent.store(1);
    control.current_frame.store(0);
    SwfRun run { .job = job, .control = control, .settings = job.settings };
    // The frame total is not known until the header is read, so the start is shown as 0 of 1.
    run.report(0, 1);

    // An unreadable movie ends the run here, before a folder or file has been created.
    auto header = TRY(swf::probe_swf_header(input.bytes));
    const auto& settings = job.settings;
    const auto format = settings.output_format;
    const auto audio = audio_format_of(format);
    run.plan = plan_swf_run(header, settings);
    const auto& plan = run.plan;
    if (!usable_rate(settings.fps.value_or(header.fps)))
        log::warn(PIPELINE_TARGET, "[Video Pipeline] Frame rate {} is not usable, encoding at {} fps",
            settings.fps.value_or(header.fps), plan.fps);
    // Before anything is written: the engine cannot take this size, and its frames could not be held.
    if (!audio)
        TRY(swf::check_render_size(plan.render_width, plan.render_height));

    run.output_folder = TRY(create_output_folder(job));
    run.stem = input.output_stem.empty() ? "output" : input.output_stem;
    run.output = output_file(job, run.output_folder, run.stem);
    // Compared before the name is claimed, so a job aimed at its own source is refused instead of
    // being given another name.
    if (!input.input_path.empty() && platform::same_location(run.output, input.input_path))
        return AppError::job(fmt::format("Output {} is the job's own input file", path_text(run.output)));

    // Whatever sits at the planned name is never written over: the run writes to a name it created itself.
    if (!is_image_sequence(format))
        run.output = TRY(media::claim_output_file(run.output, run.stem, format));
    // The roads run in a function of their own so that their early returns all come back through
    // this point, where an empty file left by the claim is cleared away.
    auto done = run_claimed(run, input, audio, options);
    if (!done)
        media::remove_empty_output(run.output);
    return done;
}

Result<fs::path> run_claimed(
    SwfRun& run, SwfInput& input, std::optional<AudioFormat> audio, const SwfPipelineOptions& options)
{
    const auto& settings = run.settings;
    const auto format = settings.output_format;
    const auto& plan = run.plan;
    // Leaves before watermarks, crop and frame range are looked at, since a sound file has no
    // frames.
    if (audio)
        return audio_only(run, *audio, input.bytes);

    // Only reads the bytes; they are needed again for rendering, so they must not be moved yet.
    auto sound = prepare_sound_track(run, input.bytes);
    log::info(PIPELINE_TARGET, "[Video Pipeline] Starting: {}x{}, frames {}-{}, codec={}", plan.render_width,
        plan.render_height, plan.start_frame, plan.end_frame, debug_name(plan.codec));
    if (plan.crop)
        log::info(PIPELINE_TARGET, "[Video Pipeline] Encode size {}x{} (render {}x{}, crop={} \u2192 scaled to fill)",
            plan.encode_width, plan.encode_height, plan.render_width, plan.render_height, fmt_debug(plan.crop));
    // Applied to each rendered frame on its way to the sink, turning the render size into the
    // encode size.
    FrameOperations operations {
        .background = plan.background, .crop = plan.crop, .output_size = { plan.encode_width, plan.encode_height }
    };
    // A watermark that cannot be prepared fails the run before an encoder or an image folder is
    // set up.
    TRY(prepare_watermarks(operations, settings));
    if (is_image_sequence(format))
        return image_sequence(run, operations, input.bytes, options);
    // The last use of the movie bytes, so they are moved to the render thread through here rather
    // than copied.
    return video(run, operations, std::move(sound), std::move(input.bytes), options);
}

} // namespace

SwfRunPlan plan_swf_run(const swf::SwfHeader& header, const ConvertSettings& settings)
{
    SwfRunPlan plan;
    // Width and height fall back separately: a 550x400 movie with only the width set to 1100 is
    // rendered at 1100x400.
    plan.render_width = settings.width.value_or(header.width);
    plan.render_height = settings.height.value_or(header.height);
    // The requested rate comes first, then the header's. If neither is usable, the plan keeps its
    // default rate.
    if (settings.fps && usable_rate(*settings.fps))
        plan.fps = *settings.fps;
    else if (usable_rate(header.fps))
        plan.fps = header.fps;
    // Some writers (ffmpeg's SWF muxer among them) leave the header's count at 0; the timeline still shows frames.
    const auto total = header.frame_count > 0 ? header.frame_count : header.shown_frames;
    // Both ends are held to the movie's length, and the end, which is exclusive, never falls
    // before the start. With 100 frames, a start of 120 and an end of 50 both become 100, which
    // gives an empty range and not a reversed one.
    plan.start_frame = std::min(settings.start_frame.value_or(0), total);
    plan.end_frame = settings.end_frame ? std::max(plan.start_frame, std::min(*settings.end_frame, total)) : total;
    // Even sides are a video codec's rule; image files keep the render size exactly.
    const bool images = is_image_sequence(settings.output_format);
    plan.encode_width = images ? plan.render_width : even_side(plan.render_width);
    plan.encode_height = images ? plan.render_height : even_side(plan.render_height);
    plan.keep_alpha = keeps_alpha(settings);
    plan.background = flatten_colour(settings);
    // The crop is given in the movie's own size while frames come at the render size, so both
    // sizes are passed to convert it.
    plan.crop
        = media::scale_crop_rect(settings.crop, header.width, header.height, plan.render_width, plan.render_height);
    plan.codec = settings.video_codec.value_or(default_video_codec(settings.output_format));
    return plan;
}

Result<std::filesystem::path> SwfPipeline::run(PipelineJob job)
{
    // The job is taken by value, so the references the run keeps into it hold for the whole call.
    return run_swf_pipeline(job, m_options);
}

} // namespace vantrel::pipeline
