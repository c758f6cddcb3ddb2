#pragma once

#include <cstdint>
#include <span>

// The fuzzers' entry points, shared by the libFuzzer drivers and by the tests that replay their kept inputs.
// None may crash, leak, hang or read out of bounds, whatever the bytes.
namespace vantrel::fuzz {

// A whole SWF file when the bytes start with a signature, else a bare tag stream: summary scan, header probe,
// decompression, tag parsing, the movie parser (bitmaps included) and the display lists of the root and of
// every sprite.
void swf_parser_input(std::span<const std::uint8_t>);

// [kind u8][placement matrix: a b c d tx ty, 6 × i32 LE][DefineShape or DefineMorphShape payload]: the payload
// parsed as the shape tag that `kind` picks, then its outline tessellated under the matrix.
void shape_tessellator_input(std::span<const std::uint8_t>);

// [kind u8][JPEGTables length u16 LE][JPEGTables][bitmap tag payload]: the payload parsed as the bitmap tag that
// `kind` picks (DefineBits, DefineBitsJPEG2/3/4, DefineBitsLossless/2), then decoded and put on a quad.
void swf_bitmap_input(std::span<const std::uint8_t>);

// [codec u8: even = Screen Video, odd = Screen Video 2][stream width u16 LE][stream height u16 LE], then frames
// as [length u16 LE][VideoFrame payload], decoded in order through one stream history.
void screen_video_input(std::span<const std::uint8_t>);

// Reads the inputs' little-endian fields; past the end every read gives zeros and an empty span.
class FuzzBytes {
public:
    explicit FuzzBytes(std::span<const std::uint8_t> data)
        : m_data(data)
    {
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(little_endian(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(little_endian(2)); }
    std::int32_t i32() { return static_cast<std::int32_t>(little_endian(4)); }
    std::span<const std::uint8_t> take(std::size_t count)
    {
        const auto part = m_data.first(count < m_data.size() ? count : m_data.size());
        m_data = m_data.subspan(part.size());
        return part;
    }
    std::span<const std::uint8_t> rest() { return take(m_data.size()); }
    bool empty() const { return m_data.empty(); }

private:
    std::uint32_t little_endian(unsigned bytes)
    {
        std::uint32_t value = 0;
        const auto part = take(bytes);
        for (std::size_t i = 0; i < part.size(); ++i)
            value |= std::uint32_t { part[i] } << (8 * i);
        return value;
    }

    std::span<const std::uint8_t> m_data;
};

} // namespace vantrel::fuzz
