#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/rgba_image.h"
#include "engine/swf/display_list.h"
#include "engine/swf/parse_budget.h"
#include "engine/swf/shape_records.h"
#include "engine/swf/swf_tags.h"
#include "engine/swf/swf_types.h"

// The movie as the render engine keeps it: the character dictionary, the control tags of every root frame,
// the per-frame JPEG bitmap and the embedded video payloads. Built by parse_movie; owned by the render engine;
// read-only once built.
namespace vantrel::swf {

// A decoded bitmap, shared between the dictionary and every frame that shows it. Never null in the records below.
using SharedPixels = std::shared_ptr<const RgbaImage>;

struct ShapeCharacter {
    std::uint16_t id { 0 };
    ShapeRecords records {};
    std::vector<FillStyle> fill_styles {};
    std::vector<LineStyle> line_styles {};
    bool non_zero_winding { false }; // fill rule: non-zero when true, even-odd otherwise
};

struct SpriteCharacter {
    std::uint16_t id { 0 };
    std::uint16_t num_frames { 0 }; // as declared
    std::vector<ControlTags> frame_groups {};
};

struct BitmapCharacter {
    std::uint16_t id { 0 };
    SharedPixels rgba {};
};

// Bounds in pixels.
struct TextBounds {
    float x { 0 };
    float y { 0 };
    float width { 0 };
    float height { 0 };
    bool operator==(const TextBounds&) const = default;
};

// How a DefineEditText field asks to be drawn beyond its text: what draws it when its font brings no glyphs.
struct TextFieldStyle {
    std::optional<std::uint16_t> font_height {}; // twips
    EditTextLayout layout {}; // alignment, margins, indent and leading (twips)
    bool border { false }; // a black frame around a white background
    bool word_wrap { false };
    bool html { false }; // the text is HTML markup
    bool password { false };
    bool operator==(const TextFieldStyle&) const = default;
};

struct TextCharacter {
    std::uint16_t id { 0 };
    TextBounds bounds {};
    std::optional<std::uint16_t> font_id {};
    Rgba color { 0, 0, 0, 255 };
    std::vector<std::uint16_t> content; // glyph indices (DefineText 1-2) or character codes (DefineEditText)
    bool editable { false };
    std::optional<TextFieldStyle> field {}; // DefineEditText only
};

struct VideoStreamCharacter {
    std::uint16_t id { 0 };
    std::uint16_t num_frames { 0 };
    std::uint16_t width { 0 };
    std::uint16_t height { 0 };
    std::uint8_t codec { 0 }; // 2 H.263, 3 screen video, 4 VP6, 5 VP6 alpha, 6 screen video 2, 7 H.264
    bool smoothing { false };
};

struct ButtonPart {
    ColorTransform color_transform {};
    Matrix matrix {};
    std::uint16_t character_id { 0 };
    std::uint16_t depth { 0 };
    bool operator==(const ButtonPart&) const = default;
};

struct ButtonCharacter {
    std::uint16_t id { 0 };
    std::vector<ButtonPart> parts {}; // the up-state records, or all records when none is
};

// An embedded font in 1024 units to the em whatever tag defined it (DefineFont3 outlines, advances, layout
// values and kerning are scaled down from its 20480-unit em square).
struct FontCharacter {
    std::string name {}; // always empty
    std::vector<ShapeRecords> glyph_shapes {};
    std::vector<std::uint16_t> codes {}; // one per glyph
    std::vector<std::int32_t> advances {}; // one per glyph; empty without a layout
    std::vector<KerningRecord> kerning {};
    std::uint16_t id { 0 };
    std::uint16_t em_square { 1024 };
    std::uint16_t ascent { 800 };
    std::uint16_t descent { 200 };
    std::int16_t leading { 0 };
    bool bold { false };
    bool italic { false };
    bool has_layout { false };
};

using Character = std::variant<ShapeCharacter, SpriteCharacter, BitmapCharacter, TextCharacter, VideoStreamCharacter,
    ButtonCharacter, FontCharacter>;

std::uint16_t character_id(const Character&);

// The most recent JPEG bitmap at the end of a frame.
struct FrameBitmap {
    std::uint16_t bitmap_id { 0 };
    SharedPixels rgba {};
};

struct VideoFramePacket {
    std::uint16_t frame_num { 0 };
    Bytes data {}; // the VideoFrame tag's encoded frame as stored
    bool operator==(const VideoFramePacket&) const = default;
};

struct SwfMovie {
    std::vector<ControlTags> frames {}; // each ends with its ShowFrame where it has one
    std::vector<std::optional<FrameBitmap>> frame_bitmaps {}; // one per frame closed by the walk
    std::vector<std::uint16_t> redefined_jpeg_ids {}; // non-empty: a JPEG-stream movie
    std::unordered_map<std::uint16_t, Character> dictionary {};
    std::map<std::uint16_t, std::vector<VideoFramePacket>> video_frames {}; // by stream id
    double fps { 0 };
    Rgba background { 255, 255, 255, 255 };
    std::uint32_t total_frames { 0 };
    std::uint32_t width { 0 }; // pixels
    std::uint32_t height { 0 }; // pixels
    bool is_video_swf { false }; // video streams and no shapes
};

// Builds the movie from the root tag list. Never fails: tags it cannot use are counted and skipped. Logs
// under vantrel_lib::engine::display_list with the "[parse_movie]" tag; detail at debug level. The decoded
// pixels of all its bitmaps stay within `bitmap_bytes_limit` (1 GiB): a bitmap that would pass it is left out
// with a warning, as an undecodable one is.
SwfMovie parse_movie(const TagList& tags, std::uint32_t width, std::uint32_t height, double fps,
    std::uint32_t header_frame_count, std::uint64_t bitmap_bytes_limit = detail::MAX_DECODED_BITMAP_BYTES);

// The census name of a tag ("DefineShape", "PlaceObject", "FreeCharacter", "Unknown", "Other", ...).
std::string_view census_name(const Tag&);

// Outlines, advances, layout values and kerning of a DefineFont3 (20480 units to the em) in 1024 units.
ShapeRecords scale_glyph_outline(const ShapeRecords&, std::uint32_t from_em, std::uint32_t to_em);

} // namespace vantrel::swf
