/*
 * Turns a parsed tag list into a SwfMovie in one pass in file order. parse_movie sets up a Walk
 * and hands it each tag; handle picks the on() overload for the tag's body, which files a
 * character in the dictionary, adds a control tag to the open frame or sets a movie-wide value. A
 * ShowFrame closes the open frame, so a control tag belongs to the frame whose ShowFrame follows
 * it. JPEG tables apply to the bitmaps that come after them, so the tags must not be reordered.
 * Once the pass is over, parse_movie settles the frame count and whether the movie is a plain
 * video, and logs its statistics.
 */
#include "engine/swf/swf_movie.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/image_codec.h"
#include "engine/media/video_stream.h"
#include "engine/swf/decoded_bitmap.h"
#include "engine/swf/parse_budget.h"

namespace vantrel::swf {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::display_list";

// Inherits the call operator of each lambda it is given, so std::visit picks one by the type of
// the variant's value. Where a list ends in a lambda taking const auto&, that one gets the types
// without a lambda of their own, because an exact non-template match wins over a template.
template<class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Lets the compiler deduce Fs from the lambdas in the braces, whose types have no name to write.
template<class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

std::string lossless_format_name(const DefineBitsLosslessTag& bits)
{
    switch (bits.format) {
    case LosslessFormat::ColorMapped:
        // The field holds the number of colours less one, so a stored 255 is shown as 256 colors.
        return fmt::format("ColorMap8({} colors)", bits.color_table_size + 1);
    case LosslessFormat::Rgb15:
        return "Rgb15";
    case LosslessFormat::Rgb32:
        return "Rgb32";
    }
    // Reached when the format is none of the three cases; the log then shows an empty name.
    return {};
}

// Names the compression code for the log line of a DefineSound; an unlisted code, such as 7, gives
// "Unknown" instead of failing.
std::string_view sound_format_name(std::uint8_t compression)
{
    switch (compression) {
    case 0:
        return "Uncompressed";
    case 1:
        return "Adpcm";
    case 2:
        return "Mp3";
    case 3:
        return "UncompressedLittleEndian";
    case 4:
        return "Nellymoser16Khz";
    case 5:
        return "Nellymoser8Khz";
    case 6:
        return "Nellymoser";
    case 11:
        return "Speex";
    default:
        return "Unknown";
    }
}

// Converts a rectangle given by its edges in twips, 20 to the pixel, to a corner and a size in
// pixels. The edges are subtracted in 64 bits, since two far apart 32-bit values could overflow.
// With x_min = -40 and x_max = 2000 the result has x = -2 and width = 2040 / 20 = 102. An x_max
// below x_min gives a negative width.
TextBounds pixel_bounds(const Rect& rect)
{
    return { static_cast<float>(rect.x_min) / 20.0f, static_cast<float>(rect.y_min) / 20.0f,
        static_cast<float>(static_cast<std::int64_t>(rect.x_max) - rect.x_min) / 20.0f,
        static_cast<float>(static_cast<std::int64_t>(rect.y_max) - rect.y_min) / 20.0f };
}

// One line of text for a tag, used by parse_movie's debug listing of the tag sequence. The names
// partly differ from those of census_name, which leaves out ids and sizes so that tags of one kind
// count together.
std::string describe_tag(const Tag& tag)
{
    return std::visit(
        Overloaded {
            [](const ExportAssetsTag& t) { return fmt::format("ExportAssets({} assets)", t.assets.size()); },
            [](const DefineBitsJpegTag& t) {
                if (t.version == 1)
                    return fmt::format("DefineBits(id={})", t.id);
                if (t.version == 2)
                    return fmt::format("DefineBitsJpeg2(id={})", t.id);
                return fmt::format(
                    "DefineBitsJpeg3(id={}, data={}, alpha={})", t.id, t.data.size(), t.alpha_data.size());
            },
            [](const DefineBitsLosslessTag& t) {
                return fmt::format(
                    "DefineBitsLossless(id={}, {}x{}, fmt={})", t.id, t.width, t.height, lossless_format_name(t));
            },
            [](const DefineButtonTag& t) {
                return fmt::format("{}(id={})", t.version == 1 ? "DefineButton" : "DefineButton2", t.id);
            },
            [](const DefineEditTextTag& t) { return fmt::format("DefineEditText(id={})", t.id); },
            [](const DefineFontTag& t) { return fmt::format("DefineFont(id={})", t.id); },
            [](const DefineFont2Tag& t) { return fmt::format("DefineFont2(id={})", t.id); },
            [](const DefineFont4Tag& t) { return fmt::format("DefineFont4(id={})", t.id); },
            [](const DefineMorphShapeTag& t) { return fmt::format("DefineMorphShape(id={}, v={})", t.id, t.version); },
            [](const DefineShapeTag& t) {
                return fmt::format("DefineShape(id={}, v={}, {} records, {} fills)", t.id, t.version, t.records.size(),
                    t.styles.fill_styles.size());
            },
            [](const DefineSoundTag& t) {
                return fmt::format("DefineSound(id={}, fmt={})", t.id, sound_format_name(t.format.compression));
            },
            [](const DefineSpriteTag& t) { return fmt::format("DefineSprite(id={}, frames={})", t.id, t.num_frames); },
            [](const DefineTextTag& t) {
                return fmt::format("{}(id={})", t.version == 1 ? "DefineText" : "DefineText2", t.id);
            },
            [](const DefineVideoStreamTag& t) {
                return fmt::format("DefineVideoStream(id={}, {}x{}, codec={})", t.id, t.width, t.height,
                    media::video_codec_name(t.codec));
            },
            [](const DoAbcTag& t) {
                return fmt::format("{}({} bytes)", t.version == 1 ? "DoAbc" : "DoAbc2", t.abc_data.size());
            },
            [](const DoActionTag& t) { return fmt::format("DoAction({} bytes)", t.actions.size()); },
            [](const DoInitActionTag& t) {
                return fmt::format("DoInitAction(id={}, {} bytes)", t.sprite_id, t.actions.size());
            },
            [](const SetBackgroundColorTag& t) {
                return fmt::format("SetBackgroundColor({}, {}, {})", t.color.r, t.color.g, t.color.b);
            },
            [](const SymbolClassTag& t) { return fmt::format("SymbolClass({} symbols)", t.symbols.size()); },
            [](const PlaceObjectTag& t) {
                // A Modify changes what already stands at the depth and names no character, so the
                // id stays empty for it and the log does not show a character the tag never gave.
                std::optional<std::uint16_t> id;
                if (t.action.kind != PlaceActionKind::Modify)
                    id = t.action.character_id;
                return fmt::format("PlaceObject({}, depth={}, char={})", describe_place_action(t.action), t.depth,
                    describe_optional_id(id));
            },
            [](const RemoveObjectTag& t) {
                return fmt::format("RemoveObject(depth={}, char={})", t.depth, describe_optional_id(t.character_id));
            },
            [](const VideoFrameTag& t) {
                return fmt::format(
                    "VideoFrame(stream={}, frame={}, {} bytes)", t.stream_id, t.frame_num, t.data.size());
            },
            [](const FrameLabelTag& t) { return fmt::format("FrameLabel({})", text::to_valid_utf8(t.name)); },
            [&](const UnknownTag& t) { return fmt::format("Unknown(code={}, {} bytes)", tag.code, t.data.size()); },
            [](const ShowFrameTag&) { return std::string("ShowFrame"); },
            [](const EndTag&) { return std::string("End"); },
            [](const MetadataTag&) { return std::string("Metadata"); },
            [](const SoundStreamBlockTag&) { return std::string("SoundStreamBlock"); },
            [](const FileAttributesTag&) { return std::string("FileAttributes"); },
            [&](const SoundStreamHeadTag& t) {
                return t.version == 1 ? std::string("SoundStreamHead") : std::string("Other(SoundStreamHead2)");
            },
            [&](const auto&) { return fmt::format("Other({})", tag_code_name(tag.code).value_or("Unknown")); },
        },
        tag.body);
}

// Joins the outline and its styles into a dictionary entry. Plain shapes and the start state of
// morph shapes both pass through here, so the two look alike to whoever reads the dictionary.
ShapeCharacter shape_character(std::uint16_t id, const ShapeStyles& styles, const ShapeRecords& records, bool non_zero)
{
    return { id, records, styles.fill_styles, styles.line_styles, non_zero };
}

// Picks the records that make up the button's picture at rest. A record can belong to several
// states at once, so the UP bit is tested on its own: a record set for UP and other states is
// still taken, once. The file order of the records is kept.
std::vector<ButtonPart> button_parts(const DefineButtonTag& button)
{
    auto part = [&](const ButtonRecord& record) {
        ButtonPart result;
        result.character_id = record.character_id;
        result.depth = record.depth;
        result.matrix = record.matrix;
        // The colour transform is taken from version 2 buttons alone; for the others the part
        // keeps its default transform, even if the record carries one.
        if (button.version == 2 && record.color_transform)
            result.color_transform = *record.color_transform;
        return result;
    };
    std::vector<ButtonPart> parts;
    for (const auto& record : button.records)
        if (record.states & BUTTON_UP)
            parts.push_back(part(record));
    // A button without an UP record would have nothing to show, so all its records are used,
    // whatever their state. A button with no records at all also comes here, logs the warning with
    // a count of 0 and returns an empty list.
    if (parts.empty()) {
        log::warn(LOG_TARGET, "  [Button] No UP state records found for {} id={}, using all {} records as fallback",
            button.version == 1 ? "button" : "button2", button.id, button.records.size());
        for (const auto& record : button.records)
            parts.push_back(part(record));
    }
    return parts;
}

// Converts a font measure between em sizes, rounding to nearest with halves away from zero. From
// an em of 2048 to 1024, a value of 3 gives 1.5 and so 2, and -3 gives -2. The multiplication is
// done in double, so it cannot overflow an integer; from_em must not be 0.
std::int32_t scale_value(std::int64_t value, std::uint32_t from_em, std::uint32_t to_em)
{
    return static_cast<std::int32_t>(std::llround(static_cast<double>(value) * to_em / from_em));
}

// Brings the whole font to an em of 1024, outlines and measures alike, so code that uses a
// FontCharacter need not know the em the font was authored in. A new measure copied from the tag
// has to go through scale_value as well, or it would be out of scale with the glyphs.
FontCharacter font_character(const DefineFont2Tag& tag)
{
    FontCharacter font;
    font.id = tag.id;
    font.bold = tag.bold();
    font.italic = tag.italic();
    const std::uint32_t em = tag.em_square();
    // glyph_shapes and codes grow together, so one index names the same glyph in both. advances
    // follows the same index when the font has a layout and stays empty when it has none.
    for (const auto& glyph : tag.glyphs) {
        // Outlines already at 1024 are taken over unchanged, which saves walking every record for
        // a factor of 1.
        font.glyph_shapes.push_back(
            em == 1024 ? glyph.shape_records : scale_glyph_outline(glyph.shape_records, em, 1024));
        font.codes.push_back(glyph.code);
        // A glyph without an advance gets 0 instead of being skipped, since a gap would shift the
        // advances of all glyphs after it.
        if (tag.layout)
            font.advances.push_back(scale_value(glyph.advance.value_or(0), em, 1024));
    }
    if (tag.layout) {
        font.ascent = static_cast<std::uint16_t>(scale_value(tag.layout->ascent, em, 1024));
        font.descent = static_cast<std::uint16_t>(scale_value(tag.layout->descent, em, 1024));
        font.leading = static_cast<std::int16_t>(scale_value(tag.layout->leading, em, 1024));
        // The record is taken by value, so its adjustment can be rescaled while the tag itself
        // stays unchanged; the other fields of the record pass through as they are.
        for (auto record : tag.layout->kerning) {
            record.adjustment = static_cast<std::int16_t>(scale_value(record.adjustment, em, 1024));
            font.kerning.push_back(record);
        }
        // Tells a font without layout from one whose measures happen to be 0.
        font.has_layout = true;
    }
    return font;
}

// Gives the character codes of an edit field's initial text. The bytes are first made valid UTF-8,
// which is what allows the loop to trust a lead byte for the length of its sequence.
std::vector<std::uint16_t> utf16_units_cut(std::string_view raw)
{
    // Code points of the UTF-8 text, each cut to 16 bits.
    std::string text = text::to_valid_utf8(raw);
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence and the first bits of the code, and each
        // following byte adds six more. For the bytes E2 82 AC the length is 3 and the code goes
        // from 2 to 0x82 to 0x20AC, the euro sign.
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        // The second condition keeps the loop inside the string should a sequence be cut short at
        // its end.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // A code above 0xFFFF yields one unit made of its low 16 bits, not a surrogate pair:
        // 0x1F600 becomes 0xF600. There is thus one unit per code point.
        units.push_back(static_cast<std::uint16_t>(code));
        i += length;
    }
    return units;
}

// Splits the sprite's own tags into frames, as Walk does for the main timeline. Inner tags that
// are not control tags are passed over and do not reach the movie's dictionary or its statistics.
// num_frames is the number the tag declares, and may differ from the number of groups found.
SpriteCharacter sprite_character(const DefineSpriteTag& sprite)
{
    SpriteCharacter character;
    character.id = sprite.id;
    character.num_frames = sprite.num_frames;
    ControlTags group;
    for (const auto& inner : sprite.tags) {
        if (inner.is<ShowFrameTag>()) {
            group.emplace_back(std::in_place_type<ShowFrameControl>);
            character.frame_groups.push_back(std::move(group));
            // A moved-from vector has no promised content, so it is cleared before it collects the
            // next frame.
            group.clear();
        } else if (auto control = to_control_tag(inner)) {
            group.push_back(std::move(*control));
        }
    }
    // Control tags after the last ShowFrame still form a group, one that does not end in a
    // ShowFrameControl. A sprite that ends with ShowFrame gets no extra empty group.
    if (!group.empty())
        character.frame_groups.push_back(std::move(group));
    return character;
}

// Flattens static text into a single run: colour and font come from the first record alone, while
// the glyphs of all records are joined in order. Here content holds glyph indices into the font,
// unlike edit_text_character, where it holds character codes; the editable flag set there tells
// the two apart.
TextCharacter text_character(const DefineTextTag& text)
{
    TextCharacter character;
    character.id = text.id;
    character.bounds = pixel_bounds(text.bounds);
    if (!text.records.empty()) {
        // Text that names no colour in its first record is drawn in opaque black.
        character.color = text.records.front().color.value_or(Rgba { 0, 0, 0, 255 });
        character.font_id = text.records.front().font_id;
    }
    for (const auto& record : text.records)
        for (const auto& glyph : record.glyphs)
            character.content.push_back(static_cast<std::uint16_t>(glyph.index));
    return character;
}

// Builds the character for a text field. A field without a colour gets opaque black, one without a
// layout gets the default EditTextLayout, and one without initial text keeps an empty content.
TextCharacter edit_text_character(const DefineEditTextTag& field)
{
    TextCharacter character;
    character.id = field.id;
    character.bounds = pixel_bounds(field.bounds);
    character.color = field.color.value_or(Rgba { 0, 0, 0, 255 });
    if (field.initial_text)
        character.content = utf16_units_cut(*field.initial_text);
    character.editable = true;
    character.field = TextFieldStyle { .font_height = field.height,
        .layout = field.layout.value_or(EditTextLayout {}),
        .border = field.border(),
        .word_wrap = field.word_wrap(),
        .html = field.html(),
        .password = field.password() };
    return character;
}

// The movie as its tags are walked in file order: frames close at ShowFrame, characters enter the dictionary.
struct Walk {
    explicit Walk(std::uint64_t bitmap_bytes_limit)
        : bitmap_budget(bitmap_bytes_limit)
    {
    }

    SwfMovie movie;
    detail::BitmapBudget bitmap_budget;
    // Control tags met since the last ShowFrame; close_frame moves them into the movie.
    ControlTags current;
    // The last JPEG bitmap that was decoded and fitted the budget. It is not reset when a frame
    // closes, so a frame that defines no new bitmap repeats the one before it; it is empty until
    // the first such bitmap.
    std::optional<FrameBitmap> latest_jpeg;
    // How many times each id was successfully defined by a JPEG tag. A count above 1 is how
    // parse_movie recognises a video made by redefining one bitmap.
    std::map<std::uint16_t, std::uint32_t> jpeg_definitions;
    // Tags counted by name. The keys are views, which is sound because census_name returns string
    // literals that live as long as the program.
    std::map<std::string_view, std::size_t> census;
    // One entry per unknown tag met, so a code that occurs twice is listed twice.
    std::vector<std::uint16_t> unknown_codes;
    // Tables from the latest JpegTables tag, handed to the decoder with each later JPEG bitmap;
    // empty until such a tag comes.
    Bytes jpeg_tables;
    // Set by a plain or morph shape on the main tag list; a single one is enough to keep the movie
    // from being treated as a plain video.
    bool has_shape_defs { false };
    bool has_video_stream { false };
    bool debug { false };

    // Adds one entry to frame_bitmaps and one to frames, so an index means the same frame in both.
    // The bitmap entry is a copy that shares its pixels, so repeating it over many frames costs
    // little memory.
    void close_frame()
    {
        movie.frame_bitmaps.push_back(latest_jpeg);
        movie.frames.push_back(std::move(current));
        current.clear();
    }

    // False, with a warning, for a bitmap whose pixels would take the movie past its budget.
    bool charge_bitmap(std::uint16_t id, std::uint32_t width, std::uint32_t height)
    {
        // Four bytes per pixel, widened to 64 bits before multiplying so that large sizes cannot
        // wrap: 1920x1080 is charged as 8294400 bytes.
        if (bitmap_budget.charge(std::uint64_t(width) * height * 4))
            return true;
        log::warn(LOG_TARGET,
            "[SwfMovie] Bitmap {} ({}x{}) left out, drawn without it: the movie's bitmaps would pass {} MiB", id, width,
            height, bitmap_budget.limit() / (1024 * 1024));
        return false;
    }

    void insert(Character character)
    {
        // A later definition with the same id replaces the earlier one, so after the walk the
        // dictionary holds the last definition of each id. std::move is just a cast here; the id
        // is read before the map takes the character's contents.
        movie.dictionary.insert_or_assign(character_id(character), std::move(character));
    }

    // A font the text is not drawn from: it enters the dictionary by its id alone.
    void insert_bare_font(std::string_view tag_name, std::uint16_t id);

    // Passes the whole tag along with its body, as some overloads need the tag's code or build a
    // control tag from it. A tag type with no overload here goes to the empty template, so support
    // for a new one starts with an overload.
    void handle(const Tag& tag)
    {
        std::visit([&](const auto& body) { on(tag, body); }, tag.body);
    }

    // One overload per tag the movie takes in; the rest pass by.
    template<typename T>
    void on(const Tag&, const T&)
    {
    }
    void on(const Tag&, const ShowFrameTag&);
    // The result is used without a check, here and for RemoveObject and VideoFrame, so
    // to_control_tag has to give a value for these three tag types.
    void on(const Tag& tag, const PlaceObjectTag&) { current.push_back(*to_control_tag(tag)); }
    void on(const Tag& tag, const RemoveObjectTag&) { current.push_back(*to_control_tag(tag)); }
    void on(const Tag& tag, const VideoFrameTag&);
    // The last such tag in the file decides, since the colour belongs to the whole movie and not
    // to a frame.
    void on(const Tag&, const SetBackgroundColorTag& background) { movie.background = background.color; }
    void on(const Tag&, const DefineShapeTag&);
    void on(const Tag&, const DefineMorphShapeTag&);
    void on(const Tag&, const DefineSpriteTag&);
    void on(const Tag&, const JpegTablesTag& tables) { jpeg_tables = tables.data; }
    void on(const Tag&, const DefineBitsJpegTag&);
    void on(const Tag&, const DefineBitsLosslessTag&);
    void on(const Tag&, const DefineButtonTag&);
    void on(const Tag&, const DefineTextTag&);
    void on(const Tag&, const DefineEditTextTag&);
    void on(const Tag&, const DefineFontTag& font) { insert_bare_font("DefineFont", font.id); }
    void on(const Tag&, const DefineFont4Tag& font) { insert_bare_font("DefineFont4", font.id); }
    void on(const Tag&, const DefineFont2Tag&);
    void on(const Tag&, const DefineVideoStreamTag&);
    void on(const Tag& tag, const UnknownTag&);
};

// The marker goes in before the frame is closed, so each frame closed by a ShowFrame ends with a
// ShowFrameControl. Only a frame made of tags left over at the end of the file lacks it.
void Walk::on(const Tag&, const ShowFrameTag&)
{
    current.emplace_back(std::in_place_type<ShowFrameControl>);
    close_frame();
}

// Stored in two places: the packet goes to its stream's list in file order, for decoding, and a
// control tag goes into the open frame, which records when the timeline shows it.
void Walk::on(const Tag& tag, const VideoFrameTag& frame)
{
    movie.video_frames[frame.stream_id].push_back({ frame.frame_num, frame.data });
    current.push_back(*to_control_tag(tag));
}

void Walk::on(const Tag&, const DefineShapeTag& shape)
{
    has_shape_defs = true;
    if (debug)
        log::debug(LOG_TARGET, "  [parse] DefineShape id={} version={} records={} fills={} lines={}", shape.id,
            shape.version, shape.records.size(), shape.styles.fill_styles.size(), shape.styles.line_styles.size());
    insert(shape_character(shape.id, shape.styles, shape.records, shape.non_zero_winding()));
}

// Keeps the start state of the morph alone, as an ordinary shape with the non-zero winding flag
// off; the end state is not taken over.
void Walk::on(const Tag&, const DefineMorphShapeTag& morph)
{
    has_shape_defs = true;
    if (debug)
        log::debug(
            LOG_TARGET, "  [parse] DefineMorphShape id={} version={} (using start shape)", morph.id, morph.version);
    insert(shape_character(morph.id, morph.start_styles, morph.start_records, false));
}

void Walk::on(const Tag&, const DefineSpriteTag& sprite)
{
    SpriteCharacter character = sprite_character(sprite);
    if (debug)
        log::debug(LOG_TARGET, "  [parse] DefineSprite id={} num_frames={} frame_tag_groups={}", sprite.id,
            sprite.num_frames, character.frame_groups.size());
    insert(std::move(character));
}

// The size of a JPEG is known here only after decoding, so the budget is charged afterwards. A
// bitmap that fails to decode or does not fit returns before any state is touched: an earlier
// bitmap of the same id stays in the dictionary, and neither the count nor latest_jpeg changes.
void Walk::on(const Tag&, const DefineBitsJpegTag& bits)
{
    auto decoded = decode_swf_bitmap(bits.data, bits.alpha_data, jpeg_tables);
    if (debug) {
        if (bits.version == 1)
            log::debug(LOG_TARGET, "  [parse] DefineBits id={} data_len={} decoded={}", bits.id, bits.data.size(),
                decoded.has_value());
        else if (bits.version == 2)
            log::debug(LOG_TARGET, "  [parse] DefineBitsJpeg2 id={} data_len={} decoded={}", bits.id, bits.data.size(),
                decoded.has_value());
        else
            log::debug(LOG_TARGET, "  [parse] DefineBitsJpeg3 id={} data_len={} alpha_len={} decoded={}", bits.id,
                bits.data.size(), bits.alpha_data.size(), decoded.has_value());
    }
    if (!decoded) {
        log::warn(
            LOG_TARGET, "[SwfMovie] Bitmap {} not decoded, drawn without it: {}", bits.id, decoded.error().message());
        return;
    }
    if (!charge_bitmap(bits.id, decoded->width(), decoded->height()))
        return;
    ++jpeg_definitions[bits.id];
    // One pixel buffer is shared by the dictionary and the frame list. When the id is defined
    // again the dictionary lets go of the old pixels, but the frames that showed them keep them
    // alive.
    auto pixels = std::make_shared<const RgbaImage>(decoded.take_value());
    latest_jpeg = FrameBitmap { bits.id, pixels };
    insert(BitmapCharacter { bits.id, pixels });
}

void Walk::on(const Tag&, const DefineBitsLosslessTag& bits)
{
    // The declared size is what decoding allocates, so it is checked first (a size the decoder refuses anyway is
    // left to give its own reason).
    std::uint64_t const declared = std::uint64_t(bits.width) * bits.height * 4;
    if (declared <= media::MAX_DECODED_IMAGE_BYTES && !bitmap_budget.fits(declared)) {
        (void)charge_bitmap(bits.id, bits.width, bits.height);
        return;
    }
    auto decoded
        = decode_lossless_bitmap(bits.version, bits.format, bits.color_table_size, bits.width, bits.height, bits.data);
    if (debug)
        log::debug(LOG_TARGET, "  [parse] DefineBitsLossless id={} {}x{} format={} decoded={}", bits.id, bits.width,
            bits.height, lossless_format_name(bits), decoded.has_value());
    if (!decoded) {
        log::warn(
            LOG_TARGET, "[SwfMovie] Bitmap {} not decoded, drawn without it: {}", bits.id, decoded.error().message());
        return;
    }
    // Charged after decoding, so a bitmap that could not be decoded uses up none of the budget.
    // Unlike the JPEG path, this one leaves latest_jpeg and jpeg_definitions alone, so redefined
    // lossless bitmaps are not taken for a video.
    if (charge_bitmap(bits.id, bits.width, bits.height))
        insert(BitmapCharacter { bits.id, std::make_shared<const RgbaImage>(decoded.take_value()) });
}

void Walk::on(const Tag&, const DefineButtonTag& button)
{
    ButtonCharacter character { button.id, button_parts(button) };
    if (debug)
        log::debug(LOG_TARGET, "  [parse] {} id={} with {} up records",
            button.version == 1 ? "DefineButton" : "DefineButton2", button.id, character.parts.size());
    insert(std::move(character));
}

void Walk::on(const Tag&, const DefineTextTag& text)
{
    TextCharacter character = text_character(text);
    if (debug) {
        const auto& c = character.color;
        log::debug(LOG_TARGET,
            "  [parse] {} id={} bounds=({:.0},{:.0},{:.0},{:.0}) records={} color=[{}, {}, {}, {}] glyphs={}",
            text.version == 1 ? "DefineText" : "DefineText2", text.id, character.bounds.x, character.bounds.y,
            character.bounds.width, character.bounds.height, text.records.size(), c.r, c.g, c.b, c.a,
            character.content.size());
    }
    insert(std::move(character));
}

void Walk::on(const Tag&, const DefineEditTextTag& field)
{
    TextCharacter character = edit_text_character(field);
    if (debug)
        log::debug(LOG_TARGET, "  [parse] DefineEditText id={} bounds=({:.0},{:.0},{:.0},{:.0}) text_len={}", field.id,
            character.bounds.x, character.bounds.y, character.bounds.width, character.bounds.height,
            character.content.size());
    insert(std::move(character));
}

void Walk::insert_bare_font(std::string_view tag_name, std::uint16_t id)
{
    if (debug)
        log::debug(LOG_TARGET, "  [parse] {} id={}", tag_name, id);
    // All fields but the id keep their defaults, so text that refers to the font finds an entry,
    // but one without glyphs.
    FontCharacter character;
    character.id = id;
    insert(std::move(character));
}

void Walk::on(const Tag&, const DefineFont2Tag& font)
{
    auto character = font_character(font);
    if (debug)
        log::debug(LOG_TARGET, "  [parse] DefineFont2 id={} glyphs={} has_layout={}", font.id,
            character.glyph_shapes.size(), character.has_layout);
    // Logged at info level, outside the debug check, so the codes and advances appear even when
    // debug logging is off.
    log::info(LOG_TARGET, "  [parse] DefineFont2 id={} glyph_codes={} advances={}", font.id, character.codes,
        character.advances);
    insert(std::move(character));
}

// Records the stream's properties only; its packets arrive in later VideoFrame tags and are kept
// by stream id in video_frames.
void Walk::on(const Tag&, const DefineVideoStreamTag& video)
{
    has_video_stream = true;
    if (debug)
        log::debug(LOG_TARGET, "  [parse] DefineVideoStream id={} {}x{} frames={} codec={}", video.id, video.width,
            video.height, video.num_frames, media::video_codec_name(video.codec));
    insert(
        VideoStreamCharacter { video.id, video.num_frames, video.width, video.height, video.codec, video.smoothing });
}

// Handles a FreeCharacter tag, which arrives as an unknown tag with a known code. The character is
// not removed from the dictionary, which serves all frames of the movie; the tag is merely traced,
// and just for ids below 20.
void Walk::on(const Tag& tag, const UnknownTag& unknown)
{
    if (tag.code != tag_code::FREE_CHARACTER || unknown.data.size() < 2)
        return;
    // The id is stored low byte first: the bytes 0C 00 give 12. The size check above guarantees
    // that both bytes exist.
    std::uint16_t id = static_cast<std::uint16_t>(unknown.data[0] | (unknown.data[1] << 8));
    if (id < 20)
        log::record(log::Level::Trace, LOG_TARGET, "  [parse] FreeCharacter id={}", id);
}

} // namespace

// Works for whichever kind of character the variant holds, so a new kind must also have an id
// member.
std::uint16_t character_id(const Character& character)
{
    return std::visit([](const auto& c) { return c.id; }, character);
}

// The name under which parse_movie counts a tag. Each branch returns a string literal, which the
// census relies on to keep the views as map keys; a name built at run time would dangle. Kinds
// without a branch are counted together as "Other".
std::string_view census_name(const Tag& tag)
{
    return std::visit(
        Overloaded {
            [](const ExportAssetsTag&) -> std::string_view { return "ExportAssets"; },
            [](const ShowFrameTag&) -> std::string_view { return "ShowFrame"; },
            [](const DefineBitsJpegTag& t) -> std::string_view {
                return t.version == 1 ? "DefineBits" : t.version == 2 ? "DefineBitsJpeg2" : "DefineBitsJpeg3";
            },
            [](const DefineBitsLosslessTag&) -> std::string_view { return "DefineBitsLossless"; },
            [](const DefineButtonTag& t) -> std::string_view {
                return t.version == 1 ? "DefineButton" : "DefineButton2";
            },
            [](const DefineEditTextTag&) -> std::string_view { return "DefineEditText"; },
            [](const DefineFontTag&) -> std::string_view { return "DefineFont"; },
            [](const DefineFont2Tag&) -> std::string_view { return "DefineFont2"; },
            [](const DefineFont4Tag&) -> std::string_view { return "DefineFont4"; },
            [](const DefineMorphShapeTag&) -> std::string_view { return "DefineMorphShape"; },
            [](const DefineShapeTag&) -> std::string_view { return "DefineShape"; },
            [](const DefineSoundTag&) -> std::string_view { return "DefineSound"; },
            [](const DefineSpriteTag&) -> std::string_view { return "DefineSprite"; },
            [](const DefineTextTag& t) -> std::string_view { return t.version == 1 ? "DefineText" : "DefineText2"; },
            [](const DefineVideoStreamTag&) -> std::string_view { return "DefineVideoStream"; },
            [](const DoAbcTag& t) -> std::string_view { return t.version == 1 ? "DoAbc" : "DoAbc2"; },
            [](const DoActionTag&) -> std::string_view { return "DoAction"; },
            [](const DoInitActionTag&) -> std::string_view { return "DoInitAction"; },
            [](const MetadataTag&) -> std::string_view { return "Metadata"; },
            [](const SetBackgroundColorTag&) -> std::string_view { return "SetBackgroundColor"; },
            [](const SoundStreamBlockTag&) -> std::string_view { return "SoundStreamBlock"; },
            [](const SoundStreamHeadTag& t) -> std::string_view {
                // Version 2 of this tag, like version 2 of StartSound further down, is counted
                // under "Other" and not under a name of its own.
                return t.version == 1 ? "SoundStreamHead" : "Other";
            },
            [](const StartSoundTag& t) -> std::string_view { return t.version == 1 ? "StartSound" : "Other"; },
            [](const SymbolClassTag&) -> std::string_view { return "SymbolClass"; },
            [](const PlaceObjectTag&) -> std::string_view { return "PlaceObject"; },
            [](const RemoveObjectTag&) -> std::string_view { return "RemoveObject"; },
            [](const FileAttributesTag&) -> std::string_view { return "FileAttributes"; },
            [](const FrameLabelTag&) -> std::string_view { return "FrameLabel"; },
            [](const EndTag&) -> std::string_view { return "End"; },
            [&](const UnknownTag&) -> std::string_view {
                return tag.code == tag_code::FREE_CHARACTER ? "FreeCharacter" : "Unknown";
            },
            [](const auto&) -> std::string_view { return "Other"; },
        },
        tag.body);
}

// Returns one record for each input record, in the same order, so style changes stay next to the
// edges they apply to. From an em of 2048 to 1024, three edges of dx = 3 reach 3, 6 and 9, which
// scale to 1.5, 3 and 4.5 and round to 2, 3 and 5. The deltas are 2, 1 and 2, ending at 5, where
// rounding each edge alone would end at 6. from_em must not be 0.
ShapeRecords scale_glyph_outline(const ShapeRecords& records, std::uint32_t from_em, std::uint32_t to_em)
{
    // Scale absolute positions and take new deltas between the rounded points, so rounding never accumulates.
    const double factor = static_cast<double>(to_em) / from_em;
    auto scaled = [&](std::int64_t value) { return static_cast<std::int64_t>(std::llround(value * factor)); };
    std::int64_t x = 0, y = 0; // exact position in the source units
    std::int64_t out_x = 0, out_y = 0; // rounded position in the target units
    ShapeRecords result;
    result.reserve(records.size());
    // Positions are summed in 64 bits, but a record holds 32, so a value out of range is held at
    // the limit instead of wrapping to the other side.
    auto delta = [](std::int64_t value) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
    };
    for (const auto& record : records) {
        std::visit(Overloaded {
                       [&](const StyleChangeRecord& change) {
                           StyleChangeRecord copy = change;
                           // A move gives an absolute position and restarts both the exact and the
                           // rounded one. A style change without a move leaves the pen where it
                           // is.
                           if (change.move_to) {
                               x = change.move_to->x;
                               y = change.move_to->y;
                               out_x = scaled(x);
                               out_y = scaled(y);
                               copy.move_to = Point { delta(out_x), delta(out_y) };
                           }
                           result.push_back(std::move(copy));
                       },
                       [&](const StraightEdgeRecord& edge) {
                           x += edge.dx;
                           y += edge.dy;
                           // The delta is taken from the rounded point the pen stands on, so out_x
                           // and out_y may be updated only after it.
                           StraightEdgeRecord copy { delta(scaled(x) - out_x), delta(scaled(y) - out_y) };
                           out_x = scaled(x);
                           out_y = scaled(y);
                           result.push_back(copy);
                       },
                       [&](const CurvedEdgeRecord& edge) {
                           // The control point is relative to the pen and the anchor is relative
                           // to the control point; the curve ends at the anchor.
                           std::int64_t control_x = x + edge.control_dx, control_y = y + edge.control_dy;
                           x = control_x + edge.anchor_dx;
                           y = control_y + edge.anchor_dy;
                           CurvedEdgeRecord copy;
                           copy.control_dx = delta(scaled(control_x) - out_x);
                           copy.control_dy = delta(scaled(control_y) - out_y);
                           // Measured from the rounded control point, so the two deltas together
                           // land exactly on the rounded anchor and the next edge starts there
                           // without a gap.
                           copy.anchor_dx = delta(scaled(x) - scaled(control_x));
                           copy.anchor_dy = delta(scaled(y) - scaled(control_y));
                           out_x = scaled(x);
                           out_y = scaled(y);
                           result.push_back(copy);
                       },
                   },
            record);
    }
    return result;
}

// Runs the walk and then derives what needs the whole file: redefined bitmaps, the frame count and
// the video flag. width, height and fps are stored as given, and header_frame_count is a fallback
// for a file that yields no frames. A bad bitmap does not stop the parse, it is just left out.
SwfMovie parse_movie(const TagList& tags, std::uint32_t width, std::uint32_t height, double fps,
    std::uint32_t header_frame_count, std::uint64_t bitmap_bytes_limit)
{
    Walk walk(bitmap_bytes_limit);
    // Asked once and kept, so the many debug lines of the walk cost a single test each when debug
    // logging is off.
    walk.debug = log::enabled(log::Level::Debug);
    walk.movie.fps = fps;
    walk.movie.width = width;
    walk.movie.height = height;

    for (const auto& tag : tags) {
        ++walk.census[census_name(tag)];
        // FreeCharacter also arrives as an UnknownTag but has a known meaning, so it is kept out
        // of the warning below.
        if (tag.is<UnknownTag>() && tag.code != tag_code::FREE_CHARACTER)
            walk.unknown_codes.push_back(tag.code);
        walk.handle(tag);
    }
    // Control tags after the last ShowFrame make a final frame. Definitions add nothing to
    // current, so a file that ends in definitions gets no extra frame.
    if (!walk.current.empty())
        walk.close_frame();

    SwfMovie& movie = walk.movie;
    // The map is sorted by id, so redefined_jpeg_ids comes out in ascending order, and the back()
    // in the message below is the highest of them.
    for (const auto& [id, count] : walk.jpeg_definitions) {
        if (count <= 1)
            continue;
        log::debug(
            LOG_TARGET, "[parse_movie] Bitmap id={} was redefined {} times (JPEG-stream video detected)", id, count);
        movie.redefined_jpeg_ids.push_back(id);
    }
    if (!movie.redefined_jpeg_ids.empty())
        log::debug(LOG_TARGET, "[parse_movie] JPEG-stream video: bitmap id={} will be rendered per-frame",
            movie.redefined_jpeg_ids.back());

    if (walk.debug) {
        // Also true for a frame with no tags at all, as all_of holds for an empty range.
        auto only_show_frames = [](const ControlTags& frame) {
            return std::all_of(frame.begin(), frame.end(),
                [](const ControlTag& t) { return std::holds_alternative<ShowFrameControl>(t); });
        };
        for (std::size_t i = 0; i < std::min<std::size_t>(movie.frames.size(), 30); ++i) {
            std::vector<std::string> parts;
            for (const auto& control : movie.frames[i])
                if (!std::holds_alternative<ShowFrameControl>(control))
                    parts.push_back(describe_control_tag(control));
            log::debug(LOG_TARGET, "[parse_movie] Frame {} ({} tags): {}", i, movie.frames[i].size(),
                parts.empty() ? std::string("<empty - no control tags>") : fmt::format("{}", fmt::join(parts, ", ")));
        }
        if (movie.frames.size() > 30)
            log::debug(LOG_TARGET, "[parse_movie] ... {} total frames ({} empty/no-control-tag frames)",
                movie.frames.size(), std::count_if(movie.frames.begin(), movie.frames.end(), only_show_frames));
    }

    // A file without any frame content takes its length from the header, as that many empty
    // frames. frame_bitmaps is not extended with them and stays empty, so it must not be indexed
    // by frame number without a check.
    if (movie.frames.empty() && header_frame_count > 0)
        movie.frames.resize(header_frame_count);

    // A movie counts as a plain video when it defines a video stream and no shape. Shapes defined
    // inside a sprite are not seen here, since the walk does not enter a sprite's tags.
    movie.is_video_swf = walk.has_video_stream && !walk.has_shape_defs;
    if (movie.is_video_swf && !movie.video_frames.empty()) {
        // The length follows the highest frame number in any stream, not the number of packets,
        // because a stream may skip numbers. Numbering starts at 0: packets 0, 1 and 5 give 6
        // frames.
        std::uint32_t largest = 0;
        for (const auto& [id, packets] : movie.video_frames)
            for (const auto& packet : packets)
                largest = std::max<std::uint32_t>(largest, packet.frame_num);
        movie.total_frames = largest + 1;
        log::info(
            LOG_TARGET, "[parse_movie] Video SWF detected: using {} frames from video stream data", movie.total_frames);
    } else {
        // Any other movie, and a video stream for which no packet arrived, is as long as its
        // timeline.
        movie.total_frames = static_cast<std::uint32_t>(movie.frames.size());
    }

    if (walk.debug) {
        // Copied out of the map because a map cannot be ordered by its values. The stable sort
        // puts the largest counts first and leaves equal counts in the alphabetical order the map
        // gave them.
        std::vector<std::pair<std::string_view, std::size_t>> census(walk.census.begin(), walk.census.end());
        std::stable_sort(
            census.begin(), census.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        log::debug(LOG_TARGET, "[parse_movie] === Tag Statistics ===");
        for (const auto& [name, count] : census)
            log::debug(LOG_TARGET, "  {} = {}", name, count);
    }
    // The number is that of tags, not of different codes: ten tags with one unknown code are
    // reported as 10.
    if (!walk.unknown_codes.empty())
        log::warn(LOG_TARGET, "[parse_movie] Unknown tag codes encountered: {} total", walk.unknown_codes.size());
    log::info(LOG_TARGET, "[parse_movie] Total: {} tags processed, {} characters registered, {} frames", tags.size(),
        movie.dictionary.size(), movie.frames.size());
    log::info(LOG_TARGET,
        "[parse_movie] Video: has_video_stream={}, has_shape_defs={}, is_video_swf={}, video_streams={}",
        walk.has_video_stream, walk.has_shape_defs, movie.is_video_swf, movie.video_frames.size());
    if (walk.debug) {
        for (const auto& [id, packets] : movie.video_frames)
            log::debug(LOG_TARGET, "[parse_movie]   Video stream id={}: {} frames collected", id, packets.size());
        log::debug(LOG_TARGET, "[parse_movie] === Complete Tag Sequence (first 200 tags) ===");
        for (std::size_t i = 0; i < std::min<std::size_t>(tags.size(), 200); ++i)
            log::debug(LOG_TARGET, "  [tag {:>4}] {}", i, describe_tag(tags[i]));
        if (tags.size() > 200)
            log::debug(LOG_TARGET, "  ... {} more tags (truncated)", tags.size() - 200);
    }
    // The move is written out because a member of a local object is not moved from by itself on
    // return; without it the whole dictionary and all frames would be copied.
    return std::move(walk.movie);
}

} // namespace vantrel::swf
