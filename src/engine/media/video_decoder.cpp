/*
 * Runs ffmpeg as a child and cuts its raw RGBA output into frames purely by counting bytes, since
 * the pipe carries no frame headers. start_streaming_decode writes the SWF copy, builds the
 * decoder and spawns the child; skip_to_frame then pulls frames through read_frame and read_bytes,
 * which pass a failure up as text, with nullopt meaning success. The child, its output pipe and
 * the thread reading its standard error live and end together in end_child, which has to run
 * before another spawn, before the members are replaced and before they are destroyed.
 */
#include "engine/media/video_decoder.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/tool_locator.h"
#include "platform/pipe_wait.h"
#include "platform/thread.h"

namespace vantrel::media {

namespace {

// Discarded frames go through a buffer of this size, so skipping needs no memory for a whole
// frame. A 1920x1080 frame of 8,294,400 bytes is dropped in 127 pieces.
constexpr std::size_t SKIP_BUFFER_BYTES = 64 * 1024;

} // namespace

// Only stores the parts; no child runs until spawn. The cast makes the frame size multiply in
// std::size_t: 640x360 gives 921,600 bytes.
StreamingVideoDecoder::StreamingVideoDecoder(MediaTools tools, TempFile temp, ImageSize size, VideoStreamInfo stream,
    StreamingOptions options, bool fallback_to_first_stream)
    : m_tools(std::move(tools))
    , m_temp(std::move(temp))
    , m_size(size)
    , m_frame_size(std::size_t(size.width) * size.height * 4)
    , m_stream(stream)
    , m_options(options)
    , m_fallback_available(fallback_to_first_stream)
{
}

// The child and its pipe are taken with std::exchange because a moved-from optional still holds a
// value. The source must end up with none, or its destructor would act on a child it no longer
// owns.
StreamingVideoDecoder::StreamingVideoDecoder(StreamingVideoDecoder&& other) noexcept
    : m_tools(std::move(other.m_tools))
    , m_temp(std::move(other.m_temp))
    , m_size(other.m_size)
    , m_frame_size(other.m_frame_size)
    , m_stream(other.m_stream)
    , m_options(other.m_options)
    , m_child(std::exchange(other.m_child, std::nullopt))
    , m_stdout(std::exchange(other.m_stdout, std::nullopt))
    , m_stderr_reader(std::move(other.m_stderr_reader))
    , m_skip_buffer(std::move(other.m_skip_buffer))
    , m_next_index(other.m_next_index)
    , m_bytes_read(other.m_bytes_read)
    , m_fallback_available(other.m_fallback_available)
{
}

StreamingVideoDecoder& StreamingVideoDecoder::operator=(StreamingVideoDecoder&& other) noexcept
{
    if (this != &other) {
        // The old child must end first: assigning to a std::thread that is still joinable
        // terminates the program, and the SWF copy being replaced is the old child's input.
        end_child();
        m_tools = std::move(other.m_tools);
        m_temp = std::move(other.m_temp);
        m_size = other.m_size;
        m_frame_size = other.m_frame_size;
        m_stream = other.m_stream;
        m_options = other.m_options;
        m_child = std::exchange(other.m_child, std::nullopt);
        m_stdout = std::exchange(other.m_stdout, std::nullopt);
        m_stderr_reader = std::move(other.m_stderr_reader);
        m_skip_buffer = std::move(other.m_skip_buffer);
        m_next_index = other.m_next_index;
        m_bytes_read = other.m_bytes_read;
        m_fallback_available = other.m_fallback_available;
    }
    return *this;
}

// Runs before the members are destroyed, so the child is gone by the time the SWF copy is deleted,
// and the reader thread is no longer joinable.
StreamingVideoDecoder::~StreamingVideoDecoder()
{
    end_child();
}

// The kill comes first, because joining the reader while ffmpeg still runs would wait until ffmpeg
// closes its standard error. Calling this again does nothing, as each step checks for or tolerates
// an empty state. The frame index and byte count are left alone.
void StreamingVideoDecoder::end_child()
{
    if (m_child)
        kill_and_wait_child(*m_child);
    m_stdout.reset();
    // The child is gone, so its standard error has reached its end.
    if (m_stderr_reader.joinable())
        m_stderr_reader.join();
    m_child.reset();
}

// Needs a decoder without a running child or joinable reader: a new one, or one after end_child.
// If the start fails, m_stdout stays empty and later reads fail at once.
Result<void> StreamingVideoDecoder::spawn(bool by_id)
{
    const auto& ffmpeg = m_tools.ffmpeg;
    const auto filter = video_filter_chain(m_stream.codec, m_size);
    log::info(VIDEO_DECODER_LOG_TARGET,
        "[VideoDecoder] Starting streaming decode: stream {}x{} → {}x{}, codec={}, vf='{}', ffmpeg={}", m_stream.width,
        m_stream.height, m_size.width, m_size.height, video_codec_name(m_stream.codec), filter, ffmpeg.string());
    // For a stream with id 5 the map is "0:i:5", which picks by the container's stream id, while
    // "0:v:0" picks the first video stream whatever its id. The error log level keeps routine
    // progress text out of standard error.
    const std::vector<std::string> args = { "-y", "-i", ffmpeg_file_arg(m_temp.path()), "-map",
        by_id ? fmt::format("0:i:{}", m_stream.id) : std::string("0:v:0"), "-vf", filter, "-f", "rawvideo", "-pix_fmt",
        "rgba", "-vcodec", "rawvideo", "-loglevel", "error", "pipe:1" };
    platform::SpawnOptions options;
    options.stdout_mode = platform::Stdio::Pipe;
    options.stderr_mode = platform::Stdio::Pipe;
    auto child = platform::ChildProcess::spawn(ffmpeg, args, options);
    if (!child)
        return AppError::render(
            fmt::format("failed to start ffmpeg at {}: {}", ffmpeg.string(), child.error().message()));
    m_stdout = child->take_stdout();
    // Standard error is read to its end on a thread of its own, so a child with much to say never stalls on it.
    if (auto stderr_pipe = child->take_stderr()) {
        // The thread owns the pipe and captures nothing of the decoder, so the decoder can be
        // moved while the thread runs.
        m_stderr_reader = std::thread([pipe = std::move(*stderr_pipe)]() mutable {
            platform::name_current_thread("decoder stderr");
            const auto text = pipe.drain();
            const auto trimmed = text::trim_ascii(text);
            if (!trimmed.empty())
                log::debug(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] ffmpeg: {}", text::to_valid_utf8(trimmed));
        });
    }
    m_child = std::move(*child);
    // Counts the bytes of this child only; try_first_stream relies on that to tell whether it
    // delivered anything.
    m_bytes_read = 0;
    return {};
}

// Loops because a pipe may hand over fewer bytes than asked for. The timeout applies to each wait
// for data, not to the whole buffer.
std::optional<std::string> StreamingVideoDecoder::read_bytes(std::span<std::uint8_t> out)
{
    if (!m_stdout || !m_stdout->is_open())
        return std::string("the decoder has ended");
    std::size_t filled = 0;
    while (filled < out.size()) {
        auto ready = platform::wait_readable(*m_stdout, m_options.read_timeout);
        if (!ready || !*ready) {
            const auto reason = ready ? fmt::format("no data from ffmpeg for {} ms", m_options.read_timeout.count())
                                      : ready.error().message();
            // With the pipe gone, the next read reports that the decoder has ended instead of
            // waiting out another timeout.
            end_child();
            return reason;
        }
        auto count = m_stdout->read(std::as_writable_bytes(out.subspan(filled)));
        if (!count)
            return count.error().message();
        // Zero bytes after a successful wait means ffmpeg closed its output. A stream that ends
        // between frames therefore reports 0 bytes filled, and one cut off inside a frame reports
        // more.
        if (*count == 0)
            return fmt::format("unexpected end of stream after {} of {} bytes", filled, out.size());
        filled += *count;
        m_bytes_read += *count;
    }
    return std::nullopt;
}

std::optional<std::string> StreamingVideoDecoder::read_frame(std::span<std::uint8_t> out)
{
    if (!out.empty())
        return read_bytes(out);
    // Allocated at the first skip and then reused, so a decoder that never skips never pays for
    // it.
    if (m_skip_buffer.size() != SKIP_BUFFER_BYTES)
        m_skip_buffer.resize(SKIP_BUFFER_BYTES);
    for (std::size_t left = m_frame_size; left > 0;) {
        const auto piece = std::min(left, m_skip_buffer.size());
        if (auto failure = read_bytes(std::span(m_skip_buffer).first(piece)))
            return failure;
        left -= piece;
    }
    return std::nullopt;
}

// Called after any failed read, stalls included. Once a byte or a frame has arrived the selection
// by id has worked, and restarting would begin at frame 0 again, out of step with m_next_index.
bool StreamingVideoDecoder::try_first_stream()
{
    if (!m_fallback_available || m_bytes_read > 0 || m_next_index > 0)
        return false;
    // Cleared before the new start, so the retry loops in skip_to_frame can repeat at most once
    // for this reason.
    m_fallback_available = false;
    log::info(VIDEO_DECODER_LOG_TARGET,
        "[VideoDecoder] ffmpeg gave nothing for stream id={}, using its only video stream", m_stream.id);
    end_child();
    if (auto started = spawn(false); !started) {
        log::warn(VIDEO_DECODER_LOG_TARGET, "[VideoDecoder] {}", started.error().message());
        return false;
    }
    return true;
}

// With m_next_index at 3, asking for frame 5 discards 3 and 4, returns 5 and leaves the index at
// 6; asking for 5 again is then an error. The index advances only after a whole frame has been
// read, so a failure leaves it at the frame that could not be read.
Result<RgbaImage> StreamingVideoDecoder::skip_to_frame(std::uint32_t index)
{
    while (m_next_index < index) {
        if (auto failure = read_frame({})) {
            if (try_first_stream())
                continue;
            return AppError::render(
                fmt::format("stream ended while skipping to frame {} (at {}): {}", index, m_next_index, *failure));
        }
        ++m_next_index;
    }
    if (m_next_index > index)
        return AppError::render(fmt::format("frame {} lies behind the decoder (at {})", index, m_next_index));
    RgbaImage frame = MUST(RgbaImage::create(m_size)); // the output size is checked against the frame cap
    // A loop only for the fallback: when it starts a new child, the same frame is read again from
    // its first byte.
    while (auto failure = read_frame(frame.bytes())) {
        if (try_first_stream())
            continue;
        return AppError::render(fmt::format("failed to read frame {} from stream: {}", index, *failure));
    }
    m_next_index = index + 1;
    return frame;
}

Result<StreamingVideoDecoder> start_streaming_decode(const MediaTools& tools, const SwfVideoSource& source,
    const VideoStreamInfo& stream, std::optional<ImageSize> target, StreamingOptions options)
{
    const auto& swf = source.uncompressed_swf;
    if (!swf || !is_uncompressed_swf(*swf))
        return AppError::render(fmt::format("streaming decode needs an uncompressed SWF (stream id={})", stream.id));
    const auto size = video_output_size(stream, target);
    // Checked in 64 bits and before anything is written. skip_to_frame depends on this limit when
    // it creates its image without handling failure.
    if (std::uint64_t(size.width) * size.height * 4 > MAX_VIDEO_FRAME_BYTES)
        return AppError::render(
            fmt::format("frames of {}x{} are too large to decode (stream id={})", size.width, size.height, stream.id));
    auto temp = TempFile::write("stream_", "swf", *swf);
    if (!temp)
        return AppError::render(fmt::format("failed to write the SWF copy: {}", temp.error().to_string()));
    // The fallback is allowed only when the source has exactly one video stream, since then the
    // first one must be the one wanted. The decoder already owns the SWF copy here, so a failed
    // spawn deletes it as the decoder is destroyed.
    StreamingVideoDecoder decoder(tools, temp.take_value(), size, stream, options, source.video_stream_count == 1);
    TRY(decoder.spawn(true));
    return decoder;
}

Result<void> restart_streaming_decode(
    StreamingVideoDecoder& decoder, const SwfVideoSource& source, const VideoStreamInfo& stream)
{
    const auto size = decoder.output_size();
    // Ended first so that the old and new ffmpeg do not run side by side. The tools and options
    // are read from the old decoder, which works because it is overwritten only once the new one
    // has started.
    decoder.end_child();
    decoder = TRY(start_streaming_decode(decoder.m_tools, source, stream, size, decoder.m_options));
    return {};
}

// Killing before waiting keeps the wait from lasting as long as the decode would. Both results are
// dropped because the caller is finished with the child either way.
void kill_and_wait_child(platform::ChildProcess& child)
{
    (void)child.kill();
    child.close_stdin();
    (void)child.wait();
}

} // namespace vantrel::media
