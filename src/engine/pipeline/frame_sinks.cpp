/*
 * Takes finished frames to an ffmpeg encoder or to numbered image files, with the slow writing
 * moved onto worker threads. SinkWorkers keeps a bounded queue under one mutex and one condition
 * variable. BackgroundSink runs it with a single thread in front of another sink, while
 * ImageSequenceSink can use several because each image is a file of its own. A failed task is
 * remembered by the workers and comes back from a later push or drain, so a caller learns of the
 * last errors only by flushing or finishing.
 */
#include "engine/pipeline/frame_sinks.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "engine/media/output_files.h"
#include "engine/pipeline/frame_operations.h"
#include "platform/thread.h"

namespace vantrel::pipeline {

media::EncoderConfig encoder_config(const ConvertSettings& settings, const EncodeTarget& target)
{
    return { .output_path = target.output,
        .audio_path = target.audio,
        .width = target.size.width,
        .height = target.size.height,
        .fps = target.fps,
        .output_format = settings.output_format,
        .video_codec = target.codec,
        .quality = settings.quality,
        .quality_tier = settings.quality_tier,
        .video_bitrate_kbps = settings.video_bitrate_kbps,
        .alpha_channel = keeps_alpha(settings) };
}

Result<EncoderSink> EncoderSink::create(media::EncoderConfig config, media::EncoderTools tools)
{
    const ImageSize size { config.width, config.height };
    return EncoderSink(TRY(media::Encoder::create(std::move(config), std::move(tools))), size);
}

EncoderSink::EncoderSink(media::Encoder encoder, ImageSize size)
    : m_encoder(std::move(encoder))
    , m_size(size)
{
}

Result<void> EncoderSink::write_frame(const RgbaImage& frame)
{
    // Raw RGBA carries no frame borders, so one frame of another size would shift all that follow
    // it.
    if (frame.size() != m_size)
        return AppError::encoder(fmt::format(
            "Frame of {}x{} for an encoder of {}x{}", frame.width(), frame.height(), m_size.width, m_size.height));
    return m_encoder.write_frame(frame.bytes());
}

Result<void> EncoderSink::finish()
{
    return m_encoder.finish();
}

SinkWorkers::SinkWorkers(std::size_t threads, std::size_t depth)
    : m_depth(std::max<std::size_t>(depth, 1))
{
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
        m_threads.emplace_back([this] {
            platform::name_current_thread("frame encoder");
            run();
        });
}

SinkWorkers::~SinkWorkers()
{
    stop(Ending::DropWaiting);
}

void SinkWorkers::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        // An empty queue after this wait means the workers are closed; tasks still queued at a
        // RunWaiting stop are run before the thread ends.
        m_changed.wait(lock, [this] { return m_closed || !m_waiting.empty(); });
        if (m_waiting.empty())
            return;
        auto task = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Counted under the same lock as the pop, or drain() could see nothing waiting and nothing
        // running while a task is in hand.
        ++m_running;
        lock.unlock();
        m_changed.notify_all();
        auto done = task();
        lock.lock();
        --m_running;
        // Failures of other tasks already running are dropped; the first one stands.
        if (!done && !m_error) {
            m_error = done.error();
            m_waiting.clear();
        }
        m_changed.notify_all();
    }
}

Result<void> SinkWorkers::push(Task task)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_error || m_closed || m_waiting.size() < m_depth; });
    if (m_error)
        return *m_error;
    if (m_closed)
        return AppError::encoder("Frame written after the end of the output");
    m_waiting.push_back(std::move(task));
    lock.unlock();
    m_changed.notify_all();
    return {};
}

Result<void> SinkWorkers::drain()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waiting.empty() && m_running == 0; });
    if (m_error)
        return *m_error;
    return {};
}

void SinkWorkers::stop(Ending ending)
{
    {
        std::lock_guard lock(m_mutex);
        if (ending == Ending::DropWaiting)
            m_waiting.clear();
        m_closed = true;
    }
    m_changed.notify_all();
    for (auto& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

BackgroundSink::BackgroundSink(FrameSink& inner, std::size_t depth)
    : m_inner(inner)
    , m_workers(1, depth) // one thread keeps the frames in order
{
}

Result<void> BackgroundSink::write_frame(const RgbaImage& frame)
{
    // The capture copies the frame, which the caller may change or free before the worker gets to
    // it.
    return m_workers.push([this, frame] { return m_inner.write_frame(frame); });
}

Result<void> BackgroundSink::flush()
{
    return m_workers.drain();
}

Result<void> BackgroundSink::finish()
{
    // A failed write returns here and leaves the inner sink unfinished.
    TRY(flush());
    m_workers.stop(SinkWorkers::Ending::RunWaiting);
    return m_inner.finish();
}

void BackgroundSink::discard()
{
    m_workers.stop(SinkWorkers::Ending::DropWaiting);
}

std::size_t image_sequence_writers()
{
    // hardware_concurrency() may be 0 when the count is unknown, which the clamp turns into 1; 16
    // gives 8.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// m_workers is the last member, so its destructor joins the threads before the folder they read is
// destroyed.
ImageSequenceSink::ImageSequenceSink(std::filesystem::path folder, OutputFormat format, std::uint8_t jpeg_quality,
    std::size_t writers, std::uint32_t first_number)
    : m_folder(std::move(folder))
    , m_format(format)
    , m_jpeg_quality(jpeg_quality)
    , m_first_number(first_number)
    , m_next_number(first_number)
    , m_workers(writers, writers)
{
}

Result<void> ImageSequenceSink::write_frame(const RgbaImage& frame)
{
    const auto number = m_next_number;
    TRY(m_workers.push([this, frame, number] {
        return media::write_sequence_frame(frame, m_folder, number, m_format, m_jpeg_quality);
    }));
    // Counts up only after an accepted push, so a refused frame uses no number.
    ++m_next_number;
    return {};
}

Result<void> ImageSequenceSink::finish()
{
    auto written = m_workers.drain();
    m_workers.stop(SinkWorkers::Ending::RunWaiting);
    return written;
}

} // namespace vantrel::pipeline
