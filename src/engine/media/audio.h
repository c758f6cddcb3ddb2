#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "core/result.h"
#include "engine/media/tool_locator.h"

// WAV files for sound tracks and the audio-only outputs (MP3, WAV, AAC, M4A, FLAC). Every call is synchronous
// on the caller's thread; each ffmpeg run is waited for to its end and is not entered in the ProcessRegistry.
namespace vantrel::media {

inline constexpr std::string_view AUDIO_LOG_TARGET = "vantrel_lib::engine::audio";

// Decoded sound: samples interleaved by channel, nominally -1..1.
struct AudioData {
    std::vector<float> samples;
    std::uint32_t sample_rate { 44100 };
    std::uint16_t channels { 2 };
    std::uint16_t bits_per_sample { 16 }; // write_wav always writes 16-bit samples
    bool operator==(const AudioData&) const = default;
};

// The most sample bytes a WAV file can hold: its RIFF sizes are 32-bit.
inline constexpr std::uint64_t MAX_WAV_DATA_BYTES = 0xFFFF'FFFFull - 36;

// The canonical 44-byte header of a 16-bit PCM WAV file of `sample_count` samples (all channels counted).
// AppError::Audio when the data would exceed MAX_WAV_DATA_BYTES, there is no channel or the byte rate does not
// fit its field.
Result<std::array<std::uint8_t, 44>> wav_header(
    std::uint64_t sample_count, std::uint32_t sample_rate, std::uint16_t channels);

// Writes a canonical 44-byte-header PCM WAV file with 16-bit samples (each sample × 32768, rounded, clamped to
// -32768..32767, so samples read from 16-bit PCM are written back unchanged). Fails with AppError::Audio when the data
// would exceed MAX_WAV_DATA_BYTES or has no channels (nothing is written), AppError::Io when the file cannot be
// created, AppError::Audio when a write fails (the partial file stays).
Result<void> write_wav(const AudioData&, const std::filesystem::path&);

// Asks ffmpeg to turn a SWF file into a 16-bit 48 kHz stereo WAV. `uncompressed_swf` must be an FWS file:
// ffmpeg's SWF reader cannot read LZMA bodies and loses frames of zlib ones, so callers decompress first (the
// SWF engine's sound extraction does). A temporary copy is handed to `tools.ffmpeg` and deleted afterwards.
// Fails with AppError::Audio.
Result<void> extract_wav_with_ffmpeg(
    const MediaTools& tools, std::span<const std::uint8_t> uncompressed_swf, const std::filesystem::path& wav);

// The ffmpeg codec arguments and message label of an audio-only output. Wav decodes to 16-bit PCM; export_audio
// copies a source that already is a RIFF/WAVE file instead.
struct AudioExportRecipe {
    AudioFormat format;
    std::span<const std::string_view> codec_args;
    std::string_view label;
};
const AudioExportRecipe& audio_export_recipe(AudioFormat);

// Runs ffmpeg -i input -vn <codec args> output with `tools.ffmpeg`. AppError::Audio on failure, and before
// anything runs when the output is the input file itself (under any alias).
Result<void> encode_audio_only(const std::filesystem::path& input, const std::filesystem::path& output,
    const MediaTools& tools, std::span<const std::string_view> codec_args, std::string_view label);

// Decodes the first audio frame of the output; a file that does not decode is deleted. AppError::Audio.
Result<void> validate_audio_output(const std::filesystem::path& output, const MediaTools& tools);

// Writes an audio-only output: Wav copies an input that is a RIFF/WAVE file and decodes any other, the others
// encode it; then validates the result. An output that is the input file itself is refused, nothing written.
Result<void> export_audio(const std::filesystem::path& input, const std::filesystem::path& output, AudioFormat format,
    const MediaTools& tools);

// `base` with its extension replaced by (or, without one, extended with) "mp3".
std::filesystem::path mp3_path_for(const std::filesystem::path& base);

// Encodes `input` to MP3 beside `base` and validates it; gives the MP3's path.
Result<std::filesystem::path> export_mp3(
    const std::filesystem::path& input, const std::filesystem::path& base, const MediaTools& tools);

} // namespace vantrel::media
