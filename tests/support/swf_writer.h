#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/swf/swf_types.h"

// Test-side SWF writer: builds SWF files byte by byte, independently of the parser, so tests can make any
// movie (or any damaged one) they need.
//
//   SwfWriter swf;                                    // version 10, 550 x 400 px stage, 24 fps
//   swf.background({ 0, 0, 255 })
//      .rect_shape(1, 200, 100, { 255, 0, 0 })        // DefineShape id 1: a 10 x 5 px red rectangle
//      .place({ .depth = 1, .character_id = 1 })       // PlaceObject2
//      .show_frame();
//   std::vector<std::uint8_t> file = swf.finish(SwfCompression::Zlib);   // CWS
//
// Units follow the file format: twips for positions and sizes, 16.16 matrices, 8.8 frame rate. Every tag
// method appends one tag (short header when the payload is under 63 bytes, long otherwise) and returns the
// stream for chaining. `raw` writes any code and payload, for damaged or unusual tags.
namespace vantrel::test {

using Bytes = std::vector<std::uint8_t>;
using swf::ColorTransform;
using swf::Matrix;
using swf::Rect;
using swf::Rgba;

// MSB-first bit fields and little-endian bytes, as SWF stores them.
class SwfBitWriter {
public:
    SwfBitWriter& bits(std::uint32_t value, unsigned count);
    SwfBitWriter& signed_bits(std::int32_t value, unsigned count);
    SwfBitWriter& flag(bool value) { return bits(value ? 1 : 0, 1); }
    SwfBitWriter& align(); // pads the partial byte with zero bits
    SwfBitWriter& u8(std::uint8_t);
    SwfBitWriter& u16(std::uint16_t);
    SwfBitWriter& u32(std::uint32_t);
    SwfBitWriter& i16(std::int16_t value) { return u16(static_cast<std::uint16_t>(value)); }
    SwfBitWriter& bytes(std::span<const std::uint8_t>);
    SwfBitWriter& string(std::string_view); // with its NUL
    SwfBitWriter& encoded_u32(std::uint32_t);
    SwfBitWriter& rgb(Rgba);
    SwfBitWriter& rgba(Rgba);
    SwfBitWriter& rect(const Rect&);
    SwfBitWriter& matrix(const Matrix&);
    SwfBitWriter& color_transform(const ColorTransform&, bool with_alpha);
    const Bytes& data() const { return m_bytes; }
    Bytes take()
    {
        align();
        return std::move(m_bytes);
    }

    // Fewest bits that hold every value as a signed (or unsigned) field.
    static unsigned signed_width(std::initializer_list<std::int32_t>);
    static unsigned unsigned_width(std::uint32_t);

private:
    Bytes m_bytes {};
    unsigned m_bit { 0 }; // bits used in the last byte, 0 = byte complete
};

// A shape outline in absolute twips; written as SWF shape records (relative edges).
class ShapeOutline {
public:
    // Style change: optional move-to and fill/line style indices (1-based; 0 clears).
    ShapeOutline& move_to(std::int32_t x, std::int32_t y);
    ShapeOutline& fill0(std::uint32_t index);
    ShapeOutline& fill1(std::uint32_t index);
    ShapeOutline& line(std::uint32_t index);
    ShapeOutline& line_to(std::int32_t x, std::int32_t y);
    ShapeOutline& curve_to(
        std::int32_t control_x, std::int32_t control_y, std::int32_t anchor_x, std::int32_t anchor_y);
    // A closed axis-aligned rectangle from (x, y), filled with fill style 1.
    static ShapeOutline rectangle(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

    // Writes the records and the end record into `out` with the given index widths.
    void write_records(SwfBitWriter& out, unsigned fill_bits, unsigned line_bits) const;

private:
    struct Op {
        enum class Kind { Style, Line, Curve };
        Kind kind { Kind::Style };
        std::optional<std::pair<std::int32_t, std::int32_t>> move {};
        std::optional<std::uint32_t> fill0 {}, fill1 {}, line {};
        std::int32_t a { 0 }, b { 0 }, c { 0 }, d { 0 };
    };
    Op& style_op();
    std::vector<Op> m_ops {};
};

enum class SwfCompression { None, Zlib, Lzma };

struct PlaceSpec {
    std::uint16_t depth { 1 };
    std::optional<std::uint16_t> character_id {}; // has-character flag
    bool move { false }; // move flag (Modify without id, Replace with one)
    std::optional<Matrix> matrix {};
    std::optional<ColorTransform> color_transform {};
    std::optional<std::uint16_t> ratio {};
    std::optional<std::string> name {};
    std::optional<std::uint16_t> clip_depth {};
    std::optional<std::uint8_t> blend_mode {}; // makes it a PlaceObject3
};

struct FontGlyphSpec {
    std::uint16_t code { 0 };
    ShapeOutline outline {};
    std::int16_t advance { 0 };
};

struct FontSpec {
    std::uint16_t id { 1 };
    std::uint8_t version { 2 }; // 2 = DefineFont2, 3 = DefineFont3
    std::string name { "Test" };
    std::vector<FontGlyphSpec> glyphs {};
    bool wide_codes { true };
    bool has_layout { true };
    std::uint16_t ascent { 800 };
    std::uint16_t descent { 200 };
    std::int16_t leading { 0 };
    struct Kerning {
        std::uint16_t left {}, right {};
        std::int16_t adjustment {};
    };
    std::vector<Kerning> kerning {};
};

struct TextRecordSpec {
    std::optional<std::uint16_t> font_id {}; // with height
    std::uint16_t height { 240 };
    std::optional<Rgba> color {};
    std::optional<std::int16_t> x_offset {}, y_offset {};
    std::vector<std::pair<std::uint32_t, std::int32_t>> glyphs {}; // index, advance
};

struct EditTextSpec {
    std::uint16_t id { 1 };
    Rect bounds {};
    std::optional<std::string> text {};
    std::optional<std::uint16_t> font_id {}; // with height
    std::uint16_t height { 240 }; // twips
    std::optional<Rgba> color {};
    std::optional<std::uint8_t> align {}; // writes the layout: 0 left, 1 right, 2 centre, 3 justify; no margins
    bool word_wrap { false };
    bool multiline { false };
    bool password { false };
    bool border { false };
    bool html { false };
};

struct ButtonRecordSpec {
    std::uint8_t states { 1 }; // 1 up, 2 over, 4 down, 8 hit test
    std::uint16_t character_id { 1 };
    std::uint16_t depth { 1 };
    Matrix matrix {};
    ColorTransform color_transform {}; // DefineButton2 only
};

// The tags of one timeline (the root or a sprite's).
class TagStream {
public:
    TagStream& raw(std::uint16_t code, std::span<const std::uint8_t> payload, bool long_header = false);
    TagStream& show_frame() { return raw(1, {}); }
    TagStream& end() { return raw(0, {}); }
    TagStream& background(Rgba);
    // DefineShape 1-4 with one solid fill (and one line style when line_width > 0).
    TagStream& shape(std::uint16_t id, std::uint8_t version, const Rect& bounds, Rgba fill, const ShapeOutline&,
        std::uint16_t line_width = 0, Rgba line_color = {});
    TagStream& rect_shape(
        std::uint16_t id, std::int32_t width, std::int32_t height, Rgba fill, std::uint8_t version = 1);
    // DefineShape with a bitmap fill (type 0x41, clipped) covering the outline.
    TagStream& bitmap_shape(std::uint16_t id, std::uint16_t bitmap_id, std::int32_t width, std::int32_t height);
    TagStream& morph_shape(
        std::uint16_t id, Rgba start_fill, Rgba end_fill, const ShapeOutline& start, const ShapeOutline& end);
    TagStream& place(const PlaceSpec&); // PlaceObject2 (or 3)
    TagStream& place1(std::uint16_t character_id, std::uint16_t depth, const Matrix& = {}); // PlaceObject
    TagStream& remove(std::uint16_t depth); // RemoveObject2
    TagStream& remove1(std::uint16_t character_id, std::uint16_t depth); // RemoveObject
    TagStream& sprite(std::uint16_t id, std::uint16_t frame_count, const TagStream& inner); // inner tags as given
    TagStream& jpeg_tables(std::span<const std::uint8_t>);
    TagStream& define_bits(std::uint16_t id, std::span<const std::uint8_t> jpeg);
    TagStream& define_bits_jpeg2(std::uint16_t id, std::span<const std::uint8_t> image);
    // `alpha` is the raw plane; the writer compresses it.
    TagStream& define_bits_jpeg3(
        std::uint16_t id, std::span<const std::uint8_t> image, std::span<const std::uint8_t> alpha);
    // `pixels` is the uncompressed colour table plus pixel data in the tag's own layout; the writer compresses it.
    TagStream& define_bits_lossless(std::uint8_t version, std::uint16_t id, std::uint8_t format, std::uint16_t width,
        std::uint16_t height, std::span<const std::uint8_t> pixels, std::uint8_t color_table_size = 0);
    TagStream& font1(std::uint16_t id, const std::vector<ShapeOutline>& glyphs);
    TagStream& font(const FontSpec&);
    TagStream& text(std::uint16_t id, std::uint8_t version, const Rect& bounds, const std::vector<TextRecordSpec>&);
    TagStream& edit_text(std::uint16_t id, const Rect& bounds, std::optional<std::string> text,
        std::optional<std::uint16_t> font_id = {}, std::optional<Rgba> color = {});
    TagStream& edit_text(const EditTextSpec&);
    TagStream& button(std::uint8_t version, std::uint16_t id, const std::vector<ButtonRecordSpec>&);
    TagStream& video_stream(std::uint16_t id, std::uint16_t frames, std::uint16_t width, std::uint16_t height,
        std::uint8_t codec, bool smoothing = false);
    TagStream& video_frame(std::uint16_t stream_id, std::uint16_t frame, std::span<const std::uint8_t> data);
    // DefineSound: format byte = compression << 4 | rate << 2 | 16-bit << 1 | stereo.
    TagStream& sound(
        std::uint16_t id, std::uint8_t format, std::uint32_t sample_count, std::span<const std::uint8_t> data);
    TagStream& sound_stream_head(std::uint8_t version, std::uint8_t format, std::uint16_t samples_per_block);
    TagStream& sound_stream_block(std::span<const std::uint8_t> data);
    TagStream& start_sound(std::uint16_t id);
    TagStream& do_action(std::span<const std::uint8_t> actions);
    TagStream& frame_label(std::string_view name);

    Bytes bytes() const { return m_bytes; }
    std::size_t tag_count() const { return m_tag_count; }
    std::size_t show_frames() const { return m_show_frames; }

private:
    Bytes m_bytes {};
    std::size_t m_tag_count { 0 };
    std::size_t m_show_frames { 0 };
};

class SwfWriter : public TagStream {
public:
    struct Header {
        std::uint8_t version { 10 };
        Rect stage { 0, 11000, 0, 8000 }; // twips
        std::uint16_t frame_rate { 0x1800 }; // 8.8 fixed point
        std::optional<std::uint16_t> frame_count {}; // default: the number of ShowFrame tags
    };
    SwfWriter() = default;
    explicit SwfWriter(Header header)
        : m_header(header)
    {
    }
    // The whole file, with an End tag appended unless `append_end` is false.
    Bytes finish(SwfCompression = SwfCompression::None, bool append_end = true) const;

private:
    Header m_header;
};

// zlib stream of the bytes (for CWS bodies, JPEG3 alpha planes and lossless data).
Bytes zlib_compress(std::span<const std::uint8_t>);
// Wraps an SWF file as a projector would: executable bytes, the SWF, then magic and length.
Bytes wrap_in_projector(std::span<const std::uint8_t> swf, std::size_t stub_size = 4096);
// Parses "0A 1b ff" (spaces and line breaks ignored) into bytes.
Bytes hex(std::string_view);

} // namespace vantrel::test
