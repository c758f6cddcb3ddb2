/*
 * Feeds raw RGBA frames to an ffmpeg child through its standard input and turns the child's exit
 * and error output into one result. The encoder's public methods guard a private state with a done
 * flag, and that state starts, writes to, ends or kills the child while two drains collect its
 * output. The codec name taken from the command line decides whether a failure counts against a
 * hardware vendor, which the runtime's session flags then remember. The readers are joined after
 * the child has exited or been killed, because a join lasts until the pipes close.
 */
#include "engine/media/encoder.h"

#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/force_software_encode.h"
#include "engine/media/output_files.h"
#include "engine/media/process_registry.h"
#include "engine/media/tool_locator.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace vantrel::media {

namespace {

constexpr std::uint64_t PROGRESS_LOG_INTERVAL = 50;

// Matches by substring, so "h264_nvenc" and "vp9_qsv" count while "libx264" and an empty name do
// not.
bool is_hardware_encoder(std::string_view name)
{
    return name.find("nvenc") != std::string_view::npos || name.find("qsv") != std::string_view::npos
        || name.find("amf") != std::string_view::npos;
}

// ffmpeg's error output names the vendor or the driver when a hardware encoder broke.
bool mentions_hardware_failure(std::string_view text)
{
    // The search is case-sensitive, which is why nvenc and amf are listed in both spellings.
    constexpr std::string_view MARKERS[]
        = { "nvenc", "NVENC", "qsv", "amf", "AMF", "Driver does not support", "OpenEncodeSession" };
    return std::any_of(std::begin(MARKERS), std::end(MARKERS),
        [&](std::string_view marker) { return text.find(marker) != std::string_view::npos; });
}

// Gives the argument after the first "-c:v", or an empty string when the flag is absent or last.
// An empty name is never taken for a hardware encoder, so such a run gets no software restart.
std::string codec_after_flag(const Args& args)
{
    auto flag = std::find(args.begin(), args.end(), "-c:v");
    if (flag == args.end() || std::next(flag) == args.end())
        return {};
    return *std::next(flag);
}

std::string path_text(const std::filesystem::path& path)
{
    // The path's narrow string need not be valid UTF-8, and it goes into log lines and error
    // messages.
    return text::to_valid_utf8(path.string());
}

// Below this much free space a failed output check is put down to a full disk.
constexpr std::uint64_t LOW_FREE_SPACE_BYTES = 1024 * 1024;
// How long a child whose input pipe broke may take to exit before its error output is read.
constexpr int EXIT_CAUSE_WAIT_MS = 2000;

bool mentions_disk_full(std::string_view text)
{
    return text.find("No space left on device") != std::string_view::npos;
}

// ffmpeg exits with 0 when only its trailer or the file's close failed, which leaves an MP4 without its index.
bool mentions_write_failure(std::string_view text)
{
    constexpr std::string_view MARKERS[]
        = { "Error writing trailer", "Error closing file", "av_interleaved_write_frame()", "Error muxing a packet" };
    return std::any_of(std::begin(MARKERS), std::end(MARKERS),
        [&](std::string_view marker) { return text.find(marker) != std::string_view::npos; });
}

bool output_disk_is_full(const std::filesystem::path& output)
{
    // A bare file name such as "out.mp4" has an empty parent path, so the current folder is asked
    // instead.
    const auto folder = output.has_parent_path() ? output.parent_path() : std::filesystem::path(".");
    auto free = platform::free_space(folder);
    // An unknown amount of free space counts as not full. With 600,000 bytes free the answer is
    // true, as the limit is 1,048,576.
    return free && *free < LOW_FREE_SPACE_BYTES;
}

AppError disk_full_error(const std::filesystem::path& output)
{
    return AppError::encoder(fmt::format("No space left on device: {}", path_text(output)));
}

// ffmpeg -y would truncate the sound file it is reading when the output is that file under another name.
Result<void> refuse_input_as_output(const EncoderConfig& config)
{
    if (!config.audio_path)
        return {};
    // For an image sequence the output path stands for many files, so each frame file already on
    // disk is compared with the audio input.
    const auto outputs = is_image_sequence(config.output_format) ? existing_sequence_files(config.output_path)
                                                                 : std::vector { config.output_path };
    for (const auto& output : outputs)
        if (platform::same_file(output, *config.audio_path))
            return AppError::encoder(fmt::format("Output file is the audio input file: {}", path_text(output)));
    return {};
}

} // namespace

// An encoder is usable when the probe found it and its vendor is still enabled. The switch is per
// vendor: once nvenc is disabled, both h264_nvenc and hevc_nvenc are off, whatever the probe said.
UsableHwEncoders usable_hw_encoders(const HwEncoderSupport& support, const HwEncoderSessionFlags& flags)
{
    const bool nvenc = !flags.nvenc_disabled();
    const bool qsv = !flags.qsv_disabled();
    const bool amf = !flags.amf_disabled();
    return {
        .h264_nvenc = support.h264_nvenc && nvenc,
        .h264_qsv = support.h264_qsv && qsv,
        .h264_amf = support.h264_amf && amf,
        .hevc_nvenc = support.hevc_nvenc && nvenc,
        .hevc_qsv = support.hevc_qsv && qsv,
        .hevc_amf = support.hevc_amf && amf,
        .vp9_qsv = support.vp9_qsv && qsv,
        .mpeg2_qsv = support.mpeg2_qsv && qsv,
    };
}

UsableHwEncoders usable_hw_encoders(const MediaTools& tools, bool software_fallback)
{
    // Returning here comes before the runtime is dereferenced and before the probe is asked.
    if (software_fallback || force_software_encode())
        return {};
    auto& runtime = *tools.runtime;
    return usable_hw_encoders(runtime.encoder_probe.support(tools.ffmpeg), runtime.encoder_flags);
}

// Always asks the runtime's probe. A probe given through EncoderTools::hw_support affects only the
// command line that State::current_args() builds.
Args Encoder::build_args(const EncoderConfig& config, const MediaTools& tools, bool software_fallback)
{
    return build_encoder_args(config, usable_hw_encoders(tools, software_fallback));
}

// Everything that belongs to one encode, kept across a software restart. Members are destroyed in
// reverse order, so the input pipe closes first, then the child goes, then the drains.
struct Encoder::State {
    EncoderConfig config;
    EncoderTools tools;
    // Set by each spawn() from the arguments really used, so it changes when a restart picks a
    // software encoder.
    std::string video_codec_name;
    // Declared before the child so that they are destroyed after it: a child killed by its drop closes the
    // pipes, which lets the drains end.
    std::optional<platform::PipeDrain> stderr_reader;
    std::optional<platform::PipeDrain> stdout_reader;
    std::optional<platform::ChildProcess> child;
    std::optional<platform::PipeWriter> stdin_pipe;
    // Counts whole frames written to the current child. Zero is the condition for a software
    // restart, which also sets it back to zero.
    std::uint64_t frames_written { 0 };
    std::string early_error_text; // ffmpeg's error output, when a failed write read it before the end
    bool software_fallback { false };
    // Set by Encoder::finish() and Encoder::abort() before they do their work, so that the
    // destructor does not end the same encode twice.
    bool done { false };

    // Evaluated anew at each spawn(), so a restart sees the software_fallback value and the
    // session flags as they are then.
    Args current_args() const
    {
        if (software_fallback || force_software_encode())
            return build_encoder_args(config, {});
        // A supplied probe replaces the runtime's, but the runtime's session flags still apply to
        // what it reports.
        auto support
            = tools.hw_support ? tools.hw_support(tools.ffmpeg) : tools.runtime->encoder_probe.support(tools.ffmpeg);
        return build_encoder_args(config, usable_hw_encoders(support, tools.runtime->encoder_flags));
    }

    Result<void> spawn();
    Result<void> write_to_pipe(std::span<const std::uint8_t> frame);
    AppError with_exit_cause(AppError write_error);
    std::pair<std::string, std::string> join_readers();
    void abort();
    Result<void> finish();
};

// Starts ffmpeg and fills the handles in the state only when both drains run. On an earlier return
// the new child is still a local and is dropped there, so the state holds no half-started process.
Result<void> Encoder::State::spawn()
{
    const Args args = current_args();
    video_codec_name = codec_after_flag(args);
    if (log::enabled(log::Level::Info))
        log::info(ENCODER_TARGET, "Starting FFmpeg: {} {}", path_text(tools.ffmpeg), fmt::join(args, " "));

    // All three streams must be pipes: frames go in through the first, and the code below
    // dereferences the handles of the other two.
    const platform::SpawnOptions options {
        .stdin_mode = platform::Stdio::Pipe,
        .stdout_mode = platform::Stdio::Pipe,
        .stderr_mode = platform::Stdio::Pipe,
    };
    auto started = platform::ChildProcess::spawn(tools.ffmpeg, args, options);
    if (!started) {
        if (platform::is_program_not_found(started.error()))
            return AppError::ffmpeg_not_found();
        return AppError::encoder(fmt::format("Failed to start FFmpeg: {}", started.error().message()));
    }
    platform::ChildProcess new_child = started.take_value();
    // Unregisters itself once the exit has been observed, just before the reap.
    register_child(tools.runtime->processes, new_child);

    auto stderr_drain = platform::PipeDrain::start(*new_child.take_stderr());
    // When the error drain did not start, its error is copied into this result and no second drain
    // is attempted.
    auto stdout_drain = stderr_drain ? platform::PipeDrain::start(*new_child.take_stdout())
                                     : Result<platform::PipeDrain>(stderr_drain.error());
    if (!stderr_drain || !stdout_drain) {
        // Without its readers ffmpeg would block on a full pipe: stop it (its drop kills and reaps it).
        const AppError& error = !stderr_drain ? stderr_drain.error() : stdout_drain.error();
        return AppError::encoder(fmt::format("Failed to start FFmpeg: {}", error.message()));
    }
    // Replacing the old child's handles: it has been reaped by abort() before a restart.
    stdin_pipe = new_child.take_stdin();
    child = std::move(new_child);
    stderr_reader = stderr_drain.take_value();
    stdout_reader = stdout_drain.take_value();
    return {};
}

Result<void> Encoder::State::write_to_pipe(std::span<const std::uint8_t> frame)
{
    // Covers calls after the child or its pipe has been given up, when there is nothing to write
    // to.
    if (!child || !stdin_pipe || !stdin_pipe->is_open())
        return AppError::encoder("FFmpeg process not running");
    auto written = stdin_pipe->write_all(std::as_bytes(frame));
    if (!written) {
        std::string state;
        // The process status is asked without waiting and goes into the log line only; the
        // returned error carries just the write failure.
        auto status = child->try_wait();
        if (!status)
            state = fmt::format("unknown ({})", status.error().message());
        else if (*status)
            state = fmt::format("exited ({})", (*status)->to_string());
        else
            state = "still running";
        log::error(ENCODER_TARGET, "[Encoder] Failed to write frame {} to FFmpeg stdin: {}. Process status: {}",
            frames_written, written.error().message(), state);
        // The number is the count of frames already written, so it is zero-based: after three good
        // frames the failing one is reported as frame 3.
        return AppError::encoder(
            fmt::format("Failed to write frame {} to FFmpeg: {}", frames_written, written.error().message()));
    }
    ++frames_written;
    // Logs at frames 50, 100, 150 and so on, to keep long encodes from flooding the log.
    if (frames_written % PROGRESS_LOG_INTERVAL == 0)
        log::info(ENCODER_TARGET, "[Encoder] Written {} frames to FFmpeg", frames_written);
    return {};
}

// A write fails because ffmpeg has gone: its own last words say why ("…: Permission denied").
AppError Encoder::State::with_exit_cause(AppError write_error)
{
    if (!child)
        return write_error;
    auto status = child->wait_for(std::chrono::milliseconds(EXIT_CAUSE_WAIT_MS));
    // A child that is still running keeps its pipes open, and joining the readers would then
    // block, so the plain write error is returned.
    if (!status || !*status)
        return write_error;
    const std::string error_text = text::to_valid_utf8(join_readers().second);
    // Joining uses up the readers, so the text is kept for abort(), which still has to look in it
    // for a hardware failure.
    early_error_text = error_text;
    const std::string tail = stderr_tail(error_text);
    // With nothing readable from ffmpeg the original error says more than an empty tail would.
    if (text::trim_unicode(tail).empty())
        return write_error;
    if (mentions_disk_full(error_text))
        return disk_full_error(config.output_path);
    return AppError::encoder(
        fmt::format("{}: FFmpeg exited ({}): {}", write_error.message(), (*status)->to_string(), tail));
}

// Waits for both drains to reach the end of their pipes, so the child must have ended first. The
// readers are cleared afterwards, and a second call gives two empty strings instead of joining
// again. The pair is standard output, then standard error.
std::pair<std::string, std::string> Encoder::State::join_readers()
{
    std::string out = stdout_reader ? stdout_reader->join() : std::string {};
    std::string err = stderr_reader ? stderr_reader->join() : std::string {};
    stdout_reader.reset();
    stderr_reader.reset();
    return { std::move(out), std::move(err) };
}

// Ends the child in a fixed order: close its input, kill it, wait for it, then join the readers.
// It also works without a child, as after a failed spawn(), and then only collects leftover text
// and removes a small output. It leaves the done flag alone, so write_frame() can use it between
// two children.
void Encoder::State::abort()
{
    bool failed_by_itself = false;
    if (child) {
        stdin_pipe.reset();
        (void)child->kill();
        // An exit code (rather than our signal) means the child had already ended by itself: with an error,
        // that is a hardware encoder that broke after taking frames, looked at below.
        auto status = child->wait();
        // An exit code of 1 makes this true; a status without a code, or code 0, leaves it false
        // and no vendor is blamed.
        failed_by_itself = status && status->code() && *status->code() != 0;
        child.reset();
    }
    std::string error_text = join_readers().second;
    if (error_text.empty())
        error_text = std::move(early_error_text); // read already to word a failed write
    // So that later encoders of the session skip a vendor whose encoder broke mid-way, as finish() does.
    if (failed_by_itself && is_hardware_encoder(video_codec_name) && mentions_hardware_failure(error_text))
        tools.runtime->encoder_flags.disable_for_session(video_codec_name);
    remove_incomplete_output(config.output_path);
}

Result<void> Encoder::State::finish()
{
    if (!child)
        return {};
    std::optional<platform::ChildProcess> finishing = std::move(child);
    // A moved-from optional still holds a value, so without this reset the check for a missing
    // child would pass on an empty shell.
    child.reset();
    // The end of the raw stream; the id stays registered until the exit has been observed.
    stdin_pipe.reset();
    // Has no time limit. The drains keep reading meanwhile, so ffmpeg cannot stall on a full
    // output pipe while it completes the file.
    auto status = finishing->wait();
    if (!status)
        return AppError::encoder(fmt::format("FFmpeg wait error: {}", status.error().message()));
    finishing.reset();
    std::string error_text = text::to_valid_utf8(join_readers().second);

    if (!status->success()) {
        if (is_hardware_encoder(video_codec_name) && mentions_hardware_failure(error_text))
            tools.runtime->encoder_flags.disable_for_session(video_codec_name);
        log::error(ENCODER_TARGET, "FFmpeg failed with status {}. Stderr:\n{}", status->to_string(), error_text);
        remove_incomplete_output(config.output_path);
        // A full disk takes precedence over the general message, as the exit status alone would
        // not tell the user what to do.
        if (mentions_disk_full(error_text))
            return disk_full_error(config.output_path);
        return AppError::encoder(
            fmt::format("FFmpeg exited with error ({}): {}", status->to_string(), stderr_tail(error_text)));
    }
    // Reached when ffmpeg exits with success although no frame was sent, for example when finish()
    // follows create() directly.
    if (frames_written == 0) {
        remove_incomplete_output(config.output_path);
        return AppError::encoder("FFmpeg completed without receiving any video frames");
    }
    // Has to be checked despite the successful exit status, which does not cover these errors.
    if (mentions_write_failure(error_text)) {
        log::error(ENCODER_TARGET, "FFmpeg could not write its output. Stderr:\n{}", error_text);
        remove_incomplete_output(config.output_path);
        if (mentions_disk_full(error_text))
            return disk_full_error(config.output_path);
        return AppError::encoder(
            fmt::format("FFmpeg failed to write {}: {}", path_text(config.output_path), stderr_tail(error_text)));
    }
    log::info(ENCODER_TARGET, "FFmpeg encoding complete. {} frames written to {}", frames_written,
        path_text(config.output_path));
    if (!text::trim_unicode(error_text).empty())
        log::debug(ENCODER_TARGET, "FFmpeg stderr: {}", error_text);
    auto checked = is_image_sequence(config.output_format) ? validate_output_sequence(tools.ffmpeg, config.output_path)
                                                           : validate_output_video(tools.ffmpeg, config.output_path);
    // Free space is looked at only after the output check failed, so a good file on a nearly full
    // disk still succeeds.
    if (!checked && output_disk_is_full(config.output_path))
        return disk_full_error(config.output_path);
    return checked;
}

Encoder::Encoder(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// The source is left with a null state. Its methods test for that: writing gives an error,
// finish() succeeds and abort() does nothing.
Encoder::Encoder(Encoder&&) noexcept = default;

Encoder& Encoder::operator=(Encoder&& other) noexcept
{
    if (this != &other) {
        // Stops this object's own encode before its state is replaced. The self-assignment test
        // above is needed because this call would otherwise end the very encode being kept.
        abort();
        m_state = std::move(other.m_state);
    }
    return *this;
}

// Does nothing after finish() or an earlier abort(), so a completed output is not touched.
Encoder::~Encoder()
{
    abort();
}

Result<Encoder> Encoder::create(EncoderConfig config, const MediaTools& tools)
{
    // Leaves hw_support empty, so the runtime's probe is the one consulted.
    return create(std::move(config), EncoderTools { .ffmpeg = tools.ffmpeg, .runtime = tools.runtime });
}

Result<Encoder> Encoder::create(EncoderConfig config, EncoderTools tools)
{
    TRY(validate_encoder_config(config));
    // Before any state exists: a failed start removes a small output, which here would be the input.
    TRY(refuse_input_as_output(config));
    auto state = std::make_unique<State>();
    // The configuration is moved only after both checks have read it.
    state->config = std::move(config);
    state->tools = std::move(tools);
    if (auto started = state->spawn(); !started) {
        state->abort();
        return started.take_error();
    }
    return Encoder(std::move(state));
}

Result<void> Encoder::write_frame(std::span<const std::uint8_t> rgba)
{
    if (!m_state || m_state->done)
        return AppError::encoder("FFmpeg process not running");
    State& state = *m_state;
    // Widening the width first makes the whole product 64-bit. A 1920 × 1080 frame needs 8,294,400
    // bytes.
    const std::uint64_t expected = static_cast<std::uint64_t>(state.config.width) * state.config.height * 4;
    // The raw stream has no frame separators, so one frame of the wrong size would shift every
    // later one. The child is not touched, and the encode can go on with a correct frame.
    if (rgba.size() != expected)
        return AppError::encoder(fmt::format("Frame size mismatch: expected {} bytes, got {} ({}x{}x4)", expected,
            rgba.size(), state.config.width, state.config.height));

    auto written = state.write_to_pipe(rgba);
    if (written)
        return written;
    // A restart is possible only while no frame has been taken, since earlier frames are not kept
    // and could not be sent again. A software encoder, or an encode that has already fallen back,
    // gets the error with ffmpeg's own explanation instead.
    if (state.frames_written != 0 || state.software_fallback || !is_hardware_encoder(state.video_codec_name))
        return state.with_exit_cause(written.take_error());

    // The hardware encoder broke before it took a single frame: once, restart in software.
    const std::string failed_codec = state.video_codec_name;
    log::warn(ENCODER_TARGET, "[Encoder] Early pipe failure with {}: {}. Falling back to libx264.", failed_codec,
        written.error().to_string());
    // Unlike finish() and abort(), this disables the vendor without looking for a marker in the
    // error output.
    state.tools.runtime->encoder_flags.disable_for_session(failed_codec);
    log::warn(ENCODER_TARGET, "[Encoder] Restarting encode with a software encoder after {} failure", failed_codec);
    // Calls the state's abort(), not the encoder's, which would set the done flag and refuse all
    // further frames. It must come before spawn(), so that the old child is reaped and its readers
    // joined before their places are filled again.
    state.abort();
    // Must be set before spawn(), which reads it to choose the arguments.
    state.software_fallback = true;
    state.frames_written = 0;
    TRY(state.spawn());
    // Sends the same frame again, as the first child never took it whole. A second failure goes
    // straight to the caller.
    return state.write_to_pipe(rgba);
}

Result<void> Encoder::finish()
{
    if (!m_state || m_state->done)
        return {};
    // Set before the work, so that a failed finish() is also final and the destructor does not run
    // abort() after it.
    m_state->done = true;
    return m_state->finish();
}

void Encoder::abort()
{
    if (!m_state || m_state->done)
        return;
    m_state->done = true;
    m_state->abort();
}

std::uint64_t Encoder::frames_written() const
{
    // Still gives the count after finish() or abort(), because the state is kept; a moved-from
    // encoder gives 0.
    return m_state ? m_state->frames_written : 0;
}

bool Encoder::software_fallback() const
{
    return m_state && m_state->software_fallback;
}

const std::string& Encoder::video_codec_name() const
{
    // Gives the returned reference something to refer to when the encoder has been moved from.
    static const std::string none;
    return m_state ? m_state->video_codec_name : none;
}

} // namespace vantrel::media
