#include "engine/media/audio.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "core/log.h"

namespace vantrel::media {

namespace {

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

std::int16_t to_pcm16(float sample)
{
    const float scaled = sample * 32767.0f;
    if (!(scaled > -32768.0f)) // NaN counts as silence below
        return std::isnan(scaled) ? 0 : -32768;
    if (scaled >= 32767.0f)
        return 32767;
    return static_cast<std::int16_t>(scaled); // truncates toward zero
}

AppError write_failure()
{
    return AppError::audio(AppError::io_errno(errno != 0 ? errno : EIO).message());
}

} // namespace

Result<void> write_wav(const AudioData& audio, const std::filesystem::path& path)
{
    if (audio.channels == 0)
        return AppError::audio("WAV needs at least one channel");
    const std::uint64_t data_bytes = std::uint64_t(audio.samples.size()) * 2;
    if (data_bytes > MAX_WAV_DATA_BYTES)
        return AppError::audio(
            fmt::format("WAV data of {} bytes exceeds the format's limit of {} bytes", data_bytes, MAX_WAV_DATA_BYTES));
    const std::uint64_t byte_rate = std::uint64_t(audio.sample_rate) * audio.channels * 2;
    if (byte_rate > 0xFFFF'FFFFull)
        return AppError::audio(fmt::format("WAV byte rate {} does not fit the header", byte_rate));

    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return AppError::io_errno(errno != 0 ? errno : EIO);
    const auto write = [&](const std::uint8_t* bytes, std::size_t count) {
        file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
        return static_cast<bool>(file);
    };

    std::array<std::uint8_t, 44> header {};
    std::copy_n("RIFF", 4, header.begin());
    put_u32(&header[4], static_cast<std::uint32_t>(36 + data_bytes));
    std::copy_n("WAVEfmt ", 8, header.begin() + 8);
    put_u32(&header[16], 16);
    put_u16(&header[20], 1);
    put_u16(&header[22], audio.channels);
    put_u32(&header[24], audio.sample_rate);
    put_u32(&header[28], static_cast<std::uint32_t>(byte_rate));
    put_u16(&header[32], static_cast<std::uint16_t>(audio.channels * 2));
    put_u16(&header[34], 16);
    std::copy_n("data", 4, header.begin() + 36);
    put_u32(&header[40], static_cast<std::uint32_t>(data_bytes));
    if (!write(header.data(), header.size()))
        return write_failure();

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
    file.close();
    if (!file)
        return write_failure();
    return {};
}

} // namespace vantrel::media
