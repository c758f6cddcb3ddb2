#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"
#include "engine/swf/swf_types.h"

namespace vantrel::swf {

// Reads the little-endian bytes and most-significant-first bit fields of SWF records. Every read is bounds
// checked: running past the end is an AppError::SwfParse ("unexpected end of data at byte N"), never a read
// outside the span. Byte reads first skip to the next whole byte, as SWF requires after bit fields.
// The span is borrowed and must outlive the reader.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data)
        : m_data(data)
    {
    }

    // Bit fields of 0 to 32 bits; a 0-bit field reads as 0.
    Result<std::uint32_t> read_unsigned(unsigned bits);
    Result<std::int32_t> read_signed(unsigned bits);
    Result<bool> read_flag();
    void align()
    {
        if (m_bit != 0) {
            m_bit = 0;
            ++m_pos;
        }
    }

    Result<std::uint8_t> read_u8();
    Result<std::uint16_t> read_u16();
    Result<std::uint32_t> read_u32();
    Result<std::int16_t> read_i16();
    // EncodedU32: 1 to 5 bytes, 7 bits each, low bits first.
    Result<std::uint32_t> read_encoded_u32();
    Result<std::span<const std::uint8_t>> read_bytes(std::size_t count);
    Result<Bytes> read_byte_vector(std::size_t count);
    // A NUL-terminated string (the NUL is consumed, not returned).
    Result<std::string> read_string();
    Result<void> skip(std::size_t count);

    // Records built from bit fields; each ends byte-aligned.
    Result<Rect> read_rect();
    Result<Matrix> read_matrix();
    Result<ColorTransform> read_color_transform(bool with_alpha);
    Result<Rgba> read_rgb();
    Result<Rgba> read_rgba();

    // The rest of the data from the next whole byte; consumes it.
    std::span<const std::uint8_t> read_rest();
    // Byte offset of the next whole byte.
    std::size_t position() const { return m_pos + (m_bit != 0 ? 1 : 0); }
    std::size_t remaining() const { return m_data.size() - position(); }
    bool at_end() const { return position() >= m_data.size(); }
    std::span<const std::uint8_t> data() const { return m_data; }

private:
    AppError end_of_data() const;

    std::span<const std::uint8_t> m_data;
    std::size_t m_pos { 0 }; // byte holding the next bit
    unsigned m_bit { 0 }; // bits of m_data[m_pos] already read, 0..7
};

} // namespace vantrel::swf
