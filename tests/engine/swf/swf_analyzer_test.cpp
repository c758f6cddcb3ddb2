/*
 * Runs the analyzer on whole movies that are assembled in memory, from the container bytes through
 * tag parsing to the finished analysis. Small helpers append tags to a TagStream and return it, so
 * a case reads as one chain, and movie() wraps the result in a header. The main table checks which
 * tags are counted, where they are counted, and what the counts lead to. Further tests cover the
 * log line, compressed and projector containers, very deep sprite nesting, failures, reading from
 * disk and the depth measure by itself.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "engine/swf/swf_analyzer.h"
#include "engine/swf/tag_parser.h"
#include "support/swf_writer.h"
#include "support/temp_home.h"

namespace vantrel::swf {
namespace {

using test::Bytes;
using test::SwfBitWriter;
using test::SwfWriter;
using test::TagStream;

// Reduces features to "name:count" in list order, which is the form used in the expected lists
// below.
std::vector<std::string> entries(const std::vector<SwfFeature>& features)
{
    std::vector<std::string> out;
    for (const auto& feature : features)
        out.push_back(feature.name + ":" + std::to_string(feature.count));
    return out;
}

// Play, Stop, End.
const Bytes SIMPLE_ACTIONS = { 0x06, 0x07, 0x00 };
// GetURL "u" "" then End.
const Bytes GET_URL_ACTIONS = { 0x83, 0x03, 0x00, 'u', 0x00, 0x00, 0x00 };
// Push "f", then Call (whose length field is 0), then End.
const Bytes CALL_ACTIONS = { 0x96, 0x03, 0x00, 0x00, 'f', 0x00, 0x9E, 0x00, 0x00, 0x00 };

// Returns the stream it was given so that calls can be nested or continued, as in do_actions(s,
// 10).do_action(GET_URL_ACTIONS), which makes eleven tags with the complex one last.
TagStream& do_actions(TagStream& stream, int count, const Bytes& actions = SIMPLE_ACTIONS)
{
    for (int i = 0; i < count; ++i)
        stream.do_action(actions);
    return stream;
}

// The payload is filler bytes with nothing in front, so its full size is the bytecode size. Cases
// rely on this to sit exactly on either side of the 1000-byte limit.
TagStream& do_abc(TagStream& stream, std::size_t bytecode_size)
{
    return stream.raw(tag_code::DO_ABC, Bytes(bytecode_size, 0x10));
}

// Unlike do_abc, a four-byte field and a name come before the bytecode. With 1000 bytes of
// bytecode the payload is already longer than 1000, so the case at that size fails if the analyzer
// measures the whole payload.
TagStream& do_abc2(TagStream& stream, std::size_t bytecode_size)
{
    SwfBitWriter payload;
    payload.u32(1).string("frame1").bytes(Bytes(bytecode_size, 0x10));
    return stream.raw(tag_code::DO_ABC2, payload.take());
}

// One entry that binds character id 0 to the class "Main". Id 0 is the main timeline in SWF, so no
// character has to be defined for it.
TagStream& symbol_class(TagStream& stream)
{
    SwfBitWriter payload;
    payload.u16(1).u16(0).string("Main");
    return stream.raw(tag_code::SYMBOL_CLASS, payload.take());
}

// One entry that exports character 1 as "clip". The analysis reports this tag through
// has_external_assets.
TagStream& export_assets(TagStream& stream)
{
    SwfBitWriter payload;
    payload.u16(1).u16(1).string("clip");
    return stream.raw(tag_code::EXPORT_ASSETS, payload.take());
}

// A single default record is enough, because the cases look at the number of button tags and not
// at their content.
TagStream& button(TagStream& stream, std::uint16_t id)
{
    return stream.button(2, id, { test::ButtonRecordSpec {} });
}

// A DefineShape whose fill-style list holds two bitmap fills (clipped and repeating) and a solid fill.
TagStream& two_bitmap_fill_shape(TagStream& stream, std::uint16_t id)
{
    // Ids 7 and 8 are not defined in the movie that uses this shape, so its bitmap count of 2 can
    // come only from the fills.
    SwfBitWriter payload;
    payload.u16(id).rect({ 0, 200, 0, 200 });
    // This count must match the three fill styles written next, or the parser would read the
    // following bytes out of step.
    payload.u8(3);
    payload.u8(0x41).u16(7).matrix({});
    payload.u8(0x40).u16(8).matrix({});
    payload.u8(0x00).rgb({ 1, 2, 3 });
    payload.u8(0); // no line styles
    // Two bits per fill index can address styles 0 to 3, and zero line bits match the empty
    // line-style list.
    payload.bits(2, 4).bits(0, 4); // style index widths
    payload.bits(0, 6); // end of shape
    return stream.raw(tag_code::DEFINE_SHAPE, payload.take());
}

// A given frame count goes into the header whatever tags are written, so a case can claim six
// frames without writing six ShowFrame tags. Without one, the expected totals below match the
// number of show_frame calls on the main timeline.
Bytes movie(const std::function<void(SwfWriter&)>& build, std::optional<std::uint16_t> frames = {})
{
    SwfWriter swf(SwfWriter::Header { .frame_count = frames });
    build(swf);
    return swf.finish();
}

// Builds the expected stats for a case. Whatever the callback leaves alone keeps its default, so a
// tag that is counted by mistake makes the comparison fail.
SwfStats counts(std::uint64_t frames, const std::function<void(SwfStats&)>& change = {})
{
    SwfStats stats;
    stats.total_frames = frames;
    if (change)
        change(stats);
    return stats;
}

// The boundary cases come in pairs: five and six frames, ten and eleven DoActions, 1000 and 1001
// bytes of bytecode, and scores of 30 and 27.
TEST(AnalyzeSwfData, EdgeCases)
{
    struct Case {
        const char* name;
        Bytes file;
        std::uint8_t score;
        SwfContentType type;
        RenderMode mode;
        SwfStats stats;
        std::vector<std::string> supported;
        std::vector<std::string> warnings;
        std::vector<std::string> unsupported;
    };
    const Case cases[] = {
        { "one frame of shapes only", movie([](auto& s) {
             // With one frame and no sprite, script or video, nothing moves this movie away from
             // the banner type, and both shape tags are counted.
             s.rect_shape(1, 200, 100, { 255, 0, 0 }).rect_shape(2, 20, 20, {}, 3).show_frame();
         }),
            100, SwfContentType::StaticBanner, RenderMode::Compile, counts(1, [](auto& s) { s.shape_count = 2; }),
            { "Shape:2" }, {}, {} },
        { "six frames without sprites or actions animate", movie([](auto& s) { s.rect_shape(1, 20, 20, {}); }, 6), 100,
            SwfContentType::TimelineAnimation, RenderMode::Compile, counts(6, [](auto& s) { s.shape_count = 1; }),
            { "Shape:1" }, {}, {} },
        { "five frames are still a banner", movie([](auto& s) { s.rect_shape(1, 20, 20, {}); }, 5), 100,
            SwfContentType::StaticBanner, RenderMode::Compile, counts(5, [](auto& s) { s.shape_count = 1; }),
            { "Shape:1" }, {}, {} },
        { "ten simple DoActions", movie([](auto& s) { do_actions(s, 10).show_frame(); }), 95,
            SwfContentType::Courseware, RenderMode::Compatibility, counts(1, [](auto& s) { s.do_action_count = 10; }),
            {}, { "DoAction (basic):10" }, {} },
        { "eleven DoActions, one holding GetURL",
            movie([](auto& s) { do_actions(s, 10).do_action(GET_URL_ACTIONS).show_frame(); }), 75, SwfContentType::Game,
            RenderMode::Compatibility, counts(1, [](auto& s) { s.do_action_count = 11, s.has_clip_actions = true; }),
            {}, {}, { "Complex ActionScript:11" } },
        { "eleven simple DoActions lose nothing", movie([](auto& s) { do_actions(s, 11).show_frame(); }), 100,
            SwfContentType::Courseware, RenderMode::Compatibility, counts(1, [](auto& s) { s.do_action_count = 11; }),
            {}, {}, {} },
        { "DoAbc with 1000 bytes of bytecode", movie([](auto& s) { do_abc(s, 1000).show_frame(); }), 70,
            SwfContentType::Game, RenderMode::Compatibility, counts(1, [](auto& s) { s.do_abc_count = 1; }), {}, {},
            { "AVM2 (AS3):1" } },
        { "DoAbc with 1001 bytes of bytecode", movie([](auto& s) { do_abc(s, 1001).show_frame(); }), 70,
            SwfContentType::Game, RenderMode::Compatibility,
            counts(1, [](auto& s) { s.do_abc_count = 1, s.has_clip_actions = true; }), {}, {}, { "AVM2 (AS3):1" } },
        { "DoAbc2 measures the bytecode after its name",
            movie([](auto& s) { do_abc2(s, 1000).show_frame().show_frame(); }), 70, SwfContentType::Game,
            RenderMode::Compatibility, counts(2, [](auto& s) { s.do_abc_count = 1; }), {}, {}, { "AVM2 (AS3):1" } },
        { "DoAbc2 with 1001 bytes of bytecode", movie([](auto& s) { do_abc2(s, 1001).show_frame(); }), 70,
            SwfContentType::Game, RenderMode::Compatibility,
            counts(1, [](auto& s) { s.do_abc_count = 1, s.has_clip_actions = true; }), {}, {}, { "AVM2 (AS3):1" } },
        { "AS3, SymbolClass and eleven DoActions with a Call score 30",
            movie([](auto& s) { symbol_class(do_actions(do_abc(s, 10), 10).do_action(CALL_ACTIONS)).show_frame(); }),
            30, SwfContentType::Game, RenderMode::Compatibility,
            counts(1,
                [](auto& s) {
                    // The complex flag comes from the Call in the eleventh DoAction, since ten
                    // bytes of bytecode are far below the size that would set it. The score is 100
                    // - 30 - 25 - 15 = 30.
                    s.do_abc_count = 1, s.do_action_count = 11, s.has_clip_actions = true, s.has_symbol_class = true;
                }),
            {}, {}, { "AVM2 (AS3):1", "Complex ActionScript:11", "SymbolClass:1" } },
        { "one button more scores 27 and is not convertible", movie([](auto& s) {
             // The helpers nest from the inside out, so the tags are written as DoAbc, ten
             // DoActions, the Call, SymbolClass and then the button.
             button(symbol_class(do_actions(do_abc(s, 10), 10).do_action(CALL_ACTIONS)), 1).show_frame();
         }),
            27, SwfContentType::Game, RenderMode::Compatibility,
            counts(1,
                [](auto& s) {
                    // The button takes 3 more points, 30 - 3 = 27, and that drops the movie below
                    // the convertible limit of 30.
                    s.do_abc_count = 1, s.do_action_count = 11, s.has_clip_actions = true, s.has_symbol_class = true,
                    s.button_count = 1;
                }),
            {}, { "Button:1" }, { "AVM2 (AS3):1", "Complex ActionScript:11", "SymbolClass:1" } },
        { "video without shapes is video-based even with DoAbc",
            movie([](auto& s) { do_abc(s.video_stream(1, 30, 320, 240, 2), 2000).show_frame(); }), 70,
            SwfContentType::VideoBased, RenderMode::Compatibility,
            counts(1, [](auto& s) { s.video_stream_count = 1, s.do_abc_count = 1, s.has_clip_actions = true; }),
            { "VideoStream:1" }, {}, { "AVM2 (AS3):1" } },
        { "video with a shape follows the timeline rules",
            movie([](auto& s) { s.video_stream(1, 30, 320, 240, 4).rect_shape(2, 20, 20, {}); }, 30), 100,
            SwfContentType::TimelineAnimation, RenderMode::Compile,
            counts(30, [](auto& s) { s.video_stream_count = 1, s.shape_count = 1; }), { "Shape:1", "VideoStream:1" },
            {}, {} },
        { "a shape inside a sprite stops video-based detection", movie([](auto& s) {
             // The main timeline holds no shape of its own. The one inside the sprite still raises
             // shape_count, so the video rule does not apply and the AS3 block makes this a game.
             TagStream inner;
             inner.rect_shape(3, 20, 20, {}).show_frame();
             do_abc(s.video_stream(1, 30, 320, 240, 2).sprite(2, 1, inner), 10).show_frame();
         }),
            70, SwfContentType::Game, RenderMode::Compatibility,
            counts(1,
                [](auto& s) { s.video_stream_count = 1, s.sprite_count = 1, s.shape_count = 1, s.do_abc_count = 1; }),
            { "Shape:1", "Sprite:1", "VideoStream:1" }, {}, { "AVM2 (AS3):1" } },
        { "a sprite holding a sprite is depth 1", movie([](auto& s) {
             // Only the outer sprite is counted, as sprite_count covers the main timeline. The
             // depth measures what lies below it: one level here, which does not yet set
             // has_nested_sprites.
             TagStream inner, outer;
             inner.show_frame();
             outer.sprite(2, 1, inner).show_frame();
             s.sprite(1, 1, outer).show_frame();
         }),
            100, SwfContentType::TimelineAnimation, RenderMode::Compile,
            counts(1, [](auto& s) { s.sprite_count = 1, s.max_sprite_depth = 1; }), { "Sprite:1" }, {}, {} },
        { "a third level nests", movie([](auto& s) {
             // Two levels below the outermost sprite give a depth of 2, the smallest depth that
             // sets has_nested_sprites. The sprite count stays at 1.
             TagStream level3, level2, level1;
             level3.show_frame();
             level2.sprite(3, 1, level3).show_frame();
             level1.sprite(2, 1, level2).show_frame();
             s.sprite(1, 1, level1).show_frame();
         }),
            100, SwfContentType::TimelineAnimation, RenderMode::Compile,
            counts(1, [](auto& s) { s.sprite_count = 1, s.max_sprite_depth = 2, s.has_nested_sprites = true; }),
            { "Sprite:1" }, {}, {} },
        { "two bitmap fills and no bitmap tags", movie([](auto& s) { two_bitmap_fill_shape(s, 1).show_frame(); }), 100,
            SwfContentType::StaticBanner, RenderMode::Compile,
            counts(1, [](auto& s) { s.shape_count = 1, s.bitmap_count = 2; }), { "Shape:1", "Bitmap:2" }, {}, {} },
        { "bitmap tags and a bitmap-filled shape", movie([](auto& s) {
             // The image tag and the fill that uses it are each counted, so one bitmap contributes
             // 2.
             s.define_bits_jpeg2(1, Bytes { 0xFF, 0xD8, 0xFF, 0xD9 }).bitmap_shape(2, 1, 100, 100).show_frame();
         }),
            100, SwfContentType::StaticBanner, RenderMode::Compile,
            counts(1, [](auto& s) { s.shape_count = 1, s.bitmap_count = 2; }), { "Shape:1", "Bitmap:2" }, {}, {} },
        { "DoActions inside a sprite count but are never scanned", movie([](auto& s) {
             // The eleven actions are past the limit of ten, so the small deduction no longer
             // applies. The GetURL codes are not seen, so the large one does not apply either, and
             // the score stays at 100.
             TagStream inner;
             do_actions(inner, 11, GET_URL_ACTIONS).show_frame();
             s.sprite(1, 1, inner).show_frame();
         }),
            100, SwfContentType::Courseware, RenderMode::Compatibility,
            counts(1, [](auto& s) { s.sprite_count = 1, s.do_action_count = 11; }), { "Sprite:1" }, {}, {} },
        { "inside a sprite only DoAbc, DefineShape and DoAction count", movie([](auto& s) {
             // The 5000 bytes of bytecode would set the complex flag on the main timeline but do
             // not here. The button, sound stream, video stream and clip depth leave no trace in
             // the stats. The score is 100 - 30 for AS3 - 5 for one simple action = 65.
             TagStream inner;
             do_abc(inner, 5000);
             inner.rect_shape(2, 20, 20, {}).do_action(SIMPLE_ACTIONS);
             button(inner, 3).sound_stream_head(1, 0x2E, 1470).video_stream(4, 1, 16, 16, 2);
             inner.place({ .depth = 1, .character_id = 2, .clip_depth = 3 }).show_frame();
             s.sprite(1, 1, inner).show_frame();
         }),
            65, SwfContentType::Game, RenderMode::Compatibility,
            counts(
                1, [](auto& s) { s.sprite_count = 1, s.do_abc_count = 1, s.shape_count = 1, s.do_action_count = 1; }),
            { "Shape:1", "Sprite:1" }, { "DoAction (basic):1" }, { "AVM2 (AS3):1" } },
        { "placement flags", movie([](auto& s) {
             // Each placement carries one property and so sets one flag: the clip depth gives the
             // mask, then come the colour transform and the blend mode.
             s.rect_shape(1, 20, 20, {})
                 .place({ .depth = 1, .character_id = 1, .clip_depth = 4 })
                 .place({ .depth = 2, .character_id = 1, .color_transform = ColorTransform { .red_mult = 128 } })
                 .place({ .depth = 3, .character_id = 1, .blend_mode = 3 })
                 .show_frame();
         }),
            100, SwfContentType::StaticBanner, RenderMode::Compile,
            counts(1,
                [](auto& s) {
                    // The three flags cost no points and appear in the supported list with a count
                    // of 1 each.
                    s.shape_count = 1, s.has_mask = true, s.has_color_transform = true, s.has_blend_mode = true;
                }),
            { "Shape:1", "Mask:1", "ColorTransform:1", "BlendMode:1" }, {}, {} },
        { "sounds, exports, init actions, texts, fonts and morphs", movie([](auto& s) {
             // The sound and the two stream heads make a count of 3. The stream block and the
             // StartSound tag carry or trigger sound without defining one, and do not add to it.
             s.sound(1, 0x3E, 4, Bytes(16, 0))
                 .sound_stream_head(1, 0x2E, 1470)
                 .sound_stream_head(2, 0x2E, 1470)
                 .sound_stream_block(Bytes(8, 0))
                 .start_sound(1);
             // The init action's payload starts with a two-byte sprite id, here 1, followed by
             // Play and End. It has its own counter, so it neither adds to do_action_count nor
             // brings the DoAction deduction.
             export_assets(s).raw(tag_code::DO_INIT_ACTION, Bytes { 0x01, 0x00, 0x06, 0x00 });
             s.edit_text(2, { 0, 2000, 0, 400 }, std::string("hi"))
                 .font1(3, {})
                 .morph_shape(4, { 255, 0, 0 }, { 0, 0, 255 }, test::ShapeOutline::rectangle(0, 0, 20, 20),
                     test::ShapeOutline::rectangle(0, 0, 40, 40))
                 .show_frame();
         }),
            93, SwfContentType::StaticBanner, RenderMode::Compile,
            counts(1,
                [](auto& s) {
                    // Sounds and exports together cost 7 points, which gives 93. The init action
                    // shows up in the stats but in none of the feature lists.
                    s.sound_count = 3, s.has_external_assets = true, s.do_init_action_count = 1, s.text_count = 1,
                    s.font_count = 1, s.morph_shape_count = 1;
                }),
            { "Text:1", "Font:1", "MorphShape:1" }, { "Sound:3", "ExportAssets:1" }, {} },
    };
    // Each movie was built when the table was initialised, so this loop only analyses and
    // compares.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto analysis = analyze_swf_data(c.file);
        // A failed ASSERT ends the whole test, not just this case, because the lines below read
        // through the result.
        ASSERT_TRUE(analysis) << analysis.error().to_string();
        EXPECT_EQ(analysis->score, c.score);
        // The limit is repeated here instead of being stored per case, so an expected score cannot
        // disagree with its expected flag.
        EXPECT_EQ(analysis->is_convertible, c.score >= 30);
        EXPECT_EQ(analysis->content_type, c.type);
        EXPECT_EQ(analysis->recommended_mode, c.mode);
        EXPECT_EQ(analysis->stats, c.stats);
        EXPECT_EQ(entries(analysis->supported), c.supported);
        EXPECT_EQ(entries(analysis->warnings), c.warnings);
        EXPECT_EQ(entries(analysis->unsupported), c.unsupported);
    }
}

// Each successful analysis writes one Info line with the score, type, mode and convertible flag. A
// failed one writes none at that level.
TEST(AnalyzeSwfData, LogsOneSummaryLine)
{
    // Keeps Info messages and drops other levels, so extra debug or warning output does not
    // disturb the comparison. The views are copied into strings because they need not outlive the
    // call.
    struct Capture : log::Sink {
        std::vector<std::pair<std::string, std::string>> lines;
        void write(log::Level level, std::string_view target, std::string_view message) override
        {
            if (level == log::Level::Info)
                lines.emplace_back(target, message);
        }
    } capture;
    // The logger now points at a local object, so it must be put back before this function
    // returns.
    log::replace_for_testing(&capture);
    auto game = analyze_swf_data(movie([](auto& s) { do_actions(s, 10).do_action(GET_URL_ACTIONS).show_frame(); }));
    auto lost = analyze_swf_data(movie(
        [](auto& s) { button(symbol_class(do_actions(do_abc(s, 10), 10).do_action(CALL_ACTIONS)), 1).show_frame(); }));
    // Three signature bytes are too short for a header. This call comes last, and the expected
    // list ends after two lines, so an Info line from it would show up as a third.
    auto broken = analyze_swf_data(Bytes { 'F', 'W', 'S' });
    // Restoring comes before the first ASSERT, since a failed ASSERT returns at once and would
    // leave the logger holding a dangling pointer.
    log::replace_for_testing(nullptr);
    ASSERT_TRUE(game && lost && !broken);
    const std::vector<std::pair<std::string, std::string>> expected = {
        { "vantrel_lib::engine::swf_analyzer",
            "[SwfAnalyzer] Analysis complete: score=75%, type=ActionScript Game/App, mode=Compatibility, "
            "convertible=true" },
        { "vantrel_lib::engine::swf_analyzer",
            "[SwfAnalyzer] Analysis complete: score=27%, type=ActionScript Game/App, mode=Compatibility, "
            "convertible=false" },
    };
    // Comparing the full vector checks the number and order of the lines as well as their text and
    // target.
    EXPECT_EQ(capture.lines, expected);
}

// The container must not influence the result, so the uncompressed movie serves as the reference
// for the zlib, LZMA and projector forms.
TEST(AnalyzeSwfData, CompressedAndProjectorFilesAnalyseAlike)
{
    SwfWriter swf;
    // One shape and three simple actions give the comparison some non-zero counts, so two empty
    // results could not pass as equal.
    do_actions(swf.rect_shape(1, 20, 20, {}), 3).show_frame();
    auto plain = analyze_swf_data(swf.finish());
    ASSERT_TRUE(plain);
    // finish() is called again on the same writer, so each form packs the same tags.
    for (auto compression : { test::SwfCompression::Zlib, test::SwfCompression::Lzma }) {
        auto packed = analyze_swf_data(swf.finish(compression));
        ASSERT_TRUE(packed) << packed.error().to_string();
        EXPECT_EQ(*packed, *plain);
    }
    // A projector has the movie embedded in an executable. Using the zlib form here makes the
    // analyzer locate the movie and then unpack it.
    auto projector = analyze_swf_data(test::wrap_in_projector(swf.finish(test::SwfCompression::Zlib)));
    ASSERT_TRUE(projector) << projector.error().to_string();
    EXPECT_EQ(*projector, *plain);
}

// A movie nested beyond the parser's limit must still be analysed successfully, with the reported
// depth stopping at that limit.
TEST(AnalyzeSwfData, SpriteNestingIsBounded)
{
    // Far deeper than any real movie: the parser stops typing sprites at its nesting limit, and the depth
    // measure walks what it typed without recursing.
    TagStream nested;
    // The innermost sprite holds just a ShowFrame.
    nested.show_frame();
    // Builds from the inside out: ids 1000 down to 2 give 999 wrappers, and sprite 1 on the main
    // timeline makes it 1000 levels.
    for (std::uint16_t id = 1000; id > 1; --id) {
        TagStream outer;
        outer.sprite(id, 1, nested);
        // The old stream has been written into outer by now, so it can be replaced for the next
        // round.
        nested = std::move(outer);
    }
    SwfWriter swf;
    swf.sprite(1, 1, nested).show_frame();
    auto analysis = analyze_swf_data(swf.finish());
    ASSERT_TRUE(analysis) << analysis.error().to_string();
    EXPECT_EQ(analysis->stats.sprite_count, 1u);
    // The depth equals the parser's limit and not the 999 levels that were written below the outer
    // sprite.
    EXPECT_EQ(analysis->stats.max_sprite_depth, MAX_SPRITE_NESTING);
    EXPECT_TRUE(analysis->stats.has_nested_sprites);
}

// The prefix of the message tells which stage gave up, unpacking or tag parsing, while the error
// kind is the same for both.
TEST(AnalyzeSwfData, Failures)
{
    struct Case {
        const char* name;
        Bytes file;
        std::string error_prefix;
    };
    auto truncated = movie([](auto& s) { s.rect_shape(1, 200, 100, {}).show_frame(); });
    // The closing tags are only a few bytes long, so removing eight bytes also cuts into the
    // shape, whose header then promises more data than there is.
    truncated.resize(truncated.size() - 8);
    // The length is a 32-bit little-endian field at offset 4, and this small file fits in its
    // lowest byte. With the length corrected, the failure comes from the tag parser and not from
    // the header check.
    truncated[4] = static_cast<std::uint8_t>(truncated.size()); // keep the declared length honest
    const Case cases[] = {
        { "not a SWF", Bytes { 'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0 },
            "SWF decompression failed: Invalid SWF signature" },
        { "empty", {}, "SWF decompression failed: " },
        { "a tag running past the end", truncated, "SWF parsing failed: " },
    };
    // Only the start of each message is compared, so the detail after the prefix may vary. For the
    // empty file the stage alone is fixed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto analysis = analyze_swf_data(c.file);
        ASSERT_FALSE(analysis);
        EXPECT_EQ(analysis.error().kind(), ErrorKind::Other);
        EXPECT_TRUE(analysis.error().to_string().starts_with(c.error_prefix)) << analysis.error().to_string();
    }
}

// The file variant has to report read errors in a fixed wording and otherwise match the in-memory
// variant.
TEST(AnalyzeSwfFile, ReadsTheFileOrSaysWhy)
{
    test::TempDir dir;
    // Nothing has been written to the fresh directory yet, so opening this path fails with error
    // 2.
    auto missing = analyze_swf_file(dir.path() / "missing.swf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Failed to read file: No such file or directory (os error 2)");

    SwfWriter swf;
    swf.rect_shape(1, 20, 20, {}).show_frame();
    auto bytes = swf.finish(test::SwfCompression::Zlib);
    // The extension does not match the content on purpose: the format is recognised from the
    // bytes, not from the file name.
    auto path = dir.path() / "movie.exe";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto from_file = analyze_swf_file(path);
    ASSERT_TRUE(from_file) << from_file.error().to_string();
    // Comparing against the same compressed bytes leaves reading the file as the only difference
    // between the two calls.
    EXPECT_EQ(*from_file, MUST(analyze_swf_data(bytes)));
}

// Here a sprite in the given list already counts as level 1. That differs from max_sprite_depth in
// the stats, where a sprite holding one sprite is 1; the same nesting measured from the outer list
// is 2.
TEST(SpriteNestingDepth, CountsLevelsBelowTheList)
{
    // Builds the typed tag directly, which allows trees that no byte stream is needed for. The
    // child list is taken by value and moved into the tag.
    auto sprite = [](TagList tags) {
        return Tag { tag_code::DEFINE_SPRITE, DefineSpriteTag { 1, 1, std::move(tags) } };
    };
    const Tag show_frame { tag_code::SHOW_FRAME, ShowFrameTag {} };
    // Has the sprite code but an untyped body, as when the parser could not read the sprite. The
    // depth therefore has to go by the tag code, and such a sprite adds a level without having
    // children to descend into.
    const Tag damaged_sprite { tag_code::DEFINE_SPRITE, UnknownTag { {}, "cut short" } };
    struct Case {
        const char* name;
        TagList tags;
        std::uint64_t depth;
    };
    // In the third case the deep branch stands between two shallow ones, so a measure that kept
    // just the first or last branch would return 1 instead of 2.
    const Case cases[] = {
        { "no sprites", { show_frame }, 0 },
        { "one sprite", { sprite({}) }, 1 },
        { "the deepest branch wins", { sprite({}), sprite({ sprite({ show_frame }) }), sprite({}) }, 2 },
        { "a sprite the parser could not type still counts", { sprite({ damaged_sprite }) }, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sprite_nesting_depth(c.tags), c.depth);
    }
}

} // namespace
} // namespace vantrel::swf
