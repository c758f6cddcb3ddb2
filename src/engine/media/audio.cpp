/*
 * Writes 16-bit PCM WAV files directly and leaves the other conversions to ffmpeg. Samples in
 * memory go through write_wav, which takes its header from wav_header; encoded input goes to
 * ffmpeg with an argument list looked up by format. Each ffmpeg step runs to its end and turns a
 * failed start or a bad exit into an audio error. The exports finish with a test decode, so their
 * success means that ffmpeg could read the result back.
 */
#include "engine/media/audio.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/temp_file.h"
#include "engine/media/tool_locator.h"
#include "engine/media/video_stream.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace vantrel::media {

namespace {

// WAV fields are little-endian. Storing byte by byte gives that order on any host: 0x1234 is
// written as 34 12.
void put_u16(std::uint8_t* out, std::uint16_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Scaled by 32768, so a sample read from 16-bit PCM as value / 32768 comes back as the same value; 1.0 clamps
// to 32767.
std::int16_t to_pcm16(float sample)
{
    // NaN would pass neither clamp below, and casting it to an integer is undefined, so it becomes
    // silence.
    if (std::isnan(sample))
        return 0;
    // 0.5 gives 16384. The clamps have to precede the cast, because converting a float outside the
    // integer's range is undefined.
    const float scaled = std::round(sample * 32768.0f);
    if (scaled <= -32768.0f)
        return -32768;
    if (scaled >= 32767.0f)
        return 32767;
    return static_cast<std::int16_t>(scaled);
}

using namespace std::string_view_literals;

constexpr std::array MP3_ARGS = { "-codec:a"sv, "libmp3lame"sv, "-b:a"sv, "160k"sv };
// The explicit -f fixes the container whatever the output is called. The lists without it leave
// that choice to ffmpeg, which goes by the file's extension.
constexpr std::array AAC_ARGS = { "-codec:a"sv, "aac"sv, "-b:a"sv, "160k"sv, "-f"sv, "adts"sv };
// faststart moves the MP4 index to the front, so a player can start before it has the whole file.
constexpr std::array M4A_ARGS = { "-codec:a"sv, "aac"sv, "-b:a"sv, "160k"sv, "-movflags"sv, "+faststart"sv };
constexpr std::array FLAC_ARGS = { "-codec:a"sv, "flac"sv };
constexpr std::array WAV_ARGS = { "-codec:a"sv, "pcm_s16le"sv, "-f"sv, "wav"sv };

// The recipes only point at the arrays above. Those have static storage, so a returned recipe and
// its arguments stay valid for the whole program.
const AudioExportRecipe AUDIO_EXPORT_RECIPES[] = {
    { AudioFormat::Mp3, MP3_ARGS, "MP3" },
    { AudioFormat::Wav, WAV_ARGS, "WAV" },
    { AudioFormat::Aac, AAC_ARGS, "AAC" },
    { AudioFormat::M4a, M4A_ARGS, "M4A" },
    { AudioFormat::Flac, FLAC_ARGS, "FLAC" },
};

// ffmpeg's error output as one trimmed text.
std::string error_text(const platform::RunOutput& output)
{
    return std::string(text::trim_ascii(text::to_valid_utf8(output.stderr_bytes)));
}

// Runs ffmpeg to its end: standard input and output null, standard error collected.
Result<platform::RunOutput> run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args)
{
    platform::RunOptions options;
    options.stdout_mode = platform::Stdio::Null;
    options.stderr_mode = platform::Stdio::Pipe;
    return platform::run_to_completion(ffmpeg, args, options);
}

std::uintmax_t file_size_or_zero(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // A missing file and an unreadable size both come out as 0, which the callers treat as a
    // failed run.
    return error ? 0 : size;
}

AppError write_failure()
{
    // EIO fills in when the stream failed without setting errno, so the message does not describe
    // a success.
    return AppError::audio(AppError::io_errno(errno != 0 ? errno : EIO).message());
}

// ffmpeg -y would truncate an input that is also its output, and a copy onto itself empties it.
Result<void> refuse_input_as_output(const std::filesystem::path& input, const std::filesystem::path& output)
{
    if (platform::same_file(input, output))
        return AppError::audio(fmt::format("Output file is the input file: {}", text::to_valid_utf8(output.string())));
    return {};
}

// A RIFF file of the WAVE form, whatever its name says.
bool is_riff_wave(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::array<char, 12> head {};
    // A file that cannot be opened or has fewer than 12 bytes fails this read and counts as not
    // WAVE.
    if (!file.read(head.data(), head.size()))
        return false;
    const std::string_view bytes(head.data(), head.size());
    return bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
}

} // namespace

// Fills the RIFF, fmt and data chunks at fixed offsets. For 48000 mono samples at 48000 Hz the
// data size is 96000, the RIFF size 96036 and the byte rate 96000.
Result<std::array<std::uint8_t, 44>> wav_header(
    std::uint64_t sample_count, std::uint32_t sample_rate, std::uint16_t channels)
{
    if (channels == 0)
        return AppError::audio("WAV needs at least one channel");
    // Halving the limit, not doubling the count, keeps a huge count from wrapping past the test.
    // It also guarantees that 36 + data_bytes fits 32 bits.
    if (sample_count > MAX_WAV_DATA_BYTES / 2)
        return AppError::audio(fmt::format(
            "WAV data of {} samples exceeds the format's limit of {} bytes", sample_count, MAX_WAV_DATA_BYTES));
    const std::uint64_t data_bytes = sample_count * 2;
    // The product is taken in 64 bits, since a 32-bit one could wrap and slip through the check.
    const std::uint64_t byte_rate = std::uint64_t(sample_rate) * channels * 2;
    if (byte_rate > 0xFFFF'FFFFull)
        return AppError::audio(fmt::format("WAV byte rate {} does not fit the header", byte_rate));
    std::array<std::uint8_t, 44> header {};
    std::copy_n("RIFF", 4, header.begin());
    // The RIFF size counts what follows its own field: 36 more header bytes and the data.
    put_u32(&header[4], static_cast<std::uint32_t>(36 + data_bytes));
    std::copy_n("WAVEfmt ", 8, header.begin() + 8);
    // The fmt body is 16 bytes long, and the format tag 1 after it means PCM.
    put_u32(&header[16], 16);
    put_u16(&header[20], 1);
    put_u16(&header[22], channels);
    put_u32(&header[24], sample_rate);
    put_u32(&header[28], static_cast<std::uint32_t>(byte_rate));
    put_u16(&header[32], static_cast<std::uint16_t>(channels * 2));
    put_u16(&header[34], 16);
    std::copy_n("data", 4, header.begin() + 36);
    put_u32(&header[40], static_cast<std::uint32_t>(data_bytes));
    return header;
}

Result<void> write_wav(const AudioData& audio, const std::filesystem::path& path)
{
    // The header comes before the open, so audio that it refuses does not truncate an existing
    // file.
    const auto header = TRY(wav_header(audio.samples.size(), audio.sample_rate, audio.channels));
    // Streams give no cause of their own, so errno is cleared to keep an older error out of the
    // message.
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return AppError::io_errno(errno != 0 ? errno : EIO);
    const auto write = [&](const std::uint8_t* bytes, std::size_t count) {
        file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
        return static_cast<bool>(file);
    };
    if (!write(header.data(), header.size()))
        return write_failure();

    // Each sample takes 2 bytes and the size is even, so filled meets the end exactly after 32768
    // samples and put_u16 stays inside the buffer.
    std::array<std::uint8_t, 64 * 1024> buffer;
    std::size_t filled = 0;
    for (const float sample : audio.samples) {
        put_u16(&buffer[filled], static_cast<std::uint16_t>(to_pcm16(sample)));
        filled += 2;
        if (filled == buffer.size()) {
            if (!write(buffer.data(), filled))
                return write_failure();
            filled = 0;
        }
    }
    if (filled > 0 && !write(buffer.data(), filled))
        return write_failure();
    // Closing flushes what the stream still holds, so a full disk may show only here.
    file.close();
    if (!file)
        return write_failure();
    return {};
}

Result<void> extract_wav_with_ffmpeg(
    const MediaTools& tools, std::span<const std::uint8_t> uncompressed_swf, const std::filesystem::path& wav)
{
    if (!is_uncompressed_swf(uncompressed_swf))
        return AppError::audio("ffmpeg needs an uncompressed (FWS) SWF");
    auto temp = TempFile::write("audio_", "swf", uncompressed_swf);
    if (!temp)
        return AppError::audio(fmt::format("Failed to write temp SWF: {}", temp.error().message()));
    // Standard input is null, so ffmpeg could not get an answer about overwriting; -y settles it
    // beforehand.
    const std::vector<std::string> args = { "-y", "-i", ffmpeg_file_arg(temp->path()), "-vn", "-acodec", "pcm_s16le",
        "-ar", "48000", "-ac", "2", "-loglevel", "warning", ffmpeg_file_arg(wav) };
    auto output = run_ffmpeg(tools.ffmpeg, args);
    if (!output)
        return AppError::audio(fmt::format("Failed to run ffmpeg: {}", output.error().message()));
    if (!output->status.success())
        return AppError::audio(fmt::format("ffmpeg audio extraction failed: {}", error_text(*output)));
    const auto size = file_size_or_zero(wav);
    // Less than a canonical header cannot hold sound, and a missing file arrives here as 0.
    if (size < 44)
        return AppError::audio("ffmpeg produced empty audio output");
    log::info(AUDIO_LOG_TARGET, "[Audio] Extracted via ffmpeg -> {} ({} bytes)", wav.string(), size);
    return {};
}

const AudioExportRecipe& audio_export_recipe(AudioFormat format)
{
    for (const auto& recipe : AUDIO_EXPORT_RECIPES) {
        if (recipe.format == format)
            return recipe;
    }
    // With asserts compiled out, a format without a table entry gets the first recipe, MP3. A new
    // AudioFormat therefore needs its entry in the table.
    assert(false && "every AudioFormat has a recipe");
    return AUDIO_EXPORT_RECIPES[0];
}

// ffmpeg applies options to the file named after them, so the codec arguments have to stand
// between the input and the output. Both the exit code and the output's size are checked before
// this counts as success.
Result<void> encode_audio_only(const std::filesystem::path& input, const std::filesystem::path& output,
    const MediaTools& tools, std::span<const std::string_view> codec_args, std::string_view label)
{
    TRY(refuse_input_as_output(input, output));
    std::vector<std::string> args = { "-y", "-i", ffmpeg_file_arg(input), "-vn" };
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    args.insert(args.end(), { "-loglevel", "warning", ffmpeg_file_arg(output) });
    auto run = run_ffmpeg(tools.ffmpeg, args);
    if (!run)
        return AppError::audio(fmt::format("Failed to run ffmpeg for {}: {}", label, run.error().message()));
    if (!run->status.success())
        return AppError::audio(fmt::format("ffmpeg {} encode failed: {}", label, error_text(*run)));
    if (file_size_or_zero(output) == 0)
        return AppError::audio(fmt::format("ffmpeg produced empty {}", label));
    return {};
}

// Maps the first audio stream, which makes ffmpeg fail when there is none, and sends one frame to
// the null muxer, so nothing is written and a long file costs no more than a short one.
Result<void> validate_audio_output(const std::filesystem::path& output, const MediaTools& tools)
{
    const std::vector<std::string> args = { "-hide_banner", "-loglevel", "error", "-i", ffmpeg_file_arg(output), "-map",
        "0:a:0", "-frames:a", "1", "-f", "null", "-" };
    auto run = run_ffmpeg(tools.ffmpeg, args);
    // A failed start says nothing about the file, so it is kept; only a bad exit deletes it.
    if (!run)
        return AppError::audio(fmt::format("Failed to validate audio output: {}", run.error().message()));
    if (!run->status.success()) {
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
        return AppError::audio(fmt::format("Audio output validation failed: {}", error_text(*run)));
    }
    return {};
}

Result<void> export_audio(const std::filesystem::path& input, const std::filesystem::path& output, AudioFormat format,
    const MediaTools& tools)
{
    // The copy below needs this check as well; encode_audio_only makes its own for callers that go
    // to it directly.
    TRY(refuse_input_as_output(input, output));
    // The copy keeps the source's sample format and rate as they are, whereas the recipe would
    // convert the samples to 16-bit PCM.
    if (format == AudioFormat::Wav && is_riff_wave(input)) {
        std::error_code error;
        std::filesystem::copy_file(input, output, std::filesystem::copy_options::overwrite_existing, error);
        if (error)
            return AppError::audio(fmt::format("Failed to copy WAV: {}", AppError::io_errno(error.value()).message()));
    } else {
        const auto& recipe = audio_export_recipe(format);
        TRY(encode_audio_only(input, output, tools, recipe.codec_args, recipe.label));
    }
    return validate_audio_output(output, tools);
}

std::filesystem::path mp3_path_for(const std::filesystem::path& base)
{
    // path::replace_extension already treats a name whose only dot leads it as having no extension.
    auto path = base;
    // "song.wav" and "song" both become "song.mp3", and ".song" becomes ".song.mp3".
    path.replace_extension("mp3");
    return path;
}

Result<std::filesystem::path> export_mp3(
    const std::filesystem::path& input, const std::filesystem::path& base, const MediaTools& tools)
{
    const auto output = mp3_path_for(base);
    const auto& recipe = audio_export_recipe(AudioFormat::Mp3);
    // An input that already is the MP3 path of base is refused here, before ffmpeg runs.
    TRY(encode_audio_only(input, output, tools, recipe.codec_args, recipe.label));
    TRY(validate_audio_output(output, tools));
    return output;
}

} // namespace vantrel::media
