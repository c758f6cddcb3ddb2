/*
 * Decodes a media file to raw RGBA frames through an ffmpeg child and a read-ahead thread. start()
 * spawns the child, and the constructor launches the thread, which reads whole frames into a
 * bounded queue that next_frame() empties. One mutex and one condition variable guard the queue
 * and the stop and done flags, and serve both directions: room for the reader, frames for the
 * caller. The reader checks the child's exit status before it queues the end, so a failed decode
 * arrives as an error item. stop() ends the thread first and only then waits for the child itself.
 */
#include "engine/pipeline/frame_decoder.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/output_files.h"
#include "engine/media/process_registry.h"
#include "engine/media/tool_locator.h"
#include "engine/pipeline/ffmpeg_run.h"
#include "platform/thread.h"

namespace vantrel::pipeline {

namespace {
constexpr std::chrono::milliseconds DECODER_EXIT_WAIT { 5000 };
} // namespace

// Order matters to ffmpeg: options before "-i" apply to the input, those after it to the output.
// The decode arguments and the "-ss" seek therefore come first, and the "-t" limit follows the
// input.
std::vector<std::string> frame_decoder_args(const FrameDecoderRequest& request)
{
    std::vector<std::string> args { "-y", "-loglevel", "warning" };
    args.insert(args.end(), request.decode_args.begin(), request.decode_args.end());
    if (request.start_secs > 0)
        args.insert(args.end(), { "-ss", fmt::format("{:.6f}", request.start_secs) });
    args.insert(args.end(), { "-i", media::ffmpeg_file_arg(request.input) });
    if (request.end_set && request.duration_secs > 0)
        args.insert(args.end(), { "-t", fmt::format("{:.6f}", request.duration_secs) });
    std::vector<std::string> filters;
    if (request.crop)
        filters.push_back(fmt::format(
            "crop={}:{}:{}:{}:exact=1", request.crop->width, request.crop->height, request.crop->x, request.crop->y));
    // A crop changes the frame size, so it forces a scale even when none was asked for. The crop
    // comes first in the chain because its numbers are source pixels.
    if (request.scale || request.crop)
        filters.push_back(fmt::format("scale={}:{}", request.width, request.height));
    // Rates closer than 0.05 count as equal: 29.97 to 30 adds no filter, 25 to 30 does. A rate of
    // zero on either side also leaves the filter out.
    if (request.src_fps > 0 && request.out_fps > 0 && std::abs(request.out_fps - request.src_fps) > 0.05)
        filters.push_back(fmt::format("fps={:.6f}", request.out_fps));
    if (!filters.empty())
        args.insert(args.end(), { "-vf", fmt::format("{}", fmt::join(filters, ",")) });
    // The size and pixel format here must match the image read_frame() allocates, since the raw
    // stream has no frame headers to resynchronise on.
    args.insert(args.end(),
        { "-f", "rawvideo", "-pix_fmt", "rgba", "-s", fmt::format("{}x{}", request.width, request.height), "pipe:1" });
    return args;
}

Result<std::unique_ptr<FrameDecoder>> FrameDecoder::start(
    const media::MediaTools& tools, const FrameDecoderRequest& request)
{
    auto args = frame_decoder_args(request);
    log::info(
        media::GENERIC_DECODER_TARGET, "Starting FFmpeg decoder: {} {}", tools.ffmpeg.string(), fmt::join(args, " "));
    auto child = TRY(spawn_registered_ffmpeg(tools, args, "Failed to start FFmpeg decoder"));
    auto out = *child.take_stdout();
    auto drain = TRY(platform::PipeDrain::start(*child.take_stderr()));
    return std::unique_ptr<FrameDecoder>(new FrameDecoder(
        tools.runtime, std::move(child), std::move(out), std::move(drain), request.width, request.height));
}

FrameDecoder::FrameDecoder(std::shared_ptr<media::MediaRuntime> runtime, platform::ChildProcess child,
    platform::PipeReader out, platform::PipeDrain drain, std::uint32_t width, std::uint32_t height)
    : m_runtime(std::move(runtime))
    , m_child(std::move(child))
    , m_signaller(m_child.signaller())
    , m_reader(platform::BufferedReader(std::move(out), media::STDOUT_READER_CAPACITY))
    , m_stderr(std::move(drain))
    , m_width(width)
    , m_height(height)
{
    // Started in the constructor body, when the members it uses are all initialised.
    m_thread = std::thread([this] {
        platform::name_current_thread("frame decoder");
        read_frames();
    });
}

FrameDecoder::~FrameDecoder()
{
    stop();
}

// Runs on the read-ahead thread after standard output has ended. The bounded wait keeps a child
// that has closed its output but lingers from blocking the reader for good.
Result<void> FrameDecoder::check_exit()
{
    auto status = m_child.wait_for(DECODER_EXIT_WAIT);
    if (!status)
        return AppError::encoder(fmt::format("Decoder wait failed: {}", status.error().message()));
    if (!*status)
        return AppError::encoder("Decoder did not exit after the end of its output");
    if ((*status)->success()) {
        // Joined only after the child has exited. The text is stored before the end item is queued
        // under the mutex, so a caller that has received the end can read it without a lock.
        m_error_output = text::to_valid_utf8(m_stderr.join());
        return {};
    }
    auto error_text = text::to_valid_utf8(m_stderr.join());
    return AppError::encoder(
        fmt::format("Decoder failed ({}): {}", (*status)->to_string(), media::stderr_tail(error_text)));
}

FrameDecoder::Item FrameDecoder::read_frame()
{
    // The image buffer is the read size: 640x360 takes 640 * 360 * 4 = 921600 bytes, and a partly
    // filled image is not handed out.
    auto frame = TRY(RgbaImage::create(ImageSize { m_width, m_height }));
    auto got = m_reader->read_exact(std::as_writable_bytes(frame.bytes()));
    if (got && *got)
        return std::optional<RgbaImage>(std::move(frame));
    // End of the stream, clean or part-way through a frame: the exit status tells a short input from a failure.
    m_reader.reset();
    // A failed exit status wins over the short read: with a clean exit, a frame cut off part-way
    // is only logged and the stream ends as usual.
    TRY(check_exit());
    if (!got)
        log::info(media::GENERIC_DECODER_TARGET, "[Generic Pipeline] Decoder ended inside a frame: {}",
            got.error().message());
    return std::optional<RgbaImage> {};
}

void FrameDecoder::read_frames()
{
    while (true) {
        {
            std::unique_lock lock(m_mutex);
            // Waits for room before reading, so at most DECODER_READ_AHEAD items are queued. With
            // the queue full, the pipe fills up and holds the decoder back.
            m_changed.wait(lock, [this] { return m_stop_requested || m_frames.size() < DECODER_READ_AHEAD; });
            if (m_stop_requested)
                break;
        }
        // Read without the lock, so the caller can take queued frames while this thread blocks on
        // the pipe.
        auto item = read_frame();
        // An error and an empty optional both end the loop, and either one is queued so that the
        // caller sees it.
        const bool last = !item || !*item;
        {
            std::lock_guard lock(m_mutex);
            m_frames.push_back(std::move(item));
        }
        m_changed.notify_all();
        if (last)
            break;
    }
    m_reader.reset(); // a decoder still writing fails its next write and ends
    {
        std::lock_guard lock(m_mutex);
        // Set on each way out of the loop; next_frame() and stop() both wait on it.
        m_reader_done = true;
    }
    m_changed.notify_all();
}

Result<std::optional<RgbaImage>> FrameDecoder::next_frame()
{
    std::unique_lock lock(m_mutex);
    // Queued items are handed out before the done flag counts. Once the end or an error has been
    // taken, later calls return nullopt instead of blocking.
    m_changed.wait(lock, [this] { return !m_frames.empty() || m_reader_done; });
    if (m_frames.empty())
        return std::optional<RgbaImage> {};
    auto item = std::move(m_frames.front());
    m_frames.pop_front();
    lock.unlock();
    // Wakes a reader that is waiting for room in the queue.
    m_changed.notify_all();
    return item;
}

void FrameDecoder::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    bool reader_ended = false;
    {
        std::unique_lock lock(m_mutex);
        m_stop_requested = true;
        // Drops the frames not yet taken; the stop flag, not the freed room, is what ends the
        // reader's wait.
        m_frames.clear();
        m_changed.notify_all();
        // The reader ends after the frame it is reading; a decoder that writes nothing more is killed.
        reader_ended = m_changed.wait_for(lock, DECODER_STOP_GRACE, [this] { return m_reader_done; });
    }
    // The reader may be blocked in a read on a silent decoder. Killing the child closes the pipe's
    // write end, so the read returns and the join below can finish.
    if (!reader_ended)
        (void)m_signaller.kill();
    // After the join this thread alone uses the child and the error drain.
    m_thread.join();
    auto status = m_child.wait_for(DECODER_STOP_GRACE);
    if (!status || !*status)
        media::wait_child_and_unregister(m_runtime->processes, m_child);
    (void)m_stderr.join();
}

} // namespace vantrel::pipeline
