/*
 * Builds small SWF tag streams in memory, parses them into a movie and compares the result with
 * what the tags declare. A stream is serialised to bytes, parse_tags turns the bytes into a tag
 * list, and parse_movie turns that list into frames of control tags, a dictionary of characters by
 * id and a set of frame bitmaps. Problems with single bitmaps do not fail the parse: they appear
 * as log lines and as ids absent from the dictionary. Tests that check such lines therefore create
 * their LogCapture before parsing.
 */
#include <gtest/gtest.h>

// GCC 12 with the sanitizers reports moved-from std::variant<optional...> shape records as maybe-uninitialized
// (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "engine/swf/swf_file.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/tag_parser.h"
#include "support/log_capture.h"
#include "support/swf_writer.h"
#include "swf_test_util.h"

namespace vantrel::swf {
namespace {

using test::Bytes;
using test::ShapeOutline;
using test::TagStream;
using testing::LogCapture;

// A failed tag parse is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value, and an empty tag list is parsed instead. The bytes and tags are gone once this
// returns, so the movie must own whatever the tests read from it.
SwfMovie movie_of(const TagStream& stream, std::uint32_t header_frames = 1)
{
    auto bytes = stream.bytes();
    auto tags = parse_tags(bytes, 10);
    EXPECT_TRUE(tags);
    return parse_movie(tags ? *tags : TagList {}, 550, 400, 24.0, header_frames);
}

// The frame count comes from the tags when there are some and from the header when there are none.
// Tags left over after the last ShowFrame form one more frame, but an empty remainder does not.
TEST(ParseMovie, FrameCounting)
{
    struct Case {
        const char* name;
        TagStream stream;
        std::uint32_t header_frames;
        std::size_t frames;
        std::uint32_t total;
    };
    // Nothing closes this frame, so both placements are still pending when the tags run out. They
    // must end up together in frame 0, which is why its size is checked to be 2 below.
    TagStream no_show_frame;
    no_show_frame.rect_shape(1, 20, 20, {})
        .place({ .depth = 1, .character_id = 1 })
        .place({ .depth = 2, .character_id = 1 });
    TagStream ends_with_show_frame;
    ends_with_show_frame.rect_shape(1, 20, 20, {})
        .place({ .depth = 1, .character_id = 1 })
        .show_frame()
        .show_frame()
        .end();
    const Case cases[] = {
        { "placements without ShowFrame make one trailing frame", no_show_frame, 1, 1, 1 },
        { "last tag ShowFrame adds no empty frame", ends_with_show_frame, 2, 2, 2 },
        { "empty tag list uses the header count", TagStream {}, 5, 5, 5 },
    };
    // The cases share one loop, so the trace is what names the failing one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto movie = movie_of(c.stream, c.header_frames);
        EXPECT_EQ(movie.frames.size(), c.frames);
        EXPECT_EQ(movie.total_frames, c.total);
    }
    auto trailing = movie_of(no_show_frame);
    EXPECT_EQ(trailing.frames[0].size(), 2u);
    // A count taken from the header gives five frames but no frame bitmap entries, so
    // frame_bitmaps cannot be indexed by frame number without checking its size.
    EXPECT_EQ(movie_of(TagStream {}, 5).frame_bitmaps.size(), 0u);
}

// With a video stream and no shape definition, the frame count is taken from the video packets:
// ten packets win over two ShowFrame tags. One shape definition is enough to go back to counting
// ShowFrame tags, which gives 2.
TEST(ParseMovie, VideoMovies)
{
    auto build = [](bool with_shape) {
        TagStream stream;
        stream.video_stream(1, 10, 64, 48, 2);
        // The shape is defined but not placed, so it is the definition alone that changes the
        // result.
        if (with_shape)
            stream.rect_shape(2, 20, 20, {});
        stream.place({ .depth = 1, .character_id = 1 });
        // The ten packets precede the first ShowFrame, and each carries its own frame number as
        // its one payload byte. Packet 9 must therefore come back as frame 9 with data 9, which
        // checks order and content together.
        for (std::uint16_t frame = 0; frame < 10; ++frame)
            stream.video_frame(1, frame, Bytes { static_cast<std::uint8_t>(frame) });
        stream.show_frame().show_frame();
        return stream;
    };
    // The detection message is logged during parsing, so the capture has to exist before movie_of
    // runs.
    LogCapture log;
    auto video = movie_of(build(false));
    EXPECT_TRUE(video.is_video_swf);
    EXPECT_EQ(video.total_frames, 10u);
    ASSERT_EQ(video.video_frames.at(1).size(), 10u);
    EXPECT_EQ(video.video_frames.at(1)[9], (VideoFramePacket { 9, { 9 } }));
    EXPECT_TRUE(log.contains("[parse_movie] Video SWF detected: using 10 frames from video stream data"));
    // The payloads also stay as control tags of the first frame.
    EXPECT_EQ(std::count_if(video.frames[0].begin(), video.frames[0].end(),
                  [](const ControlTag& tag) { return std::holds_alternative<VideoFrameControl>(tag); }),
        10);
    auto with_shape = movie_of(build(true));
    EXPECT_FALSE(with_shape.is_video_swf);
    EXPECT_EQ(with_shape.total_frames, 2u);
}

// A frame's bitmap is the latest JPEG defined up to that frame. The definition follows two
// ShowFrame tags, so frames 0 and 1 have none and frames 2 to 9 refer to bitmap 5.
TEST(ParseMovie, FrameBitmapsShareTheLatestJpeg)
{
    auto jpeg = testing::jpeg_of(8, 8, { 200, 10, 10, 255 });
    TagStream stream;
    stream.show_frame().show_frame().define_bits_jpeg2(5, jpeg);
    // Two ShowFrame tags came before the JPEG; these eight bring the movie to ten frames.
    for (int i = 0; i < 8; ++i)
        stream.show_frame();
    auto movie = movie_of(stream, 10);
    ASSERT_EQ(movie.frame_bitmaps.size(), 10u);
    EXPECT_FALSE(movie.frame_bitmaps[0]);
    EXPECT_FALSE(movie.frame_bitmaps[1]);
    for (std::size_t i = 2; i < 10; ++i) {
        // The pointer is dereferenced in the next lines, so the test has to stop here if it is
        // empty.
        ASSERT_TRUE(movie.frame_bitmaps[i]);
        EXPECT_EQ(movie.frame_bitmaps[i]->bitmap_id, 5);
        EXPECT_EQ(movie.frame_bitmaps[i]->rgba->width(), 8u);
        EXPECT_EQ(movie.frame_bitmaps[i]->rgba.get(), movie.frame_bitmaps[2]->rgba.get()); // one stored copy
    }
    const auto& bitmap = std::get<BitmapCharacter>(movie.dictionary.at(5));
    // The dictionary entry and the frame bitmaps hold the same image object, so pointers are
    // compared rather than pixels.
    EXPECT_EQ(bitmap.rgba.get(), movie.frame_bitmaps[2]->rgba.get());
    // One definition of an id is not a redefinition, even though many frames use it.
    EXPECT_TRUE(movie.redefined_jpeg_ids.empty());
}

TEST(ParseMovie, RedefinitionsAndLaterCharactersWin)
{
    TagStream stream;
    // Id 3 is defined three times with a ShowFrame after each one. The dictionary has one entry
    // per id, so the shade 30 must replace 10 and 20.
    for (std::uint8_t shade : { 10, 20, 30 })
        stream.define_bits_jpeg2(3, testing::jpeg_of(4, 4, { shade, shade, shade, 255 })).show_frame();
    // Id 7 is first a shape and then a text field. The later definition wins even when the kind of
    // character changes.
    stream.rect_shape(7, 20, 20, {}).edit_text(7, Rect { 0, 200, 0, 100 }, "x");
    auto movie = movie_of(stream);
    // Id 3 is listed once although it was redefined twice, and id 7 is not listed because its
    // definitions are not JPEGs.
    EXPECT_EQ(movie.redefined_jpeg_ids, (std::vector<std::uint16_t> { 3 }));
    const auto& bitmap = std::get<BitmapCharacter>(movie.dictionary.at(3));
    // JPEG is lossy, so the shade is compared with a tolerance. 30 plus or minus 3 still rules out
    // the earlier shades 10 and 20.
    EXPECT_NEAR(bitmap.rgba->bytes()[0], 30, 3);
    EXPECT_TRUE(std::holds_alternative<TextCharacter>(movie.dictionary.at(7)));
}

// Bit 0 of a record's states marks the up state, and the records with that bit become the button's
// parts. If no record has it, the button keeps them all and logs the fallback.
TEST(ParseMovie, ButtonsKeepUpRecordsOrFallBack)
{
    LogCapture log;
    TagStream stream;
    // States 2 and 8 both lack bit 0, so neither record is an up record and button 4 keeps both.
    stream.button(
        2, 4, { { .states = 2, .character_id = 1, .depth = 1 }, { .states = 8, .character_id = 2, .depth = 2 } });
    ColorTransform tint { 256, 0, 0, 256, 0, 0, 0, 0 };
    // States 3 is 1 + 2 and contains the up bit, while 4 does not. One part remains, and it must
    // still carry the tint.
    stream.button(2, 5,
        { { .states = 3, .character_id = 1, .depth = 1, .color_transform = tint },
            { .states = 4, .character_id = 2, .depth = 2 } });
    stream.button(1, 6, { { .states = 1, .character_id = 3, .depth = 1 } });
    auto movie = movie_of(stream);
    EXPECT_EQ(std::get<ButtonCharacter>(movie.dictionary.at(4)).parts.size(), 2u);
    EXPECT_TRUE(log.contains("  [Button] No UP state records found for button2 id=4, using all 2 records as fallback"));
    const auto& parts = std::get<ButtonCharacter>(movie.dictionary.at(5)).parts;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].color_transform, tint);
    EXPECT_EQ(std::get<ButtonCharacter>(movie.dictionary.at(6)).parts.at(0).character_id, 3);
}

// A sprite has its own frame list, separate from the movie's. Tags without effect on the
// dictionary, such as FreeCharacter or an unknown code, must leave it as it was.
TEST(ParseMovie, SpritesAndCensusNames)
{
    // The second inner frame holds a DoAction and its ShowFrame. As the action adds nothing, the
    // one entry expected in that group is the ShowFrame.
    TagStream inner;
    inner.place({ .depth = 1, .character_id = 1 }).show_frame().do_action(Bytes { 0 }).show_frame();
    TagStream stream;
    // The bodies of code 3 are character ids with the low byte first: 1, which is defined, and 25,
    // which is not. Code 250 is the single unknown tag that the log line counts.
    stream.rect_shape(1, 20, 20, {})
        .sprite(2, 2, inner)
        .raw(3, Bytes { 1, 0 })
        .raw(3, Bytes { 25, 0 })
        .raw(250, Bytes {});
    LogCapture log;
    auto movie = movie_of(stream);
    const auto& sprite = std::get<SpriteCharacter>(movie.dictionary.at(2));
    EXPECT_EQ(sprite.num_frames, 2);
    ASSERT_EQ(sprite.frame_groups.size(), 2u);
    EXPECT_EQ(sprite.frame_groups[1].size(), 1u); // DoAction gives no control tag
    EXPECT_TRUE(movie.dictionary.contains(1)); // FreeCharacter frees nothing
    EXPECT_TRUE(log.contains("[parse_movie] Unknown tag codes encountered: 1 total"));

    // The stream is parsed a second time because movie_of does not hand out its tag list. The tags
    // inside the sprite are not listed, so five top-level tags give five names.
    auto bytes = stream.bytes();
    auto tags = parse_tags(bytes, 10).value();
    std::vector<std::string_view> names;
    for (const auto& tag : tags)
        names.push_back(census_name(tag));
    EXPECT_EQ(names,
        (std::vector<std::string_view> { "DefineShape", "DefineSprite", "FreeCharacter", "FreeCharacter", "Unknown" }));
}

// Static text and editable fields end up in the same character type, with the editable flag
// telling them apart. Static text stores glyph indices as its content, a field stores 16-bit
// character codes.
TEST(ParseMovie, TextCharacters)
{
    TagStream stream;
    // The first record sets font and colour for the whole character, and the glyphs of the second
    // one are appended. Glyph index 70000 does not fit in 16 bits and is kept as 70000 - 65536 =
    // 4464.
    stream.text(1, 2, Rect { 200, 2200, -100, 300 },
        { { .font_id = 4, .color = Rgba { 10, 20, 30, 40 }, .glyphs = { { 3, 100 }, { 70000, 100 } } },
            { .glyphs = { { 5, 100 } } } });
    // Without records there is nothing to take a style from, so the colour falls back to opaque
    // black and the font stays unset.
    stream.text(2, 1, Rect {}, {});
    stream.edit_text(3, Rect { 0, 400, 0, 200 }, "h\xC3\xA9\xF0\x9F\x98\x80\xFF", 4, Rgba { 1, 2, 3, 4 });
    auto movie = movie_of(stream);
    const auto& text = std::get<TextCharacter>(movie.dictionary.at(1));
    // Bounds change from twips with minimum and maximum to pixels with position and size: x 200 /
    // 20 = 10, y -100 / 20 = -5, width (2200 - 200) / 20 = 100, height (300 + 100) / 20 = 20.
    EXPECT_EQ(text.bounds, (TextBounds { 10, -5, 100, 20 }));
    EXPECT_EQ(text.font_id, 4);
    EXPECT_EQ(text.color, (Rgba { 10, 20, 30, 40 }));
    EXPECT_EQ(text.content, (std::vector<std::uint16_t> { 3, static_cast<std::uint16_t>(70000), 5 }));
    EXPECT_FALSE(text.editable);
    const auto& empty = std::get<TextCharacter>(movie.dictionary.at(2));
    EXPECT_EQ(empty.color, (Rgba { 0, 0, 0, 255 }));
    EXPECT_FALSE(empty.font_id);
    const auto& field = std::get<TextCharacter>(movie.dictionary.at(3));
    EXPECT_TRUE(field.editable);
    EXPECT_FALSE(field.font_id);
    EXPECT_EQ(field.color, (Rgba { 1, 2, 3, 4 }));
    // The UTF-8 text decodes to one 16-bit value per character: U+1F600 keeps its low 16 bits,
    // 0xF600, and the stray byte 0xFF becomes the replacement character 0xFFFD.
    EXPECT_EQ(field.content, (std::vector<std::uint16_t> { 'h', 0xE9, 0xF600, 0xFFFD }));
}

// Version 3 fonts use units 20 times finer than version 2. The same glyph is written in both, and
// after parsing the two fonts must be equal in the 1024-unit em square.
TEST(ParseMovie, FontsInThe1024UnitEmSquare)
{
    // A closed outline whose right side is a curve, so that control points are scaled as well as
    // line ends. With scale 20 the width 500 is written as 10000.
    auto glyph = [](std::int32_t scale) {
        ShapeOutline outline;
        outline.move_to(0, -700 * scale)
            .fill1(1)
            .line_to(500 * scale, -700 * scale)
            .curve_to(633 * scale, -350 * scale, 500 * scale, 0)
            .line_to(0, 0)
            .line_to(0, -700 * scale);
        return outline;
    };
    test::FontSpec font2 { .id = 1, .version = 2 };
    font2.glyphs.push_back({ 'A', glyph(1), 600 });
    font2.kerning.push_back({ 'A', 'A', -30 });
    // Starting from a copy of font2 keeps the two specs alike except for the fields overwritten
    // below, each of them 20 times larger.
    test::FontSpec font3 = font2;
    font3.id = 2;
    font3.version = 3;
    font3.ascent = 800 * 20;
    font3.descent = 200 * 20;
    font3.leading = 40 * 20;
    font3.glyphs = { { 'A', glyph(20), 600 * 20 } };
    font3.kerning = { { 'A', 'A', -30 * 20 } };
    TagStream stream;
    stream.font(font2).font(font3).font1(3, { glyph(1) });
    auto movie = movie_of(stream);
    const auto& two = std::get<FontCharacter>(movie.dictionary.at(1));
    const auto& three = std::get<FontCharacter>(movie.dictionary.at(2));
    // The outlines can be compared exactly, because the version 3 coordinates are multiples of 20
    // and lose nothing when divided.
    EXPECT_EQ(three.glyph_shapes, two.glyph_shapes);
    EXPECT_EQ(three.advances, (std::vector<std::int32_t> { 600 }));
    EXPECT_EQ(three.ascent, 800);
    EXPECT_EQ(three.descent, 200);
    EXPECT_EQ(three.leading, 40);
    EXPECT_EQ(three.kerning, (std::vector<KerningRecord> { { 'A', 'A', -30 } }));
    EXPECT_EQ(three.em_square, 1024);
    EXPECT_TRUE(three.has_layout);
    EXPECT_EQ(two.codes, (std::vector<std::uint16_t> { 'A' }));
    const auto& one = std::get<FontCharacter>(movie.dictionary.at(3));
    // A DefineFont tag brings no layout, and its glyph is not kept. The ascent of 800 is thus a
    // default and not a value from the tag.
    EXPECT_TRUE(one.glyph_shapes.empty());
    EXPECT_EQ(one.ascent, 800);
    EXPECT_FALSE(one.has_layout);
}

// Edges are stored as differences, so rounding each one alone would add up the errors. A step of
// 0.5 rounded up 100 times would put the end at 101 instead of 51.
TEST(ScaleGlyphOutline, RoundingDoesNotAccumulate)
{
    StyleChangeRecord start;
    start.move_to = Point { 10, 10 };
    ShapeRecords records;
    records.emplace_back(std::move(start));
    for (int i = 0; i < 100; ++i)
        records.push_back(StraightEdgeRecord { 10, 0 }); // 0.5 units each after scaling by 1/20
    auto scaled = scale_glyph_outline(records, 20480, 1024);
    // Adding the edges to the start point gives the end of the outline, where an accumulated error
    // would be largest. Record 0 is the start, so the loop begins at 1.
    std::int64_t x = std::get<StyleChangeRecord>(scaled[0]).move_to->x;
    for (std::size_t i = 1; i < scaled.size(); ++i)
        x += std::get<StraightEdgeRecord>(scaled[i]).dx;
    EXPECT_EQ(x, (10 + 1000) / 20 + 1); // round(1010 / 20) = round(50.5)
}

// Version 1 lossless bitmaps have no alpha, so the reserved byte 0 must not make the pixels
// transparent: both come out with alpha 255.
TEST(ParseMovie, BackgroundAndLosslessBitmaps)
{
    Bytes pixels { 0, 255, 0, 0, 0, 0, 255, 0 }; // two RGB32 pixels: reserved byte first
    TagStream stream;
    stream.background({ 9, 8, 7 }).define_bits_lossless(1, 4, 5, 2, 1, pixels).show_frame();
    LogCapture log;
    auto movie = movie_of(stream);
    // The three tags are the background, the bitmap and the ShowFrame; of these the bitmap alone
    // is a character.
    EXPECT_TRUE(log.contains("[parse_movie] Total: 3 tags processed, 1 characters registered, 1 frames"));
    EXPECT_TRUE(log.contains(
        "[parse_movie] Video: has_video_stream=false, has_shape_defs=false, is_video_swf=false, video_streams=0"));
    EXPECT_EQ(movie.background, (Rgba { 9, 8, 7, 255 }));
    const auto& bitmap = std::get<BitmapCharacter>(movie.dictionary.at(4));
    EXPECT_EQ(*bitmap.rgba, MUST(RgbaImage::from_bytes({ 2, 1 }, Bytes { 255, 0, 0, 255, 0, 255, 0, 255 })));
    EXPECT_FALSE(movie.frame_bitmaps[0]); // lossless bitmaps are not frame bitmaps
}

// A lossless tag of eight bytes (id, format, size, then one byte: a colour-table size or a zlib stream that does
// not inflate) that declares 2275 x 58117 pixels, just below the image codecs' limit.
Bytes huge_lossless_body(std::uint16_t id, std::uint8_t format)
{
    // Numbers are stored low byte first: 0xE3, 0x08 is 0x08E3 = 2275, and 0x05, 0xE3 is 0xE305 =
    // 58117.
    return { std::uint8_t(id), std::uint8_t(id >> 8), format, 0xE3, 0x08, 0x05, 0xE3, 0x00 };
}

TEST(ParseMovie, HugeDeclaredBitmapsStayWithinTheBitmapBudget)
{
    // Four bytes per pixel make 528,864,700 bytes for one bitmap. Two take 1,057,729,400 of the
    // 1,073,741,824 bytes in 1 GiB, so a third cannot fit.
    constexpr std::uint64_t DECLARED = 2275ull * 58117 * 4;
    struct Case {
        const char* name;
        std::uint16_t code;
        std::size_t kept;
    };
    const Case cases[] = {
        // Version 1 without pixel data defines no bitmap, so nothing is allocated or charged.
        { "DefineBitsLossless", 20, 0 },
        // Version 2 keeps placeholders of the declared size: two fit in 1 GiB, the other eight are left out.
        { "DefineBitsLossless2", 36, detail::MAX_DECODED_BITMAP_BYTES / DECLARED },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TagStream stream;
        // Even ids use the colour-table format and odd ids the 32-bit one. The two that fit are
        // ids 1 and 2, so both kinds of placeholder are seen below.
        for (std::uint16_t id = 1; id <= 10; ++id)
            stream.raw(c.code, huge_lossless_body(id, id % 2 == 0 ? 3 : 5));
        stream.show_frame();
        LogCapture log;
        auto movie = movie_of(stream);
        std::size_t kept = 0;
        for (std::uint16_t id = 1; id <= 10; ++id) {
            if (!movie.dictionary.contains(id))
                continue;
            ++kept;
            const auto& bitmap = std::get<BitmapCharacter>(movie.dictionary.at(id));
            ASSERT_EQ(bitmap.rgba->byte_count(), DECLARED);
            // Grey for a colour table the data does not hold, transparent for empty 32-bit data.
            Bytes const first_pixel(bitmap.rgba->data(), bitmap.rgba->data() + 4);
            Bytes const expected = id % 2 == 0 ? Bytes { 200, 200, 200, 255 } : Bytes { 0, 0, 0, 0 };
            EXPECT_EQ(first_pixel, expected);
        }
        EXPECT_EQ(kept, c.kept);
        // Bitmap 10 is refused for lack of room just in the case where others were kept. In the
        // other case nothing uses up the budget, so this line must be absent.
        EXPECT_EQ(log.contains("[SwfMovie] Bitmap 10 (2275x58117) left out, drawn without it: the movie's bitmaps "
                               "would pass 1024 MiB"),
            c.kept > 0);
    }
}

TEST(ParseMovie, BitmapsPastTheBudgetAreLeftOut)
{
    Bytes const pixels(4 * 4 * 4, 0x80); // version 1, 32-bit: 4 x 4 pixels of 64 bytes
    Bytes const jpeg = testing::jpeg_of(4, 4, { 0, 0, 250, 255 });
    TagStream stream;
    // The order matters, since bitmaps are charged as they come. After 1 and 2 the total is 128
    // bytes; bitmap 3 would make it 192, over the 144 allowed, while the 16 bytes of bitmap 4
    // reach 144 exactly and still fit.
    stream.define_bits_lossless(1, 1, 5, 4, 4, pixels)
        .define_bits_jpeg2(2, jpeg)
        .define_bits_lossless(1, 3, 5, 4, 4, pixels)
        .define_bits_lossless(1, 4, 5, 2, 2, pixels)
        .show_frame();
    // movie_of has no parameter for the budget, so the two parsing steps are repeated here with
    // the budget as last argument.
    auto bytes = stream.bytes();
    auto tags = parse_tags(bytes, 10).take_value();
    LogCapture log;
    // Room for two 4 x 4 bitmaps and one 2 x 2: the third 4 x 4 one does not fit, the smaller one after it does.
    auto movie = parse_movie(tags, 550, 400, 24.0, 1, 2 * 64 + 16);
    EXPECT_TRUE(movie.dictionary.contains(1));
    EXPECT_TRUE(movie.dictionary.contains(2));
    EXPECT_FALSE(movie.dictionary.contains(3));
    EXPECT_TRUE(movie.dictionary.contains(4));
    // The message gives the budget in whole MiB, so 144 bytes read as 0.
    EXPECT_TRUE(
        log.contains("[SwfMovie] Bitmap 3 (4x4) left out, drawn without it: the movie's bitmaps would pass 0 MiB"));
}

TEST(ParseMovie, DefineBitsUsesJpegTables)
{
    // The JPEG is cut into its tables and its image data. Neither part is a full picture, so a
    // decoded bitmap proves that the parser joined them again.
    auto [tables, image] = testing::split_jpeg_tables(testing::jpeg_of(16, 8, { 0, 0, 250, 255 }));
    TagStream stream;
    stream.jpeg_tables(tables).define_bits(2, image).show_frame();
    auto movie = movie_of(stream);
    ASSERT_TRUE(movie.dictionary.contains(2));
    const auto& bitmap = std::get<BitmapCharacter>(movie.dictionary.at(2));
    EXPECT_EQ(bitmap.rgba->width(), 16u);
    EXPECT_NEAR(bitmap.rgba->bytes()[2], 250, 4);
}

// A bitmap that cannot be decoded costs the movie that one character, and parsing goes on. Each
// case uses id 3, because the expected messages name it.
TEST(ParseMovie, ABitmapThatDoesNotDecodeIsLeftOutWithItsReason)
{
    auto [tables, image] = testing::split_jpeg_tables(testing::jpeg_of(16, 8, { 0, 0, 250, 255 }));
    const Bytes gif { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0 };
    struct Case {
        const char* name;
        TagStream stream;
        std::string warning;
    };
    const Case cases[] = {
        { "GIF in DefineBitsJPEG2", TagStream().define_bits_jpeg2(3, gif),
            "[SwfMovie] Bitmap 3 not decoded, drawn without it: Unrecognised image format" },
        { "DefineBits without its JPEGTables", TagStream().define_bits(3, image),
            "[SwfMovie] Bitmap 3 not decoded, drawn without it: JPEG decoding failed: " },
        { "version 1 lossless without pixels", TagStream().define_bits_lossless(1, 3, 5, 2, 1, {}),
            "[SwfMovie] Bitmap 3 not decoded, drawn without it: the pixel data inflates to nothing" },
        { "lossless above the decoding limit", TagStream().define_bits_lossless(2, 3, 5, 65535, 65535, Bytes(8)),
            "[SwfMovie] Bitmap 3 not decoded, drawn without it: 65535x65535 exceeds the decoded image limit" },
    };
    // The case is copied because show_frame changes the stream and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        c.stream.show_frame();
        test::LogCapture log;
        auto movie = movie_of(c.stream);
        EXPECT_FALSE(movie.dictionary.contains(3));
        // Exactly one message must match, so a repeated warning fails too. The DefineBits case
        // gives just the start of its message, leaving out the decoder's own wording.
        EXPECT_EQ(log.messages(c.warning).size(), 1u) << ::testing::PrintToString(log.messages("[SwfMovie]"));
    }
}

} // namespace
} // namespace vantrel::swf
