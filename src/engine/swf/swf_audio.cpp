/*
 * Turns a SWF movie's sound into a WAV file by two routes tried in order. The first passes an
 * uncompressed copy of the whole movie to ffmpeg. If that fails, the second groups the parsed
 * top-level tags into a stream head with the blocks that follow it, and converts each group to
 * 16-bit samples, directly or through ffmpeg on a small movie built in memory. The groups share
 * one output buffer with a single rate and channel count, then become floats for the WAV writer.
 * No state survives a call.
 */
#include "engine/swf/swf_audio.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/temp_file.h"
#include "engine/swf/swf_ffmpeg_input.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/tag_parser.h"
#include "platform/child_process.h"

namespace vantrel::swf {

namespace {

constexpr std::uint8_t SOUND_RAW_NATIVE = 0; // little-endian in practice: written on x86 authoring machines
constexpr std::uint8_t SOUND_RAW_LITTLE_ENDIAN = 3;

std::string_view sound_compression_name(std::uint8_t compression)
{
    // The index is the compression code itself, so the order must not change. Codes 7 to 10 and
    // those above 11 come out as "unknown". The names only serve log and error texts.
    constexpr std::array NAMES = { "uncompressed native-endian", "ADPCM", "MP3", "uncompressed little-endian",
        "Nellymoser 16 kHz", "Nellymoser 8 kHz", "Nellymoser" };
    if (compression < NAMES.size())
        return NAMES[compression];
    return compression == 11 ? "Speex" : "unknown";
}

constexpr std::uint8_t SOUND_ADPCM = 1;
constexpr std::uint8_t SOUND_MP3 = 2;
constexpr std::uint8_t SOUND_NELLYMOSER = 6;

// The stream sound under one head: its format and its blocks' payloads, in file order.
struct StreamSegment {
    // Points into the parsed tag list, which must outlive the segment.
    const SoundStreamHeadTag* head { nullptr };
    std::vector<std::span<const std::uint8_t>> blocks;
};

std::uint16_t channels_of(const SoundFormat& format)
{
    return format.stereo ? 2 : 1;
}

bool is_raw_pcm(std::uint8_t compression)
{
    return compression == SOUND_RAW_NATIVE || compression == SOUND_RAW_LITTLE_ENDIAN;
}

// The compressions ffmpeg's SWF reader decodes from stream sound.
bool ffmpeg_decodes(std::uint8_t compression)
{
    // Codes 4, 5 and 11 have names above but are refused here, so no ffmpeg process is started for
    // them.
    return compression == SOUND_ADPCM || compression == SOUND_MP3 || compression == SOUND_NELLYMOSER;
}

void read_pcm(const StreamSegment& segment, std::vector<std::int16_t>& samples)
{
    const auto& format = segment.head->stream;
    const std::size_t sample_bytes = format.is_16_bit ? 2 : 1;
    const std::size_t channels = channels_of(format);
    for (const auto data : segment.blocks) {
        // Rounds down to whole sample frames so that left and right stay paired when the next
        // block is appended. An 11-byte block of 16-bit stereo gives 11 / 4 = 2 frames, so 4
        // samples, and its last 3 bytes are dropped.
        const std::size_t count = data.size() / (sample_bytes * channels) * channels;
        for (std::size_t i = 0; i < count; ++i) {
            // An 8-bit value is centred on 128 and then scaled: 0 becomes -32768, 128 becomes 0
            // and 255 becomes 32512.
            if (sample_bytes == 2)
                samples.push_back(static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
            else
                samples.push_back(static_cast<std::int16_t>((data[i] - 128) * 256)); // 8-bit samples are unsigned
        }
    }
}

std::uint8_t format_byte(const SoundFormat& format, bool with_compression)
{
    // Packs compression into the high four bits, then two bits of rate, one for 16-bit and one for
    // stereo. MP3 at rate 3, 16-bit stereo, gives 0x20 | 0x0C | 2 | 1 = 0x2F; without compression
    // it is 0x0F.
    return static_cast<std::uint8_t>((with_compression ? format.compression << 4 : 0) | (format.rate & 3) << 2
        | (format.is_16_bit ? 2 : 0) | (format.stereo ? 1 : 0));
}

void put_tag(Bytes& out, std::uint16_t code, std::span<const std::uint8_t> payload)
{
    const auto length = static_cast<std::uint32_t>(payload.size());
    // Low six bits of 0x3F announce a separate 32-bit length, so one form serves payloads of any
    // size, empty ones included. Code 1 gives 0x007F, stored as 7F 00.
    const auto header = static_cast<std::uint16_t>(code << 6 | 0x3F);
    out.insert(out.end(), { static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8) });
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
}

// An uncompressed movie holding nothing but the segment's head and blocks, one block a frame: what ffmpeg's SWF
// reader decodes.
Bytes sound_only_movie(const StreamSegment& segment)
{
    // Stage rectangle 0..2000 twips each way in 12-bit fields: ffmpeg probes for a stage of at least 16 twips.
    Bytes movie { 'F', 'W', 'S', 10, 0, 0, 0, 0, 0x60, 0x00, 0x3E, 0x80, 0x00, 0x3E, 0x80, 0x00, 0x0C };
    // The header's frame count has 16 bits: 70000 blocks are announced as 65535 frames, though the
    // loop below still writes them all.
    const auto frames = static_cast<std::uint16_t>(std::min<std::size_t>(segment.blocks.size(), 0xFFFF));
    movie.insert(movie.end(), { static_cast<std::uint8_t>(frames), static_cast<std::uint8_t>(frames >> 8) });
    const auto& head = *segment.head;
    Bytes head_payload { format_byte(head.playback, false), format_byte(head.stream, true),
        static_cast<std::uint8_t>(head.samples_per_block), static_cast<std::uint8_t>(head.samples_per_block >> 8) };
    // Only an MP3 head carries the two seek bytes, which makes its payload 6 bytes instead of 4.
    if (head.stream.compression == SOUND_MP3) {
        const auto seek = static_cast<std::uint16_t>(head.latency_seek);
        head_payload.insert(
            head_payload.end(), { static_cast<std::uint8_t>(seek), static_cast<std::uint8_t>(seek >> 8) });
    }
    put_tag(movie, tag_code::SOUND_STREAM_HEAD2, head_payload);
    for (const auto block : segment.blocks) {
        put_tag(movie, tag_code::SOUND_STREAM_BLOCK, block);
        put_tag(movie, tag_code::SHOW_FRAME, {});
    }
    put_tag(movie, tag_code::END, {});
    // The file length at offsets 4 to 7 was left as zero and can be filled in only now, after the
    // last tag is written.
    const auto length = static_cast<std::uint32_t>(movie.size());
    for (int i = 0; i < 4; ++i)
        movie[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return movie;
}

// The segment decoded by ffmpeg to 16-bit samples at its head's rate and channel count.
Result<std::vector<std::int16_t>> decode_with_ffmpeg(const media::MediaTools& tools, const StreamSegment& segment)
{
    auto temp = media::TempFile::write("audio_", "swf", sound_only_movie(segment));
    if (!temp)
        return AppError::audio(fmt::format("Failed to write temp SWF: {}", temp.error().message()));
    const auto& format = segment.head->stream;
    // The output is headerless samples on stdout. Forcing the head's rate and channel count lets
    // the caller append the result to samples of other segments.
    const std::vector<std::string> args = { "-v", "error", "-f", "swf", "-i", media::ffmpeg_file_arg(temp->path()),
        "-vn", "-f", "s16le", "-acodec", "pcm_s16le", "-ar", std::to_string(format.sample_rate()), "-ac",
        std::to_string(channels_of(format)), "pipe:1" };
    platform::RunOptions options;
    // Piped because the text ffmpeg writes there becomes part of the error message below.
    options.stderr_mode = platform::Stdio::Pipe;
    auto run = platform::run_to_completion(tools.ffmpeg, args, options);
    if (!run)
        return AppError::audio(fmt::format("Failed to run ffmpeg: {}", run.error().message()));
    if (!run->status.success())
        return AppError::audio(
            fmt::format("ffmpeg could not decode it: {}", text::trim_ascii(text::to_valid_utf8(run->stderr_bytes))));
    std::vector<std::int16_t> samples(run->stdout_bytes.size() / 2);
    // Going through uint8_t keeps a low byte of 0xFF from being sign-extended over the high byte.
    // The bytes F0 FF give 0xFFF0, which is -16.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(run->stdout_bytes[2 * i])
            | static_cast<std::uint8_t>(run->stdout_bytes[2 * i + 1]) << 8);
    return samples;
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
    // The contexts are empty because the error text is discarded here.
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

Result<media::AudioData> collect_swf_sound_stream(const media::MediaTools& tools, std::span<const std::uint8_t> file)
{
    const auto tags = TRY(top_level_tags(file, "Failed to decompress SWF: ", "Failed to parse SWF for audio: "));
    std::vector<StreamSegment> segments;
    for (const auto& tag : tags) {
        // Each head opens a new segment, even if its format equals the previous one. A block
        // before the first head is skipped, as no format is known for it.
        if (const auto* head = tag.as<SoundStreamHeadTag>())
            segments.push_back({ head, {} }); // the blocks hold samples in the stream format
        else if (const auto* block = tag.as<SoundStreamBlockTag>(); block && !segments.empty())
            segments.back().blocks.emplace_back(block->data);
    }
    // The sound takes the last head's rate and channels; what cannot be had in them is left out.
    media::AudioData audio;
    if (!segments.empty()) {
        // The last head decides even when no blocks follow it.
        audio.sample_rate = segments.back().head->stream.sample_rate();
        audio.channels = channels_of(segments.back().head->stream);
    }
    std::vector<std::int16_t> samples;
    std::optional<AppError> left_out;
    for (const auto& segment : segments) {
        if (segment.blocks.empty())
            continue;
        const auto& format = segment.head->stream;
        const auto name = sound_compression_name(format.compression);
        std::optional<AppError> failure;
        // Tested before any decoding: nothing here resamples or remixes, so samples of another
        // rate or channel count would play at the wrong speed or swap sides.
        if (format.sample_rate() != audio.sample_rate || channels_of(format) != audio.channels)
            failure = AppError::audio(fmt::format("Stream sound of {} Hz, {} channel(s) does not match the {} Hz, {} "
                                                  "channel(s) of the last stream head",
                format.sample_rate(), channels_of(format), audio.sample_rate, audio.channels));
        else if (is_raw_pcm(format.compression))
            read_pcm(segment, samples);
        else if (!ffmpeg_decodes(format.compression))
            failure = AppError::audio(fmt::format("Unsupported stream sound format: {}", name));
        else if (auto decoded = decode_with_ffmpeg(tools, segment))
            samples.insert(samples.end(), decoded->begin(), decoded->end());
        else
            failure = decoded.take_error();
        if (failure) {
            // Logged before the move below, which gives the error away. Only the latest reason is
            // kept.
            log::warn(media::AUDIO_LOG_TARGET, "[Audio] Stream sound ({}) left out: {}", name, failure->message());
            left_out = std::move(failure);
        }
    }
    // A left-out segment is fatal only if no other gave samples; otherwise the partial sound is
    // returned as a success.
    if (samples.empty())
        return left_out ? std::move(*left_out) : AppError::audio("No audio data found in SWF");
    audio.samples.reserve(samples.size());
    // Maps -32768 to -1.0 and 32767 to just under 1.0.
    for (const auto sample : samples)
        audio.samples.push_back(static_cast<float>(sample) / 32768.0f);
    audio.bits_per_sample = 16;
    return audio;
}

Result<void> extract_swf_audio(
    const media::MediaTools& tools, std::span<const std::uint8_t> file, const std::filesystem::path& wav)
{
    // Any failure leads to the fallback, including a movie without sound tags, which then fails
    // again with the native reader's message.
    auto extracted = extract_swf_audio_ffmpeg(tools, file, wav);
    if (extracted)
        return {};
    log::info(media::AUDIO_LOG_TARGET, "[Audio] ffmpeg extraction failed ({}), trying native decoder",
        extracted.error().to_string());
    const auto audio = TRY(collect_swf_sound_stream(tools, file));
    return media::write_wav(audio, wav);
}

} // namespace vantrel::swf
