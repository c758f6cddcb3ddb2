#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "engine/media/image_codec.h"
#include "support/swf_writer.h"

namespace vantrel::swf::testing {

// Collects log lines (Info and above reach sinks) while it lives.
class LogCapture : public log::Sink {
public:
    LogCapture() { log::replace_for_testing(this); }
    ~LogCapture() override { log::replace_for_testing(nullptr); }
    void write(log::Level, std::string_view, std::string_view message) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(message);
    }
    bool contains(std::string_view line) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& l : m_lines)
            if (l == line)
                return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A solid-colour RGBA image.
inline std::vector<std::uint8_t> solid_rgba(std::uint32_t width, std::uint32_t height, Rgba color)
{
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), { color.r, color.g, color.b, color.a });
    return pixels;
}

inline std::vector<std::uint8_t> jpeg_of(std::uint32_t width, std::uint32_t height, Rgba color)
{
    return media::encode_jpeg(MUST(RgbaImage::from_bytes({ width, height }, solid_rgba(width, height, color))), 95)
        .value();
}

// Splits a baseline JPEG into a JPEGTables payload (SOI, DQT and DHT segments, EOI) and the rest (SOI, the
// other segments and the scan), as DefineBits stores them.
inline std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> split_jpeg_tables(
    const std::vector<std::uint8_t>& jpeg)
{
    std::vector<std::uint8_t> tables { 0xFF, 0xD8 }, image { 0xFF, 0xD8 };
    std::size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        std::uint8_t marker = jpeg[i + 1];
        if (marker == 0xDA) {
            image.insert(image.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(i), jpeg.end());
            break;
        }
        std::size_t length = 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3]);
        auto& target = (marker == 0xDB || marker == 0xC4) ? tables : image;
        target.insert(target.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(i),
            jpeg.begin() + static_cast<std::ptrdiff_t>(i + length));
        i += length;
    }
    tables.insert(tables.end(), { 0xFF, 0xD9 });
    return { tables, image };
}

} // namespace vantrel::swf::testing
