#include "engine/swf/swf_audio.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "core/log.h"
#include "engine/swf/swf_ffmpeg_input.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/tag_parser.h"

namespace vantrel::swf {

namespace {

constexpr std::uint8_t SOUND_RAW_NATIVE = 0; // little-endian in practice: written on x86 authoring machines
constexpr std::uint8_t SOUND_RAW_LITTLE_ENDIAN = 3;

std::string_view sound_compression_name(std::uint8_t compression)
{
    constexpr std::array NAMES = { "uncompressed native-endian", "ADPCM", "MP3", "uncompressed little-endian",
        "Nellymoser 16 kHz", "Nellymoser 8 kHz", "Nellymoser" };
    if (compression < NAMES.size())
        return NAMES[compression];
    return compression == 11 ? "Speex" : "unknown";
}

Result<TagList> top_level_tags(
    std::span<const std::uint8_t> file, std::string_view decompress_context, std::string_view parse_context)
{
    auto swf = decompress_swf(file);
    if (!swf)
        return AppError::audio(fmt::format("{}{}", decompress_context, swf.error().message()));
    auto tags = parse_tags(swf->tags, swf->header.version);
    if (!tags)
        return AppError::audio(fmt::format("{}{}", parse_context, tags.error().message()));
    return tags.take_value();
}

} // namespace

bool swf_has_sound(std::span<const std::uint8_t> file)
{
    auto tags = top_level_tags(file, {}, {});
    if (!tags)
        return false;
    for (const auto& tag : *tags) {
        if (tag.as<DefineSoundTag>() || tag.as<SoundStreamHeadTag>())
            return true;
    }
    return false;
}

Result<void> extract_swf_audio_ffmpeg(
    const media::MediaTools& tools, std::span<const std::uint8_t> file, const std::filesystem::path& wav)
{
    if (!swf_has_sound(file))
        return AppError::audio("No audio stream in SWF");
    auto uncompressed = uncompressed_swf_file(file);
    if (!uncompressed)
        return AppError::audio(fmt::format("Failed to decompress SWF: {}", uncompressed.error().message()));
    return media::extract_wav_with_ffmpeg(tools, *uncompressed, wav);
}

Result<media::AudioData> collect_swf_sound_stream(std::span<const std::uint8_t> file)
{
    const auto tags = TRY(top_level_tags(file, "Failed to decompress SWF: ", "Failed to parse SWF for audio: "));
    media::AudioData audio;
    std::optional<SoundFormat> format; // the stream format of the last head seen
    std::vector<std::int16_t> samples;
    for (const auto& tag : tags) {
        if (const auto* head = tag.as<SoundStreamHeadTag>()) {
            // The blocks hold samples in the stream format; the playback fields are only the player's hint.
            format = head->stream;
            audio.sample_rate = head->stream.sample_rate();
            audio.channels = head->stream.stereo ? 2 : 1;
            continue;
        }
        const auto* block = tag.as<SoundStreamBlockTag>();
        if (!block || !format)
            continue;
        if (format->compression != SOUND_RAW_NATIVE && format->compression != SOUND_RAW_LITTLE_ENDIAN)
            return AppError::audio(
                fmt::format("Unsupported stream sound format: {} (only uncompressed PCM is read natively)",
                    sound_compression_name(format->compression)));
        const std::size_t sample_bytes = format->is_16_bit ? 2 : 1;
        const std::size_t frame_bytes = sample_bytes * audio.channels;
        const std::size_t frames = block->data.size() / frame_bytes;
        const auto& data = block->data;
        for (std::size_t i = 0; i < frames * audio.channels; ++i) {
            if (sample_bytes == 2)
                samples.push_back(static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
            else
                samples.push_back(static_cast<std::int16_t>((data[i] - 128) * 256)); // 8-bit samples are unsigned
        }
    }
    if (samples.empty())
        return AppError::audio("No audio data found in SWF");
    audio.samples.reserve(samples.size());
    for (const auto sample : samples)
        audio.samples.push_back(static_cast<float>(sample) / 32768.0f);
    audio.bits_per_sample = 16;
    return audio;
}

Result<void> extract_swf_audio(
    const media::MediaTools& tools, std::span<const std::uint8_t> file, const std::filesystem::path& wav)
{
    auto extracted = extract_swf_audio_ffmpeg(tools, file, wav);
    if (extracted)
        return {};
    log::info(media::AUDIO_LOG_TARGET, "[Audio] ffmpeg extraction failed ({}), trying native decoder",
        extracted.error().to_string());
    const auto audio = TRY(collect_swf_sound_stream(file));
    return media::write_wav(audio, wav);
}

} // namespace vantrel::swf
