#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/convert_settings.h"
#include "core/enums.h"
#include "core/result.h"
#include "core/rgba_image.h"
#include "engine/media/encoder.h"
#include "engine/pipeline/frame_stage.h"

// The sinks a conversion writes into. Each belongs to the pipeline thread that made it.
namespace vantrel::pipeline {

// What an encode of a job's frames writes; the rest of its EncoderConfig comes from the job's settings.
struct EncodeTarget {
    std::filesystem::path output {};
    std::optional<std::filesystem::path> audio {}; // a sound file to mux in
    ImageSize size {};
    double fps { 30.0 };
    VideoCodec codec { VideoCodec::H264 };
};

// The format, quality, speed tier, video bitrate and alpha (see keeps_alpha) of the settings, with the target.
media::EncoderConfig encoder_config(const ConvertSettings&, const EncodeTarget&);

// An Encoder (an ffmpeg child reading raw RGBA) as a sink; frames must have the size the encoder was made for.
class EncoderSink final : public FrameSink {
public:
    // Starts the encoder (see media::Encoder::create).
    static Result<EncoderSink> create(media::EncoderConfig, media::EncoderTools);

    // A frame of another size is refused (AppError::Encoder) before anything reaches ffmpeg.
    Result<void> write_frame(const RgbaImage&) override;
    // Closes ffmpeg's input, waits for it and checks the output (media::Encoder::finish).
    Result<void> finish() override;

    media::Encoder& encoder() { return m_encoder; }

private:
    EncoderSink(media::Encoder, ImageSize);

    media::Encoder m_encoder;
    ImageSize m_size;
};

// Writes frame_000000.<ext>, frame_000001.<ext>, ... (numbered from `first_number`) into an existing folder, one
// file per frame, in the kind the format names (see media::write_sequence_frame). Nothing stays open between
// frames.
class ImageSequenceSink final : public FrameSink {
public:
    ImageSequenceSink(
        std::filesystem::path folder, OutputFormat, std::uint8_t jpeg_quality, std::uint32_t first_number = 0);

    Result<void> write_frame(const RgbaImage&) override;
    // Every frame is complete once written; succeeds.
    Result<void> finish() override { return {}; }

    std::uint32_t frames_written() const { return m_next_number - m_first_number; }

private:
    std::filesystem::path m_folder;
    OutputFormat m_format;
    std::uint8_t m_jpeg_quality;
    std::uint32_t m_first_number { 0 };
    std::uint32_t m_next_number { 0 };
};

} // namespace vantrel::pipeline
