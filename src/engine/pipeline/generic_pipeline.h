#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/convert_settings.h"
#include "core/enums.h"
#include "core/result.h"
#include "engine/media/media_probe.h"
#include "engine/pipeline/conversion_pipeline.h"

// The media road: converts an ordinary video or audio file by one of its strategies (audio-only export, stream
// copy, two-pass or single-process transcode, image-sequence export, frame pipeline), every one an ffmpeg child.
namespace vantrel::pipeline {

struct FittedSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool scaled { false };
    bool operator==(const FittedSize&) const = default;
};

// The output frame size within the format's limit. AppError::Encoder for a size outside 16x16..7680x4320 or an
// explicit size above the format's limit.
Result<FittedSize> fit_output_size(std::uint32_t source_width, std::uint32_t source_height, const ConvertSettings&);

// The container table: which outputs can take the input's streams as they are.
bool remux_compatible(InputFormat input, OutputFormat output);
// Nothing to re-encode, and every copied stream fits the target container.
bool can_stream_copy(const media::MediaInfo&, const ConvertSettings& resolved);
// A video conversion one ffmpeg process can do on its own: every kind but the image sequences, whenever the
// program adds no pixel of its own (no background to flatten onto, no alpha kept, no sidecar sound).
bool can_single_process(const media::MediaInfo&, const ConvertSettings& resolved);
// The source's video already has the codec the settings ask for (any, when they name none).
bool has_requested_codecs(const media::MediaInfo&, const ConvertSettings& resolved);

std::vector<std::string> stream_copy_args(const std::filesystem::path& input, const std::filesystem::path& output,
    std::optional<std::uint32_t> audio_track, bool preserve_subtitles);

// The part of the input's sound to take: the chosen audio track (else the first), from `start_secs`, for
// `duration_secs` when an end is set (none, or 0, runs to the end of the input).
struct SoundSpan {
    std::optional<std::uint32_t> audio_track {};
    double start_secs { 0 };
    std::optional<double> duration_secs {};
};

// The span of the input's sound as 16-bit 44.1 kHz stereo WAV.
std::vector<std::string> audio_extract_args(
    const std::filesystem::path& input, const std::filesystem::path& wav, const SoundSpan&);
Result<void> extract_audio_wav(const media::MediaTools& tools, const std::filesystem::path& input,
    const std::filesystem::path& wav, const SoundSpan&);

// The audio-only export read straight from the source: the span of the sound in the kind's codec. The source's
// rate and channels stay where the kind holds them; WAV keeps its depth.
std::vector<std::string> audio_export_args(const std::filesystem::path& input, const std::filesystem::path& output,
    AudioFormat, const media::MediaTrack* source, const SoundSpan&);
// The PCM codec of a WAV that keeps the source's depth: 24 and 32 bits and float stay, all else is 16-bit.
std::string_view wav_pcm_codec(const media::MediaTrack* source);

class GenericPipeline final : public ConversionPipeline {
public:
    Result<std::filesystem::path> run(PipelineJob job) override;
};

} // namespace vantrel::pipeline
