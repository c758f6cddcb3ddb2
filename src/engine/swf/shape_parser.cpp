// Shape, style and morph-shape records of the tag parser.
#include "engine/swf/shape_parser.h"

#include <fmt/format.h>

#include "engine/swf/parse_budget.h"
#include "engine/swf/tag_parser.h"

namespace vantrel::swf {

namespace {

// Shape versions 1 and 2 store three colour bytes, later ones add alpha. A wrong version here
// would shift every field read afterwards.
Result<Rgba> read_color(BitReader& reader, std::uint8_t shape_version)
{
    return shape_version >= 3 ? reader.read_rgba() : reader.read_rgb();
}

// Reads a one-byte count, where 0xFF announces a 16-bit count in the next two bytes. Version 1 has
// no such escape, so there 0xFF simply means 255 entries.
Result<std::size_t> read_style_count(BitReader& reader, std::uint8_t shape_version)
{
    std::size_t count = TRY(reader.read_u8());
    if (count == 0xFF && shape_version >= 2)
        count = TRY(reader.read_u16());
    return count;
}

// Reads the matrix, a packed head byte, the colour stops and, for the focal kind, the focal point.
// The caller has already consumed the type byte and passes only 0x10, 0x12 or 0x13, which are
// exactly the values of GradientKind, so the cast needs no check.
Result<GradientFill> read_gradient(BitReader& reader, std::uint8_t type, std::uint8_t shape_version)
{
    GradientFill gradient;
    gradient.kind = static_cast<GradientKind>(type);
    gradient.matrix = TRY(reader.read_matrix());
    auto head = TRY(reader.read_u8());
    // The head byte holds the spread in its top two bits, the interpolation in the next two and
    // the stop count in the low four. For example 0x53 gives Reflect, Linear and 3 stops. Values
    // beyond the enumerations are clamped to the last member, so a spread of 3 becomes Repeat.
    gradient.spread = static_cast<SpreadMode>(std::min<unsigned>(head >> 6, 2));
    gradient.interpolation = static_cast<InterpolationMode>(std::min<unsigned>((head >> 4) & 3, 1));
    unsigned count = head & 0x0F;
    for (unsigned i = 0; i < count; ++i) {
        GradientStop stop;
        stop.ratio = TRY(reader.read_u8());
        stop.color = TRY(read_color(reader, shape_version));
        gradient.stops.push_back(stop);
    }
    // Only the focal type has these two extra bytes; reading them for another type would eat into
    // the next style.
    if (type == 0x13)
        gradient.focal_point = TRY(reader.read_i16());
    return gradient;
}

// The type byte decides which layout follows. An unknown type is an error rather than a skipped
// entry, because its length is not known and the styles after it could not be found.
Result<FillStyle> read_fill_style(BitReader& reader, std::uint8_t shape_version)
{
    auto type = TRY(reader.read_u8());
    switch (type) {
    case 0x00:
        return FillStyle { SolidFill { TRY(read_color(reader, shape_version)) } };
    case 0x10:
    case 0x12:
    case 0x13:
        return FillStyle { TRY(read_gradient(reader, type, shape_version)) };
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43: {
        BitmapFill fill;
        fill.bitmap_id = TRY(reader.read_u16());
        fill.matrix = TRY(reader.read_matrix());
        // The low two bits of the type switch features off: 0x40 repeats and smooths, 0x41 clips
        // and smooths, 0x42 repeats unsmoothed and 0x43 does neither.
        fill.repeating = (type & 1) == 0;
        fill.smoothed = (type & 2) == 0;
        return FillStyle { fill };
    }
    default:
        return AppError::swf_parse(fmt::format("unknown fill style type 0x{:02X}", type));
    }
}

// Below version 4 a line is a width and a colour, and the remaining fields keep their defaults.
// Version 4 adds flags, an optional miter limit and either a full fill style or an RGBA colour, in
// that order.
Result<LineStyle> read_line_style(BitReader& reader, std::uint8_t shape_version)
{
    LineStyle style;
    style.width = TRY(reader.read_u16());
    if (shape_version < 4) {
        style.fill = SolidFill { TRY(read_color(reader, shape_version)) };
        return style;
    }
    auto flags = TRY(reader.read_u16()); // first byte in the low bits
    // Two bits can hold 3, which CapStyle lacks, so it is clamped to Square.
    auto cap = [](unsigned value) { return static_cast<CapStyle>(std::min(value, 2u)); };
    // A first byte of 0x28 means a round start cap, a Miter join and a fill style, so a miter
    // limit and then a fill follow.
    unsigned first = flags & 0xFF, second = flags >> 8;
    style.start_cap = cap(first >> 6);
    style.join = static_cast<JoinStyle>(std::min((first >> 4) & 3u, 2u));
    bool has_fill = (first & 0x08) != 0;
    style.no_h_scale = (first & 0x04) != 0;
    style.no_v_scale = (first & 0x02) != 0;
    style.pixel_hinting = (first & 0x01) != 0;
    style.no_close = (second & 0x04) != 0;
    style.end_cap = cap(second & 3);
    // The limit is present in the data for Miter joins only, so the join has to be decoded before
    // this point.
    if (style.join == JoinStyle::Miter)
        style.miter_limit = TRY(reader.read_u16());
    if (has_fill)
        style.fill = TRY(read_fill_style(reader, shape_version));
    else
        style.fill = SolidFill { TRY(reader.read_rgba()) };
    return style;
}

// Morph styles: a start and an end style per entry, RGBA colours throughout.
Result<void> read_morph_fill_style(BitReader& reader, ShapeStyles& start, ShapeStyles& end)
{
    auto type = TRY(reader.read_u8());
    switch (type) {
    case 0x00:
        start.fill_styles.push_back(SolidFill { TRY(reader.read_rgba()) });
        end.fill_styles.push_back(SolidFill { TRY(reader.read_rgba()) });
        return {};
    case 0x10:
    case 0x12:
    case 0x13: {
        GradientFill from, to;
        // Kind, spread, interpolation and the number of stops are stored once and shared by both
        // ends. Matrices, stops and focal points are stored in pairs, start before end.
        from.kind = to.kind = static_cast<GradientKind>(type);
        from.matrix = TRY(reader.read_matrix());
        to.matrix = TRY(reader.read_matrix());
        auto head = TRY(reader.read_u8());
        from.spread = to.spread = static_cast<SpreadMode>(std::min<unsigned>(head >> 6, 2));
        from.interpolation = to.interpolation = static_cast<InterpolationMode>(std::min<unsigned>((head >> 4) & 3, 1));
        // Start and end stops alternate in the data, so both lists end up with the same length and
        // stop i of one corresponds to stop i of the other.
        for (unsigned i = 0; i < (head & 0x0Fu); ++i) {
            GradientStop a, b;
            a.ratio = TRY(reader.read_u8());
            a.color = TRY(reader.read_rgba());
            b.ratio = TRY(reader.read_u8());
            b.color = TRY(reader.read_rgba());
            from.stops.push_back(a);
            to.stops.push_back(b);
        }
        if (type == 0x13) {
            from.focal_point = TRY(reader.read_i16());
            to.focal_point = TRY(reader.read_i16());
        }
        start.fill_styles.push_back(std::move(from));
        end.fill_styles.push_back(std::move(to));
        return {};
    }
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43: {
        BitmapFill from;
        from.bitmap_id = TRY(reader.read_u16());
        from.repeating = (type & 1) == 0;
        from.smoothed = (type & 2) == 0;
        // Copied before the matrices are read: both ends share the bitmap and its flags and differ
        // only in placement.
        BitmapFill to = from;
        from.matrix = TRY(reader.read_matrix());
        to.matrix = TRY(reader.read_matrix());
        start.fill_styles.push_back(from);
        end.fill_styles.push_back(to);
        return {};
    }
    default:
        return AppError::swf_parse(fmt::format("unknown morph fill style type 0x{:02X}", type));
    }
}

// Reads one line entry into a start and an end style. Each success appends one style to both
// lists, so a line index picks matching entries in either. Version 1 holds two widths and two
// colours; otherwise the flag word of read_line_style() follows the widths.
Result<void> read_morph_line_style(BitReader& reader, std::uint8_t morph_version, ShapeStyles& start, ShapeStyles& end)
{
    LineStyle from, to;
    from.width = TRY(reader.read_u16());
    to.width = TRY(reader.read_u16());
    if (morph_version == 1) {
        from.fill = SolidFill { TRY(reader.read_rgba()) };
        to.fill = SolidFill { TRY(reader.read_rgba()) };
    } else {
        auto flags = TRY(reader.read_u16());
        unsigned first = flags & 0xFF, second = flags >> 8;
        from.start_cap = static_cast<CapStyle>(std::min(first >> 6, 2u));
        from.join = static_cast<JoinStyle>(std::min((first >> 4) & 3u, 2u));
        bool has_fill = (first & 0x08) != 0;
        from.no_h_scale = (first & 0x04) != 0;
        from.no_v_scale = (first & 0x02) != 0;
        from.pixel_hinting = (first & 0x01) != 0;
        from.no_close = (second & 0x04) != 0;
        from.end_cap = static_cast<CapStyle>(std::min(second & 3u, 2u));
        if (from.join == JoinStyle::Miter)
            from.miter_limit = TRY(reader.read_u16());
        // Caps, join, flags and miter limit are stored once, so the end style takes them by
        // copying the whole start style. That copy would overwrite the end width, which is why the
        // widths are set aside first. The fills are read afterwards and replace the copied one.
        auto width_from = from.width, width_to = to.width;
        to = from;
        from.width = width_from;
        to.width = width_to;
        if (has_fill) {
            // The morph fill reader appends to style lists, so scratch lists catch its result. On
            // success it has pushed exactly one fill to each, which makes front() valid.
            ShapeStyles fills_from, fills_to;
            TRY(read_morph_fill_style(reader, fills_from, fills_to));
            from.fill = fills_from.fill_styles.front();
            to.fill = fills_to.fill_styles.front();
        } else {
            from.fill = SolidFill { TRY(reader.read_rgba()) };
            to.fill = SolidFill { TRY(reader.read_rgba()) };
        }
    }
    start.line_styles.push_back(std::move(from));
    end.line_styles.push_back(std::move(to));
    return {};
}

} // namespace

// Reads the fill list and then the line list, each behind its own count. It serves both the styles
// at the head of a shape and the replacement lists inside its records.
Result<ShapeStyles> read_shape_styles(BitReader& reader, std::uint8_t shape_version)
{
    ShapeStyles styles;
    auto fill_count = TRY(read_style_count(reader, shape_version));
    // The count comes from the file, so it is charged for before the loop; a refused charge ends
    // the parse with no entry read.
    TRY(detail::charge_records(fill_count, sizeof(FillStyle)));
    for (std::size_t i = 0; i < fill_count; ++i)
        styles.fill_styles.push_back(TRY(read_fill_style(reader, shape_version)));
    auto line_count = TRY(read_style_count(reader, shape_version));
    TRY(detail::charge_records(line_count, sizeof(LineStyle)));
    for (std::size_t i = 0; i < line_count; ++i)
        styles.line_styles.push_back(TRY(read_line_style(reader, shape_version)));
    return styles;
}

// Reads bit-packed records until the end record or the end of the data. The two index widths are
// local copies that change whenever a record brings new style lists.
Result<ShapeRecords> read_shape_records(
    BitReader& reader, std::uint8_t shape_version, unsigned fill_bits, unsigned line_bits)
{
    ShapeRecords records;
    while (true) {
        // Shapes that stop at the end of their data without an end record are common; take them as ended.
        if (reader.at_end())
            break;
        // Charged on each pass because the number of records is not stored up front.
        TRY(detail::charge_records(1, sizeof(ShapeRecord)));
        bool is_edge = TRY(reader.read_flag());
        if (!is_edge) {
            // After a clear type bit, five clear flags mark the end record, so a style change
            // always has at least one flag set.
            auto flags = TRY(reader.read_unsigned(5));
            if (flags == 0)
                break;
            StyleChangeRecord change;
            if (flags & 0x01) {
                auto bits = TRY(reader.read_unsigned(5));
                Point point;
                point.x = TRY(reader.read_signed(bits));
                point.y = TRY(reader.read_signed(bits));
                change.move_to = point;
            }
            // The indices come before any new style lists in the same record, so they are read at
            // the widths in force until now. Absent ones stay empty, which differs from an index
            // of 0.
            if (flags & 0x02)
                change.fill_style0 = TRY(reader.read_unsigned(fill_bits));
            if (flags & 0x04)
                change.fill_style1 = TRY(reader.read_unsigned(fill_bits));
            if (flags & 0x08)
                change.line_style = TRY(reader.read_unsigned(line_bits));
            if (flags & 0x10) {
                change.new_styles = TRY(read_shape_styles(reader, shape_version));
                // New lists bring their own index widths, which apply from the next record
                // onwards.
                auto bits = TRY(reader.read_u8());
                fill_bits = bits >> 4;
                line_bits = bits & 0x0F;
            }
            records.push_back(std::move(change));
            continue;
        }
        bool straight = TRY(reader.read_flag());
        // The stored size is two less than the real one, so deltas take 2 to 17 bits. A stored 5
        // means 7 bits, a range of -64 to 63.
        auto bits = TRY(reader.read_unsigned(4)) + 2;
        if (straight) {
            StraightEdgeRecord edge;
            // A set flag means both deltas are present. Otherwise a second flag tells vertical
            // (set) from horizontal (clear), and the delta that is not stored stays 0.
            if (TRY(reader.read_flag())) {
                edge.dx = TRY(reader.read_signed(bits));
                edge.dy = TRY(reader.read_signed(bits));
            } else if (TRY(reader.read_flag())) {
                edge.dy = TRY(reader.read_signed(bits));
            } else {
                edge.dx = TRY(reader.read_signed(bits));
            }
            records.push_back(edge);
        } else {
            CurvedEdgeRecord edge;
            edge.control_dx = TRY(reader.read_signed(bits));
            edge.control_dy = TRY(reader.read_signed(bits));
            edge.anchor_dx = TRY(reader.read_signed(bits));
            edge.anchor_dy = TRY(reader.read_signed(bits));
            records.push_back(edge);
        }
    }
    // Records can end in the middle of a byte; this skips the leftover bits so that the next read
    // starts on a byte boundary.
    reader.align();
    return records;
}

Result<ShapeRecords> read_shape(BitReader& reader, std::uint8_t shape_version)
{
    // The high half of the byte is the fill index width and the low half the line index width:
    // 0x32 means 3 and 2 bits.
    auto bits = TRY(reader.read_u8());
    return read_shape_records(reader, shape_version, bits >> 4, bits & 0x0F);
}

// Fields are read in file order, and the version is passed down because it also decides colour
// size, count escapes and line style layout. Only version 4 has the edge bounds and the flag byte;
// for others they keep their defaults.
Result<DefineShapeTag> read_define_shape(BitReader& reader, std::uint8_t version)
{
    DefineShapeTag shape;
    shape.version = version;
    shape.id = TRY(reader.read_u16());
    shape.bounds = TRY(reader.read_rect());
    if (version == 4) {
        shape.edge_bounds = TRY(reader.read_rect());
        shape.flags = TRY(reader.read_u8());
    }
    shape.styles = TRY(read_shape_styles(reader, version));
    shape.records = TRY(read_shape(reader, version));
    return shape;
}

// Reads both bounds, paired styles, then the start outline and the end outline. The end outline is
// located through a stored offset, not by reading on from the start outline.
Result<DefineMorphShapeTag> read_define_morph_shape(BitReader& reader, std::uint8_t version)
{
    DefineMorphShapeTag morph;
    morph.version = version;
    morph.id = TRY(reader.read_u16());
    morph.start_bounds = TRY(reader.read_rect());
    morph.end_bounds = TRY(reader.read_rect());
    if (version == 2) {
        morph.start_edge_bounds = TRY(reader.read_rect());
        morph.end_edge_bounds = TRY(reader.read_rect());
        morph.flags = TRY(reader.read_u8());
    }
    auto offset = TRY(reader.read_u32());
    // The offset counts from the position just after the offset field: position 40 and offset 100
    // give 140. The sum is 64-bit so that a large offset cannot wrap round to a small position.
    std::uint64_t end_edges_at = static_cast<std::uint64_t>(reader.position()) + offset;
    // Unlike plain shapes, morph shapes of both versions use the 0xFF escape to a 16-bit count.
    std::size_t fill_count = TRY(reader.read_u8());
    if (fill_count == 0xFF)
        fill_count = TRY(reader.read_u16());
    // Charged at twice the size because each entry produces a start and an end style.
    TRY(detail::charge_records(fill_count, 2 * sizeof(FillStyle)));
    for (std::size_t i = 0; i < fill_count; ++i)
        TRY(read_morph_fill_style(reader, morph.start_styles, morph.end_styles));
    std::size_t line_count = TRY(reader.read_u8());
    if (line_count == 0xFF)
        line_count = TRY(reader.read_u16());
    TRY(detail::charge_records(line_count, 2 * sizeof(LineStyle)));
    for (std::size_t i = 0; i < line_count; ++i)
        TRY(read_morph_line_style(reader, version, morph.start_styles, morph.end_styles));
    // Morph shapes use the RGBA forms of shape version 3 (4 for the line-style flags of version 2).
    std::uint8_t shape_version = version == 2 ? 4 : 3;
    morph.start_records = TRY(read_shape(reader, shape_version));
    // A zero offset, or one at or beyond the end of the data, leaves the end records empty and the
    // tag still succeeds.
    if (offset != 0 && end_edges_at < reader.data().size()) {
        // A separate reader starts at the end outline, which has its own index width byte, and
        // leaves the position of the main reader alone.
        BitReader end_reader(reader.data().subspan(static_cast<std::size_t>(end_edges_at)));
        morph.end_records = TRY(read_shape(end_reader, shape_version));
    }
    return morph;
}

} // namespace vantrel::swf
