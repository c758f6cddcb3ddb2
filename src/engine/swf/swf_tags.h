#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/swf/shape_records.h"
#include "engine/swf/swf_types.h"

// The typed tag records of the SWF tag parser (tag_parser.h). Every record copies what it keeps out of the
// file, so a tag list outlives the bytes it was parsed from. Texts of the file (names, labels, initial text)
// are kept as their raw bytes in std::string; SWF 6 and later store UTF-8, older files a system code page.
namespace vantrel::swf {

struct Tag;
using TagList = std::vector<Tag>;

struct EndTag {
    bool operator==(const EndTag&) const = default;
};
struct ShowFrameTag {
    bool operator==(const ShowFrameTag&) const = default;
};

// A code the parser does not know, or a known tag whose payload did not parse (`damage` then says why).
struct UnknownTag {
    Bytes data {};
    std::string damage {}; // empty for an unknown code
    bool operator==(const UnknownTag&) const = default;
};

// A known tag kept as its payload only (JPEGTables is typed below; ScriptLimits, DefineFontInfo, ...).
struct OtherTag {
    Bytes data {};
    bool operator==(const OtherTag&) const = default;
};

// DefineShape (2), DefineShape2 (22), DefineShape3 (32), DefineShape4 (83).
struct DefineShapeTag {
    std::uint16_t id { 0 };
    std::uint8_t version { 1 }; // 1..4
    Rect bounds {};
    std::optional<Rect> edge_bounds {}; // version 4
    std::uint8_t flags { 0 }; // version 4: 1 scaling strokes, 2 non-scaling strokes, 4 non-zero winding
    ShapeStyles styles {};
    ShapeRecords records {};
    bool non_zero_winding() const { return (flags & 0x04) != 0; }
    bool operator==(const DefineShapeTag&) const = default;
};

// DefineMorphShape (46), DefineMorphShape2 (84). Start and end styles are index-aligned.
struct DefineMorphShapeTag {
    std::uint16_t id { 0 };
    std::uint8_t version { 1 }; // 1..2
    Rect start_bounds {};
    Rect end_bounds {};
    std::optional<Rect> start_edge_bounds {}; // version 2
    std::optional<Rect> end_edge_bounds {};
    std::uint8_t flags { 0 };
    ShapeStyles start_styles {};
    ShapeStyles end_styles {};
    ShapeRecords start_records {};
    ShapeRecords end_records {};
    bool operator==(const DefineMorphShapeTag&) const = default;
};

// How a placement treats the depth: Place puts a new character there, Modify changes the object already
// there, Replace swaps its character and keeps the rest.
enum class PlaceActionKind : std::uint8_t { Place, Modify, Replace };
struct PlaceAction {
    PlaceActionKind kind { PlaceActionKind::Place };
    std::uint16_t character_id { 0 }; // Place and Replace
    bool operator==(const PlaceAction&) const = default;
};

struct Filter {
    std::uint8_t type {
        0
    }; // 0 drop shadow, 1 blur, 2 glow, 3 bevel, 4 gradient glow, 5 convolution, 6 colour matrix, 7 gradient bevel
    Bytes data {}; // the filter's fields after its type byte
    bool operator==(const Filter&) const = default;
};

// PlaceObject (4), PlaceObject2 (26), PlaceObject3 (70), PlaceObject4 (94).
struct PlaceObjectTag {
    std::uint8_t version { 1 }; // 1..4
    PlaceAction action {};
    std::uint16_t depth { 0 };
    std::optional<Matrix> matrix {};
    std::optional<ColorTransform> color_transform {};
    std::optional<std::uint16_t> ratio {};
    std::optional<std::string> name {}; // raw bytes
    std::optional<std::uint16_t> clip_depth {};
    std::optional<std::string> class_name {};
    std::optional<std::vector<Filter>> filters {};
    std::optional<std::uint8_t> blend_mode {};
    std::optional<std::uint8_t> bitmap_cache {};
    std::optional<std::uint8_t> visible {};
    std::optional<Rgba> background_color {};
    std::optional<Bytes> clip_actions {}; // CLIPACTIONS as stored
    Bytes amf_data {}; // version 4
    bool operator==(const PlaceObjectTag&) const = default;
};

// RemoveObject (5) carries the character id, RemoveObject2 (28) does not.
struct RemoveObjectTag {
    std::uint8_t version { 1 };
    std::optional<std::uint16_t> character_id {};
    std::uint16_t depth { 0 };
    bool operator==(const RemoveObjectTag&) const = default;
};

struct SetBackgroundColorTag {
    Rgba color {};
    bool operator==(const SetBackgroundColorTag&) const = default;
};

enum ButtonState : std::uint8_t { BUTTON_UP = 1, BUTTON_OVER = 2, BUTTON_DOWN = 4, BUTTON_HIT_TEST = 8 };

struct ButtonRecord {
    std::uint8_t states { 0 }; // ButtonState bits
    std::uint16_t character_id { 0 };
    std::uint16_t depth { 0 };
    Matrix matrix {};
    std::optional<ColorTransform> color_transform {}; // DefineButton2
    std::optional<std::vector<Filter>> filters {};
    std::optional<std::uint8_t> blend_mode {};
    bool operator==(const ButtonRecord&) const = default;
};

// DefineButton (7), DefineButton2 (34).
struct DefineButtonTag {
    std::uint8_t version { 1 };
    std::uint16_t id { 0 };
    bool track_as_menu { false };
    std::vector<ButtonRecord> records {};
    Bytes actions {}; // version 1: ACTIONRECORDs; version 2: BUTTONCONDACTIONs, as stored
    bool operator==(const DefineButtonTag&) const = default;
};

struct GlyphEntry {
    std::uint32_t index { 0 };
    std::int32_t advance { 0 }; // twips
    bool operator==(const GlyphEntry&) const = default;
};

struct TextRecord {
    std::optional<std::uint16_t> font_id {};
    std::optional<Rgba> color {};
    std::optional<std::int16_t> x_offset {};
    std::optional<std::int16_t> y_offset {};
    std::optional<std::uint16_t> height {}; // twips; present with the font id
    std::vector<GlyphEntry> glyphs {};
    bool operator==(const TextRecord&) const = default;
};

// DefineText (11), DefineText2 (33).
struct DefineTextTag {
    std::uint8_t version { 1 };
    std::uint16_t id { 0 };
    Rect bounds {};
    Matrix matrix {};
    std::vector<TextRecord> records {};
    bool operator==(const DefineTextTag&) const = default;
};

struct EditTextLayout {
    std::uint8_t align { 0 }; // 0 left, 1 right, 2 centre, 3 justify
    std::uint16_t left_margin { 0 };
    std::uint16_t right_margin { 0 };
    std::uint16_t indent { 0 };
    std::int16_t leading { 0 };
    bool operator==(const EditTextLayout&) const = default;
};

// DefineEditText (37).
struct DefineEditTextTag {
    std::uint16_t id { 0 };
    Rect bounds {};
    std::uint16_t flags { 0 }; // the two flag bytes, first byte in the high bits
    std::optional<std::uint16_t> font_id {};
    std::optional<std::string> font_class {};
    std::optional<std::uint16_t> height {};
    std::optional<Rgba> color {};
    std::optional<std::uint16_t> max_length {};
    std::optional<EditTextLayout> layout {};
    std::string variable_name {};
    std::optional<std::string> initial_text {}; // raw bytes
    bool word_wrap() const { return (flags & 0x4000) != 0; }
    bool multiline() const { return (flags & 0x2000) != 0; }
    bool password() const { return (flags & 0x1000) != 0; }
    bool read_only() const { return (flags & 0x0800) != 0; }
    bool border() const { return (flags & 0x0008) != 0; }
    bool html() const { return (flags & 0x0002) != 0; }
    bool use_outlines() const { return (flags & 0x0001) != 0; }
    bool operator==(const DefineEditTextTag&) const = default;
};

// DefineFont (10): glyph outlines only; codes come from a DefineFontInfo tag.
struct DefineFontTag {
    std::uint16_t id { 0 };
    std::vector<ShapeRecords> glyphs {};
    bool operator==(const DefineFontTag&) const = default;
};

struct KerningRecord {
    std::uint16_t left_code { 0 };
    std::uint16_t right_code { 0 };
    std::int16_t adjustment { 0 }; // font units
    bool operator==(const KerningRecord&) const = default;
};

struct FontLayout {
    std::uint16_t ascent { 0 };
    std::uint16_t descent { 0 };
    std::int16_t leading { 0 };
    std::vector<KerningRecord> kerning {};
    bool operator==(const FontLayout&) const = default;
};

struct FontGlyph {
    ShapeRecords shape_records {};
    std::uint16_t code { 0 };
    std::optional<std::int16_t> advance {}; // from the layout
    std::optional<Rect> bounds {}; // from the layout
    bool operator==(const FontGlyph&) const = default;
};

// DefineFont2 (48) and DefineFont3 (75). The values are as stored: DefineFont2 uses 1024 font units to the em,
// DefineFont3 20480 (`em_square()`); the movie parser scales DefineFont3 to 1024.
struct DefineFont2Tag {
    std::uint8_t version { 2 }; // 2 or 3
    std::uint16_t id { 0 };
    std::uint8_t flags { 0 }; // 0x80 layout, 0x40 Shift-JIS, 0x20 small text, 0x10 ANSI, 0x08 wide offsets,
                              // 0x04 wide codes, 0x02 italic, 0x01 bold
    std::uint8_t language { 0 };
    std::string name {}; // raw bytes
    std::vector<FontGlyph> glyphs {};
    std::optional<FontLayout> layout {};
    std::uint32_t em_square() const { return version == 3 ? 20480 : 1024; }
    bool bold() const { return (flags & 0x01) != 0; }
    bool italic() const { return (flags & 0x02) != 0; }
    bool operator==(const DefineFont2Tag&) const = default;
};

// DefineFont4 (91): a CFF font program, kept as stored.
struct DefineFont4Tag {
    std::uint16_t id { 0 };
    std::uint8_t flags { 0 }; // 0x04 has font data, 0x02 italic, 0x01 bold
    std::string name {};
    Bytes data {};
    bool operator==(const DefineFont4Tag&) const = default;
};

// DefineVideoStream (60). Codec ids: 2 Sorenson H.263, 3 screen video, 4 VP6, 5 VP6 with alpha,
// 6 screen video 2, 7 H.264.
struct DefineVideoStreamTag {
    std::uint16_t id { 0 };
    std::uint16_t num_frames { 0 };
    std::uint16_t width { 0 };
    std::uint16_t height { 0 };
    std::uint8_t deblocking { 0 };
    bool smoothing { false };
    std::uint8_t codec { 0 };
    bool operator==(const DefineVideoStreamTag&) const = default;
};

// VideoFrame (61).
struct VideoFrameTag {
    std::uint16_t stream_id { 0 };
    std::uint16_t frame_num { 0 };
    Bytes data {}; // the encoded frame as stored
    bool operator==(const VideoFrameTag&) const = default;
};

// DefineSprite (39): its own timeline of control tags.
struct DefineSpriteTag {
    std::uint16_t id { 0 };
    std::uint16_t num_frames { 0 };
    TagList tags; // no initializer: Tag is incomplete here
    bool operator==(const DefineSpriteTag&) const;
};

// DefineBits (6, version 1: tables in JPEGTables), DefineBitsJPEG2 (21), DefineBitsJPEG3 (35, with a zlib
// alpha plane) and DefineBitsJPEG4 (90, with a deblocking value).
struct DefineBitsJpegTag {
    std::uint8_t version { 1 }; // 1..4
    std::uint16_t id { 0 };
    Bytes data {}; // JPEG, PNG or GIF data as stored
    Bytes alpha_data {}; // versions 3 and 4
    std::uint16_t deblocking { 0 }; // version 4, 8.8 fixed point
    bool operator==(const DefineBitsJpegTag&) const = default;
};

// JPEGTables (8): the encoding tables shared by every DefineBits tag of the file.
struct JpegTablesTag {
    Bytes data {};
    bool operator==(const JpegTablesTag&) const = default;
};

enum class LosslessFormat : std::uint8_t { ColorMapped = 3, Rgb15 = 4, Rgb32 = 5 };

// DefineBitsLossless (20), DefineBitsLossless2 (36). Rgb15 arrives only in version 1.
struct DefineBitsLosslessTag {
    std::uint8_t version { 1 }; // 1 or 2
    std::uint16_t id { 0 };
    LosslessFormat format { LosslessFormat::Rgb32 };
    std::uint16_t width { 0 };
    std::uint16_t height { 0 };
    std::uint8_t color_table_size { 0 }; // ColorMapped: entries - 1
    Bytes data {}; // zlib stream as stored
    bool operator==(const DefineBitsLosslessTag&) const = default;
};

// Sound format ids: 0 raw native-endian, 1 ADPCM, 2 MP3, 3 raw little-endian, 4 Nellymoser 16 kHz,
// 5 Nellymoser 8 kHz, 6 Nellymoser, 11 Speex.
struct SoundFormat {
    std::uint8_t compression { 0 };
    std::uint8_t rate { 0 }; // 0 5.5 kHz, 1 11 kHz, 2 22 kHz, 3 44 kHz
    bool is_16_bit { false };
    bool stereo { false };
    std::uint32_t sample_rate() const;
    bool operator==(const SoundFormat&) const = default;
};

// DefineSound (14).
struct DefineSoundTag {
    std::uint16_t id { 0 };
    SoundFormat format {};
    std::uint32_t sample_count { 0 };
    Bytes data {};
    bool operator==(const DefineSoundTag&) const = default;
};

// SoundStreamHead (18), SoundStreamHead2 (45).
struct SoundStreamHeadTag {
    std::uint8_t version { 1 };
    SoundFormat playback {};
    SoundFormat stream {};
    std::uint16_t samples_per_block { 0 };
    std::int16_t latency_seek { 0 }; // MP3 only
    bool operator==(const SoundStreamHeadTag&) const = default;
};

// SoundStreamBlock (19).
struct SoundStreamBlockTag {
    Bytes data {};
    bool operator==(const SoundStreamBlockTag&) const = default;
};

struct SoundEnvelopePoint {
    std::uint32_t position { 0 }; // samples at 44 kHz
    std::uint16_t left_level { 0 };
    std::uint16_t right_level { 0 };
    bool operator==(const SoundEnvelopePoint&) const = default;
};

struct SoundInfo {
    bool sync_stop { false };
    bool sync_no_multiple { false };
    std::optional<std::uint32_t> in_point {};
    std::optional<std::uint32_t> out_point {};
    std::optional<std::uint16_t> loop_count {};
    std::vector<SoundEnvelopePoint> envelope {};
    bool operator==(const SoundInfo&) const = default;
};

// StartSound (15) names the sound by id, StartSound2 (89) by class name.
struct StartSoundTag {
    std::uint8_t version { 1 };
    std::uint16_t sound_id { 0 };
    std::string class_name {};
    SoundInfo info {};
    bool operator==(const StartSoundTag&) const = default;
};

// DoAction (12).
struct DoActionTag {
    Bytes actions {};
    bool operator==(const DoActionTag&) const = default;
};

// DoInitAction (59).
struct DoInitActionTag {
    std::uint16_t sprite_id { 0 };
    Bytes actions {};
    bool operator==(const DoInitActionTag&) const = default;
};

// DoABC (72, bytecode only) and DoABC2 (82, with flags and a name).
struct DoAbcTag {
    std::uint8_t version { 1 };
    std::uint32_t flags { 0 };
    std::string name {};
    Bytes abc_data {};
    bool operator==(const DoAbcTag&) const = default;
};

struct SymbolEntry {
    std::uint16_t id { 0 };
    std::string name {};
    bool operator==(const SymbolEntry&) const = default;
};

// ExportAssets (56).
struct ExportAssetsTag {
    std::vector<SymbolEntry> assets {};
    bool operator==(const ExportAssetsTag&) const = default;
};

// ImportAssets (57), ImportAssets2 (71).
struct ImportAssetsTag {
    std::uint8_t version { 1 };
    std::string url {};
    std::vector<SymbolEntry> assets {};
    bool operator==(const ImportAssetsTag&) const = default;
};

// SymbolClass (76).
struct SymbolClassTag {
    std::vector<SymbolEntry> symbols {};
    bool operator==(const SymbolClassTag&) const = default;
};

// FrameLabel (43).
struct FrameLabelTag {
    std::string name {};
    bool is_anchor { false };
    bool operator==(const FrameLabelTag&) const = default;
};

struct SceneEntry {
    std::uint32_t frame { 0 }; // the scene's or label's first frame, from 0
    std::string name {};
    bool operator==(const SceneEntry&) const = default;
};

// DefineSceneAndFrameLabelData (86).
struct SceneAndFrameLabelDataTag {
    std::vector<SceneEntry> scenes {};
    std::vector<SceneEntry> frame_labels {};
    bool operator==(const SceneAndFrameLabelDataTag&) const = default;
};

// FileAttributes (69).
struct FileAttributesTag {
    std::uint32_t flags { 0 }; // 0x40 direct blit, 0x20 GPU, 0x10 metadata, 0x08 ActionScript 3, 0x01 network
    bool operator==(const FileAttributesTag&) const = default;
};

// Metadata (77): an XML text.
struct MetadataTag {
    std::string xml {};
    bool operator==(const MetadataTag&) const = default;
};

using TagBody = std::variant<UnknownTag, OtherTag, EndTag, ShowFrameTag, DefineShapeTag, DefineMorphShapeTag,
    PlaceObjectTag, RemoveObjectTag, SetBackgroundColorTag, DefineButtonTag, DefineTextTag, DefineEditTextTag,
    DefineFontTag, DefineFont2Tag, DefineFont4Tag, DefineVideoStreamTag, VideoFrameTag, DefineSpriteTag,
    DefineBitsJpegTag, JpegTablesTag, DefineBitsLosslessTag, DefineSoundTag, SoundStreamHeadTag, SoundStreamBlockTag,
    StartSoundTag, DoActionTag, DoInitActionTag, DoAbcTag, ExportAssetsTag, ImportAssetsTag, SymbolClassTag,
    FrameLabelTag, SceneAndFrameLabelDataTag, FileAttributesTag, MetadataTag>;

// One tag of a tag stream: its code as stored and its record.
struct Tag {
    std::uint16_t code { 0 };
    TagBody body;

    template<typename T>
    const T* as() const
    {
        return std::get_if<T>(&body);
    }
    template<typename T>
    bool is() const
    {
        return std::holds_alternative<T>(body);
    }
    bool operator==(const Tag&) const = default;
};

inline bool DefineSpriteTag::operator==(const DefineSpriteTag& other) const
{
    return id == other.id && num_frames == other.num_frames && tags == other.tags;
}

// Tag codes the parser types or keeps by name.
namespace tag_code {
inline constexpr std::uint16_t END = 0;
inline constexpr std::uint16_t SHOW_FRAME = 1;
inline constexpr std::uint16_t DEFINE_SHAPE = 2;
inline constexpr std::uint16_t FREE_CHARACTER = 3;
inline constexpr std::uint16_t PLACE_OBJECT = 4;
inline constexpr std::uint16_t REMOVE_OBJECT = 5;
inline constexpr std::uint16_t DEFINE_BITS = 6;
inline constexpr std::uint16_t DEFINE_BUTTON = 7;
inline constexpr std::uint16_t JPEG_TABLES = 8;
inline constexpr std::uint16_t SET_BACKGROUND_COLOR = 9;
inline constexpr std::uint16_t DEFINE_FONT = 10;
inline constexpr std::uint16_t DEFINE_TEXT = 11;
inline constexpr std::uint16_t DO_ACTION = 12;
inline constexpr std::uint16_t DEFINE_FONT_INFO = 13;
inline constexpr std::uint16_t DEFINE_SOUND = 14;
inline constexpr std::uint16_t START_SOUND = 15;
inline constexpr std::uint16_t DEFINE_BUTTON_SOUND = 17;
inline constexpr std::uint16_t SOUND_STREAM_HEAD = 18;
inline constexpr std::uint16_t SOUND_STREAM_BLOCK = 19;
inline constexpr std::uint16_t DEFINE_BITS_LOSSLESS = 20;
inline constexpr std::uint16_t DEFINE_BITS_JPEG2 = 21;
inline constexpr std::uint16_t DEFINE_SHAPE2 = 22;
inline constexpr std::uint16_t DEFINE_BUTTON_CXFORM = 23;
inline constexpr std::uint16_t PROTECT = 24;
inline constexpr std::uint16_t PLACE_OBJECT2 = 26;
inline constexpr std::uint16_t REMOVE_OBJECT2 = 28;
inline constexpr std::uint16_t DEFINE_SHAPE3 = 32;
inline constexpr std::uint16_t DEFINE_TEXT2 = 33;
inline constexpr std::uint16_t DEFINE_BUTTON2 = 34;
inline constexpr std::uint16_t DEFINE_BITS_JPEG3 = 35;
inline constexpr std::uint16_t DEFINE_BITS_LOSSLESS2 = 36;
inline constexpr std::uint16_t DEFINE_EDIT_TEXT = 37;
inline constexpr std::uint16_t DEFINE_SPRITE = 39;
inline constexpr std::uint16_t PRODUCT_INFO = 41;
inline constexpr std::uint16_t FRAME_LABEL = 43;
inline constexpr std::uint16_t SOUND_STREAM_HEAD2 = 45;
inline constexpr std::uint16_t DEFINE_MORPH_SHAPE = 46;
inline constexpr std::uint16_t DEFINE_FONT2 = 48;
inline constexpr std::uint16_t EXPORT_ASSETS = 56;
inline constexpr std::uint16_t IMPORT_ASSETS = 57;
inline constexpr std::uint16_t ENABLE_DEBUGGER = 58;
inline constexpr std::uint16_t DO_INIT_ACTION = 59;
inline constexpr std::uint16_t DEFINE_VIDEO_STREAM = 60;
inline constexpr std::uint16_t VIDEO_FRAME = 61;
inline constexpr std::uint16_t DEFINE_FONT_INFO2 = 62;
inline constexpr std::uint16_t DEBUG_ID = 63;
inline constexpr std::uint16_t ENABLE_DEBUGGER2 = 64;
inline constexpr std::uint16_t SCRIPT_LIMITS = 65;
inline constexpr std::uint16_t SET_TAB_INDEX = 66;
inline constexpr std::uint16_t FILE_ATTRIBUTES = 69;
inline constexpr std::uint16_t PLACE_OBJECT3 = 70;
inline constexpr std::uint16_t IMPORT_ASSETS2 = 71;
inline constexpr std::uint16_t DO_ABC = 72;
inline constexpr std::uint16_t DEFINE_FONT_ALIGN_ZONES = 73;
inline constexpr std::uint16_t CSM_TEXT_SETTINGS = 74;
inline constexpr std::uint16_t DEFINE_FONT3 = 75;
inline constexpr std::uint16_t SYMBOL_CLASS = 76;
inline constexpr std::uint16_t METADATA = 77;
inline constexpr std::uint16_t DEFINE_SCALING_GRID = 78;
inline constexpr std::uint16_t DO_ABC2 = 82;
inline constexpr std::uint16_t DEFINE_SHAPE4 = 83;
inline constexpr std::uint16_t DEFINE_MORPH_SHAPE2 = 84;
inline constexpr std::uint16_t DEFINE_SCENE_AND_FRAME_LABEL_DATA = 86;
inline constexpr std::uint16_t DEFINE_BINARY_DATA = 87;
inline constexpr std::uint16_t DEFINE_FONT_NAME = 88;
inline constexpr std::uint16_t START_SOUND2 = 89;
inline constexpr std::uint16_t DEFINE_BITS_JPEG4 = 90;
inline constexpr std::uint16_t DEFINE_FONT4 = 91;
inline constexpr std::uint16_t ENABLE_TELEMETRY = 93;
inline constexpr std::uint16_t PLACE_OBJECT4 = 94;
} // namespace tag_code

// The parser's name for a tag code ("DefineShape3", "JPEGTables", ...), or nullopt for a code it does not know.
std::optional<std::string_view> tag_code_name(std::uint16_t code);

} // namespace vantrel::swf
