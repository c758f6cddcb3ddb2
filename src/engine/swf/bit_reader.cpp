/*
 * Decodes SWF values from a byte span through one cursor, m_pos and m_bit. Bit fields go through
 * read_unsigned and whole-byte values through read_bytes, which do the bounds checks for the
 * readers built on them; strings and the remaining data are taken from the span directly.
 * Composite records are read field by field, and a failure midway returns at once without
 * restoring the cursor, so the earlier fields stay consumed.
 */
#include "engine/swf/bit_reader.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace vantrel::swf {

AppError BitReader::end_of_data() const
{
    return AppError::swf_parse(fmt::format("unexpected end of data at byte {}", position()));
}

Result<std::uint32_t> BitReader::read_unsigned(unsigned bits)
{
    if (bits > 32)
        return AppError::swf_parse(fmt::format("bit field of {} bits", bits));
    // Check the whole field first so a failed read consumes nothing.
    std::uint64_t available
        = m_pos < m_data.size() ? (static_cast<std::uint64_t>(m_data.size()) - m_pos) * 8 - m_bit : 0;
    if (bits > available)
        return end_of_data();
    std::uint32_t value = 0;
    // Take as many bits as the current byte holds at a time.
    while (bits > 0) {
        // With m_bit 6, a 5-bit read takes the low 2 bits of this byte, then the top 3 of the
        // next: 0xB2 and 0xA0 give 2 and 5, joined as 2 * 8 + 5 = 21.
        unsigned left_in_byte = 8 - m_bit;
        unsigned take = std::min(bits, left_in_byte);
        unsigned chunk = (m_data[m_pos] >> (left_in_byte - take)) & ((1u << take) - 1);
        value = (value << take) | chunk;
        bits -= take;
        m_bit += take;
        if (m_bit == 8) {
            m_bit = 0;
            ++m_pos;
        }
    }
    return value;
}

Result<std::int32_t> BitReader::read_signed(unsigned bits)
{
    auto raw = TRY(read_unsigned(bits));
    // The sign test below shifts by bits - 1, which would be undefined for a width of 0.
    if (bits == 0)
        return 0;
    // Copies the sign bit upwards: 5 bits holding 29 become 0xFFFFFFFD, which is -3. A 32-bit
    // value already has its sign in place, and shifting by 32 would be undefined.
    if (bits < 32 && (raw & (1u << (bits - 1))) != 0)
        raw |= ~((1u << bits) - 1);
    return static_cast<std::int32_t>(raw);
}

Result<bool> BitReader::read_flag()
{
    return TRY(read_unsigned(1)) != 0;
}

Result<std::span<const std::uint8_t>> BitReader::read_bytes(std::size_t count)
{
    align();
    if (count > remaining())
        return end_of_data();
    auto bytes = m_data.subspan(m_pos, count);
    m_pos += count;
    return bytes;
}

Result<Bytes> BitReader::read_byte_vector(std::size_t count)
{
    auto bytes = TRY(read_bytes(count));
    return Bytes(bytes.begin(), bytes.end());
}

Result<void> BitReader::skip(std::size_t count)
{
    TRY(read_bytes(count));
    return {};
}

Result<std::uint8_t> BitReader::read_u8()
{
    auto bytes = TRY(read_bytes(1));
    return bytes[0];
}

Result<std::uint16_t> BitReader::read_u16()
{
    auto bytes = TRY(read_bytes(2));
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

Result<std::uint32_t> BitReader::read_u32()
{
    auto bytes = TRY(read_bytes(4));
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
        | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

Result<std::int16_t> BitReader::read_i16()
{
    return static_cast<std::int16_t>(TRY(read_u16()));
}

Result<std::uint32_t> BitReader::read_encoded_u32()
{
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 5; ++i) {
        auto byte = TRY(read_u8());
        // The bytes AC 02 give 0x2C + (2 << 7) = 300. In the fifth byte the shift is 28, so just
        // its low 4 bits survive, and the loop ends there even if the continuation bit is set.
        value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0)
            break;
    }
    return value;
}

Result<std::string> BitReader::read_string()
{
    align();
    auto rest = m_data.subspan(m_pos);
    auto* nul = static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
    if (rest.empty() || nul == nullptr)
        return AppError::swf_parse(fmt::format("unterminated string at byte {}", position()));
    std::size_t length = static_cast<std::size_t>(nul - rest.data());
    std::string text(reinterpret_cast<const char*>(rest.data()), length);
    m_pos += length + 1;
    return text;
}

std::span<const std::uint8_t> BitReader::read_rest()
{
    align();
    auto rest = m_data.subspan(std::min(m_pos, m_data.size()));
    m_pos = m_data.size();
    return rest;
}

Result<Rect> BitReader::read_rect()
{
    align();
    // One 5-bit width governs all four fields. A width of 15 makes 5 + 60 = 65 bits, so the record
    // fills 9 bytes and the last align drops 7 bits.
    auto bits = TRY(read_unsigned(5));
    Rect rect;
    rect.x_min = TRY(read_signed(bits));
    rect.x_max = TRY(read_signed(bits));
    rect.y_min = TRY(read_signed(bits));
    rect.y_max = TRY(read_signed(bits));
    align();
    return rect;
}

Result<Matrix> BitReader::read_matrix()
{
    align();
    Matrix matrix;
    // An absent pair keeps the Matrix defaults; each pair present, and the translation, carries
    // its own width.
    if (TRY(read_flag())) {
        auto bits = TRY(read_unsigned(5));
        matrix.a = TRY(read_signed(bits));
        matrix.d = TRY(read_signed(bits));
    }
    if (TRY(read_flag())) {
        auto bits = TRY(read_unsigned(5));
        matrix.b = TRY(read_signed(bits));
        matrix.c = TRY(read_signed(bits));
    }
    auto bits = TRY(read_unsigned(5));
    matrix.tx = TRY(read_signed(bits));
    matrix.ty = TRY(read_signed(bits));
    align();
    return matrix;
}

Result<ColorTransform> BitReader::read_color_transform(bool with_alpha)
{
    align();
    bool has_add = TRY(read_flag());
    bool has_mult = TRY(read_flag());
    auto bits = TRY(read_unsigned(4));
    ColorTransform transform;
    // Fields are at most 15 bits wide, so every value fits in 16 bits.
    auto field = [&]() -> Result<std::int16_t> { return static_cast<std::int16_t>(TRY(read_signed(bits))); };
    // The add flag comes first in the header, yet the multiply fields come first in the data. The
    // with_alpha argument has to match the record, or later fields are read from the wrong bits.
    if (has_mult) {
        transform.red_mult = TRY(field());
        transform.green_mult = TRY(field());
        transform.blue_mult = TRY(field());
        if (with_alpha)
            transform.alpha_mult = TRY(field());
    }
    if (has_add) {
        transform.red_add = TRY(field());
        transform.green_add = TRY(field());
        transform.blue_add = TRY(field());
        if (with_alpha)
            transform.alpha_add = TRY(field());
    }
    align();
    return transform;
}

Result<Rgba> BitReader::read_rgb()
{
    auto bytes = TRY(read_bytes(3));
    return Rgba { bytes[0], bytes[1], bytes[2], 255 };
}

Result<Rgba> BitReader::read_rgba()
{
    auto bytes = TRY(read_bytes(4));
    return Rgba { bytes[0], bytes[1], bytes[2], bytes[3] };
}

} // namespace vantrel::swf
