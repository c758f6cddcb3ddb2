/*
 * Turns the byte stream of SWF tags into a list of typed tag values. parse_tags opens a parse
 * budget and runs parse_tag_list, which splits the stream into code, length and payload and hands
 * the payload to parse_body. That looks the code up in TAG_KINDS, a table sorted by code, and
 * calls the reader stored there; a sprite's reader calls parse_tag_list again for its nested tags.
 * A failure inside a payload costs that one tag, which is kept as raw bytes with the error text,
 * while a broken tag header or length fails the list it stands in.
 */
#include "engine/swf/tag_parser.h"

#include <algorithm>
#include <functional>
#include <new>

#include <fmt/format.h>

#include "core/log.h"
#include "engine/swf/parse_budget.h"
#include "engine/swf/shape_parser.h"

namespace vantrel::swf {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::swf_parser";

// Filters carry no length of their own, so the size has to follow from the type byte. The result
// holds the type apart and the parameters as undecoded bytes, which means a wrong size here would
// shift everything read after it.
Result<std::vector<Filter>> read_filters(BitReader& reader)
{
    std::vector<Filter> filters;
    auto count = TRY(reader.read_u8());
    for (unsigned i = 0; i < count; ++i) {
        Filter filter;
        filter.type = TRY(reader.read_u8());
        std::size_t size = 0;
        switch (filter.type) {
        case 0:
            size = 23;
            break;
        case 1:
            size = 9;
            break;
        case 2:
            size = 15;
            break;
        case 3:
            size = 27;
            break;
        case 4:
        // The size depends on a leading colour count, which is pushed into data first so that the
        // kept bytes can be decoded later. Two colours give 5 * 2 + 19 = 29 further bytes, so data
        // ends up with 30.
        case 7: {
            auto colors = TRY(reader.read_u8());
            filter.data.push_back(colors);
            size = 5u * colors + 19;
            break;
        }
        // Both matrix dimensions are kept in front of the parameters, since the matrix length
        // cannot be recovered without them. A 3 by 3 matrix gives 8 + 36 + 5 = 49 further bytes
        // and 51 in data.
        case 5: {
            auto columns = TRY(reader.read_u8());
            auto rows = TRY(reader.read_u8());
            filter.data.push_back(columns);
            filter.data.push_back(rows);
            size = 8 + 4u * columns * rows + 5;
            break;
        }
        case 6:
            size = 80;
            break;
        // An unknown type has an unknown length, so there is no way to step over it to the next
        // filter. The error makes parse_tag_list keep the whole enclosing tag as raw bytes.
        default:
            return AppError::swf_parse(fmt::format("unknown filter type {}", filter.type));
        }
        auto bytes = TRY(reader.read_bytes(size));
        filter.data.insert(filter.data.end(), bytes.begin(), bytes.end());
        filters.push_back(std::move(filter));
    }
    return filters;
}

// One reader serves four tag versions. Version 1 has a fixed layout and returns early; the later
// ones start with flag bytes, and the optional fields must be read in exactly the order below
// because nothing in the data marks where one ends and the next begins.
Result<PlaceObjectTag> read_place_object(BitReader& reader, std::uint8_t version)
{
    PlaceObjectTag place;
    place.version = version;
    if (version == 1) {
        place.action = { PlaceActionKind::Place, TRY(reader.read_u16()) };
        place.depth = TRY(reader.read_u16());
        place.matrix = TRY(reader.read_matrix());
        // In version 1 no flag announces the colour transform; leftover payload after the matrix
        // is the sign that one is there.
        if (!reader.at_end())
            place.color_transform = TRY(reader.read_color_transform(false));
        return place;
    }
    auto flags = TRY(reader.read_u8());
    // Version 2 has a single flag byte. Leaving flags2 at zero makes every later flags2 test
    // false, so the version needs no further checks for those fields.
    std::uint8_t flags2 = version >= 3 ? TRY(reader.read_u8()) : 0;
    place.depth = TRY(reader.read_u16());
    bool has_character = flags & 0x02, moves = flags & 0x01;
    // The has-image flag (0x10) only marks a bitmap character; a class name is present only with its own flag.
    if (flags2 & 0x08)
        place.class_name = TRY(reader.read_string());
    // The id is read here, after the optional class name, because that is its place in the record.
    // It stays 0 when absent, and the Modify action below carries 0 too.
    std::uint16_t character_id = has_character ? TRY(reader.read_u16()) : 0;
    // The two low flag bits choose the action: 0x02 alone places a new character, 0x03 replaces
    // the one at this depth, and without 0x02 the tag modifies what is there.
    if (has_character && !moves)
        place.action = { PlaceActionKind::Place, character_id };
    else if (has_character)
        place.action = { PlaceActionKind::Replace, character_id };
    else
        place.action = { PlaceActionKind::Modify, 0 };
    if (flags & 0x04)
        place.matrix = TRY(reader.read_matrix());
    if (flags & 0x08)
        place.color_transform = TRY(reader.read_color_transform(true));
    if (flags & 0x10)
        place.ratio = TRY(reader.read_u16());
    if (flags & 0x20)
        place.name = TRY(reader.read_string());
    if (flags & 0x40)
        place.clip_depth = TRY(reader.read_u16());
    if (flags2 & 0x01)
        place.filters = TRY(read_filters(reader));
    if (flags2 & 0x02)
        place.blend_mode = TRY(reader.read_u8());
    if (flags2 & 0x04)
        place.bitmap_cache = TRY(reader.read_u8());
    if (flags2 & 0x20)
        place.visible = TRY(reader.read_u8());
    if (flags2 & 0x40)
        place.background_color = TRY(reader.read_rgba());
    // Clip actions have no length field that is read here, so they take the rest of the payload as
    // undecoded bytes. This must therefore stay the last read. The AMF data of version 4 is filled
    // only when the clip action flag is clear.
    if (flags & 0x80) {
        auto rest = reader.read_rest();
        place.clip_actions = Bytes(rest.begin(), rest.end());
    } else if (version == 4) {
        auto rest = reader.read_rest();
        place.amf_data.assign(rest.begin(), rest.end());
    }
    return place;
}

// Both versions share a list of records closed by a zero byte, followed by the actions as raw
// bytes. Version 2 adds a menu flag and an action offset ahead of the list, and a colour
// transform, filters and blend mode inside the records.
Result<DefineButtonTag> read_define_button(BitReader& reader, std::uint8_t version)
{
    DefineButtonTag button;
    button.version = version;
    button.id = TRY(reader.read_u16());
    if (version == 2) {
        button.track_as_menu = (TRY(reader.read_u8()) & 1) != 0;
        TRY(reader.read_u16()); // action offset; the records end with their own end byte
    }
    while (true) {
        auto flags = TRY(reader.read_u8());
        if (flags == 0)
            break;
        // The budget is charged before the record is built, because the number of records is not
        // declared up front and grows until the end byte turns up.
        TRY(detail::charge_records(1, sizeof(ButtonRecord)));
        ButtonRecord record;
        // The low four bits are the button states the record applies to. The bits 0x10 and 0x20 of
        // the same byte announce filters and a blend mode, and are looked at in version 2 only.
        record.states = flags & 0x0F;
        record.character_id = TRY(reader.read_u16());
        record.depth = TRY(reader.read_u16());
        record.matrix = TRY(reader.read_matrix());
        if (version == 2) {
            record.color_transform = TRY(reader.read_color_transform(true));
            if (flags & 0x10)
                record.filters = TRY(read_filters(reader));
            if (flags & 0x20)
                record.blend_mode = TRY(reader.read_u8());
        }
        button.records.push_back(std::move(record));
    }
    auto rest = reader.read_rest();
    button.actions.assign(rest.begin(), rest.end());
    return button;
}

// The glyph entries are packed at bit widths given once for the whole tag, while the record
// headers between them start on whole bytes. The version decides only whether a text colour has an
// alpha byte.
Result<DefineTextTag> read_define_text(BitReader& reader, std::uint8_t version)
{
    DefineTextTag text;
    text.version = version;
    text.id = TRY(reader.read_u16());
    text.bounds = TRY(reader.read_rect());
    text.matrix = TRY(reader.read_matrix());
    auto glyph_bits = TRY(reader.read_u8());
    auto advance_bits = TRY(reader.read_u8());
    // Rejecting wide fields before the loop means the bit reads below are asked for at most 32
    // bits at a time.
    if (glyph_bits > 32 || advance_bits > 32)
        return AppError::swf_parse("text glyph fields wider than 32 bits");
    // The list ends at a zero flag byte, or quietly at the end of the payload if that byte is
    // absent.
    while (!reader.at_end()) {
        auto flags = TRY(reader.read_u8());
        if (flags == 0)
            break;
        TextRecord record;
        if (flags & 0x08)
            record.font_id = TRY(reader.read_u16());
        if (flags & 0x04)
            record.color = version == 2 ? TRY(reader.read_rgba()) : TRY(reader.read_rgb());
        if (flags & 0x01)
            record.x_offset = TRY(reader.read_i16());
        if (flags & 0x02)
            record.y_offset = TRY(reader.read_i16());
        // The height belongs to the font flag but is stored after the colour and both offsets, so
        // it cannot be read together with font_id.
        if (flags & 0x08)
            record.height = TRY(reader.read_u16());
        auto count = TRY(reader.read_u8());
        // The count is one byte, so a record holds at most 255 glyphs. Their memory is charged
        // together with the record before the first glyph is appended.
        TRY(detail::charge_records(1, sizeof(TextRecord) + count * sizeof(GlyphEntry)));
        for (unsigned i = 0; i < count; ++i) {
            GlyphEntry glyph;
            glyph.index = TRY(reader.read_unsigned(glyph_bits));
            glyph.advance = TRY(reader.read_signed(advance_bits));
            record.glyphs.push_back(glyph);
        }
        // Glyph entries may end in the middle of a byte. Three glyphs at 5 + 8 bits take 39 bits,
        // so one padding bit is dropped here; without this the next flag byte would be read from
        // the wrong place.
        reader.align();
        text.records.push_back(std::move(record));
    }
    return text;
}

// Two flag bytes decide which optional fields follow. Their order is fixed, and the variable name
// is read unconditionally between the layout and the initial text.
Result<DefineEditTextTag> read_define_edit_text(BitReader& reader)
{
    DefineEditTextTag field;
    field.id = TRY(reader.read_u16());
    field.bounds = TRY(reader.read_rect());
    auto first = TRY(reader.read_u8());
    auto second = TRY(reader.read_u8());
    // The first byte becomes the high one, so 0x85 followed by 0x20 is stored as 0x8520. Code
    // testing field.flags must use masks for this order, not the single-byte masks below.
    field.flags = static_cast<std::uint16_t>((first << 8) | second);
    bool has_text = first & 0x80, has_color = first & 0x04, has_max_length = first & 0x02, has_font = first & 0x01;
    bool has_font_class = second & 0x80, has_layout = second & 0x20;
    if (has_font)
        field.font_id = TRY(reader.read_u16());
    if (has_font_class)
        field.font_class = TRY(reader.read_string());
    // The height follows either kind of font reference, by id or by class name, and is absent when
    // the field names no font.
    if (has_font || has_font_class)
        field.height = TRY(reader.read_u16());
    if (has_color)
        field.color = TRY(reader.read_rgba());
    if (has_max_length)
        field.max_length = TRY(reader.read_u16());
    if (has_layout) {
        EditTextLayout layout;
        layout.align = TRY(reader.read_u8());
        layout.left_margin = TRY(reader.read_u16());
        layout.right_margin = TRY(reader.read_u16());
        layout.indent = TRY(reader.read_u16());
        layout.leading = TRY(reader.read_i16());
        field.layout = layout;
    }
    field.variable_name = TRY(reader.read_string());
    if (has_text)
        field.initial_text = TRY(reader.read_string());
    return field;
}

// Glyph outlines addressed by an offset table, relative to `base`. Writers do not always store the glyphs in
// offset order, so each glyph is read from its offset up to `end` and stops at its own end record.
Result<std::vector<ShapeRecords>> read_glyph_shapes(
    std::span<const std::uint8_t> data, std::size_t base, const std::vector<std::uint32_t>& offsets, std::size_t end)
{
    // The result has one entry for each offset, in the same order, so callers can match a glyph to
    // its code by index.
    std::vector<ShapeRecords> glyphs;
    TRY(detail::charge_records(offsets.size(), sizeof(FontGlyph)));
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // The sum is formed in 64 bits, so a large 32-bit offset cannot wrap round and pass the
        // range check. With base 10, offset 20 and end 100 the glyph is read from byte 30 and may
        // use up to 70 bytes.
        std::uint64_t from = base + static_cast<std::uint64_t>(offsets[i]);
        if (from > end || end > data.size())
            return AppError::swf_parse(fmt::format("glyph {} lies outside the tag", i));
        BitReader glyph_reader(data.subspan(static_cast<std::size_t>(from), end - static_cast<std::size_t>(from)));
        // An offset equal to end leaves no bytes to read. It yields an empty outline instead of an
        // error, which keeps the indices of the later glyphs in step.
        if (glyph_reader.at_end()) {
            glyphs.emplace_back();
            continue;
        }
        glyphs.push_back(TRY(read_shape(glyph_reader, 1)));
    }
    return glyphs;
}

// A payload that stops after the id is accepted and gives a font without glyphs.
Result<DefineFontTag> read_define_font(BitReader& reader)
{
    DefineFontTag font;
    font.id = TRY(reader.read_u16());
    if (reader.at_end())
        return font;
    // Offsets count from the start of the offset table, so the position must be taken before the
    // first entry is read.
    std::size_t base = reader.position();
    auto first = TRY(reader.read_u16());
    // The glyph count is not stored. The outlines start right after the table, so the first offset
    // is also the table's size in bytes: a first offset of 6 means three 2-byte entries, one
    // already read and two left for the loop.
    std::size_t count = first / 2;
    std::vector<std::uint32_t> offsets { first };
    for (std::size_t i = 1; i < count; ++i)
        offsets.push_back(TRY(reader.read_u16()));
    font.glyphs = TRY(read_glyph_shapes(reader.data(), base, offsets, reader.data().size()));
    return font;
}

// The parts are read in file order: header, offset table, outlines, character codes and then the
// optional layout. The outlines and codes are reached by offset through readers of their own, so
// the main reader has to be moved past them before the layout.
Result<DefineFont2Tag> read_define_font2(BitReader& reader, std::uint8_t version)
{
    DefineFont2Tag font;
    font.version = version;
    font.id = TRY(reader.read_u16());
    font.flags = TRY(reader.read_u8());
    font.language = TRY(reader.read_u8());
    auto name_length = TRY(reader.read_u8());
    auto name = TRY(reader.read_bytes(name_length));
    font.name.assign(name.begin(), name.end());
    // The stored name length may count terminating zero bytes, so they are trimmed off the end; a
    // name made of nothing but zeros becomes empty.
    while (!font.name.empty() && font.name.back() == '\0')
        font.name.pop_back();
    std::size_t glyph_count = TRY(reader.read_u16());
    bool wide_offsets = font.flags & 0x08, wide_codes = font.flags & 0x04, has_layout = font.flags & 0x80;
    // Taken after the glyph count and before the first offset, because the glyph offsets and the
    // code table offset are both relative to this point.
    std::size_t base = reader.position();
    auto read_offset = [&]() -> Result<std::uint32_t> {
        return wide_offsets ? TRY(reader.read_u32()) : static_cast<std::uint32_t>(TRY(reader.read_u16()));
    };
    std::vector<std::uint32_t> offsets;
    // The declared count is checked against what the payload can hold before anything is stored.
    // With 4-byte offsets and 100 bytes left, at most 25 glyphs are accepted.
    if (glyph_count > reader.remaining() / (wide_offsets ? 4 : 2))
        return AppError::swf_parse(fmt::format("font declares {} glyphs in {} bytes", glyph_count, reader.remaining()));
    for (std::size_t i = 0; i < glyph_count; ++i)
        offsets.push_back(TRY(read_offset()));
    // A font without glyphs may omit the code-table offset.
    std::uint64_t code_table = 0;
    // Without glyphs, the offset is assumed present only if the bytes left cover it as well as the
    // smallest full layout, which is 6 bytes of metrics and a 2-byte kerning count. With 2-byte
    // offsets, a layout flag and 8 bytes left, 8 is below 10, so those bytes are left for the
    // layout.
    if (glyph_count > 0 || reader.remaining() >= (wide_offsets ? 4u : 2u) + (has_layout ? 8u : 0u))
        code_table = base + static_cast<std::uint64_t>(TRY(read_offset()));
    if (glyph_count > 0) {
        if (code_table > reader.data().size())
            return AppError::swf_parse("font code table lies outside the tag");
        // The start of the code table serves as the end limit for the outlines, so a glyph without
        // a proper end record cannot run on into the codes.
        auto shapes = TRY(read_glyph_shapes(reader.data(), base, offsets, static_cast<std::size_t>(code_table)));
        BitReader codes(reader.data().subspan(static_cast<std::size_t>(code_table)));
        // Codes are stored in glyph order, one per outline, so reading one per step pairs code i
        // with outline i.
        for (auto& shape : shapes) {
            FontGlyph glyph;
            glyph.shape_records = std::move(shape);
            glyph.code = wide_codes ? TRY(codes.read_u16()) : TRY(codes.read_u8());
            font.glyphs.push_back(std::move(glyph));
        }
        // The main reader still stands behind the offset table, as outlines and codes went through
        // other readers. It is restarted and moved to the end of the codes: a table at 500 with
        // ten 2-byte codes puts it at 520, where the layout begins.
        reader = BitReader(reader.data());
        TRY(reader.skip(static_cast<std::size_t>(code_table) + codes.position()));
    }
    // The three metrics take 6 bytes. With fewer left the layout stays unset and the font is still
    // returned, even though its flag announces one.
    if (has_layout && reader.remaining() >= 6) {
        FontLayout layout;
        layout.ascent = TRY(reader.read_u16());
        layout.descent = TRY(reader.read_u16());
        layout.leading = TRY(reader.read_i16());
        // Some writers cut the layout after the metrics; keep what is there.
        auto rest = [&]() -> Result<void> {
            // Advances for all glyphs come first, then the bounds for all of them, so the two
            // loops cannot be merged. The reads sit inside a lambda so that a failing TRY leaves
            // only the lambda, and glyphs already filled keep their values.
            for (auto& glyph : font.glyphs)
                glyph.advance = TRY(reader.read_i16());
            for (auto& glyph : font.glyphs)
                glyph.bounds = TRY(reader.read_rect());
            // The payload may end after the bounds; that counts as a complete layout without
            // kerning pairs.
            if (reader.at_end())
                return {};
            auto kerning_count = TRY(reader.read_u16());
            for (unsigned i = 0; i < kerning_count; ++i) {
                KerningRecord record;
                // Kerning codes use the same width as the code table, one or two bytes by the same
                // flag.
                record.left_code = wide_codes ? TRY(reader.read_u16()) : TRY(reader.read_u8());
                record.right_code = wide_codes ? TRY(reader.read_u16()) : TRY(reader.read_u8());
                record.adjustment = TRY(reader.read_i16());
                layout.kerning.push_back(record);
            }
            return {};
        }();
        // A cut layout is logged and not returned as an error, since failing here would throw away
        // outlines and codes that were read in full.
        if (!rest)
            log::debug(LOG_TARGET, "[SwfParser] Font {} layout cut short: {}", font.id, rest.error().message());
        font.layout = std::move(layout);
    }
    return font;
}

Result<DefineSoundTag> read_define_sound(BitReader& reader)
{
    DefineSoundTag sound;
    sound.id = TRY(reader.read_u16());
    auto flags = TRY(reader.read_u8());
    // One byte packs the whole format: four bits, two bits, then two single flags. 0x2F gives 2,
    // 3, true and true.
    sound.format = { static_cast<std::uint8_t>(flags >> 4), static_cast<std::uint8_t>((flags >> 2) & 3),
        (flags & 2) != 0, (flags & 1) != 0 };
    sound.sample_count = TRY(reader.read_u32());
    auto rest = reader.read_rest();
    sound.data.assign(rest.begin(), rest.end());
    return sound;
}

Result<SoundStreamHeadTag> read_sound_stream_head(BitReader& reader, std::uint8_t version)
{
    SoundStreamHeadTag head;
    head.version = version;
    auto playback = TRY(reader.read_u8());
    auto stream = TRY(reader.read_u8());
    // The top four bits of the playback byte are ignored and the first format field is set to 3.
    // The stream byte below has the same layout, but its top bits are used.
    head.playback = { 3, static_cast<std::uint8_t>((playback >> 2) & 3), (playback & 2) != 0, (playback & 1) != 0 };
    head.stream = { static_cast<std::uint8_t>(stream >> 4), static_cast<std::uint8_t>((stream >> 2) & 3),
        (stream & 2) != 0, (stream & 1) != 0 };
    head.samples_per_block = TRY(reader.read_u16());
    // The latency field is read for compression 2 alone, and a payload that ends before it is
    // accepted.
    if (head.stream.compression == 2 && reader.remaining() >= 2)
        head.latency_seek = TRY(reader.read_i16());
    return head;
}

// Each flag bit announces one optional part, and the parts follow in the order of the tests below.
// Used by both StartSound versions once the sound itself has been named.
Result<SoundInfo> read_sound_info(BitReader& reader)
{
    SoundInfo info;
    auto flags = TRY(reader.read_u8());
    info.sync_stop = flags & 0x20;
    info.sync_no_multiple = flags & 0x10;
    if (flags & 0x01)
        info.in_point = TRY(reader.read_u32());
    if (flags & 0x02)
        info.out_point = TRY(reader.read_u32());
    if (flags & 0x04)
        info.loop_count = TRY(reader.read_u16());
    if (flags & 0x08) {
        auto count = TRY(reader.read_u8());
        for (unsigned i = 0; i < count; ++i) {
            SoundEnvelopePoint point;
            point.position = TRY(reader.read_u32());
            point.left_level = TRY(reader.read_u16());
            point.right_level = TRY(reader.read_u16());
            info.envelope.push_back(point);
        }
    }
    return info;
}

Result<std::vector<SymbolEntry>> read_symbols(BitReader& reader)
{
    std::vector<SymbolEntry> symbols;
    auto count = TRY(reader.read_u16());
    // The whole declared count is charged at once, before the first entry is read, so an excessive
    // count can fail without building any entries.
    TRY(detail::charge_records(count, sizeof(SymbolEntry)));
    for (unsigned i = 0; i < count; ++i) {
        SymbolEntry entry;
        entry.id = TRY(reader.read_u16());
        entry.name = TRY(reader.read_string());
        symbols.push_back(std::move(entry));
    }
    return symbols;
}

Result<SceneAndFrameLabelDataTag> read_scene_data(BitReader& reader)
{
    SceneAndFrameLabelDataTag data;
    // Scenes and frame labels are stored back to back in the same form, a count followed by number
    // and name pairs, so one loop fills both lists. Their order here is the file order.
    for (auto* list : { &data.scenes, &data.frame_labels }) {
        auto count = TRY(reader.read_encoded_u32());
        // An entry takes at least one byte, so a count above the bytes left cannot be honest. The
        // check limits both the charge and the loop, as the encoded count can be any 32-bit value.
        if (count > reader.remaining())
            return AppError::swf_parse(fmt::format("{} entries in {} bytes", count, reader.remaining()));
        TRY(detail::charge_records(count, sizeof(SceneEntry)));
        for (std::uint32_t i = 0; i < count; ++i) {
            SceneEntry entry;
            entry.frame = TRY(reader.read_encoded_u32());
            entry.name = TRY(reader.read_string());
            list->push_back(std::move(entry));
        }
    }
    return data;
}

// Copies what is left of the payload, so the tag owns its bytes and does not depend on the input
// buffer. It consumes the reader, and so has to be the last read of a tag.
Bytes rest_of(BitReader& reader)
{
    auto rest = reader.read_rest();
    return Bytes(rest.begin(), rest.end());
}

Result<RemoveObjectTag> read_remove_object(BitReader& reader, std::uint8_t version)
{
    // Version 2 stores the depth alone and leaves the character id unset; version 1 stores the id
    // first and then the depth.
    if (version == 2)
        return RemoveObjectTag { 2, std::nullopt, TRY(reader.read_u16()) };
    RemoveObjectTag remove { 1, TRY(reader.read_u16()), 0 };
    remove.depth = TRY(reader.read_u16());
    return remove;
}

Result<DefineFont4Tag> read_define_font4(BitReader& reader)
{
    DefineFont4Tag font;
    font.id = TRY(reader.read_u16());
    font.flags = TRY(reader.read_u8());
    font.name = TRY(reader.read_string());
    font.data = rest_of(reader);
    return font;
}

Result<DefineVideoStreamTag> read_define_video_stream(BitReader& reader)
{
    DefineVideoStreamTag video;
    video.id = TRY(reader.read_u16());
    video.num_frames = TRY(reader.read_u16());
    video.width = TRY(reader.read_u16());
    video.height = TRY(reader.read_u16());
    auto flags = TRY(reader.read_u8());
    // Bits 1 to 3 hold the deblocking value and bit 0 the smoothing flag, so 0x05 gives deblocking
    // 2 with smoothing on.
    video.deblocking = (flags >> 1) & 7;
    video.smoothing = flags & 1;
    video.codec = TRY(reader.read_u8());
    return video;
}

Result<VideoFrameTag> read_video_frame(BitReader& reader)
{
    VideoFrameTag frame;
    frame.stream_id = TRY(reader.read_u16());
    frame.frame_num = TRY(reader.read_u16());
    frame.data = rest_of(reader);
    return frame;
}

// DefineBits and DefineBitsJPEG2 hold the image alone; versions 3 and 4 add an alpha plane after it.
Result<DefineBitsJpegTag> read_define_bits_jpeg(BitReader& reader, std::uint8_t version)
{
    DefineBitsJpegTag bits;
    bits.version = version;
    bits.id = TRY(reader.read_u16());
    if (version <= 2) {
        bits.data = rest_of(reader);
        return bits;
    }
    auto alpha_offset = TRY(reader.read_u32());
    if (version == 4)
        bits.deblocking = TRY(reader.read_u16());
    // The alpha offset counts from the start of the image data, so it doubles as the image's
    // length in bytes. What remains after it is the alpha plane, possibly empty; an offset beyond
    // the payload fails the tag.
    bits.data = TRY(reader.read_byte_vector(alpha_offset));
    bits.alpha_data = rest_of(reader);
    return bits;
}

Result<DefineBitsLosslessTag> read_define_bits_lossless(BitReader& reader, std::uint8_t version)
{
    DefineBitsLosslessTag bits;
    bits.version = version;
    bits.id = TRY(reader.read_u16());
    auto format = TRY(reader.read_u8());
    // Format 4 exists in version 1 only. Other values are refused before the cast, so the enum
    // holds nothing but the accepted numbers.
    if (format != 3 && format != 5 && !(format == 4 && version == 1))
        return AppError::swf_parse(fmt::format("lossless bitmap format {}", format));
    bits.format = static_cast<LosslessFormat>(format);
    bits.width = TRY(reader.read_u16());
    bits.height = TRY(reader.read_u16());
    // The table size byte is present for colour-mapped images alone. Reading it for another format
    // would take the first byte of the pixel data. The value is kept as stored.
    if (bits.format == LosslessFormat::ColorMapped)
        bits.color_table_size = TRY(reader.read_u8());
    bits.data = rest_of(reader);
    return bits;
}

// StartSound names its sound by id, StartSound2 by class name.
Result<StartSoundTag> read_start_sound(BitReader& reader, std::uint8_t version)
{
    StartSoundTag start;
    if (version == 2) {
        start.version = 2;
        start.class_name = TRY(reader.read_string());
    } else {
        start.sound_id = TRY(reader.read_u16());
    }
    start.info = TRY(read_sound_info(reader));
    return start;
}

Result<DoInitActionTag> read_do_init_action(BitReader& reader)
{
    DoInitActionTag init;
    init.sprite_id = TRY(reader.read_u16());
    init.actions = rest_of(reader);
    return init;
}

Result<DoAbcTag> read_do_abc(BitReader& reader, std::uint8_t version)
{
    // Version 1 is bare bytecode, so flags and name get empty values. Version 2 puts both in front
    // of the bytecode.
    if (version == 1)
        return DoAbcTag { 1, 0, {}, rest_of(reader) };
    DoAbcTag abc;
    abc.version = 2;
    abc.flags = TRY(reader.read_u32());
    abc.name = TRY(reader.read_string());
    abc.abc_data = rest_of(reader);
    return abc;
}

Result<ImportAssetsTag> read_import_assets(BitReader& reader, std::uint8_t version)
{
    ImportAssetsTag import;
    import.version = version;
    import.url = TRY(reader.read_string());
    // Version 2 has two more bytes between the URL and the asset list. They are skipped without
    // being checked.
    if (version == 2)
        TRY(reader.skip(2));
    import.assets = TRY(read_symbols(reader));
    return import;
}

Result<FrameLabelTag> read_frame_label(BitReader& reader)
{
    FrameLabelTag label;
    label.name = TRY(reader.read_string());
    // The anchor byte is optional. at_end is tested first so that a label without it is read as a
    // plain label and not as an error.
    label.is_anchor = !reader.at_end() && TRY(reader.read_u8()) == 1;
    return label;
}

Result<FileAttributesTag> read_file_attributes(BitReader& reader)
{
    // Some writers store fewer than four bytes.
    std::uint32_t flags = 0;
    // The flags are assembled from the lowest byte up, and missing high bytes count as zero: the
    // single byte 0x09 gives 9. Bytes after the fourth are ignored.
    auto bytes = reader.read_rest();
    for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 4); ++i)
        flags |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return FileAttributesTag { flags };
}

Result<MetadataTag> read_metadata(BitReader& reader)
{
    auto bytes = reader.read_rest();
    std::string xml(bytes.begin(), bytes.end());
    // The text ends at the first zero byte if there is one; otherwise the whole payload is taken,
    // so a missing terminator is no error.
    if (auto nul = xml.find('\0'); nul != std::string::npos)
        xml.resize(nul);
    return MetadataTag { std::move(xml) };
}

// Declared ahead because read_define_sprite and parse_tag_list call each other through the table.
Result<TagList> parse_tag_list(std::span<const std::uint8_t> data, std::uint8_t version, unsigned nesting);

// Where a tag sits: the file's SWF version and the number of sprites around it.
struct TagContext {
    std::uint8_t swf_version;
    unsigned nesting;
};

Result<TagBody> read_define_sprite(BitReader& reader, const TagContext& context)
{
    // The limit bounds the recursion and with it the stack use. With a limit of 2, a top-level
    // sprite and one inside it are parsed, while a third level fails and is kept as raw bytes by
    // the list around it.
    if (context.nesting >= MAX_SPRITE_NESTING)
        return AppError::swf_parse(fmt::format("sprites nested deeper than {} levels", MAX_SPRITE_NESTING));
    DefineSpriteTag sprite;
    sprite.id = TRY(reader.read_u16());
    sprite.num_frames = TRY(reader.read_u16());
    // The nested list gets the rest of the payload and nothing beyond it, so a missing End tag
    // cannot make it read into the parent's tags. A framing error inside it makes this sprite the
    // damaged tag.
    sprite.tags = TRY(parse_tag_list(reader.read_rest(), context.swf_version, context.nesting + 1));
    return TagBody { std::move(sprite) };
}

using TagReader = Result<TagBody> (*)(BitReader&, const TagContext&);

// A record reader as a table entry: `read(reader, tag_version...)` wrapped into a TagBody.
template<auto read, auto... tag_version>
Result<TagBody> typed(BitReader& reader, const TagContext&)
{
    return TagBody { TRY(std::invoke(read, reader, tag_version...)) };
}

// A tag without fields.
template<typename T>
Result<TagBody> no_fields(BitReader&, const TagContext&)
{
    // The payload is not looked at, so stray bytes in such a tag are dropped without an error.
    return TagBody { T {} };
}

// A tag whose whole payload is kept as bytes.
template<typename T>
Result<TagBody> kept_bytes(BitReader& reader, const TagContext&)
{
    return TagBody { T { rest_of(reader) } };
}

// A tag of one field, read by `read`.
template<typename T, auto read>
Result<TagBody> wrapped(BitReader& reader, const TagContext&)
{
    // std::invoke lets `read` be either a free function taking the reader or a member function of
    // BitReader, as with read_rgb in the table.
    return TagBody { T { TRY(std::invoke(read, reader)) } };
}

// One row of the dispatch table. To support a further tag, add a row at its place by code, with a
// reader that returns a type TagBody can hold.
struct TagKind {
    std::uint16_t code;
    std::string_view name;
    TagReader read; // null: the parser knows the tag by name only and keeps its payload as OtherTag
};

// Rows must stay in ascending order of code, as the lookup is a binary search. Versions of one tag
// share a reader, and the number in the template arguments selects the layout it reads.
constexpr TagKind TAG_KINDS[] = {
    { tag_code::END, "End", no_fields<EndTag> },
    { tag_code::SHOW_FRAME, "ShowFrame", no_fields<ShowFrameTag> },
    { tag_code::DEFINE_SHAPE, "DefineShape", typed<read_define_shape, 1> },
    { tag_code::PLACE_OBJECT, "PlaceObject", typed<read_place_object, 1> },
    { tag_code::REMOVE_OBJECT, "RemoveObject", typed<read_remove_object, 1> },
    { tag_code::DEFINE_BITS, "DefineBits", typed<read_define_bits_jpeg, 1> },
    { tag_code::DEFINE_BUTTON, "DefineButton", typed<read_define_button, 1> },
    { tag_code::JPEG_TABLES, "JPEGTables", kept_bytes<JpegTablesTag> },
    { tag_code::SET_BACKGROUND_COLOR, "SetBackgroundColor", wrapped<SetBackgroundColorTag, &BitReader::read_rgb> },
    { tag_code::DEFINE_FONT, "DefineFont", typed<read_define_font> },
    { tag_code::DEFINE_TEXT, "DefineText", typed<read_define_text, 1> },
    { tag_code::DO_ACTION, "DoAction", kept_bytes<DoActionTag> },
    { tag_code::DEFINE_FONT_INFO, "DefineFontInfo", nullptr },
    { tag_code::DEFINE_SOUND, "DefineSound", typed<read_define_sound> },
    { tag_code::START_SOUND, "StartSound", typed<read_start_sound, 1> },
    { tag_code::DEFINE_BUTTON_SOUND, "DefineButtonSound", nullptr },
    { tag_code::SOUND_STREAM_HEAD, "SoundStreamHead", typed<read_sound_stream_head, 1> },
    { tag_code::SOUND_STREAM_BLOCK, "SoundStreamBlock", kept_bytes<SoundStreamBlockTag> },
    { tag_code::DEFINE_BITS_LOSSLESS, "DefineBitsLossless", typed<read_define_bits_lossless, 1> },
    { tag_code::DEFINE_BITS_JPEG2, "DefineBitsJPEG2", typed<read_define_bits_jpeg, 2> },
    { tag_code::DEFINE_SHAPE2, "DefineShape2", typed<read_define_shape, 2> },
    { tag_code::DEFINE_BUTTON_CXFORM, "DefineButtonCxform", nullptr },
    { tag_code::PROTECT, "Protect", nullptr },
    { tag_code::PLACE_OBJECT2, "PlaceObject2", typed<read_place_object, 2> },
    { tag_code::REMOVE_OBJECT2, "RemoveObject2", typed<read_remove_object, 2> },
    { tag_code::DEFINE_SHAPE3, "DefineShape3", typed<read_define_shape, 3> },
    { tag_code::DEFINE_TEXT2, "DefineText2", typed<read_define_text, 2> },
    { tag_code::DEFINE_BUTTON2, "DefineButton2", typed<read_define_button, 2> },
    { tag_code::DEFINE_BITS_JPEG3, "DefineBitsJPEG3", typed<read_define_bits_jpeg, 3> },
    { tag_code::DEFINE_BITS_LOSSLESS2, "DefineBitsLossless2", typed<read_define_bits_lossless, 2> },
    { tag_code::DEFINE_EDIT_TEXT, "DefineEditText", typed<read_define_edit_text> },
    { tag_code::DEFINE_SPRITE, "DefineSprite", read_define_sprite },
    { tag_code::PRODUCT_INFO, "ProductInfo", nullptr },
    { tag_code::FRAME_LABEL, "FrameLabel", typed<read_frame_label> },
    { tag_code::SOUND_STREAM_HEAD2, "SoundStreamHead2", typed<read_sound_stream_head, 2> },
    { tag_code::DEFINE_MORPH_SHAPE, "DefineMorphShape", typed<read_define_morph_shape, 1> },
    { tag_code::DEFINE_FONT2, "DefineFont2", typed<read_define_font2, 2> },
    { tag_code::EXPORT_ASSETS, "ExportAssets", wrapped<ExportAssetsTag, read_symbols> },
    { tag_code::IMPORT_ASSETS, "ImportAssets", typed<read_import_assets, 1> },
    { tag_code::ENABLE_DEBUGGER, "EnableDebugger", nullptr },
    { tag_code::DO_INIT_ACTION, "DoInitAction", typed<read_do_init_action> },
    { tag_code::DEFINE_VIDEO_STREAM, "DefineVideoStream", typed<read_define_video_stream> },
    { tag_code::VIDEO_FRAME, "VideoFrame", typed<read_video_frame> },
    { tag_code::DEFINE_FONT_INFO2, "DefineFontInfo2", nullptr },
    { tag_code::DEBUG_ID, "DebugID", nullptr },
    { tag_code::ENABLE_DEBUGGER2, "EnableDebugger2", nullptr },
    { tag_code::SCRIPT_LIMITS, "ScriptLimits", nullptr },
    { tag_code::SET_TAB_INDEX, "SetTabIndex", nullptr },
    { tag_code::FILE_ATTRIBUTES, "FileAttributes", typed<read_file_attributes> },
    { tag_code::PLACE_OBJECT3, "PlaceObject3", typed<read_place_object, 3> },
    { tag_code::IMPORT_ASSETS2, "ImportAssets2", typed<read_import_assets, 2> },
    { tag_code::DO_ABC, "DoABC", typed<read_do_abc, 1> },
    { tag_code::DEFINE_FONT_ALIGN_ZONES, "DefineFontAlignZones", nullptr },
    { tag_code::CSM_TEXT_SETTINGS, "CSMTextSettings", nullptr },
    { tag_code::DEFINE_FONT3, "DefineFont3", typed<read_define_font2, 3> },
    { tag_code::SYMBOL_CLASS, "SymbolClass", wrapped<SymbolClassTag, read_symbols> },
    { tag_code::METADATA, "Metadata", typed<read_metadata> },
    { tag_code::DEFINE_SCALING_GRID, "DefineScalingGrid", nullptr },
    { tag_code::DO_ABC2, "DoABC2", typed<read_do_abc, 2> },
    { tag_code::DEFINE_SHAPE4, "DefineShape4", typed<read_define_shape, 4> },
    { tag_code::DEFINE_MORPH_SHAPE2, "DefineMorphShape2", typed<read_define_morph_shape, 2> },
    { tag_code::DEFINE_SCENE_AND_FRAME_LABEL_DATA, "DefineSceneAndFrameLabelData", typed<read_scene_data> },
    { tag_code::DEFINE_BINARY_DATA, "DefineBinaryData", nullptr },
    { tag_code::DEFINE_FONT_NAME, "DefineFontName", nullptr },
    { tag_code::START_SOUND2, "StartSound2", typed<read_start_sound, 2> },
    { tag_code::DEFINE_BITS_JPEG4, "DefineBitsJPEG4", typed<read_define_bits_jpeg, 4> },
    { tag_code::DEFINE_FONT4, "DefineFont4", typed<read_define_font4> },
    { tag_code::ENABLE_TELEMETRY, "EnableTelemetry", nullptr },
    { tag_code::PLACE_OBJECT4, "PlaceObject4", typed<read_place_object, 4> },
};

static_assert(std::ranges::is_sorted(TAG_KINDS, {}, &TagKind::code), "tag_kind searches by code");

const TagKind* tag_kind(std::uint16_t code)
{
    // lower_bound yields the first row whose code is not below the wanted one. That may be a later
    // code or the end of the table, so both are ruled out before the row is returned.
    const auto* it = std::ranges::lower_bound(TAG_KINDS, code, {}, &TagKind::code);
    return it != std::end(TAG_KINDS) && it->code == code ? it : nullptr;
}

// A code the parser does not know becomes an UnknownTag, one it knows by name only an OtherTag.
Result<TagBody> parse_body(
    std::uint16_t code, std::span<const std::uint8_t> payload, std::uint8_t version, unsigned nesting)
{
    // The reader covers just this tag's payload, so a record reader cannot run into the next tag
    // whatever lengths it finds. Payload bytes that a record reader leaves unread are ignored.
    BitReader reader(payload);
    const TagKind* kind = tag_kind(code);
    if (kind == nullptr)
        return TagBody { UnknownTag { rest_of(reader), {} } };
    if (kind->read == nullptr)
        return TagBody { OtherTag { rest_of(reader) } };
    return kind->read(reader, TagContext { version, nesting });
}

// Splits a byte range into tags, at the top level as well as inside sprites. The next tag is found
// from the length in the header and not from how far the reader got, which is why a damaged body
// does not disturb the tags after it.
Result<TagList> parse_tag_list(std::span<const std::uint8_t> data, std::uint8_t version, unsigned nesting)
{
    TagList tags;
    BitReader reader(data);
    // A stream may end without an End tag, or with a lone padding byte.
    while (reader.remaining() >= 2) {
        std::size_t at = reader.position();
        auto header = TRY(reader.read_u16());
        // The header packs the code in the upper ten bits and the length in the lower six. 0x0043
        // is code 1 with 3 bytes; 0x00BF is code 2 with the marker 0x3F, so the real length
        // follows in 32 bits.
        std::uint16_t code = header >> 6;
        std::uint64_t length = header & 0x3F;
        if (length == 0x3F) {
            if (reader.remaining() < 4)
                return AppError::swf_parse(fmt::format("tag {} at byte {}: long header cut short", code, at));
            length = TRY(reader.read_u32());
        }
        // A length beyond the data leaves no known start for the next tag, so the whole list fails
        // here instead of the one tag.
        if (length > reader.remaining())
            return AppError::swf_parse(
                fmt::format("tag {} at byte {} claims {} bytes, {} left", code, at, length, reader.remaining()));
        auto payload = TRY(reader.read_bytes(static_cast<std::size_t>(length)));
        TRY(detail::charge_records(1, sizeof(Tag)));
        auto body = parse_body(code, payload, version, nesting);
        if (body) {
            tags.push_back(Tag { code, body.take_value() });
        } else {
            // Refers to text inside body, so body has to stay alive until the tag has been stored.
            const auto& damage = body.error().message();
            log::warn(LOG_TARGET, "[SwfParser] Damaged {} tag at byte {} ({} bytes) kept as unknown: {}",
                tag_code_name(code).value_or("unknown"), at, length, damage);
            // Stores the untouched payload, not what the failed reader had left over, along with
            // the reason. Code that walks the list still sees the tag at its place and under its
            // own code.
            tags.push_back(Tag { code, UnknownTag { Bytes(payload.begin(), payload.end()), damage } });
        }
        // The End tag is itself stored in the list. Bytes after it are ignored.
        if (code == tag_code::END)
            break;
    }
    return tags;
}

} // namespace

// Gives the name for tags the parser merely keeps as bytes too, since those have a row in the
// table. Codes without a row give nullopt.
std::optional<std::string_view> tag_code_name(std::uint16_t code)
{
    const TagKind* kind = tag_kind(code);
    if (kind == nullptr)
        return std::nullopt;
    return kind->name;
}

std::uint32_t SoundFormat::sample_rate() const
{
    constexpr std::uint32_t RATES[] = { 5512, 11025, 22050, 44100 };
    // The mask keeps the index inside the four entries whatever value rate holds. Rate 2 gives
    // 22050.
    return RATES[rate & 3];
}

// Entry point for a whole tag stream, starting at nesting 0. The budget scope is opened first so
// that it spans every charge made while parsing, and running out of memory is turned into an
// ordinary parse error.
Result<TagList> parse_tags(std::span<const std::uint8_t> tags, std::uint8_t version)
{
    detail::ParseBudgetScope budget;
    try {
        return parse_tag_list(tags, version, 0);
    } catch (const std::bad_alloc&) {
        return AppError::swf_parse("out of memory while parsing tags");
    }
}

// Parses one payload whose header has already been split off. Unlike parse_tags it returns a
// damaged body as an error and leaves it to the caller to keep the bytes. The nesting passed in
// counts towards the sprite limit.
Result<TagBody> parse_tag_body(
    std::uint16_t code, std::span<const std::uint8_t> payload, std::uint8_t version, unsigned nesting)
{
    detail::ParseBudgetScope budget;
    return parse_body(code, payload, version, nesting);
}

} // namespace vantrel::swf
