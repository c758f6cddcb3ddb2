/*
 * Writes SWF files in memory, piece by piece, so that tests can make movies of known content.
 * SwfBitWriter is the base and appends bit fields and little-endian integers to a byte buffer.
 * ShapeOutline collects drawing steps in absolute coordinates and later writes them as shape
 * records. The TagStream methods build a tag's payload and pass it to raw, which puts the tag
 * header in front and counts frames; the payload has to be complete by then, because the header
 * holds its length. SwfWriter::finish adds the file header to the collected tags and compresses
 * the result if asked.
 */
#include "support/swf_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <lzma.h>
#include <zlib.h>

namespace vantrel::test {

// ---- SwfBitWriter ----

SwfBitWriter& SwfBitWriter::bits(std::uint32_t value, unsigned count)
{
    // Bits go out highest first and fill each byte from the top. m_bit is the next free position
    // in the last byte, and 0 means that a new byte has to be started. From an aligned state,
    // bits(5, 3) leaves the byte 0xA0. A count of 0 writes nothing; 32 is the largest count the
    // shift allows.
    for (unsigned i = count; i-- > 0;) {
        if (m_bit == 0)
            m_bytes.push_back(0);
        if ((value >> i) & 1)
            m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> m_bit);
        m_bit = (m_bit + 1) % 8;
    }
    return *this;
}

SwfBitWriter& SwfBitWriter::signed_bits(std::int32_t value, unsigned count)
{
    // This keeps the low bits of the two's complement form: -3 in 4 bits is 1101. A count of 32
    // has its own case because shifting a 32-bit value by 32 is undefined.
    std::uint32_t mask = count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1);
    return bits(static_cast<std::uint32_t>(value) & mask, count);
}

SwfBitWriter& SwfBitWriter::align()
{
    // New bytes start as 0, so the unused bits are zero already and resetting the position is
    // enough. Aligning twice adds nothing.
    m_bit = 0;
    return *this;
}

SwfBitWriter& SwfBitWriter::u8(std::uint8_t value)
{
    align();
    m_bytes.push_back(value);
    return *this;
}

SwfBitWriter& SwfBitWriter::u16(std::uint16_t value)
{
    return u8(value & 0xFF).u8(value >> 8);
}

SwfBitWriter& SwfBitWriter::u32(std::uint32_t value)
{
    return u16(value & 0xFFFF).u16(value >> 16);
}

SwfBitWriter& SwfBitWriter::bytes(std::span<const std::uint8_t> data)
{
    align();
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    return *this;
}

SwfBitWriter& SwfBitWriter::string(std::string_view text)
{
    align();
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    m_bytes.push_back(0);
    return *this;
}

SwfBitWriter& SwfBitWriter::encoded_u32(std::uint32_t value)
{
    // Seven bits go into each byte, lowest group first, and the top bit is set while more bytes
    // follow: 300 becomes 0xAC 0x02. The loop tests at its end so that 0 still writes one byte.
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        u8(value != 0 ? byte | 0x80 : byte);
    } while (value != 0);
    return *this;
}

SwfBitWriter& SwfBitWriter::rgb(Rgba color)
{
    return u8(color.r).u8(color.g).u8(color.b);
}

SwfBitWriter& SwfBitWriter::rgba(Rgba color)
{
    return rgb(color).u8(color.a);
}

unsigned SwfBitWriter::signed_width(std::initializer_list<std::int32_t> values)
{
    // The result is the smallest two's complement width that holds all the values. Zero needs no
    // bits, -1 needs 1, 1 needs 2 because of the sign bit, and 2000 needs 12.
    unsigned width = 0;
    for (std::int32_t value : values) {
        if (value == 0)
            continue;
        unsigned needed = 1;
        while (needed < 32
            && (value < -(std::int64_t { 1 } << (needed - 1)) || value >= (std::int64_t { 1 } << (needed - 1))))
            ++needed;
        width = std::max(width, needed);
    }
    return width;
}

unsigned SwfBitWriter::unsigned_width(std::uint32_t value)
{
    // 0 gives 0 and 5 gives 3. The width is tested before the shift, since a shift by 32 would be
    // undefined.
    unsigned width = 0;
    while (width < 32 && (value >> width) != 0)
        ++width;
    return width;
}

SwfBitWriter& SwfBitWriter::rect(const Rect& rect)
{
    align();
    // All four sides share one width, which is stored in 5 bits, so a coordinate may need at most
    // 31. The rectangle { 0, 2000, 0, 2000 } takes 5 + 4 * 12 = 53 bits, padded to 7 bytes.
    unsigned width = signed_width({ rect.x_min, rect.x_max, rect.y_min, rect.y_max });
    bits(width, 5);
    for (std::int32_t value : { rect.x_min, rect.x_max, rect.y_min, rect.y_max })
        signed_bits(value, width);
    return align();
}

SwfBitWriter& SwfBitWriter::matrix(const Matrix& m)
{
    align();
    // 0x10000 is 1.0 in 16.16 fixed point. Scale and rotation are written only when they differ
    // from the identity, each behind its own flag, while the translation has no flag and is
    // written in every case. The identity takes 7 bits, so one byte.
    bool scale = m.a != 0x10000 || m.d != 0x10000;
    flag(scale);
    if (scale) {
        // With a and d both 0 the computed width would be 0; at least one bit is kept for each
        // value.
        unsigned width = std::max(1u, signed_width({ m.a, m.d }));
        bits(width, 5).signed_bits(m.a, width).signed_bits(m.d, width);
    }
    bool rotate = m.b != 0 || m.c != 0;
    flag(rotate);
    if (rotate) {
        unsigned width = std::max(1u, signed_width({ m.b, m.c }));
        bits(width, 5).signed_bits(m.b, width).signed_bits(m.c, width);
    }
    unsigned width = signed_width({ m.tx, m.ty });
    bits(width, 5).signed_bits(m.tx, width).signed_bits(m.ty, width);
    return align();
}

SwfBitWriter& SwfBitWriter::color_transform(const ColorTransform& t, bool with_alpha)
{
    align();
    // A factor of 256 stands for 1.0, so a part is left out when its values change nothing. Alpha
    // counts only if it will be written; otherwise it could switch on a part whose written values
    // are all neutral.
    bool add = t.red_add || t.green_add || t.blue_add || (with_alpha && t.alpha_add);
    bool mult = t.red_mult != 256 || t.green_mult != 256 || t.blue_mult != 256 || (with_alpha && t.alpha_mult != 256);
    // Both parts share this width, and its field has 4 bits, so values may need at most 15. A
    // factor of 256 already needs 10, as 9 signed bits end at 255.
    unsigned width = 1;
    if (mult)
        width = std::max({ width, signed_width({ t.red_mult, t.green_mult, t.blue_mult }),
            with_alpha ? signed_width({ t.alpha_mult }) : 0u });
    if (add)
        width = std::max({ width, signed_width({ t.red_add, t.green_add, t.blue_add }),
            with_alpha ? signed_width({ t.alpha_add }) : 0u });
    // The flags name the add part first, but the mult values come first in the data. A reader
    // depends on both orders.
    flag(add).flag(mult).bits(width, 4);
    if (mult) {
        signed_bits(t.red_mult, width).signed_bits(t.green_mult, width).signed_bits(t.blue_mult, width);
        if (with_alpha)
            signed_bits(t.alpha_mult, width);
    }
    if (add) {
        signed_bits(t.red_add, width).signed_bits(t.green_add, width).signed_bits(t.blue_add, width);
        if (with_alpha)
            signed_bits(t.alpha_add, width);
    }
    return align();
}

// ---- ShapeOutline ----

ShapeOutline::Op& ShapeOutline::style_op()
{
    // Setters called in a row share one record, so move_to(x, y).fill1(1) makes a single style
    // change. An edge in between starts a new one. Setting the same field twice in a row keeps the
    // later value.
    if (m_ops.empty() || m_ops.back().kind != Op::Kind::Style)
        m_ops.emplace_back();
    return m_ops.back();
}

ShapeOutline& ShapeOutline::move_to(std::int32_t x, std::int32_t y)
{
    style_op().move = std::pair { x, y };
    return *this;
}
ShapeOutline& ShapeOutline::fill0(std::uint32_t index)
{
    style_op().fill0 = index;
    return *this;
}
ShapeOutline& ShapeOutline::fill1(std::uint32_t index)
{
    style_op().fill1 = index;
    return *this;
}
ShapeOutline& ShapeOutline::line(std::uint32_t index)
{
    style_op().line = index;
    return *this;
}
ShapeOutline& ShapeOutline::line_to(std::int32_t x, std::int32_t y)
{
    Op op;
    op.kind = Op::Kind::Line;
    op.a = x;
    op.b = y;
    m_ops.push_back(op);
    return *this;
}
ShapeOutline& ShapeOutline::curve_to(
    std::int32_t control_x, std::int32_t control_y, std::int32_t anchor_x, std::int32_t anchor_y)
{
    Op op;
    op.kind = Op::Kind::Curve;
    op.a = control_x;
    op.b = control_y;
    op.c = anchor_x;
    op.d = anchor_y;
    m_ops.push_back(op);
    return *this;
}

ShapeOutline ShapeOutline::rectangle(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    ShapeOutline outline;
    // The path runs right, down, left and up. With SWF's y axis pointing down, the inside is then
    // on the right of each edge, which is the side that fill style 1 paints. The last line returns
    // to the start and closes the outline.
    outline.move_to(x, y).fill1(1);
    outline.line_to(x + width, y).line_to(x + width, y + height).line_to(x, y + height).line_to(x, y);
    return outline;
}

void ShapeOutline::write_records(SwfBitWriter& out, unsigned fill_bits, unsigned line_bits) const
{
    // The operations hold absolute points, but edges are stored as distances from the pen, so x
    // and y follow the pen through each operation. Moves are stored as absolute points.
    std::int32_t x = 0, y = 0;
    for (const auto& op : m_ops) {
        switch (op.kind) {
        case Op::Kind::Style: {
            // The first flag marks a style change, the second says that no new style tables
            // follow. The flags run line, fill 1, fill 0, move, but the values below come in the
            // opposite order: move, fill 0, fill 1, line. Each setter fills in a field, so the
            // record is not mistaken for the six zero bits that end a shape.
            out.flag(false).flag(false).flag(op.line.has_value()).flag(op.fill1.has_value()).flag(op.fill0.has_value());
            out.flag(op.move.has_value());
            if (op.move) {
                unsigned width = SwfBitWriter::signed_width({ op.move->first, op.move->second });
                out.bits(width, 5).signed_bits(op.move->first, width).signed_bits(op.move->second, width);
                x = op.move->first;
                y = op.move->second;
            }
            if (op.fill0)
                out.bits(*op.fill0, fill_bits);
            if (op.fill1)
                out.bits(*op.fill1, fill_bits);
            if (op.line)
                out.bits(*op.line, line_bits);
            break;
        }
        case Op::Kind::Line: {
            std::int32_t dx = op.a - x, dy = op.b - y;
            // The file stores the width less 2 in 4 bits, so widths run from 2 to 17 and one edge
            // can cover -65536 to 65535 twips per axis. A distance of 2000 needs 12 bits and is
            // stored as 10.
            unsigned width = std::max(2u, SwfBitWriter::signed_width({ dx, dy }));
            out.flag(true).flag(true).bits(width - 2, 4);
            // A slanted line writes both distances. A straight one writes a flag for its direction
            // and a single distance; a line of no length goes out as a vertical one with 0.
            if (dx != 0 && dy != 0) {
                out.flag(true).signed_bits(dx, width).signed_bits(dy, width);
            } else if (dx == 0) {
                out.flag(false).flag(true).signed_bits(dy, width);
            } else {
                out.flag(false).flag(false).signed_bits(dx, width);
            }
            x = op.a;
            y = op.b;
            break;
        }
        case Op::Kind::Curve: {
            // The anchor is stored relative to the control point, not to the pen. From (0, 0) with
            // control (100, 0) and anchor (100, 100), the four values are 100, 0, 0, 100.
            std::int32_t cdx = op.a - x, cdy = op.b - y, adx = op.c - op.a, ady = op.d - op.b;
            unsigned width = std::max(2u, SwfBitWriter::signed_width({ cdx, cdy, adx, ady }));
            out.flag(true).flag(false).bits(width - 2, 4);
            out.signed_bits(cdx, width).signed_bits(cdy, width).signed_bits(adx, width).signed_bits(ady, width);
            x = op.c;
            y = op.d;
            break;
        }
        }
    }
    // Six zero bits are the end record. Padding follows so that the next field starts on a whole
    // byte.
    out.bits(0, 6).align();
}

// ---- TagStream ----

TagStream& TagStream::raw(std::uint16_t code, std::span<const std::uint8_t> payload, bool long_header)
{
    SwfBitWriter out;
    // The header packs the tag code above a 6-bit length. 0x3F in the length means that a 32-bit
    // length follows, so 62 bytes is the longest payload with a short header. A background tag,
    // code 9 with 3 bytes, gets 0x0243. long_header forces the long form on a small payload.
    if (payload.size() < 0x3F && !long_header) {
        out.u16(static_cast<std::uint16_t>((code << 6) | payload.size()));
    } else {
        out.u16(static_cast<std::uint16_t>((code << 6) | 0x3F)).u32(static_cast<std::uint32_t>(payload.size()));
    }
    out.bytes(payload);
    auto bytes = out.take();
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    ++m_tag_count;
    // Code 1 is ShowFrame. finish uses this count when the header declares none.
    if (code == 1)
        ++m_show_frames;
    return *this;
}

TagStream& TagStream::background(Rgba color)
{
    return raw(9, SwfBitWriter().rgb(color).take());
}

TagStream& TagStream::shape(std::uint16_t id, std::uint8_t version, const Rect& bounds, Rgba fill,
    const ShapeOutline& outline, std::uint16_t line_width, Rgba line_color)
{
    static constexpr std::uint16_t CODES[] = { 2, 22, 32, 83 };
    SwfBitWriter out;
    out.u16(id).rect(bounds);
    // Version 4 also has bounds without the line width and a flags byte; the same rectangle serves
    // for both bounds.
    if (version == 4)
        out.rect(bounds).u8(0);
    out.u8(1).u8(0x00);
    version >= 3 ? out.rgba(fill) : out.rgb(fill);
    out.u8(line_width > 0 ? 1 : 0);
    if (line_width > 0) {
        out.u16(line_width);
        if (version == 4)
            out.u16(0).rgba(line_color); // round caps and joins, no fill
        else
            version >= 3 ? out.rgba(line_color) : out.rgb(line_color);
    }
    // The two halves of this byte must match the widths given to write_records, or the reader
    // loses its place in the bits. One bit can name index 0, no style, or 1, the single style
    // defined above.
    out.u8(0x11); // one bit each for fill and line indices
    outline.write_records(out, 1, 1);
    return raw(CODES[std::clamp<std::uint8_t>(version, 1, 4) - 1], out.take());
}

TagStream& TagStream::rect_shape(
    std::uint16_t id, std::int32_t width, std::int32_t height, Rgba fill, std::uint8_t version)
{
    return shape(id, version, Rect { 0, width, 0, height }, fill, ShapeOutline::rectangle(0, 0, width, height));
}

TagStream& TagStream::bitmap_shape(std::uint16_t id, std::uint16_t bitmap_id, std::int32_t width, std::int32_t height)
{
    SwfBitWriter out;
    out.u16(id).rect(Rect { 0, width, 0, height });
    // Fill type 0x41 is a clipped bitmap. The matrix scales by 20 in 16.16 fixed point, so a
    // bitmap pixel covers 20 twips, one stage pixel.
    out.u8(1).u8(0x41).u16(bitmap_id).matrix(Matrix { 20 << 16, 0, 0, 20 << 16, 0, 0 });
    out.u8(0).u8(0x10);
    ShapeOutline::rectangle(0, 0, width, height).write_records(out, 1, 0);
    return raw(2, out.take());
}

TagStream& TagStream::morph_shape(
    std::uint16_t id, Rgba start_fill, Rgba end_fill, const ShapeOutline& start, const ShapeOutline& end)
{
    // The tag stores the distance to the end outline, so the styles and the start outline are
    // built in a separate writer first to learn their size. Both bounds are fixed at 2000 by 2000
    // twips, and the outlines should stay inside them.
    SwfBitWriter out;
    out.u16(id).rect(Rect { 0, 2000, 0, 2000 }).rect(Rect { 0, 2000, 0, 2000 });
    SwfBitWriter rest;
    rest.u8(1).u8(0x00).rgba(start_fill).rgba(end_fill).u8(0);
    rest.u8(0x10);
    start.write_records(rest, 1, 0);
    auto styles_and_start = rest.take();
    out.u32(static_cast<std::uint32_t>(styles_and_start.size())).bytes(styles_and_start);
    out.u8(0x10);
    end.write_records(out, 1, 0);
    return raw(46, out.take());
}

TagStream& TagStream::place(const PlaceSpec& spec)
{
    // A blend mode exists only in PlaceObject3, tag 70; without one the older tag 26 is enough.
    // The reader finds the optional fields by the flags alone, so each flag set here must have its
    // field written below, in the same order. Moving with a new character gives flags 0x03 and
    // replaces what is at that depth.
    bool version3 = spec.blend_mode.has_value();
    SwfBitWriter out;
    std::uint8_t flags = 0;
    if (spec.move)
        flags |= 0x01;
    if (spec.character_id)
        flags |= 0x02;
    if (spec.matrix)
        flags |= 0x04;
    if (spec.color_transform)
        flags |= 0x08;
    if (spec.ratio)
        flags |= 0x10;
    if (spec.name)
        flags |= 0x20;
    if (spec.clip_depth)
        flags |= 0x40;
    out.u8(flags);
    if (version3)
        out.u8(0x02);
    out.u16(spec.depth);
    if (spec.character_id)
        out.u16(*spec.character_id);
    if (spec.matrix)
        out.matrix(*spec.matrix);
    if (spec.color_transform)
        out.color_transform(*spec.color_transform, true);
    if (spec.ratio)
        out.u16(*spec.ratio);
    if (spec.name)
        out.string(*spec.name);
    if (spec.clip_depth)
        out.u16(*spec.clip_depth);
    if (version3)
        out.u8(*spec.blend_mode);
    return raw(version3 ? 70 : 26, out.take());
}

TagStream& TagStream::place1(std::uint16_t character_id, std::uint16_t depth, const Matrix& matrix)
{
    return raw(4, SwfBitWriter().u16(character_id).u16(depth).matrix(matrix).take());
}

TagStream& TagStream::remove(std::uint16_t depth)
{
    return raw(28, SwfBitWriter().u16(depth).take());
}

TagStream& TagStream::remove1(std::uint16_t character_id, std::uint16_t depth)
{
    return raw(5, SwfBitWriter().u16(character_id).u16(depth).take());
}

TagStream& TagStream::sprite(std::uint16_t id, std::uint16_t frame_count, const TagStream& inner)
{
    // The inner tags are copied as they stand. frame_count is not checked against them, no end tag
    // is added, and their frames do not count towards the outer stream.
    return raw(39, SwfBitWriter().u16(id).u16(frame_count).bytes(inner.m_bytes).take());
}

TagStream& TagStream::jpeg_tables(std::span<const std::uint8_t> tables)
{
    return raw(8, tables);
}

TagStream& TagStream::define_bits(std::uint16_t id, std::span<const std::uint8_t> jpeg)
{
    return raw(6, SwfBitWriter().u16(id).bytes(jpeg).take());
}

TagStream& TagStream::define_bits_jpeg2(std::uint16_t id, std::span<const std::uint8_t> image)
{
    return raw(21, SwfBitWriter().u16(id).bytes(image).take());
}

TagStream& TagStream::define_bits_jpeg3(
    std::uint16_t id, std::span<const std::uint8_t> image, std::span<const std::uint8_t> alpha)
{
    // The length of the image data tells the reader where the alpha starts. The image goes in
    // unchanged, while the alpha plane is stored as a zlib stream.
    return raw(35,
        SwfBitWriter()
            .u16(id)
            .u32(static_cast<std::uint32_t>(image.size()))
            .bytes(image)
            .bytes(zlib_compress(alpha))
            .take());
}

TagStream& TagStream::define_bits_lossless(std::uint8_t version, std::uint16_t id, std::uint8_t format,
    std::uint16_t width, std::uint16_t height, std::span<const std::uint8_t> pixels, std::uint8_t color_table_size)
{
    SwfBitWriter out;
    out.u16(id).u8(format).u16(width).u16(height);
    // Format 3 is the palette form. Its extra byte holds the number of colours less one, so 255
    // stands for 256.
    if (format == 3)
        out.u8(color_table_size);
    if (!pixels.empty())
        out.bytes(zlib_compress(pixels));
    return raw(version == 2 ? 36 : 20, out.take());
}

TagStream& TagStream::font1(std::uint16_t id, const std::vector<ShapeOutline>& glyphs)
{
    // The glyphs are encoded before anything is written, because the offset table in front of them
    // needs their sizes.
    std::vector<Bytes> shapes;
    for (const auto& glyph : glyphs) {
        SwfBitWriter shape;
        shape.u8(0x10);
        glyph.write_records(shape, 1, 0);
        shapes.push_back(shape.take());
    }
    SwfBitWriter out;
    out.u16(id);
    // Offsets count from the start of the table. With two glyphs the first is 4, and since this
    // font form has no glyph count, a reader gets it by halving that first offset.
    std::size_t offset = glyphs.size() * 2;
    for (const auto& shape : shapes) {
        out.u16(static_cast<std::uint16_t>(offset));
        offset += shape.size();
    }
    for (const auto& shape : shapes)
        out.bytes(shape);
    return raw(10, out.take());
}

TagStream& TagStream::font(const FontSpec& spec)
{
    std::vector<Bytes> shapes;
    for (const auto& glyph : spec.glyphs) {
        SwfBitWriter shape;
        shape.u8(0x10);
        glyph.outline.write_records(shape, 1, 0);
        shapes.push_back(shape.take());
    }
    std::size_t total = 0;
    for (const auto& shape : shapes)
        total += shape.size();
    // The table has one entry more than there are glyphs, for the code table behind the shapes.
    // That last offset is the largest, so it decides whether 16 bits are enough. With 3 glyphs and
    // narrow offsets, the first shape starts at 8.
    bool wide_offsets = (spec.glyphs.size() + 1) * 2 + total > 0xFFFF;
    std::size_t offset_size = wide_offsets ? 4 : 2;
    SwfBitWriter out;
    out.u16(spec.id);
    std::uint8_t flags = 0;
    if (spec.has_layout)
        flags |= 0x80;
    if (wide_offsets)
        flags |= 0x08;
    if (spec.wide_codes)
        flags |= 0x04;
    // The name is stored with a length byte and no closing zero, so it can have at most 255 bytes.
    out.u8(flags)
        .u8(0)
        .u8(static_cast<std::uint8_t>(spec.name.size()))
        .bytes(std::span(reinterpret_cast<const std::uint8_t*>(spec.name.data()), spec.name.size()));
    out.u16(static_cast<std::uint16_t>(spec.glyphs.size()));
    std::size_t offset = (spec.glyphs.size() + 1) * offset_size;
    auto write_offset = [&](std::size_t value) {
        wide_offsets ? out.u32(static_cast<std::uint32_t>(value)) : out.u16(static_cast<std::uint16_t>(value));
    };
    for (const auto& shape : shapes) {
        write_offset(offset);
        offset += shape.size();
    }
    write_offset(offset); // code table
    for (const auto& shape : shapes)
        out.bytes(shape);
    // Codes follow the order of the shapes, which is what ties a code to its glyph. Narrow codes
    // keep just the low byte.
    for (const auto& glyph : spec.glyphs)
        spec.wide_codes ? out.u16(glyph.code) : out.u8(static_cast<std::uint8_t>(glyph.code));
    if (spec.has_layout) {
        out.u16(spec.ascent).u16(spec.descent).i16(spec.leading);
        for (const auto& glyph : spec.glyphs)
            out.i16(glyph.advance);
        // The layout needs a bounds rectangle for each glyph; an empty one takes a single byte.
        for (std::size_t i = 0; i < spec.glyphs.size(); ++i)
            out.rect(Rect {});
        out.u16(static_cast<std::uint16_t>(spec.kerning.size()));
        for (const auto& kerning : spec.kerning) {
            if (spec.wide_codes)
                out.u16(kerning.left).u16(kerning.right);
            else
                out.u8(static_cast<std::uint8_t>(kerning.left)).u8(static_cast<std::uint8_t>(kerning.right));
            out.i16(kerning.adjustment);
        }
    }
    return raw(spec.version == 3 ? 75 : 48, out.take());
}

TagStream& TagStream::text(
    std::uint16_t id, std::uint8_t version, const Rect& bounds, const std::vector<TextRecordSpec>& records)
{
    // The tag states one width for all glyph indices and one for all advances, so a first pass
    // over the records has to find the largest of each.
    std::uint32_t largest_index = 0;
    std::int32_t widest = 0;
    for (const auto& record : records)
        for (const auto& [index, advance] : record.glyphs) {
            largest_index = std::max(largest_index, index);
            widest = std::max(widest, std::abs(advance));
        }
    unsigned glyph_bits = std::max(1u, SwfBitWriter::unsigned_width(largest_index));
    // The sign was dropped above, so the width has to hold both signs. An advance of 300 needs 10
    // bits.
    unsigned advance_bits = std::max(2u, SwfBitWriter::signed_width({ widest, -widest }));
    SwfBitWriter out;
    out.u16(id)
        .rect(bounds)
        .matrix(Matrix {})
        .u8(static_cast<std::uint8_t>(glyph_bits))
        .u8(static_cast<std::uint8_t>(advance_bits));
    for (const auto& record : records) {
        // The top bit is set on each record, so even one without optional fields differs from the
        // 0 byte that ends the list.
        std::uint8_t flags = 0x80;
        if (record.font_id)
            flags |= 0x08;
        if (record.color)
            flags |= 0x04;
        if (record.y_offset)
            flags |= 0x02;
        if (record.x_offset)
            flags |= 0x01;
        out.u8(flags);
        if (record.font_id)
            out.u16(*record.font_id);
        if (record.color)
            version == 2 ? out.rgba(*record.color) : out.rgb(*record.color);
        // The fields do not follow the order of the flag bits: x comes before y, and the height
        // that belongs to the font comes after both offsets.
        if (record.x_offset)
            out.i16(*record.x_offset);
        if (record.y_offset)
            out.i16(*record.y_offset);
        if (record.font_id)
            out.u16(record.height);
        out.u8(static_cast<std::uint8_t>(record.glyphs.size()));
        for (const auto& [index, advance] : record.glyphs)
            out.bits(index, glyph_bits).signed_bits(advance, advance_bits);
        out.align();
    }
    out.u8(0);
    return raw(version == 2 ? 33 : 11, out.take());
}

TagStream& TagStream::edit_text(std::uint16_t id, const Rect& bounds, std::optional<std::string> text,
    std::optional<std::uint16_t> font_id, std::optional<Rgba> color)
{
    return edit_text(
        EditTextSpec { .id = id, .bounds = bounds, .text = std::move(text), .font_id = font_id, .color = color });
}

TagStream& TagStream::edit_text(const EditTextSpec& field)
{
    SwfBitWriter out;
    out.u16(field.id).rect(field.bounds);
    // Two flag bytes tell the reader which fields follow. Each bit is set under the same condition
    // that guards its field further down, and the two must be changed together.
    std::uint8_t first = 0;
    if (field.text)
        first |= 0x80;
    if (field.word_wrap)
        first |= 0x40;
    if (field.multiline)
        first |= 0x20;
    if (field.password)
        first |= 0x10;
    if (field.color)
        first |= 0x04;
    if (field.font_id)
        first |= 0x01;
    std::uint8_t second = 0;
    if (field.align)
        second |= 0x20;
    if (field.border)
        second |= 0x08;
    if (field.html)
        second |= 0x02;
    out.u8(first).u8(second);
    if (field.font_id)
        out.u16(*field.font_id).u16(field.height);
    if (field.color)
        out.rgba(*field.color);
    // The alignment is part of a layout block, so both margins, the indent and the leading must
    // follow it, here all 0.
    if (field.align)
        out.u8(*field.align).u16(0).u16(0).u16(0).i16(0);
    // The variable name has no flag, so its string is written whether or not a text follows.
    out.string("");
    if (field.text)
        out.string(*field.text);
    return raw(37, out.take());
}

TagStream& TagStream::button(std::uint8_t version, std::uint16_t id, const std::vector<ButtonRecordSpec>& records)
{
    SwfBitWriter body;
    for (const auto& record : records) {
        // Only the four state bits are kept, as higher bits would announce fields that are not
        // written here. At least one state must be set, because a 0 byte ends the list.
        body.u8(record.states & 0x0F).u16(record.character_id).u16(record.depth).matrix(record.matrix);
        if (version == 2)
            body.color_transform(record.color_transform, true);
    }
    body.u8(0);
    auto records_bytes = body.take();
    SwfBitWriter out;
    out.u16(id);
    if (version == 2)
        out.u8(0).u16(0); // no actions
    out.bytes(records_bytes);
    if (version == 1)
        out.u8(0); // ActionEndFlag
    return raw(version == 2 ? 34 : 7, out.take());
}

TagStream& TagStream::video_stream(std::uint16_t id, std::uint16_t frames, std::uint16_t width, std::uint16_t height,
    std::uint8_t codec, bool smoothing)
{
    return raw(60, SwfBitWriter().u16(id).u16(frames).u16(width).u16(height).u8(smoothing ? 1 : 0).u8(codec).take());
}

TagStream& TagStream::video_frame(std::uint16_t stream_id, std::uint16_t frame, std::span<const std::uint8_t> data)
{
    return raw(61, SwfBitWriter().u16(stream_id).u16(frame).bytes(data).take());
}

TagStream& TagStream::sound(
    std::uint16_t id, std::uint8_t format, std::uint32_t sample_count, std::span<const std::uint8_t> data)
{
    return raw(14, SwfBitWriter().u16(id).u8(format).u32(sample_count).bytes(data).take());
}

TagStream& TagStream::sound_stream_head(std::uint8_t version, std::uint8_t format, std::uint16_t samples_per_block)
{
    // The first byte describes playback and has its upper four bits reserved; the second describes
    // the stream and takes the full format. 0x3F is written as 0x0F, 0x3F.
    return raw(version == 2 ? 45 : 18, SwfBitWriter().u8(format & 0x0F).u8(format).u16(samples_per_block).take());
}

TagStream& TagStream::sound_stream_block(std::span<const std::uint8_t> data)
{
    return raw(19, data);
}

TagStream& TagStream::start_sound(std::uint16_t id)
{
    return raw(15, SwfBitWriter().u16(id).u8(0).take());
}

TagStream& TagStream::do_action(std::span<const std::uint8_t> actions)
{
    return raw(12, actions);
}

TagStream& TagStream::frame_label(std::string_view name)
{
    return raw(43, SwfBitWriter().string(name).take());
}

// ---- SwfWriter ----

Bytes SwfWriter::finish(SwfCompression compression, bool append_end) const
{
    SwfBitWriter body;
    body.rect(m_header.stage).u16(m_header.frame_rate);
    // A declared count wins over the counted frames, so a movie can state a number that differs
    // from what it holds.
    body.u16(m_header.frame_count.value_or(static_cast<std::uint16_t>(show_frames())));
    body.bytes(bytes());
    if (append_end)
        body.u16(0);
    Bytes plain = body.take();
    // The length covers the whole uncompressed file, including the 8 bytes of signature, version
    // and length that are not in plain. It is the same for each compression.
    std::uint32_t length = static_cast<std::uint32_t>(plain.size() + 8);
    SwfBitWriter file;
    switch (compression) {
    case SwfCompression::None:
        file.bytes(std::span(reinterpret_cast<const std::uint8_t*>("FWS"), 3))
            .u8(m_header.version)
            .u32(length)
            .bytes(plain);
        break;
    case SwfCompression::Zlib:
        file.bytes(std::span(reinterpret_cast<const std::uint8_t*>("CWS"), 3)).u8(m_header.version).u32(length);
        file.bytes(zlib_compress(plain));
        break;
    case SwfCompression::Lzma: {
        // An SWF holds raw LZMA data without a container, so the 5 property bytes are encoded
        // apart. They come from the same options as the data; a decoder could not read it with
        // others.
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 6);
        options.dict_size = 1 << 16;
        lzma_filter filters[2] = { { LZMA_FILTER_LZMA1, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
        std::uint8_t properties[5];
        if (lzma_properties_encode(&filters[0], properties) != LZMA_OK)
            throw std::runtime_error("lzma_properties_encode failed");
        // The encoder fails if its buffer is too small, and packed data can be larger than a short
        // input. 1000 bytes get room for 2524, and the buffer is cut to the real size afterwards.
        Bytes packed(plain.size() + plain.size() / 2 + 1024);
        std::size_t packed_size = 0;
        if (lzma_raw_buffer_encode(
                filters, nullptr, plain.data(), plain.size(), packed.data(), &packed_size, packed.size())
            != LZMA_OK)
            throw std::runtime_error("lzma_raw_buffer_encode failed");
        packed.resize(packed_size);
        file.bytes(std::span(reinterpret_cast<const std::uint8_t*>("ZWS"), 3)).u8(m_header.version).u32(length);
        file.u32(static_cast<std::uint32_t>(packed.size())).bytes(properties).bytes(packed);
        break;
    }
    }
    return file.take();
}

Bytes zlib_compress(std::span<const std::uint8_t> data)
{
    // compressBound gives the largest size possible for this input. compress2 then replaces size
    // with the real length, which the resize below uses.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

Bytes wrap_in_projector(std::span<const std::uint8_t> swf, std::size_t stub_size)
{
    // The result is filler that begins with "MZ" if there is room, then the movie, then 8 bytes
    // with a marker and the movie's length. A reader starts from those last 8 bytes and steps back
    // by the length to find the movie.
    Bytes out(stub_size, 0x90);
    if (stub_size >= 2)
        out[0] = 'M', out[1] = 'Z';
    out.insert(out.end(), swf.begin(), swf.end());
    auto word = SwfBitWriter().u32(0xFA123456).u32(static_cast<std::uint32_t>(swf.size())).take();
    out.insert(out.end(), word.begin(), word.end());
    return out;
}

Bytes hex(std::string_view text)
{
    Bytes out;
    // high keeps the first digit of a pair, or -1 when none is waiting. Characters that are not
    // digits are skipped even inside a pair, so "4 1" gives 0x41, and a single digit left at the
    // end is dropped.
    int high = -1;
    for (char c : text) {
        int value = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'       ? c - 'a' + 10
            : c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                         : -1;
        if (value < 0)
            continue;
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    return out;
}

} // namespace vantrel::test
