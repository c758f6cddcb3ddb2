/*
 * Builds SWF tag streams in memory with the TagStream writer, runs them through the parser and
 * compares the resulting tag records with the values written. Tests that expect success mostly go
 * through the parse() helper, which reports the parser's message and hands back a list indexed in
 * writing order. Tests that expect failure or a limit call parse_tags or parse_tag_body directly
 * to inspect the result. Together they pin down the error policy: damage inside one tag turns that
 * tag into an UnknownTag, while a broken tag header or an exhausted record budget fails the whole
 * stream.
 */
#include <gtest/gtest.h>

#include "engine/swf/parse_budget.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/tag_parser.h"
#include "support/swf_writer.h"

namespace vantrel::swf {
namespace {

using test::Bytes;
using test::ShapeOutline;
using test::TagStream;

// A failed parse is recorded as a non-fatal failure and gives an empty list, so callers assert the
// list size before they index into it. The byte buffer dies on return, so the tests rely on tags
// that own their data.
TagList parse(const TagStream& stream)
{
    auto bytes = stream.bytes();
    auto tags = parse_tags(bytes, 10);
    EXPECT_TRUE(tags) << (tags ? "" : tags.error().message());
    return tags ? tags.take_value() : TagList {};
}

// Writes the same outline once per DefineShape version and expects equal results apart from the
// fill's alpha.
TEST(ParseTags, ShapesKeepStylesAndRecords)
{
    ShapeOutline outline;
    outline.move_to(0, 0).fill1(1).line(1).line_to(400, 0).line_to(400, 200).line_to(0, 200).line_to(0, 0);
    TagStream stream;
    // The version doubles as the character id, so the shape of version v sits at index v - 1 and
    // carries id v.
    for (std::uint8_t version = 1; version <= 4; ++version)
        stream.shape(version, version, Rect { 0, 400, 0, 200 }, { 10, 20, 30, 128 }, outline, 40, { 1, 2, 3, 255 });
    auto tags = parse(stream);
    ASSERT_EQ(tags.size(), 4u);
    for (std::uint8_t version = 1; version <= 4; ++version) {
        SCOPED_TRACE(version);
        const auto* shape = tags[version - 1].as<DefineShapeTag>();
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->id, version);
        EXPECT_EQ(shape->version, version);
        EXPECT_EQ(shape->bounds, (Rect { 0, 400, 0, 200 }));
        ASSERT_EQ(shape->styles.fill_styles.size(), 1u);
        // DefineShape versions 1 and 2 store colours without alpha, so the 128 that was passed in
        // reads back as 255 there. Versions 3 and 4 keep 128. The line colour is already opaque
        // and needs no such split.
        Rgba fill { 10, 20, 30, static_cast<std::uint8_t>(version >= 3 ? 128 : 255) };
        EXPECT_EQ(std::get<SolidFill>(shape->styles.fill_styles[0]).color, fill);
        ASSERT_EQ(shape->styles.line_styles.size(), 1u);
        EXPECT_EQ(shape->styles.line_styles[0].width, 40);
        EXPECT_EQ(std::get<SolidFill>(shape->styles.line_styles[0].fill).color, (Rgba { 1, 2, 3, 255 }));
        // One style change, which merges the move-to with both style selections, plus four edges.
        ASSERT_EQ(shape->records.size(), 5u);
        EXPECT_EQ(std::get<StyleChangeRecord>(shape->records[0]).move_to, (Point { 0, 0 }));
        EXPECT_EQ(std::get<StyleChangeRecord>(shape->records[0]).fill_style1, 1u);
        EXPECT_EQ(std::get<StyleChangeRecord>(shape->records[0]).line_style, 1u);
        // Edges are stored as deltas: record 2 is the second edge, from (400, 0) to (400, 200),
        // hence (0, 200).
        EXPECT_EQ(std::get<StraightEdgeRecord>(shape->records[2]), (StraightEdgeRecord { 0, 200 }));
    }
}

// Covers a fill that refers to another character by id, and a morph shape, whose start and end
// sides have separate styles and records.
TEST(ParseTags, BitmapFillAndMorphShape)
{
    TagStream stream;
    stream.bitmap_shape(1, 7, 100, 100);
    stream.morph_shape(2, { 255, 0, 0, 255 }, { 0, 0, 255, 128 }, ShapeOutline::rectangle(0, 0, 100, 100),
        ShapeOutline::rectangle(0, 0, 300, 300));
    auto tags = parse(stream);
    ASSERT_EQ(tags.size(), 2u);
    const auto& fill = std::get<BitmapFill>(tags[0].as<DefineShapeTag>()->styles.fill_styles.at(0));
    EXPECT_EQ(fill.bitmap_id, 7);
    EXPECT_FALSE(fill.repeating);
    EXPECT_TRUE(fill.smoothed);
    // Bitmap fill matrices map bitmap pixels to twips, so one pixel to 20 twips is a scale of 20
    // in 16.16 fixed point.
    EXPECT_EQ(fill.matrix.a, 20 << 16);
    const auto* morph = tags[1].as<DefineMorphShapeTag>();
    ASSERT_NE(morph, nullptr);
    EXPECT_EQ(std::get<SolidFill>(morph->start_styles.fill_styles.at(0)).color, (Rgba { 255, 0, 0, 255 }));
    EXPECT_EQ(std::get<SolidFill>(morph->end_styles.fill_styles.at(0)).color, (Rgba { 0, 0, 255, 128 }));
    EXPECT_EQ(morph->start_records.size(), 5u);
    ASSERT_EQ(morph->end_records.size(), 5u);
    // Record 0 is the style change, so record 1 is the first side of the end rectangle. Its width
    // of 300 shows that the end outline was read, not the start outline, which is 100 wide.
    EXPECT_EQ(std::get<StraightEdgeRecord>(morph->end_records[1]), (StraightEdgeRecord { 300, 0 }));
}

// The action follows from two inputs: a character without the move flag places, the move flag
// alone modifies, and both together replace. Tags are checked by index, so the order of the writer
// calls below matters.
TEST(ParseTags, PlacementActionsAndFields)
{
    TagStream stream;
    stream.place1(3, 1, Matrix { 0x10000, 0, 0, 0x10000, 40, 60 });
    // Sets many optional fields at once. They are stored back to back behind flag bits, so
    // misreading one would shift those after it. The -5 also checks that colour offsets are read
    // as signed.
    stream.place({ .depth = 2,
        .character_id = 4,
        .matrix = Matrix { 0x20000, 0, 0, 0x20000, 0, 0 },
        .color_transform = ColorTransform { 128, 256, 256, 256, 10, 0, 0, -5 },
        .ratio = 7,
        .name = "hero",
        .clip_depth = 9 });
    stream.place({ .depth = 2, .move = true, .ratio = 8 });
    // A blend mode exists only from PlaceObject3 on, which is why this tag is expected to come
    // back as version 3.
    stream.place({ .depth = 2, .character_id = 5, .move = true, .blend_mode = 3 });
    stream.remove1(3, 1).remove(2);
    auto tags = parse(stream);
    ASSERT_EQ(tags.size(), 6u);

    const auto* first = tags[0].as<PlaceObjectTag>();
    EXPECT_EQ(first->version, 1);
    EXPECT_EQ(first->action, (PlaceAction { PlaceActionKind::Place, 3 }));
    EXPECT_EQ(first->matrix, (Matrix { 0x10000, 0, 0, 0x10000, 40, 60 }));
    EXPECT_FALSE(first->color_transform);

    const auto* second = tags[1].as<PlaceObjectTag>();
    EXPECT_EQ(second->action, (PlaceAction { PlaceActionKind::Place, 4 }));
    EXPECT_EQ(second->depth, 2);
    EXPECT_EQ(second->color_transform, (ColorTransform { 128, 256, 256, 256, 10, 0, 0, -5 }));
    EXPECT_EQ(second->ratio, 7);
    EXPECT_EQ(second->name, "hero");
    EXPECT_EQ(second->clip_depth, 9);

    EXPECT_EQ(tags[2].as<PlaceObjectTag>()->action.kind, PlaceActionKind::Modify);
    // A field missing from the tag must stay empty. An identity matrix as default could not be
    // told apart from a tag that really sets identity.
    EXPECT_FALSE(tags[2].as<PlaceObjectTag>()->matrix);
    const auto* replace = tags[3].as<PlaceObjectTag>();
    EXPECT_EQ(replace->version, 3);
    EXPECT_EQ(replace->action, (PlaceAction { PlaceActionKind::Replace, 5 }));
    EXPECT_EQ(replace->blend_mode, 3);

    // The fields are version, character and depth. RemoveObject names both character 3 and depth
    // 1, whereas RemoveObject2 stores only the depth, so its character is nullopt.
    EXPECT_EQ(*tags[4].as<RemoveObjectTag>(), (RemoveObjectTag { 1, 3, 1 }));
    EXPECT_EQ(*tags[5].as<RemoveObjectTag>(), (RemoveObjectTag { 2, std::nullopt, 2 }));
}

// Sends one tag of each remaining kind through a single stream. The indices 0 to 9 used below are
// the order of the writer calls, so a tag added in the middle shifts the checks after it.
TEST(ParseTags, FontTextButtonVideoSoundAndActions)
{
    test::FontSpec font;
    font.id = 9;
    font.glyphs.push_back({ 'A', ShapeOutline::rectangle(0, -800, 500, 800), 600 });
    // A code above 255 does not fit the one-byte code table, so this glyph makes the font need
    // two-byte codes, in the kerning pair as well.
    font.glyphs.push_back({ 0x4E2D, ShapeOutline::rectangle(0, -700, 900, 700), 1024 });
    font.kerning.push_back({ 'A', 0x4E2D, -40 });
    TagStream stream;
    stream.font(font);
    stream.text(10, 2, Rect { 0, 2000, 0, 400 },
        { { .font_id = 9,
            .height = 480,
            .color = Rgba { 255, 0, 0, 200 },
            .x_offset = 20,
            .y_offset = 300,
            .glyphs = { { 0, 600 }, { 1, 1024 } } } });
    // The accented letter takes more than one byte in UTF-8, so the check fails if text is cut or
    // converted bytewise.
    stream.edit_text(11, Rect { 0, 2000, 0, 400 }, "héllo", 9, Rgba { 0, 0, 255, 255 });
    stream.button(
        2, 12, { { .states = 1, .character_id = 1, .depth = 1 }, { .states = 8, .character_id = 2, .depth = 2 } });
    stream.video_stream(13, 10, 320, 240, 2, true);
    stream.video_frame(13, 4, Bytes { 1, 2, 3 });
    // The format byte packs four values: 0x3F is 0011 11 1 1, so compression 3, rate index 3
    // (44100 Hz), 16-bit samples and stereo. In the stream head below, 0x2E is 0010 11 1 0, which
    // gives compression 2.
    stream.sound(14, 0x3F, 44100, Bytes(100, 0));
    stream.sound_stream_head(2, 0x2E, 1152);
    stream.do_action(Bytes { 0x07, 0x00 });
    stream.frame_label("intro");
    auto tags = parse(stream);
    ASSERT_EQ(tags.size(), 10u);

    const auto* parsed_font = tags[0].as<DefineFont2Tag>();
    ASSERT_NE(parsed_font, nullptr);
    // This test sets neither the font name nor the ascent, so these two expected values depend on
    // what the test support code fills in.
    EXPECT_EQ(parsed_font->name, "Test");
    ASSERT_EQ(parsed_font->glyphs.size(), 2u);
    EXPECT_EQ(parsed_font->glyphs[1].code, 0x4E2D);
    EXPECT_EQ(parsed_font->glyphs[1].advance, 1024);
    EXPECT_EQ(parsed_font->glyphs[0].shape_records.size(), 5u);
    ASSERT_TRUE(parsed_font->layout);
    EXPECT_EQ(parsed_font->layout->ascent, 800);
    ASSERT_EQ(parsed_font->layout->kerning.size(), 1u);
    EXPECT_EQ(parsed_font->layout->kerning[0], (KerningRecord { 'A', 0x4E2D, -40 }));

    const auto* text = tags[1].as<DefineTextTag>();
    ASSERT_EQ(text->records.size(), 1u);
    EXPECT_EQ(text->records[0].font_id, 9);
    EXPECT_EQ(text->records[0].height, 480);
    EXPECT_EQ(text->records[0].color, (Rgba { 255, 0, 0, 200 }));
    EXPECT_EQ(text->records[0].glyphs, (std::vector<GlyphEntry> { { 0, 600 }, { 1, 1024 } }));

    const auto* field = tags[2].as<DefineEditTextTag>();
    EXPECT_EQ(field->initial_text, "héllo");
    EXPECT_EQ(field->font_id, 9);
    EXPECT_EQ(field->color, (Rgba { 0, 0, 255, 255 }));

    const auto* button = tags[3].as<DefineButtonTag>();
    ASSERT_EQ(button->records.size(), 2u);
    EXPECT_EQ(button->records[1].states, BUTTON_HIT_TEST);

    EXPECT_EQ(*tags[4].as<DefineVideoStreamTag>(), (DefineVideoStreamTag { 13, 10, 320, 240, 0, true, 2 }));
    EXPECT_EQ(*tags[5].as<VideoFrameTag>(), (VideoFrameTag { 13, 4, Bytes { 1, 2, 3 } }));
    const auto* sound = tags[6].as<DefineSoundTag>();
    EXPECT_EQ(sound->format.compression, 3);
    EXPECT_EQ(sound->format.sample_rate(), 44100u);
    EXPECT_TRUE(sound->format.stereo);
    EXPECT_EQ(tags[7].as<SoundStreamHeadTag>()->version, 2);
    EXPECT_EQ(tags[7].as<SoundStreamHeadTag>()->stream.compression, 2);
    // Action bytes are kept raw, with the closing zero included.
    EXPECT_EQ(tags[8].as<DoActionTag>()->actions, (Bytes { 0x07, 0x00 }));
    EXPECT_EQ(tags[9].as<FrameLabelTag>()->name, "intro");
}

// A sprite's control tags belong to its own list: the outer list holds one tag, the sprite, and
// the four inner tags appear only beneath it.
TEST(ParseTags, SpritesNestTheirOwnTags)
{
    TagStream inner;
    inner.place({ .depth = 1, .character_id = 1 }).show_frame().remove(1).show_frame();
    TagStream stream;
    stream.sprite(5, 2, inner);
    auto tags = parse(stream);
    ASSERT_EQ(tags.size(), 1u);
    const auto* sprite = tags[0].as<DefineSpriteTag>();
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->num_frames, 2);
    ASSERT_EQ(sprite->tags.size(), 4u);
    EXPECT_TRUE(sprite->tags[1].is<ShowFrameTag>());
}

// A tag whose length is readable can be skipped even if its body is bad, so parsing goes on behind
// it. If the header or length itself is broken, the start of the next tag is unknown and the
// stream fails.
TEST(ParseTags, DamagedTagsBecomeUnknownAndBrokenStreamsFail)
{
    struct Case {
        const char* name;
        Bytes stream;
        std::optional<std::size_t> tags; // nullopt: the stream fails
        bool first_is_unknown;
    };
    auto tags_of = [](auto build) {
        TagStream stream;
        build(stream);
        return stream.bytes();
    };
    // A short header is a little-endian 16-bit value, code * 64 + length, where length 63
    // announces a 32-bit length. 0x00BF is 2 * 64 + 63, but only one length byte follows, so that
    // stream fails. 0x0040 is code 1 with length 0, a complete tag, and the single byte after it
    // is too short for another header.
    const Case cases[] = {
        { "shape cut inside its styles", tags_of([](TagStream& s) {
             // Id 1, an empty bounds rectangle in one byte, then a count of 5 fill styles with no
             // bytes behind it. The ShowFrame after it must still be found, hence two tags.
             s.raw(2, Bytes { 1, 0, 0x00, 5 }).show_frame();
         }),
            2, true },
        { "unknown fill style type", tags_of([](TagStream& s) {
             s.raw(2, Bytes { 1, 0, 0x00, 1, 0x77 });
         }),
            1, true },
        { "lossless format 4 in version 2", tags_of([](TagStream& s) {
             // Format 4 holds 15-bit colour without alpha and is defined only for the first
             // lossless tag, not for code 36.
             s.raw(36, Bytes { 1, 0, 4, 1, 0, 1, 0 });
         }),
            1, true },
        { "unknown code kept", tags_of([](TagStream& s) {
             s.raw(200, Bytes { 1, 2, 3 });
         }),
            1, true },
        { "tag longer than the stream", Bytes { 0x45, 0x00, 0x01 }, std::nullopt, false }, // code 1, length 5
        { "long header cut short", Bytes { 0xBF, 0x00, 0x10 }, std::nullopt, false },
        { "lone trailing byte ignored", Bytes { 0x40, 0x00, 0x00 }, 1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tags = parse_tags(c.stream, 10);
        ASSERT_EQ(tags.has_value(), c.tags.has_value());
        if (!tags)
            continue;
        EXPECT_EQ(tags->size(), *c.tags);
        if (c.first_is_unknown) {
            EXPECT_TRUE(tags->front().is<UnknownTag>());
        }
    }
}

// Calls the body parser without a tag header. A code leads to a typed record, to an OtherTag with
// raw bytes if only its name is known, or to an UnknownTag. In these cases an UnknownTag goes with
// a missing name, and its damage text stays empty because nothing went wrong.
TEST(ParseTagBody, TheCodeDecidesTheRecord)
{
    struct Case {
        const char* name;
        std::uint16_t code;
        Bytes payload;
        TagBody expected;
        std::optional<std::string_view> code_name;
    };
    const Case cases[] = {
        { "typed record", tag_code::SET_BACKGROUND_COLOR, { 10, 20, 30 },
            SetBackgroundColorTag { Rgba { 10, 20, 30, 255 } }, "SetBackgroundColor" },
        { "tag without fields", tag_code::SHOW_FRAME, {}, ShowFrameTag {}, "ShowFrame" },
        { "known by name only", tag_code::PROTECT, { 1, 2 }, OtherTag { { 1, 2 } }, "Protect" },
        { "FreeCharacter", tag_code::FREE_CHARACTER, { 5, 0 }, UnknownTag { { 5, 0 }, {} }, std::nullopt },
        { "unknown code", 200, { 7 }, UnknownTag { { 7 }, {} }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = parse_tag_body(c.code, c.payload, 10);
        ASSERT_TRUE(body) << body.error().message();
        EXPECT_EQ(*body, c.expected);
        EXPECT_EQ(tag_code_name(c.code), c.code_name);
    }
}

// The limit stops recursion on deeply nested input. The sprite beyond it becomes an UnknownTag
// with a damage text, and the levels above it survive.
TEST(ParseTags, SpriteNestingIsBounded)
{
    TagStream innermost;
    innermost.show_frame();
    TagStream current = innermost;
    // Wraps the ShowFrame in one sprite more than the limit. With a limit of 3 there would be 4
    // sprites: the outer 3 parse and the innermost is given up.
    for (unsigned level = 0; level < MAX_SPRITE_NESTING + 1; ++level) {
        TagStream outer;
        outer.sprite(static_cast<std::uint16_t>(level + 1), 1, current);
        current = outer;
    }
    auto bytes = current.bytes();
    auto tags = parse_tags(bytes, 10);
    ASSERT_TRUE(tags);
    // Walk down to the level where the parser gave up.
    const Tag* tag = &tags->front();
    unsigned depth = 0;
    // Each level was built with exactly one tag, so front() is valid at every step. The loop ends
    // at the first tag that is not a sprite.
    while (const auto* sprite = tag->as<DefineSpriteTag>()) {
        ++depth;
        tag = &sprite->tags.front();
    }
    EXPECT_EQ(depth, MAX_SPRITE_NESTING);
    ASSERT_TRUE(tag->is<UnknownTag>());
    EXPECT_NE(tag->as<UnknownTag>()->damage.find("nested"), std::string::npos);
}

} // namespace
} // namespace vantrel::swf

namespace vantrel::swf {
namespace {

TEST(ParseTags, RealWorldLayouts)
{
    // PlaceObject3 with the has-image flag and a character but no class name.
    TagStream place;
    // The first flag byte 0x06 announces a character and a matrix, and 0x10 is the image flag.
    // Then come depth 1, character 7 and an empty matrix. Reading a class name here would swallow
    // 07 00 as a string and leave one byte for the two-byte character id.
    place.raw(70, Bytes { 0x06, 0x10, 0x01, 0x00, 0x07, 0x00, 0x00 });
    auto placed = parse(place);
    ASSERT_EQ(placed.size(), 1u);
    ASSERT_TRUE(placed[0].is<PlaceObjectTag>());
    EXPECT_EQ(placed[0].as<PlaceObjectTag>()->action, (PlaceAction { PlaceActionKind::Place, 7 }));
    EXPECT_FALSE(placed[0].as<PlaceObjectTag>()->class_name);

    // DefineFont2 whose glyph outlines are stored in a different order than the offset table lists them.
    auto shape_of = [](const ShapeOutline& outline) {
        test::SwfBitWriter out;
        // 0x10 declares one fill bit and no line bits, and has to agree with the 1 and 0 passed to
        // write_records.
        out.u8(0x10);
        outline.write_records(out, 1, 0);
        return out.take();
    };
    auto glyph_a = shape_of(ShapeOutline::rectangle(0, 0, 100, 100));
    auto glyph_b = shape_of(ShapeOutline::rectangle(0, 0, 300, 50));
    test::SwfBitWriter font;
    font.u16(3).u8(0).u8(0).u8(0).u16(2);
    // Offsets count from the start of the offset table, which takes 6 bytes: two glyph offsets and
    // the code table offset. Glyph B is stored first at 6, so glyph A starts behind it at 6 plus
    // the size of B.
    font.u16(static_cast<std::uint16_t>(6 + glyph_b.size()))
        .u16(6)
        .u16(static_cast<std::uint16_t>(6 + glyph_a.size() + glyph_b.size()));
    font.bytes(glyph_b).bytes(glyph_a).u8('A').u8('B');
    TagStream stream;
    stream.raw(48, font.take());
    auto tags = parse(stream);
    ASSERT_EQ(tags.size(), 1u);
    const auto* parsed = tags[0].as<DefineFont2Tag>();
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(parsed->glyphs.size(), 2u);
    // A parser that read the outlines in storage order would give glyph 0 the edge of 300 instead
    // of 100.
    EXPECT_EQ(std::get<StraightEdgeRecord>(parsed->glyphs[0].shape_records.at(1)), (StraightEdgeRecord { 100, 0 }));
    EXPECT_EQ(std::get<StraightEdgeRecord>(parsed->glyphs[1].shape_records.at(1)), (StraightEdgeRecord { 300, 0 }));
    EXPECT_EQ(parsed->glyphs[1].code, 'B');
}

} // namespace
} // namespace vantrel::swf

namespace vantrel::swf {
namespace {

// The budget counts memory used by parsed records, not input bytes. Running out fails the whole
// parse instead of marking the shape as unknown.
TEST(ParseTags, RecordBudgetBoundsExpansion)
{
    // 20000 one-byte-ish edges expand to far more memory than their bytes; a small budget stops the parse.
    test::ShapeOutline outline;
    outline.move_to(0, 0).fill1(1);
    // The pen alternates between x = 1 and x = 0, so every edge has a length and yields a record.
    for (int i = 0; i < 20000; ++i)
        outline.line_to(i % 2 ? 0 : 1, 0);
    TagStream stream;
    stream.shape(1, 1, Rect { 0, 20, 0, 20 }, { 1, 2, 3 }, outline).show_frame().show_frame();
    auto bytes = stream.bytes();
    {
        // The budget applies while this object lives, without being passed to parse_tags. 102400
        // bytes leave about 5 for each of the 20001 records, too few to hold them.
        detail::ParseBudgetScope budget(100 * 1024);
        auto tags = parse_tags(bytes, 10);
        ASSERT_FALSE(tags);
        EXPECT_NE(tags.error().message().find("parsed records exceed"), std::string::npos);
    }
    // The scope has ended, so the same bytes now parse in full: one style change and 20000 edges.
    auto tags = parse_tags(bytes, 10);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->front().as<DefineShapeTag>()->records.size(), 20001u);
}

} // namespace
} // namespace vantrel::swf
