#include "engine/pipeline/frame_sinks.h"

#include <utility>

#include <fmt/format.h>

#include "engine/media/output_files.h"
#include "engine/pipeline/frame_operations.h"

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
    if (frame.size() != m_size)
        return AppError::encoder(fmt::format(
            "Frame of {}x{} for an encoder of {}x{}", frame.width(), frame.height(), m_size.width, m_size.height));
    return m_encoder.write_frame(frame.bytes());
}

Result<void> EncoderSink::finish()
{
    return m_encoder.finish();
}

ImageSequenceSink::ImageSequenceSink(
    std::filesystem::path folder, OutputFormat format, std::uint8_t jpeg_quality, std::uint32_t first_number)
    : m_folder(std::move(folder))
    , m_format(format)
    , m_jpeg_quality(jpeg_quality)
    , m_first_number(first_number)
    , m_next_number(first_number)
{
}

Result<void> ImageSequenceSink::write_frame(const RgbaImage& frame)
{
    TRY(media::write_sequence_frame(frame, m_folder, m_next_number, m_format, m_jpeg_quality));
    ++m_next_number;
    return {};
}

} // namespace vantrel::pipeline
