#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"
#include "engine/media/audio.h"

// A SWF movie's sound as a WAV file: ffmpeg first, then the native reader of the movie's stream sound. Only
// top-level tags are looked at. Synchronous; the ffmpeg run is not entered in the ProcessRegistry.
namespace vantrel::swf {

// True when a top-level tag is DefineSound, SoundStreamHead or SoundStreamHead2; false for a movie that does
// not decompress or parse.
bool swf_has_sound(std::span<const std::uint8_t> file);

// `tools.ffmpeg`'s extraction to 16-bit 48 kHz stereo, from an uncompressed copy of the movie. AppError::Audio:
// "No audio stream in SWF" (ffmpeg is not started), or the failures of media::extract_wav_with_ffmpeg.
Result<void> extract_swf_audio_ffmpeg(
    const media::MediaTools& tools, std::span<const std::uint8_t> file, const std::filesystem::path& wav);

// The native reader of the stream sound (SoundStreamHead/SoundStreamHead2 and SoundStreamBlock): uncompressed
// samples are read as they are (16-bit little-endian, or 8-bit unsigned widened to 16 bits); ADPCM, MP3 and
// Nellymoser are decoded by `tools.ffmpeg` from a movie of the stream alone. The sound has the last head's rate and
// channels; blocks that cannot be had in them (another format, a compression ffmpeg does not decode from a SWF,
// a failed decode) are left out with a warning, never read as PCM. AppError::Audio: "Failed to decompress SWF:
// …", "Failed to parse SWF for audio: …", "No audio data found in SWF", or why the only sound was left out.
Result<media::AudioData> collect_swf_sound_stream(const media::MediaTools& tools, std::span<const std::uint8_t> file);

// extract_swf_audio_ffmpeg; when it fails, collect_swf_sound_stream and media::write_wav. The ffmpeg error is
// logged and dropped; the result is that of the native path.
Result<void> extract_swf_audio(
    const media::MediaTools& tools, std::span<const std::uint8_t> file, const std::filesystem::path& wav);

} // namespace vantrel::swf
