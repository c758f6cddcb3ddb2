#include "engine/pipeline/frame_sinks.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "engine/media/output_files.h"

namespace vantrel::pipeline {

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
    if (frame.size() != m_size)
        return AppError::encoder(fmt::format(
            "Frame of {}x{} for an encoder of {}x{}", frame.width(), frame.height(), m_size.width, m_size.height));
    return m_encoder.write_frame(frame.bytes());
}

Result<void> EncoderSink::finish()
{
    return m_encoder.finish();
}

BackgroundSink::BackgroundSink(FrameSink& inner, std::size_t depth)
    : m_inner(inner)
    , m_depth(std::max<std::size_t>(depth, 1))
    , m_thread([this] { write_frames(); })
{
}

BackgroundSink::~BackgroundSink()
{
    discard();
}

void BackgroundSink::write_frames()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_closed || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        auto frame = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        lock.unlock();
        m_changed.notify_all();
        auto written = m_inner.write_frame(frame);
        lock.lock();
        m_writing = false;
        if (!written && !m_error) {
            m_error = written.error();
            m_queue.clear();
        }
        m_changed.notify_all();
    }
}

Result<void> BackgroundSink::write_frame(const RgbaImage& frame)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_error || m_closed || m_queue.size() < m_depth; });
    if (m_error)
        return *m_error;
    if (m_closed)
        return AppError::encoder("Frame written after the end of the output");
    m_queue.push_back(frame);
    lock.unlock();
    m_changed.notify_all();
    return {};
}

Result<void> BackgroundSink::flush()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_writing; });
    if (m_error)
        return *m_error;
    return {};
}

Result<void> BackgroundSink::finish()
{
    TRY(flush());
    discard();
    return m_inner.finish();
}

void BackgroundSink::discard()
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_closed = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

ImageSequenceSink::ImageSequenceSink(
    std::filesystem::path folder, OutputFormat format, std::uint8_t jpeg_quality, std::size_t writers)
    : m_folder(std::move(folder))
    , m_format(format)
    , m_jpeg_quality(jpeg_quality)
    , m_capacity(std::max<std::size_t>(writers, 1))
{
    for (std::size_t i = 0; i < m_capacity; ++i)
        m_writers.emplace_back([this] { write_images(); });
}

ImageSequenceSink::~ImageSequenceSink()
{
    close();
}

void ImageSequenceSink::write_images()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_closed || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        auto item = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_busy;
        lock.unlock();
        m_changed.notify_all();
        auto written = media::write_sequence_frame(item.frame, m_folder, item.number, m_format, m_jpeg_quality);
        lock.lock();
        --m_busy;
        if (!written && !m_error) {
            m_error = written.error();
            m_queue.clear();
        }
        m_changed.notify_all();
    }
}

Result<void> ImageSequenceSink::write_frame(const RgbaImage& frame)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_error || m_queue.size() < m_capacity; });
    if (m_error)
        return *m_error;
    m_queue.push_back({ frame, m_next_number });
    ++m_next_number;
    lock.unlock();
    m_changed.notify_all();
    return {};
}

void ImageSequenceSink::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
    for (auto& writer : m_writers)
        if (writer.joinable())
            writer.join();
}

Result<void> ImageSequenceSink::finish()
{
    close();
    std::lock_guard lock(m_mutex);
    if (m_error)
        return *m_error;
    return {};
}

} // namespace vantrel::pipeline
