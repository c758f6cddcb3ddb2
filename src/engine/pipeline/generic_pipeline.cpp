/*
 * Converts one media input into the requested output by choosing a road and running ffmpeg
 * children for it. run_generic_pipeline resolves the settings, claims an output name and hands a
 * shared Run to run_strategy, which fills in size, frame range and codec before it chooses between
 * stream copy, a single-process transcode, and a decoder joined to a sink by pump_frames; audio
 * export branches off before that. A failed single-process transcode is tried again frame by
 * frame, unless it was cancelled or the input ended early. The functions after the strategies hold
 * the size rules, the tests that admit an input to a road, and ffmpeg argument lists.
 */
#include "engine/pipeline/generic_pipeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/audio.h"
#include "engine/media/encoder.h"
#include "engine/media/encoder_args.h"
#include "engine/media/frame_ops.h"
#include "engine/media/hw_accel.h"
#include "engine/media/image_codec.h"
#include "engine/media/media_runtime.h"
#include "engine/media/output_files.h"
#include "engine/media/process_registry.h"
#include "engine/media/temp_file.h"
#include "engine/media/watermark.h"
#include "engine/pipeline/ffmpeg_run.h"
#include "engine/pipeline/frame_decoder.h"
#include "engine/pipeline/frame_operations.h"
#include "engine/pipeline/frame_sinks.h"
#include "engine/pipeline/single_process.h"
#include "engine/pipeline/target_size.h"
#include "engine/pipeline/two_pass_encode.h"
#include "platform/files.h"

namespace vantrel::pipeline {

namespace {

namespace fs = std::filesystem;
using media::GENERIC_DECODER_TARGET;

struct SizeLimit {
    std::uint32_t width;
    std::uint32_t height;
};

// The largest picture a format may have, or none for the audio formats. fit_output_size scales a
// source down to it but refuses an explicit size above it. The default equals the range
// fit_output_size has already checked, so for those formats it never takes effect.
std::optional<SizeLimit> size_limit(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Avi:
    case OutputFormat::Flv:
    case OutputFormat::Wmv:
    case OutputFormat::Gif:
    case OutputFormat::Mpeg:
        return SizeLimit { 1920, 1080 };
    case OutputFormat::AviAlpha:
        return SizeLimit { 3840, 2160 };
    case OutputFormat::ThreeGp:
        return SizeLimit { 1280, 720 };
    case OutputFormat::Mp3:
    case OutputFormat::Wav:
    case OutputFormat::Aac:
    case OutputFormat::M4a:
    case OutputFormat::Flac:
        return std::nullopt;
    default:
        return SizeLimit { 7680, 4320 };
    }
}

std::uint32_t saturate_u32(double value)
{
    // Written as a negation so that NaN ends up at 0 together with zero and negative values.
    if (!(value > 0))
        return 0;
    // Casting a double beyond the integer's range is undefined behaviour, so large values stop at
    // the maximum. Fractions are cut off: 29.97 becomes 29.
    return value >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(value);
}

// A temporary WAV that is deleted whatever way the run ends.
struct TempWav {
    std::optional<fs::path> path;
    TempWav() = default;
    // A copy would delete the file while the other holder still needs it.
    TempWav(const TempWav&) = delete;
    TempWav& operator=(const TempWav&) = delete;
    ~TempWav() { remove(); }
    void remove()
    {
        // Resetting the path makes a second call, such as the destructor's, do nothing, and tells
        // frame_pipeline that there is no sound.
        if (path) {
            std::error_code ignored;
            fs::remove(*path, ignored);
            path.reset();
        }
    }
};

// Everything the strategies share, computed once.
struct Run {
    // The references point into the job and at a local of run_generic_pipeline, so a Run must not
    // outlive that call.
    PipelineJob& job;
    JobControl& control;
    const fs::path& input;
    const media::MediaInfo& media;
    ConvertSettings settings {}; // resolved
    fs::path ffmpeg {};
    fs::path output_folder {};
    std::string stem {};
    fs::path output {};
    // The fitted size, which is what the decoder delivers. The even pair below is what the encoder
    // takes and the frame operations scale to: a width of 853 gives an even_width of 852.
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t even_width { 0 };
    std::uint32_t even_height { 0 };
    double out_fps { 30 };
    // Turns frame numbers into seconds, while out_fps turns seconds into expected output frames.
    double src_fps { 30 };
    // The length of the chosen range in source frames; 0 also when neither a frame count nor an
    // end frame is known.
    std::uint32_t frames { 0 };
    double start_secs { 0 };
    double duration_secs { 0 };
    // Expected frames at the output rate, at least 1 once compute_frame_range has run. It may be
    // an estimate.
    std::uint32_t progress_total { 1 };
    VideoCodec codec { VideoCodec::H264 };
    media::SampleAspect aspect {}; // of the output's pixels
    double picture_secs { 0 }; // how long the output's picture lasts, 0 when unknown
    bool input_ended_early { false }; // the damaged input's error stands; no other road is tried

    void report(std::uint32_t current, std::uint32_t total) const { job.report(current, total); }
    void report_frame(std::uint32_t count, std::uint32_t total) const
    {
        control.current_frame.store(count);
        control.percent.store(frame_percent(count, total));
        report(count, total);
    }
    Result<fs::path> finished(fs::path result) const
    {
        mark_finished(control);
        return result;
    }
    AppError stopped() const { return stop_cancelled(control); }
};

// Turns the frame settings into seconds and an expected number of output frames. With 300 source
// frames at 30 fps, start 60, end 180 and an output rate of 15, frames is 120, start_secs 2,
// duration_secs 4 and progress_total 60.
void compute_frame_range(Run& run)
{
    const auto& media = run.media;
    const auto& settings = run.settings;
    run.out_fps = settings.fps.value_or(media.fps);
    // Catches NaN as well as zero and negative rates.
    if (!(run.out_fps > 0))
        run.out_fps = 30;
    // An input without a rate borrows the output's, kept at 1 or more, so the divisions below have
    // a usable divisor.
    run.src_fps = media.fps > 0 ? media.fps : std::max(run.out_fps, 1.0);
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    auto total = media.total_frames;
    if (total != 0) {
        // Both ends are clamped to the known length: start 500 in an input of 300 frames becomes
        // 300 and leaves an empty range.
        start = std::min(settings.start_frame.value_or(0), total);
        end = settings.end_frame ? std::min(*settings.end_frame, total) : total;
    } else {
        // Without a frame count there is nothing to clamp to. A missing end frame gives an empty
        // range, and duration_secs stays 0.
        start = settings.start_frame.value_or(0);
        end = settings.end_frame.value_or(start);
    }
    // The subtraction is unsigned and would wrap for an end before the start; max() turns that
    // into 0.
    run.frames = std::max(end, start) - start;
    run.start_secs = start / run.src_fps;
    run.duration_secs = run.frames / run.src_fps;

    // Seconds of picture to expect: the range where the frame count is known, otherwise what the
    // input's duration leaves after the start.
    double expected = 0;
    if (total != 0 && end > start)
        expected = run.duration_secs;
    else if (media.duration_secs > run.start_secs)
        expected = media.duration_secs - run.start_secs;
    std::uint32_t progress = 0;
    if (expected > 0) {
        progress = saturate_u32(std::round(expected * run.out_fps));
    } else if (end <= start && media.file_size != 0) {
        // With no duration and an empty range, the file size has to serve: ten frames for each raw
        // RGBA frame's worth of bytes. At 640x360 a raw frame is 921600 bytes, so a file of
        // 9216000 bytes counts as 100 frames. This reads run.width and run.height, which must be
        // set before.
        std::uint64_t frame_bytes = std::uint64_t(run.width) * run.height * 4;
        progress = frame_bytes == 0 ? 1
                                    : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                        media.file_size * 10 / frame_bytes, std::numeric_limits<std::uint32_t>::max()));
    } else {
        progress = run.frames;
    }
    run.progress_total = progress == 0 ? std::max(run.frames, 1U) : progress;
}

// The first `count` characters of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count)
{
    std::size_t end = 0;
    for (std::size_t chars = 0; end < text.size() && chars < count; ++chars) {
        // Steps over one lead byte and the continuation bytes (10xxxxxx) behind it, so the cut
        // never splits a character; a two-byte letter counts as one.
        end += 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            end += 1;
    }
    return text.substr(0, end);
}

std::optional<std::uint32_t> audio_track(const ConvertSettings& settings)
{
    return settings.audio_track_index;
}

// ---- Audio-only ----

Result<fs::path> audio_only(Run& run, AudioFormat format)
{
    const auto& settings = run.settings;
    // The range is worked out here because run_strategy branches to this road before
    // compute_frame_range. At 30 fps, start 90 and end 150 give a span that starts at 3 s and
    // lasts 2 s.
    auto start = settings.start_frame.value_or(0);
    double rate = run.media.fps > 0 ? run.media.fps : 30;
    SoundSpan span { .audio_track = audio_track(settings), .start_secs = start / rate };
    if (settings.end_frame)
        span.duration_secs = (std::max(*settings.end_frame, start) - start) / rate;
    log::info(GENERIC_DECODER_TARGET, "[Generic Pipeline] Audio-only export ({}) -> {}", debug_name(format),
        run.output.string());
    // No frame callback is passed to ffmpeg below, so progress moves in fixed steps of 10, 60 and
    // 100 percent.
    run.control.percent.store(10);
    run.report(1, 2);
    if (run.control.cancel.load())
        return run.stopped();
    auto track = audio_track(settings).value_or(0);
    // An index past the last track gives a null source, which only affects the choice of the WAV
    // sample format; ffmpeg is still asked for that track and reports the failure.
    const media::MediaTrack* source = track < run.media.audio_tracks.size() ? &run.media.audio_tracks[track] : nullptr;
    auto args = audio_export_args(run.input, run.output, format, source, span);
    auto outcome
        = TRY(run_controlled_ffmpeg(run.job.tools, args, run.control, nullptr, "Failed to start audio export"));
    // Tested before the exit status, so that a stop the user asked for is not reported as a failed
    // extraction. Partial sound is removed here, whereas the video roads may keep a part that
    // plays.
    if (outcome.cancelled) {
        media::remove_incomplete_output(run.output);
        return run.stopped();
    }
    if (!outcome.status.success()) {
        media::remove_incomplete_output(run.output);
        return AppError::audio(fmt::format("No audio track found or extraction failed: {}",
            first_chars(std::string(text::trim_ascii(outcome.stderr_text)), 500)));
    }
    run.control.percent.store(60);
    run.report(1, 2);
    // A successful exit is not taken as proof: the file itself is checked before the run counts as
    // finished.
    TRY(media::validate_audio_output(run.output, run.job.tools));
    run.control.percent.store(100);
    run.report(2, 2);
    return run.finished(run.output);
}

// ---- Stream copy ----

void write_sidecar(const Run& run, const fs::path& wav)
{
    // A failure is only logged, because the main output is already complete and stays valid
    // without the MP3.
    auto mp3 = media::export_mp3(wav, run.output, run.job.tools);
    if (mp3)
        log::info(GENERIC_DECODER_TARGET, "[Generic Pipeline] Sidecar MP3 written: {}", mp3->string());
    else
        log::warn(GENERIC_DECODER_TARGET, "[Generic Pipeline] Sidecar MP3 failed: {}", mp3.error().to_string());
}

// Puts the input's streams into a new container without decoding them. run_strategy returns this
// result as it is, so a failure here ends the run and no other road is tried.
Result<fs::path> stream_copy(Run& run)
{
    log::info(GENERIC_DECODER_TARGET, "[Generic Pipeline] Stream-copy remux: {} -> {}", run.input.string(),
        run.output.string());
    run.control.percent.store(50);
    run.report(1, 2);
    auto args = stream_copy_args(run.input, run.output, audio_track(run.settings), run.settings.preserve_subtitles);
    auto outcome
        = TRY(run_controlled_ffmpeg(run.job.tools, args, run.control, nullptr, "Failed to start stream-copy FFmpeg"));
    if (outcome.cancelled) {
        media::keep_if_playable(run.ffmpeg, run.output);
        return run.stopped();
    }
    if (!outcome.status.success())
        return AppError::encoder("FFmpeg stream-copy failed (incompatible codecs for remux)");
    std::error_code error;
    auto size = fs::file_size(run.output, error);
    if (error || size == 0)
        return AppError::encoder("Stream-copy produced empty output");
    // A cancel that arrives after ffmpeg has ended is still honoured, here by deleting the
    // finished file.
    if (run.control.cancel.load()) {
        fs::remove(run.output, error);
        return run.stopped();
    }
    TRY(media::validate_output_video(run.ffmpeg, run.output));
    // Copying decodes no sound, so the MP3 needs a WAV extracted for it alone; TempWav deletes
    // that file at the end of the block.
    if (run.settings.export_audio_sidecar && run.media.has_audio) {
        TempWav wav;
        if (auto path = media::temp_file_path("wav")) {
            wav.path = *path;
            auto extracted
                = extract_audio_wav(run.job.tools, run.input, *path, { .audio_track = audio_track(run.settings) });
            if (extracted)
                write_sidecar(run, *path);
            else
                log::warn(GENERIC_DECODER_TARGET, "[Generic Pipeline] Sidecar audio extract failed: {}",
                    extracted.error().to_string());
        }
    }
    run.report(1, 1);
    return run.finished(run.output);
}

// ---- Inputs that end early ----

// The last line ffmpeg wrote, without its "[component @ 0x…] " tag; none when it wrote nothing.
std::optional<std::string> last_ffmpeg_line(std::string_view error_output)
{
    std::optional<std::string> last;
    for (std::size_t start = 0; start < error_output.size();) {
        // A last line without a newline gives npos, which takes the rest of the text and then
        // moves start to the end to close the loop.
        auto end = error_output.find('\n', start);
        auto line = text::trim_unicode(
            error_output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        start = end == std::string_view::npos ? error_output.size() : end + 1;
        // "[h264 @ 0x55] Invalid data" becomes "Invalid data". A bracket without "] " after it is
        // left as it is.
        if (line.starts_with('[')) {
            if (auto close = line.find("] "); close != std::string_view::npos)
                line = line.substr(close + 2);
        }
        // Blank lines do not replace the last line that said something.
        if (!line.empty())
            last = std::string(line);
    }
    return last;
}

// Why a run whose decoding stopped after `done` of the `promised` frames fails: it stopped short with errors,
// or it reached less than half without any. None for a run that got (nearly) all of them.
std::optional<std::string> early_end(
    std::uint32_t done, std::uint32_t promised, double fps, std::string_view error_output)
{
    // The promise may be rounded from a duration or guessed from a file size, so a small gap has
    // to pass.
    if (promised == 0 || done >= promised)
        return std::nullopt;
    auto cause = last_ffmpeg_line(error_output);
    // With an error line, a gap of 5 percent counts, but at least 2 frames. Of 300 promised
    // frames, 285 decoded is an early end and 286 is not; without an error line only fewer than
    // 150 is.
    bool short_with_errors = cause && promised - done >= std::max<std::uint32_t>(2, promised / 20);
    bool far_short = done < promised / 2;
    if (!short_with_errors && !far_short)
        return std::nullopt;
    return fmt::format("The input ended early: {} of {} frames ({:.2f} of {:.2f} s) were decoded; {}", done, promised,
        done / fps, promised / fps,
        cause ? fmt::format("FFmpeg: {}", *cause) : std::string("the decoder reported no error"));
}

// The error of a run whose input ended early, naming the output it still finished.
AppError ended_early(Run& run, const std::string& reason, const fs::path& kept)
{
    // run_strategy reads this flag and returns the error instead of decoding the same damaged
    // input again. The run fails although a file stays, so the message has to name it.
    run.input_ended_early = true;
    log::warn(GENERIC_DECODER_TARGET, "[Generic Pipeline] {}", reason);
    return AppError::encoder(fmt::format("{}; partial output kept: {}", reason, text::to_valid_utf8(kept.string())));
}

// The crop in source pixels, for the decoder.
std::optional<CropConfig> decoder_crop(const Run& run)
{
    return media::scale_crop_rect(
        run.settings.crop, run.media.width, run.media.height, run.media.width, run.media.height);
}

// ---- Single-process transcode ----

std::string_view scale_flags(QualityTier tier)
{
    switch (tier) {
    case QualityTier::Fast:
        return "fast_bilinear";
    case QualityTier::Balanced:
        return "bilinear";
    case QualityTier::High:
        return "bicubic";
    }
    return "bilinear";
}

// The total for the single-process road. A chosen range uses progress_total; otherwise the input's
// duration comes first, even where a frame count is known. 10.01 s at 29.97 fps is 299.9997, which
// rounds to 300.
std::uint32_t strategy_total(const Run& run)
{
    if (run.settings.end_frame || run.start_secs > 0)
        return run.progress_total;
    if (run.media.duration_secs > 0)
        return saturate_u32(std::round(run.media.duration_secs * run.out_fps));
    return run.progress_total;
}

// What the encoder of every video road is asked for.
media::EncoderConfig video_encoder_config(const Run& run, std::optional<fs::path> audio)
{
    // The size is the even one, not the fitted one. The sound bitrate, pixel aspect and picture
    // length are added afterwards because encoder_config does not set them.
    auto config = encoder_config(run.settings,
        { .output = run.output,
            .audio = std::move(audio),
            .size = { run.even_width, run.even_height },
            .fps = run.out_fps,
            .codec = run.codec });
    config.audio_bitrate_kbps = run.settings.audio_bitrate_kbps;
    config.sample_aspect_num = run.aspect.num;
    config.sample_aspect_den = run.aspect.den;
    // Left unset rather than 0 when the length is unknown, so that it cannot be read as an empty
    // picture.
    if (run.picture_secs > 0)
        config.picture_secs = run.picture_secs;
    return config;
}

// The input's subtitle streams the run carries, or none when the settings leave them out.
std::vector<media::MediaTrack> carried_subtitles(const Run& run)
{
    if (!run.settings.preserve_subtitles)
        return {};
    return run.media.subtitle_tracks;
}

void log_subtitles_left_out(const Run& run)
{
    // Only the plan's count of omitted streams is used here. Losing subtitles is worth a warning
    // but does not fail the run.
    auto plan = plan_subtitles(run.settings.output_format, carried_subtitles(run), "0");
    if (plan.left_out != 0)
        log::warn(GENERIC_DECODER_TARGET, "[Generic Pipeline] {} subtitle stream(s) left out: {} cannot hold them",
            plan.left_out, display_name(run.settings.output_format));
}

// The watermarks as pictures the graph lays over every frame: each drawn once at the output size, with its
// opacity in its alpha, into a temporary PNG.
Result<std::vector<media::TempFile>> write_overlays(const Run& run, std::vector<OverlayLayer>& layers)
{
    // Prepares the marks just as the frame road does, at the same even size, so both roads start
    // from the same pictures and positions.
    FrameOperations ops { .output_size = { run.even_width, run.even_height } };
    TRY(prepare_watermarks(ops, run.settings));
    std::vector<media::TempFile> files;
    // Image first and text second, the same order in which the frame operations lay them.
    for (auto* mark : { &ops.image_watermark, &ops.text_watermark }) {
        if (!*mark || (*mark)->image.empty())
            continue;
        auto image = (*mark)->image;
        // Clamped so that the product below stays within 0 to 255 and the cast to a byte cannot
        // wrap.
        auto opacity = std::clamp((*mark)->opacity, 0.0F, 1.0F);
        auto bytes = image.bytes();
        // Byte 3 of each RGBA pixel is its alpha. An alpha of 200 at opacity 0.5 becomes 100; the
        // colours are left alone.
        for (std::size_t i = 3; i < bytes.size(); i += 4)
            bytes[i] = static_cast<std::uint8_t>(std::lround(bytes[i] * opacity));
        auto png = TRY(media::encode_png(image));
        auto file = media::TempFile::write("mark_", "png", png);
        if (!file)
            return AppError::pipeline(fmt::format("Failed to write watermark picture: {}", file.error().message()));
        // The layer holds only a path, so the file returned beside it has to be kept until ffmpeg
        // has finished reading.
        layers.push_back({ .image = file->path(), .x = (*mark)->x, .y = (*mark)->y });
        files.push_back(std::move(*file));
    }
    return files;
}

// Describes the conversion for single_process_args. The one-pass encode uses it unchanged, and
// two_pass_transcode adds the pass settings to a copy of its own.
SingleProcessRequest single_process_request(const Run& run, std::vector<OverlayLayer> overlays)
{
    const auto& settings = run.settings;
    // The encoder config gets no sound file, because one ffmpeg process reads picture and sound
    // from the same input.
    SingleProcessRequest request { .input = run.input,
        .output = run.output,
        .encoder = video_encoder_config(run, std::nullopt),
        .decode_args = media::select_hw_decode(run.job.tools.runtime->decode_cache, run.ffmpeg, run.input,
            run.media.codec_name, run.media.width, run.media.height),
        .source_pix_fmt = run.media.pix_fmt,
        .source = { run.media.width, run.media.height },
        .source_fps = run.media.fps,
        .has_audio = run.media.has_audio,
        .crop = decoder_crop(run),
        .scale_flags = scale_flags(settings.quality_tier),
        .overlays = std::move(overlays),
        .start_secs = run.start_secs,
        .audio_track = audio_track(settings),
        .subtitles = carried_subtitles(run) };
    // Set only for a chosen end frame, because duration_secs is also computed for an open range,
    // where the input should simply be read to its end.
    if (settings.end_frame)
        request.duration_secs = run.duration_secs;
    return request;
}

// Used for the log line only: the word after the first "-c:v", or "default" when the option is
// absent or comes last.
std::string encoder_of(const std::vector<std::string>& args)
{
    auto at = std::find(args.begin(), args.end(), "-c:v");
    return at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string("default");
}

Result<void> single_process_transcode(Run& run, std::uint32_t total, const SingleProcessRequest& request)
{
    auto args = single_process_args(request, media::usable_hw_encoders(run.job.tools, false));
    log::info(GENERIC_DECODER_TARGET, "[Fast Transcode] decoder={}, encoder={}, output={}x{}@{}, v_bitrate={}",
        run.media.codec_name, encoder_of(args), run.even_width, run.even_height, run.out_fps,
        run.settings.video_bitrate_kbps ? fmt::format("Some({})", *run.settings.video_bitrate_kbps)
                                        : std::string("None"));

    std::uint32_t last_frame = 0;
    auto on_frame = [&](std::uint32_t frame) {
        // Keeps the highest frame number reported, which early_end compares with the total once
        // ffmpeg has exited.
        last_frame = std::max(last_frame, frame);
        run.report_frame(frame, total);
    };
    auto outcome = TRY(
        run_controlled_ffmpeg(run.job.tools, args, run.control, on_frame, "Failed to start fast transcode FFmpeg"));
    // The cancel comes before the exit status, since a stopped ffmpeg may also report failure and
    // its output would then be removed instead of tested for playback.
    if (outcome.cancelled) {
        media::keep_if_playable(run.ffmpeg, run.output);
        return run.stopped();
    }
    if (!outcome.status.success()) {
        media::remove_incomplete_output(run.output);
        return AppError::encoder(fmt::format("Fast transcode failed: {}", first_lines(outcome.stderr_text, 8)));
    }
    // ffmpeg can exit with success on a truncated input. The output is checked before it is named
    // as kept; if that check fails, its error returns without input_ended_early being set, and the
    // frame pipeline still gets its turn.
    if (auto early = early_end(last_frame, total, run.out_fps, outcome.stderr_text)) {
        TRY(media::validate_output_video(run.ffmpeg, run.output));
        return ended_early(run, *early, run.output);
    }
    return {};
}

// Why a two-pass encode cannot run, or nothing when it can.
std::optional<std::string> two_pass_blocker(const Run& run)
{
    // The returned text completes the notice fast_transcode shows before it goes on with a single
    // pass, so each reason is worded to follow a colon.
    const auto& settings = run.settings;
    if (!media::takes_video_bitrate(settings.output_format))
        return fmt::format("{} takes no video bitrate", display_name(settings.output_format));
    if (settings.preserve_subtitles && !run.media.subtitle_tracks.empty())
        return std::string("the input has subtitles and Keep subtitles is on");
    return std::nullopt;
}

Result<void> two_pass_transcode(Run& run, std::uint32_t total, SingleProcessRequest request)
{
    const auto& settings = run.settings;
    // ffmpeg takes a prefix for its pass log and adds endings of its own, so the ending is
    // stripped below. Both passes must share the prefix, since the second reads the statistics the
    // first wrote.
    auto log_path = TRY(media::temp_file_path("log"));
    // The bitrate is dereferenced without a test; the caller must have made sure that it is set,
    // as fast_transcode does. The sound bitrate falls back to 128 kbps.
    TwoPassRequest two_pass { .input = run.input,
        .output = run.output,
        .codec = run.codec,
        .width = run.even_width,
        .height = run.even_height,
        .fps = run.out_fps,
        .video_kbps = *settings.video_bitrate_kbps,
        .audio_kbps = settings.audio_bitrate_kbps.value_or(128),
        .total_frames = total,
        .log_prefix = log_path.replace_extension() };
    // two_pass_args is given no overlays, crop, span, track choice or pixel aspect, so a job that
    // uses one of these goes through single_process_args for both passes.
    bool plain_mp4 = settings.output_format == OutputFormat::Mp4 && request.overlays.empty() && !request.crop
        && request.start_secs == 0 && !request.duration_secs && !settings.audio_track_index && run.aspect.square();
    std::array<std::vector<std::string>, 2> passes;
    if (plain_mp4) {
        passes = { two_pass_args(two_pass, run.media, 1), two_pass_args(two_pass, run.media, 2) };
    } else {
        // Hardware encoders have no statistics pass.
        request.pass_log = two_pass.log_prefix;
        for (int pass = 1; pass <= 2; ++pass) {
            // Passes are numbered from 1 for ffmpeg, while the array starts at 0.
            request.pass = pass;
            passes[pass - 1] = single_process_args(request, media::UsableHwEncoders {});
        }
    }
    auto encoded = run_two_passes(run.job.tools, passes, two_pass, run.control, run.job.report_progress);
    // run_two_passes returns only success or an error, so the cancel flag tells a user's stop from
    // a real failure. An encode that succeeded despite a late cancel stands.
    if (!encoded && run.control.cancel.load())
        return run.stopped();
    return encoded;
}

Result<fs::path> fast_transcode(Run& run)
{
    const auto& settings = run.settings;
    auto total = strategy_total(run);
    std::vector<OverlayLayer> layers;
    // Held in this scope although nothing below reads it, because the layers moved into the
    // request refer to these files by path.
    auto overlay_files = TRY(write_overlays(run, layers));
    auto request = single_process_request(run, std::move(layers));
    log_subtitles_left_out(run);
    // Asked only when accurate size is on and there is a bitrate to hit. Accurate size without a
    // bitrate takes the single pass with no notice.
    auto blocker = settings.accurate_target_size && settings.video_bitrate_kbps ? two_pass_blocker(run) : std::nullopt;
    if (settings.accurate_target_size && settings.video_bitrate_kbps && !blocker) {
        log::info(GENERIC_DECODER_TARGET, "[Fast Transcode] Software two-pass target-size encode ({} kbps)",
            *settings.video_bitrate_kbps);
        TRY(two_pass_transcode(run, total, request));
    } else {
        if (blocker) {
            // The user asked for two passes, so the reason is sent to the job as well as to the
            // log.
            auto notice = fmt::format("Accurate size (two passes) is off: {}", *blocker);
            log::info(GENERIC_DECODER_TARGET, "[Fast Transcode] {}", notice);
            run.job.notice(notice);
        }
        if (settings.video_bitrate_kbps)
            log::info(GENERIC_DECODER_TARGET,
                "[Fast Transcode] GPU/single-pass bitrate encode (accurate 2-pass not enabled)");
        log::info(GENERIC_DECODER_TARGET, "[Fast Transcode] Using single-process {} pipeline",
            display_name(settings.output_format));
        TRY(single_process_transcode(run, total, request));
    }
    TRY(media::validate_output_video(run.ffmpeg, run.output));
    // Moves the progress to its end even if ffmpeg reported fewer frames than expected. The total
    // may have rounded to 0, hence the minimum of 1.
    run.report(std::max(total, 1U), std::max(total, 1U));
    return run.finished(run.output);
}

// ---- Frame operations, shared by the frame pipeline and image sequences ----

// The decoder crops (in source pixels) and stretches to the decoded size, so the operations see whole frames.
Result<FrameOperations> prepare_frame_ops(const Run& run)
{
    const auto& settings = run.settings;
    // The crop stays unset: the decoder has already applied it, and setting it here would cut the
    // picture twice.
    FrameOperations ops { .background = flatten_colour(settings), .output_size = { run.even_width, run.even_height } };
    TRY(prepare_watermarks(ops, settings));
    return ops;
}

Result<std::unique_ptr<FrameDecoder>> start_decoder(const Run& run)
{
    // duration_secs is 0 both for an empty range and for an unknown length, so end_set tells the
    // decoder whether an end was asked for. The scale step also stays on for image sequences when
    // the size does not change.
    FrameDecoderRequest request { .input = run.input,
        .decode_args = media::select_hw_decode(run.job.tools.runtime->decode_cache, run.ffmpeg, run.input,
            run.media.codec_name, run.media.width, run.media.height),
        .width = run.width,
        .height = run.height,
        .scale = run.width != run.media.width || run.height != run.media.height
            || is_image_sequence(run.settings.output_format),
        .crop = decoder_crop(run),
        .start_secs = run.start_secs,
        .end_set = run.settings.end_frame.has_value(),
        .duration_secs = run.duration_secs,
        .src_fps = run.src_fps,
        .out_fps = run.out_fps };
    return FrameDecoder::start(run.job.tools, request);
}

// The frame loop shared by both frame-based roads: source -> frame ops -> sink. Ends at the source's end, a
// cancel, or the first error (a decoder failure included).
struct LoopResult {
    // Frames the sink has accepted. Behind a BackgroundSink that means queued, not yet encoded.
    std::uint32_t count { 0 };
    std::optional<AppError> error;
};

LoopResult pump_frames(const Run& run, FrameSource& source, const FrameOperations& ops, FrameSink& sink)
{
    LoopResult result;
    // A cancel leaves no mark in the result, so callers test control.cancel themselves before they
    // read error or count.
    while (wait_while_paused(run.control)) {
        auto frame = source.next_frame();
        if (!frame) {
            result.error = frame.error();
            return result;
        }
        if (!*frame) {
            log::info(GENERIC_DECODER_TARGET, "[Generic Pipeline] Decoder finished: {} frames read", result.count);
            return result;
        }
        auto prepared = ops.apply(std::move(**frame));
        // A failed frame operation is turned into a failed write, so one branch below handles
        // both.
        auto written = prepared ? sink.write_frame(*prepared) : Result<void>(prepared.error());
        if (!written) {
            log::error(GENERIC_DECODER_TARGET, "[Generic Pipeline] Encode error at frame {}: {}", result.count + 1,
                written.error().to_string());
            result.error = written.error();
            return result;
        }
        result.count += 1;
        run.report_frame(result.count, run.progress_total);
        if (run.control.cancel.load()) {
            log::info(GENERIC_DECODER_TARGET, "[Generic Pipeline] Cancelled after {} frames", result.count);
            break;
        }
    }
    return result;
}

Result<fs::path> image_sequence(Run& run)
{
    auto ops = TRY(prepare_frame_ops(run));
    auto folder = TRY(media::create_image_sequence_folder(run.output_folder,
        run.job.output_path.empty() ? std::nullopt : std::optional(run.job.output_path), run.stem,
        run.settings.output_format));
    auto decoder = TRY(start_decoder(run));
    // Images are independent files: they are encoded side by side.
    ImageSequenceSink sink(folder, run.settings.output_format, run.settings.quality, image_sequence_writers());
    auto result = pump_frames(run, *decoder, ops, sink);
    decoder->stop();
    // Called whatever the outcome, so that queued images are finished and the writer threads
    // joined before any of the returns below.
    auto written = sink.finish();
    // A cancel is looked at first, so that errors it brought about are not reported as the cause.
    if (run.control.cancel.load())
        return run.stopped();
    if (result.error)
        return *result.error;
    // Catches an image that failed after the last write_frame; an earlier failure would normally
    // have come back through the loop's result.
    if (!written)
        return written.error();
    if (result.count == 0)
        return AppError::encoder("Decoder produced no frames for the image sequence");
    // The images written so far stay in the folder, and the error names it.
    if (auto early = early_end(result.count, run.progress_total, run.out_fps, decoder->error_output()))
        return ended_early(run, *early, folder);
    return run.finished(folder);
}

// The caller owns the sound file, which must exist until the encoder has muxed it and the optional
// MP3 has been made from it. An empty path means an output without sound.
Result<fs::path> frame_pipeline(Run& run, TempWav& sound)
{
    auto ops = TRY(prepare_frame_ops(run));
    log::info(GENERIC_DECODER_TARGET, "[Generic Pipeline] Starting: {}x{}, {} frames (progress_total={}), codec={}",
        run.width, run.height, run.frames, run.progress_total, debug_name(run.codec));
    if (auto crop = decoder_crop(run))
        log::info(GENERIC_DECODER_TARGET,
            "[Generic Pipeline] Encode size {}x{} (decode {}x{}, crop={} \u2192 scaled to fill)", run.even_width,
            run.even_height, run.width, run.height, fmt_debug(crop));
    auto config = video_encoder_config(run, sound.path);
    log_subtitles_left_out(run);
    // Declared before the encoder and the sink, so on any return the sink's thread is joined
    // first, then the encoder is destroyed, and the decoder last.
    auto decoder = TRY(start_decoder(run));
    auto encoder = TRY(EncoderSink::create(
        config, media::EncoderTools { .ffmpeg = run.job.tools.ffmpeg, .runtime = run.job.tools.runtime }));
    log::info(GENERIC_DECODER_TARGET, "[Generic Pipeline] Encoder initialized, waiting for decoded frames...");
    // Decoding, the frame operations and encoding each run on a thread of their own.
    BackgroundSink sink(encoder);
    // A cancel may have come while the children were starting; the loop is then skipped and the
    // cancel branch below cleans up.
    auto result = run.control.cancel.load() ? LoopResult {} : pump_frames(run, *decoder, ops, sink);
    decoder->stop();
    // Waits for the queued frames now, so that a write failing late still reaches the error branch
    // below, which aborts the encoder and removes the output.
    if (!result.error && !run.control.cancel.load())
        if (auto flushed = sink.flush(); !flushed)
            result.error = flushed.error();
    if (run.control.cancel.load()) {
        // Finished rather than killed, so the frames encoded so far make a file that plays; anything else
        // (a killed or failing encoder) leaves no output.
        sink.discard();
        // The worker thread has been joined by now, so this thread may use the encoder directly.
        if (auto finished = encoder.finish(); !finished)
            log::info(
                GENERIC_DECODER_TARGET, "[Generic Pipeline] Partial output not kept: {}", finished.error().to_string());
        media::keep_if_playable(run.ffmpeg, run.output);
        return run.stopped();
    }
    if (result.error) {
        // The worker must be joined before the encoder it writes to is aborted from this thread.
        sink.discard();
        encoder.encoder().abort();
        media::remove_incomplete_output(run.output);
        return *result.error;
    }
    // Judged from the frames the loop passed on, but returned only after finish(), so that the
    // partial file is completed before the error names it.
    auto early = early_end(result.count, run.progress_total, run.out_fps, decoder->error_output());
    log::info(GENERIC_DECODER_TARGET, "[Generic Pipeline] Finalizing FFmpeg (muxing)...");
    // Every frame is handed over, but the container still has to be completed, so the progress
    // stops just short of 100.
    run.control.percent.store(99);
    TRY(sink.finish());
    if (early)
        return ended_early(run, *early, run.output);
    std::error_code error;
    auto size = fs::file_size(run.output, error);
    if (error || size == 0)
        return AppError::encoder(fmt::format("FFmpeg produced empty output: {}", run.output.string()));
    log::info(GENERIC_DECODER_TARGET, "[Generic Pipeline] Output ready: {} ({} bytes)", run.output.string(), size);
    // Reuses the sound extracted for the encode, so the MP3 covers the same range as the video.
    if (sound.path && run.settings.export_audio_sidecar)
        write_sidecar(run, *sound.path);
    return run.finished(run.output);
}

std::string file_stem(const fs::path& input)
{
    if (!input.has_filename())
        return "output";
    auto name = input.filename().string();
    auto dot = name.rfind('.');
    // A dot in first place belongs to the name, so ".profile" stays whole while "clip.tar.gz"
    // becomes "clip.tar". ".." needs its own test because its last dot is in second place.
    if (dot == std::string::npos || dot == 0 || name == "..")
        return text::to_valid_utf8(name);
    return text::to_valid_utf8(std::string_view(name).substr(0, dot));
}

Result<fs::path> run_strategy(Run& run, std::optional<AudioFormat> audio);

Result<fs::path> run_generic_pipeline(PipelineJob& job)
{
    auto& control = *job.control;
    // The job must carry a MediaInput; std::get throws std::bad_variant_access for any other kind.
    const auto& input_record = std::get<MediaInput>(job.input);
    // A fresh block: a cancel or pause already written is the user's and stays.
    if (!control.pause.load())
        control.set_run_state(RunState::Running);
    control.percent.store(1);
    control.current_frame.store(0);

    // Children get the input as an absolute path, never as something ffmpeg could read as an option or protocol.
    auto input = fs::absolute(input_record.path);
    // The roads below read the resolved settings from here; job.settings remains the request as it
    // was made.
    Run run { .job = job,
        .control = control,
        .input = input,
        .media = input_record.info,
        .settings = apply_output_plan(input_record.info, job.settings) };
    run.report(0, 1);
    run.ffmpeg = job.tools.ffmpeg;
    const auto& settings = run.settings;
    if (settings.video_bitrate_kbps)
        log::info(GENERIC_DECODER_TARGET, "[Generic Pipeline] Resolved encode: goal={} tier={} video={}kbps quality={}",
            debug_name(settings.goal), debug_name(settings.compress_tier), *settings.video_bitrate_kbps,
            settings.quality);

    run.output_folder = TRY(create_output_folder(job));
    run.stem = file_stem(input);
    run.output = output_file(job, run.output_folder, run.stem);
    if (platform::same_location(run.output, input))
        return AppError::job(
            fmt::format("Output {} is the job's own input file", text::to_valid_utf8(run.output.string())));

    auto format = settings.output_format;
    auto audio = audio_format_of(format);
    // Every road but the audio export needs a picture size. An input of the audio kind is refused
    // even if it reports one.
    if (!audio && (run.media.width == 0 || run.media.height == 0 || run.media.input_format == InputFormat::Audio))
        return AppError::job("Audio-only input requires an audio output format (MP3, AAC, M4A, FLAC, or WAV)");
    // Whatever sits at the planned name is never written over: the run writes to a name it created itself.
    if (!is_image_sequence(format))
        run.output = TRY(media::claim_output_file(run.output, run.stem, format));
    auto done = run_strategy(run, audio);
    // Claiming the name created a file there, so a road that fails before writing would leave it
    // behind empty.
    if (!done)
        media::remove_empty_output(run.output);
    return done;
}

// Fills in the rest of the Run in an order that matters: the fitted size first, because
// compute_frame_range reads it, then the range, on which the picture length depends. The audio
// export needs none of this and leaves at once.
Result<fs::path> run_strategy(Run& run, std::optional<AudioFormat> audio)
{
    auto& control = run.control;
    const auto& settings = run.settings;
    const auto& input = run.input;
    auto format = settings.output_format;
    if (audio)
        return audio_only(run, *audio);

    // A crop is the picture; kinds that cannot store the shape of their pixels get square ones.
    ImageSize cropped { run.media.width, run.media.height };
    if (auto crop = decoder_crop(run))
        cropped = { crop->width, crop->height };
    // Kept apart from cropped, which the aspect calculation below needs in source pixels even when
    // the picture is reshaped.
    auto picture = cropped;
    bool square_only = format == OutputFormat::Gif || is_image_sequence(format);
    // A width or height the user set takes precedence over the correction for non-square pixels.
    if (square_only && !settings.width && !settings.height)
        picture = square_pixel_size(picture, run.media.sample_aspect);
    auto fitted = TRY(fit_output_size(picture.width, picture.height, settings));
    if (fitted.scaled)
        log::warn(GENERIC_DECODER_TARGET,
            "[Generic Pipeline] {} output is limited to {}x{}; source {}x{} was scaled to fit", display_name(format),
            fitted.width, fitted.height, run.media.width, run.media.height);
    run.width = fitted.width;
    run.height = fitted.height;
    run.even_width = even_side(run.width);
    run.even_height = even_side(run.height);
    compute_frame_range(run);
    run.codec = settings.video_codec.value_or(default_video_codec(format));
    if (!square_only)
        run.aspect = output_sample_aspect(run.media.sample_aspect, cropped, { run.even_width, run.even_height });
    // The chosen range, or else what is left of the input after the start. With neither, the value
    // stays 0 and the encoder is given no length.
    if (settings.end_frame)
        run.picture_secs = run.duration_secs;
    else if (run.media.duration_secs > run.start_secs)
        run.picture_secs = run.media.duration_secs - run.start_secs;

    // The roads are tried from least work to most: no re-encoding, then one ffmpeg process, then
    // frames passed through this program.
    if (can_stream_copy(run.media, settings))
        return stream_copy(run);
    if (can_single_process(run.media, settings)) {
        auto done = fast_transcode(run);
        // Only an ordinary failure falls through to the frame pipeline. A cancel must not start
        // new work, and a damaged input would end early there too.
        if (done || control.cancel.load() || run.input_ended_early)
            return done;
        log::warn(GENERIC_DECODER_TARGET, "[Fast Transcode] Failed, retrying with frame pipeline: {}",
            done.error().to_string());
        control.set_run_state(RunState::Running);
    }

    // Declared here so that the file is deleted on each return below, whether the run succeeds,
    // fails or is cancelled.
    TempWav sound;
    // Image sequences and GIF cannot hold sound, so nothing is extracted for them.
    if (!is_image_sequence(format) && format != OutputFormat::Gif && run.media.has_audio) {
        log::info(GENERIC_DECODER_TARGET, "[Generic Pipeline] Extracting audio...");
        sound.path = TRY(media::temp_file_path("wav"));
        SoundSpan span { .audio_track = audio_track(settings), .start_secs = run.start_secs };
        if (settings.end_frame)
            span.duration_secs = run.duration_secs;
        auto extracted = extract_audio_wav(run.job.tools, input, *sound.path, span);
        if (extracted) {
            log::info(GENERIC_DECODER_TARGET, "[Generic Pipeline] Audio extracted -> {}", sound.path->string());
        } else {
            log::warn(GENERIC_DECODER_TARGET, "[Generic Pipeline] Audio extraction failed: {}",
                extracted.error().to_string());
            // Failed extraction does not fail the run: with the path cleared, frame_pipeline
            // encodes the picture without sound.
            sound.remove();
        }
    }
    // extract_audio_wav is not given the control block, so a cancel during the extraction is
    // picked up here.
    if (control.cancel.load())
        return run.stopped();
    if (is_image_sequence(format))
        return image_sequence(run);
    return frame_pipeline(run, sound);
}

} // namespace

Result<FittedSize> fit_output_size(
    std::uint32_t source_width, std::uint32_t source_height, const ConvertSettings& settings)
{
    // A side that is not set is taken from the source, not derived from the other side: a width of
    // 1280 for a 1920x1080 source gives 1280x1080.
    auto width = settings.width.value_or(source_width);
    auto height = settings.height.value_or(source_height);
    if (width < 16 || width > 7680 || height < 16 || height > 4320)
        return AppError::encoder(
            fmt::format("Output resolution {}x{} is outside the supported range 16x16 to 7680x4320", width, height));
    auto limit = size_limit(settings.output_format);
    // A size within the limit is returned as it is, even if odd; run_strategy makes the even pair
    // from it.
    if (!limit || (width <= limit->width && height <= limit->height))
        return FittedSize { width, height, false };
    // A size the user asked for is never changed silently; only a size taken wholly from the
    // source is scaled.
    if (settings.width || settings.height)
        return AppError::encoder(fmt::format("{} supports output up to {}x{}; requested {}x{}",
            display_name(settings.output_format), limit->width, limit->height, width, height));
    // The smaller ratio makes both sides fit and keeps the shape. 2560x1080 against 1920x1080 has
    // ratios 0.75 and 1, so it becomes 1920x810.
    double factor = std::min(double(limit->width) / width, double(limit->height) / height);
    // Rounds down to an even number and holds the lower bound of 16. A 7680x100 source scaled by
    // 0.25 has a height of 25, which becomes 24; a height of 40 would give 10 and be raised to 16.
    auto fit = [](double side) {
        auto value = saturate_u32(std::floor(side)) & ~1U;
        return value < 17 ? 16U : value;
    };
    return FittedSize { fit(width * factor), fit(factor * height), true };
}

// Compares containers only; can_stream_copy looks at the codecs separately. MP4 and MOV may be
// exchanged for each other, while the other listed kinds go only into their own. Kinds not listed
// are re-encoded.
bool remux_compatible(InputFormat input, OutputFormat output)
{
    switch (input) {
    case InputFormat::Flv:
        return output == OutputFormat::Flv;
    case InputFormat::Avi:
        return output == OutputFormat::Avi;
    case InputFormat::Mp4:
    case InputFormat::Mov:
        return output == OutputFormat::Mp4 || output == OutputFormat::Mov;
    case InputFormat::WebM:
        return output == OutputFormat::Webm;
    case InputFormat::Mkv:
        return output == OutputFormat::Mkv;
    case InputFormat::Wmv:
        return output == OutputFormat::Wmv;
    default:
        return false;
    }
}

// Admits an input only if the settings ask for nothing a plain copy cannot give. A condition
// missing here would mean a setting silently ignored, because a copied stream passes through no
// filter or encoder; a new setting that alters picture or sound needs its test here.
bool can_stream_copy(const media::MediaInfo& media, const ConvertSettings& settings)
{
    if (settings.goal == Goal::Compress || settings.video_bitrate_kbps)
        return false;
    // Under the Custom goal, a tier other than these two asks for a smaller file, which takes a
    // new encode.
    bool size_tier
        = settings.compress_tier != CompressTier::HighQuality && settings.compress_tier != CompressTier::Balanced;
    if (size_tier && settings.goal == Goal::Custom)
        return false;
    if (settings.watermark || settings.crop || settings.alpha_channel || settings.background_color
        || has_text_watermark(settings))
        return false;
    auto format = settings.output_format;
    if (audio_format_of(format) || format == OutputFormat::Gif || is_image_sequence(format))
        return false;
    // A setting that only repeats the source, such as a width equal to the input's, does not rule
    // the copy out.
    if (settings.start_frame.value_or(0) != 0 || (settings.end_frame && *settings.end_frame < media.total_frames)
        || (settings.width && *settings.width != media.width) || (settings.height && *settings.height != media.height))
        return false;
    // The tolerance lets a requested 30 match a source of 29.97, a difference of 0.03, while 25
    // against 24 needs a new encode. A source without a known rate is not compared.
    if (settings.fps && media.fps > 0 && std::abs(*settings.fps - media.fps) > 0.05)
        return false;
    if (!remux_compatible(media.input_format, format) || !has_requested_codecs(media, settings))
        return false;
    // The MP4 muxer refuses PCM audio and ProRes video that a MOV may hold.
    return format != OutputFormat::Mp4 || can_remux_to_mp4(media);
}

bool can_single_process(const media::MediaInfo& media, const ConvertSettings& settings)
{
    auto format = settings.output_format;
    if (audio_format_of(format) || is_image_sequence(format) || media.width == 0 || media.height == 0)
        return false;
    // Alpha and the background colour are handled by the frame operations, and the sidecar MP3 is
    // made from a WAV that fast_transcode does not extract.
    return !keeps_alpha(settings) && !flatten_colour(settings) && !settings.export_audio_sidecar;
}

bool has_requested_codecs(const media::MediaInfo& media, const ConvertSettings& settings)
{
    // With no codec requested, whatever the input holds will do.
    if (!settings.video_codec)
        return true;
    auto source = text::ascii_lower(media.codec_name);
    switch (*settings.video_codec) {
    case VideoCodec::H264:
        return source == "h264" || source == "avc1";
    case VideoCodec::Hevc:
        return source == "hevc" || source == "h265";
    case VideoCodec::Vp9:
        return source == "vp9";
    case VideoCodec::Prores:
        return source == "prores";
    // ffmpeg reports Xvid streams under the general name of the format, mpeg4.
    case VideoCodec::Xvid:
        return source == "mpeg4";
    }
    return false;
}

std::vector<std::string> stream_copy_args(
    const fs::path& input, const fs::path& output, std::optional<std::uint32_t> audio_track, bool preserve_subtitles)
{
    // The claimed output file already exists, so without "-y" ffmpeg would ask or refuse to
    // overwrite it.
    std::vector<std::string> args { "-y", "-loglevel", "warning", "-i", media::ffmpeg_file_arg(input) };
    if (audio_track) {
        // The "?" makes a mapping optional, so an input lacking that stream does not fail. Track 1
        // gives "0:a:1?", the second sound track, as ffmpeg counts from 0.
        args.insert(args.end(), { "-map", "0:v:0?", "-map", fmt::format("0:a:{}?", *audio_track) });
        if (preserve_subtitles)
            args.insert(args.end(), { "-map", "0:s?" });
    } else if (preserve_subtitles) {
        // Takes every stream of the input, not only picture, sound and subtitles.
        args.insert(args.end(), { "-map", "0" });
    } else {
        args.insert(args.end(), { "-map", "0:v:0?", "-map", "0:a?" });
    }
    args.insert(args.end(), { "-c", "copy", media::ffmpeg_file_arg(output) });
    return args;
}

// The input, cut to the span: "-ss" before it, "-t" after it.
void push_span_input(std::vector<std::string>& args, const fs::path& input, const SoundSpan& span)
{
    // In front of "-i" the option seeks in the input instead of decoding and discarding the
    // beginning. Six fixed decimals avoid exponent notation: one frame at 30 fps is "0.033333".
    if (span.start_secs > 0)
        args.insert(args.end(), { "-ss", fmt::format("{:.6f}", span.start_secs) });
    args.insert(args.end(), { "-i", media::ffmpeg_file_arg(input) });
    if (span.duration_secs && *span.duration_secs > 0)
        args.insert(args.end(), { "-t", fmt::format("{:.6f}", *span.duration_secs) });
}

std::vector<std::string> audio_extract_args(const fs::path& input, const fs::path& wav, const SoundSpan& span)
{
    std::vector<std::string> args { "-y", "-loglevel", "warning" };
    push_span_input(args, input, span);
    // There is no "?" here, so a missing track makes ffmpeg fail; run_strategy then goes on
    // without sound.
    args.insert(args.end(), { "-map", fmt::format("0:a:{}", span.audio_track.value_or(0)) });
    // One fixed form, 16-bit stereo at 44100 Hz, whatever the source holds. This WAV is only a
    // step on the way to the encoder or the MP3.
    args.insert(args.end(),
        { "-vn", "-acodec", "pcm_s16le", "-ar", "44100", "-ac", "2", "-f", "wav", media::ffmpeg_file_arg(wav) });
    return args;
}

// Chooses a WAV sample format that keeps the depth of a PCM source, with 16 bits for everything
// else or an unknown source. The prefix tests also match ffmpeg's planar names, such as "fltp" and
// "s32p".
std::string_view wav_pcm_codec(const media::MediaTrack* source)
{
    if (source == nullptr)
        return "pcm_s16le";
    const auto& codec = source->codec_name;
    const auto& format = source->sample_fmt;
    // Float output is reserved for PCM sources. Lossy codecs such as AAC also decode to "fltp",
    // but storing them as float would only enlarge the file.
    bool pcm = codec.starts_with("pcm_");
    if (pcm && (format.starts_with("dbl") || codec.starts_with("pcm_f64")))
        return "pcm_f64le";
    if (pcm && (format.starts_with("flt") || codec.starts_with("pcm_f32")))
        return "pcm_f32le";
    // Does not look at the sample format, because ffmpeg holds 24-bit samples in 32-bit integers.
    if (source->bits_per_sample == 24)
        return "pcm_s24le";
    if (source->bits_per_sample == 32 && format.starts_with("s32"))
        return "pcm_s32le";
    return "pcm_s16le";
}

std::vector<std::string> audio_export_args(const fs::path& input, const fs::path& output, AudioFormat format,
    const media::MediaTrack* source, const SoundSpan& span)
{
    // Progress goes to standard output in a form made for programs, which leaves standard error to
    // the messages audio_only quotes when the export fails.
    std::vector<std::string> args { "-y", "-hide_banner", "-loglevel", "warning", "-stats_period", "0.5", "-progress",
        "pipe:1", "-nostats" };
    push_span_input(args, input, span);
    args.insert(args.end(), { "-map", fmt::format("0:a:{}", span.audio_track.value_or(0)), "-vn", "-sn", "-dn" });
    // The WAV codec depends on the source track, so it is chosen here; the other formats take
    // their codec arguments from a recipe.
    if (format == AudioFormat::Wav) {
        args.insert(args.end(), { "-c:a", std::string(wav_pcm_codec(source)), "-f", "wav" });
    } else {
        const auto& recipe = media::audio_export_recipe(format);
        args.insert(args.end(), recipe.codec_args.begin(), recipe.codec_args.end());
    }
    args.push_back(media::ffmpeg_file_arg(output));
    return args;
}

Result<void> extract_audio_wav(
    const media::MediaTools& tools, const fs::path& input, const fs::path& wav, const SoundSpan& span)
{
    auto args = audio_extract_args(input, wav, span);
    auto ran = media::run_registered_to_completion(tools.runtime->processes, tools.ffmpeg, args);
    if (!ran) {
        // A missing program gets its own error, so it is not mistaken for a fault in the input's
        // sound.
        if (platform::is_program_not_found(ran.error()))
            return AppError::ffmpeg_not_found();
        return AppError::audio(fmt::format("Failed to extract audio: {}", ran.error().message()));
    }
    if (!ran->status.success()) {
        // Made valid UTF-8 first, because first_chars relies on that to cut between characters.
        auto text = text::to_valid_utf8(ran->stderr_bytes);
        return AppError::audio(fmt::format("FFmpeg audio extraction failed: {}", first_chars(text, 500)));
    }
    return {};
}

// Takes the job by value, which keeps the references inside Run valid for the whole call.
Result<fs::path> GenericPipeline::run(PipelineJob job)
{
    return run_generic_pipeline(job);
}

} // namespace vantrel::pipeline
