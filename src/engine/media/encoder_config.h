#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/enums.h"
#include "core/result.h"

namespace vantrel::media {

// What a pipeline asks of the Encoder; the encoder keeps its own copy and its recipes read every field.
struct EncoderConfig {
    std::filesystem::path output_path {}; // written by ffmpeg, overwritten if it exists
    std::optional<std::filesystem::path> audio_path {}; // muxed in as the second input
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    double fps { 30.0 };
    OutputFormat output_format { OutputFormat::Mp4 };
    VideoCodec video_codec { VideoCodec::H264 }; // read by the mp4 recipe only
    std::uint8_t quality { 75 }; // 1-100; 0 counts as 1, above 100 as 100
    QualityTier quality_tier { QualityTier::Balanced };
    std::optional<std::uint32_t> video_bitrate_kbps {}; // only above 0; kinds whose encoder takes a bitrate
    std::optional<std::uint32_t> audio_bitrate_kbps {}; // replaces the kind's own audio bitrate; 32 at least
    bool alpha_channel { false }; // mkv and webm only
    // The shape of the output's pixels, stored in the stream (square by default).
    std::uint32_t sample_aspect_num { 1 };
    std::uint32_t sample_aspect_den { 1 };
    // How long the picture lasts, when known: the sound is cut there (and padded up to it).
    std::optional<double> picture_secs {};

    bool operator==(const EncoderConfig&) const = default;
};

// Refuses a config no recipe can encode: a frame rate that is 0, negative or not finite, a frame side of 0,
// or ProRes asked of the mp4 container (its muxer refuses ProRes). AppError::Encoder.
Result<void> validate_encoder_config(const EncoderConfig&);

} // namespace vantrel::media
