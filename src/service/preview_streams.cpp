/*
 * Runs ffmpeg as a child process and reads its standard output as whole RGBA frames or as chunks
 * of samples, next to the size, rate and time arithmetic of a step. Either spawn starts the child,
 * registers it and takes its pipe; reads then block the calling thread. The start time is fixed in
 * the arguments, so moving to another time takes a new child. Picture and sound stay together only
 * when both are given the same fps.
 */
#include "service/preview_streams.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "engine/media/process_registry.h"
#include "engine/media/tool_locator.h"
#include "service/preview_frame.h"

namespace vantrel::service {

namespace {

// std::round takes halves away from zero; the result is limited to the u32 range (NaN gives 0).
std::uint32_t round_to_u32(double value)
{
    double rounded = std::round(value);
    // Negated so that NaN, for which every ordered comparison is false, also ends here instead of
    // reaching the cast.
    if (!(rounded > 0))
        return 0;
    if (rounded >= double(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

std::string seconds_arg(double seconds)
{
    // Whole milliseconds: 1/24 s is passed as 0.042.
    return fmt::format("{:.3f}", seconds);
}

// Standard input and standard error go to /dev/null; ffmpeg logs only errors, and nobody reads them.
Result<platform::ChildProcess> spawn_reader(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args)
{
    platform::SpawnOptions options;
    options.stdout_mode = platform::Stdio::Pipe;
    return platform::ChildProcess::spawn(ffmpeg, args, options);
}

} // namespace

ImageSize preview_size(std::uint32_t width, std::uint32_t height)
{
    std::uint32_t w = std::max(width, 1u);
    std::uint32_t h = std::max(height, 1u);
    std::uint32_t longer = std::max(w, h);
    if (longer <= PREVIEW_MAX_SIDE)
        return { w, h };
    // 1920 × 1080 becomes 1280 × 720. For 1000 × 3000 the width is 426.67, rounded to 427, and
    // clearing the lowest bit makes it 426.
    double limit = double(PREVIEW_MAX_SIDE);
    return { round_to_u32(double(w) * limit / double(longer)) & ~1u,
        round_to_u32(double(h) * limit / double(longer)) & ~1u };
}

double preview_frame_rate(double source_fps)
{
    // 60 becomes 24 and 0.5 becomes 1, while an infinite rate takes the fallback instead of the
    // upper limit.
    if (std::isfinite(source_fps) && source_fps > 0)
        return std::clamp(source_fps, 1.0, PREVIEW_MAX_FPS);
    return PREVIEW_FALLBACK_FPS;
}

std::uint32_t audio_chunk_frames(double fps)
{
    // 2000 at 24 fps, 4000 at 12.
    return round_to_u32(double(PREVIEW_SAMPLE_RATE) / std::max(fps, 1.0));
}

std::uint32_t frame_at(double rate, double seconds)
{
    return round_to_u32(rate * seconds);
}

double StepClock::time_after(std::uint64_t steps) const
{
    // From an origin of 10 s at 24 fps, 36 steps give 11.5 s. The floor of 1 matches
    // audio_chunk_frames, so a step and its sound last equally long.
    return m_origin + double(steps) / std::max(m_fps, 1.0);
}

std::vector<std::string> preview_video_args(const PreviewVideoSpec& spec, double start_secs)
{
    std::vector<std::string> args { "-hide_banner", "-loglevel", "error" };
    args.insert(args.end(), spec.decode_args.begin(), spec.decode_args.end());
    // Before -i, -ss seeks in the input instead of decoding and discarding everything up to that
    // time. Raw output has no frame marks, so scale and pixel format must give exactly the width ×
    // height × 4 bytes that read_frame takes.
    args.insert(args.end(),
        { "-ss", seconds_arg(start_secs), "-i", media::ffmpeg_file_arg(spec.input), "-an", "-sn", "-dn", "-vf",
            fmt::format("fps={:.3f},scale={}:{}:flags=fast_bilinear", spec.fps, spec.width, spec.height), "-f",
            "rawvideo", "-pix_fmt", "rgba", "pipe:1" });
    return args;
}

std::vector<std::string> preview_audio_args(const std::filesystem::path& input, double start_secs)
{
    // The rate and channel count repeat PREVIEW_SAMPLE_RATE and PREVIEW_CHANNELS as text; change
    // them together, since read_chunk sizes its buffer from the constants.
    return { "-hide_banner", "-loglevel", "error", "-ss", seconds_arg(start_secs), "-i", media::ffmpeg_file_arg(input),
        "-vn", "-sn", "-dn", "-acodec", "pcm_s16le", "-ar", "48000", "-ac", "2", "-f", "s16le", "pipe:1" };
}

// The deleter's shared pointer keeps the registry alive as long as the child. unique_ptr skips the
// deleter for null, so a moved-from stream stops nothing.
void StopChild::operator()(platform::ChildProcess* child) const
{
    media::wait_child_and_unregister(runtime->processes, *child);
    delete child;
}

PreviewVideoStream::PreviewVideoStream(OwnedChild child, platform::PipeReader pipe, ImageSize size)
    : m_child(std::move(child))
    , m_reader(std::make_unique<platform::BufferedReader>(std::move(pipe), media::STDOUT_READER_CAPACITY))
    , m_size(size)
{
}

Result<PreviewVideoStream> PreviewVideoStream::spawn(const PreviewVideoSpec& spec, double start_secs)
{
    auto started = spawn_reader(spec.tools.ffmpeg, preview_video_args(spec, start_secs));
    if (!started) {
        if (platform::is_program_not_found(started.error()))
            return AppError::ffmpeg_not_found();
        return AppError::system(fmt::format("Failed to start FFmpeg preview: {}", started.error().to_string()));
    }
    // Owned before it is registered, so the early return below also stops the child and
    // unregisters it.
    OwnedChild child(new platform::ChildProcess(started.take_value()), StopChild { spec.tools.runtime });
    media::register_child(spec.tools.runtime->processes, *child);
    auto pipe = child->take_stdout();
    if (!pipe)
        return AppError::system("FFmpeg preview stdout unavailable");
    return PreviewVideoStream(std::move(child), std::move(*pipe), { spec.width, spec.height });
}

Result<RgbaImage> PreviewVideoStream::read_frame()
{
    auto created = RgbaImage::create(m_size);
    if (!created)
        return AppError::render(fmt::format("FFmpeg preview stream ended: {}", created.error().message()));
    auto frame = created.take_value();
    if (frame.empty())
        return frame;
    // Moving a stream leaves its reader null.
    if (!m_reader)
        return AppError::render("FFmpeg preview stream ended: no stream");
    auto read = m_reader->read_exact(std::as_writable_bytes(frame.bytes()));
    if (!read)
        return AppError::render(fmt::format("FFmpeg preview stream ended: {}", read.error().message()));
    if (!*read)
        return AppError::render("FFmpeg preview stream ended: end of stream");
    return frame;
}

PreviewAudioStream::PreviewAudioStream(OwnedChild child, platform::PipeReader pipe)
    : m_child(std::move(child))
    , m_pipe(std::move(pipe))
{
}

Result<PreviewAudioStream> PreviewAudioStream::spawn(
    const media::MediaTools& tools, const std::filesystem::path& input, double start_secs, double fps)
{
    auto started = spawn_reader(tools.ffmpeg, preview_audio_args(input, start_secs));
    if (!started)
        return AppError::system(fmt::format("Failed to start preview audio: {}", started.error().to_string()));
    OwnedChild child(new platform::ChildProcess(started.take_value()), StopChild { tools.runtime });
    media::register_child(tools.runtime->processes, *child);
    auto pipe = child->take_stdout();
    if (!pipe)
        return AppError::system("FFmpeg preview audio stdout unavailable");
    PreviewAudioStream stream(std::move(child), std::move(*pipe));
    // The first chunk is the sound of the frame already shown.
    TRY(stream.read_chunk(fps));
    return stream;
}

Result<std::vector<std::int16_t>> PreviewAudioStream::read_chunk(double fps)
{
    // At 24 fps this is 2000 × 2 × 2 = 8000 bytes.
    std::size_t wanted = std::size_t(audio_chunk_frames(fps)) * PREVIEW_CHANNELS * sizeof(std::int16_t);
    std::vector<std::byte> buffer(wanted);
    std::size_t filled = 0;
    // A pipe read may return less than asked for, so reading goes on until the chunk is full or
    // the stream ends.
    while (filled < wanted && m_pipe.is_open()) {
        auto read = m_pipe.read(std::span(buffer).subspan(filled));
        if (!read)
            return AppError::render(fmt::format("FFmpeg preview audio stream failed: {}", read.error().message()));
        if (*read == 0)
            break;
        filled += *read;
    }
    // An odd last byte is dropped: 7 bytes give 3 samples.
    std::vector<std::int16_t> samples(filled / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto low = std::to_integer<unsigned>(buffer[2 * i]);
        auto high = std::to_integer<unsigned>(buffer[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
    return samples;
}

} // namespace vantrel::service
