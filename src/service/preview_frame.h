#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/rgba_image.h"

namespace vantrel::service {

// One answer of the preview: an image and, for a step, the sound that plays while it shows.
struct PreviewFrame {
    RgbaImage image {};
    std::uint32_t frame { 0 }; // the frame index this image shows
    std::vector<std::int16_t> audio_pcm {}; // interleaved by channel; may be empty
    std::uint32_t audio_sample_rate { 0 };
    std::uint16_t audio_channels { 0 };

    bool operator==(const PreviewFrame&) const = default;
};

// The sound format of every step answer.
inline constexpr std::uint32_t PREVIEW_SAMPLE_RATE = 48000;
inline constexpr std::uint16_t PREVIEW_CHANNELS = 2;

// {"width", "height", "frame", "rgba": [bytes], "audio_pcm": [samples], "audio_sample_rate", "audio_channels"}
// in that order; "audio_pcm" is left out when there are no samples.
json::OrderedJson serialize_preview_frame(const PreviewFrame&);

// The byte form of a frame for the page's binary transfer: a header of six little-endian u32 (width, height,
// frame, audio_sample_rate, audio_channels, number of samples), then the RGBA bytes row by row, then the samples
// as little-endian i16. The samples start at an even offset, so the page views them in place.
inline constexpr std::size_t PREVIEW_FRAME_HEADER_BYTES = 24;
std::string encode_preview_frame(const PreviewFrame&);

} // namespace vantrel::service
