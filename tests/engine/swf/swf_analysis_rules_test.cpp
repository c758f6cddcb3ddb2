/*
 * Checks the rules that turn a movie's counts and flags into an analysis, without building or
 * parsing a movie. Each scoring case fills an SwfStats by hand, passes it to analysis_from_stats
 * and compares the score, content type, render mode and three feature lists. Two report tests
 * carry that result on through serialize_swf_analysis to pin the JSON shape and key order. The
 * scan that decides whether action bytes are complex is tested on raw byte strings, because its
 * answer reaches the rules as a single flag.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/swf_analyzer.h"

namespace vantrel::swf {
namespace {

// "name:count" for each entry, in list order.
std::vector<std::string> entries(const std::vector<SwfFeature>& features)
{
    // Folding name and count into one string keeps the tables short and still checks order.
    // Descriptions and levels are dropped here, so other assertions have to cover them.
    std::vector<std::string> out;
    for (const auto& feature : features)
        out.push_back(feature.name + ":" + std::to_string(feature.count));
    return out;
}

// The has_clip_actions flag stands for complex script and is set independently of the count, so a
// case can pair a complex flag with too few actions to matter. One frame keeps the timeline from
// deciding the content type.
SwfStats actions(std::uint64_t do_action_count, bool complex)
{
    SwfStats stats;
    stats.total_frames = 1;
    stats.do_action_count = do_action_count;
    stats.has_clip_actions = complex;
    return stats;
}

TEST(SwfAnalysisRules, ScoreTypeModeAndLists)
{
    // The three lists hold strings in the form that entries() returns, such as "Shape:3", and
    // their order is part of the expectation.
    struct Case {
        const char* name;
        SwfStats stats;
        std::uint8_t score;
        SwfContentType type;
        RenderMode mode;
        std::vector<std::string> supported;
        std::vector<std::string> warnings;
        std::vector<std::string> unsupported;
    };
    // Takes the stats by value, so a case can build on scripted_game without altering it for the
    // cases that follow.
    auto with = [](SwfStats stats, auto&& change) {
        change(stats);
        return stats;
    };
    // Three deductions meet here: 30 for AS3, 25 for more than ten actions with the complex flag,
    // and 15 for symbol classes. 100 - 30 - 25 - 15 = 30, exactly the lowest score that still
    // counts as convertible.
    SwfStats scripted_game = actions(11, true);
    scripted_game.do_abc_count = 1;
    scripted_game.has_symbol_class = true;

    // Deductions are flat, not per item: one button costs 3 and so do two, since 30 - 3 = 27 and
    // the case with two buttons, sounds and exports gives 27 - 7 = 20. One to ten DoActions cost 5
    // whatever the complex flag says. Above ten they cost 25 with the flag and nothing without it,
    // which is why eleven simple ones return to 100. Video without shapes is tested before the
    // script rules, so it wins even over AS3.
    const Case cases[] = {
        { "one frame of shapes only", with(SwfStats {}, [](auto& s) { s.total_frames = 1, s.shape_count = 3; }), 100,
            SwfContentType::StaticBanner, RenderMode::Compile, { "Shape:3" }, {}, {} },
        { "five frames still a banner", with(SwfStats {}, [](auto& s) { s.total_frames = 5; }), 100,
            SwfContentType::StaticBanner, RenderMode::Compile, {}, {}, {} },
        { "six frames animate", with(SwfStats {}, [](auto& s) { s.total_frames = 6; }), 100,
            SwfContentType::TimelineAnimation, RenderMode::Compile, {}, {}, {} },
        { "a sprite animates a short movie",
            with(SwfStats {}, [](auto& s) { s.total_frames = 1, s.sprite_count = 1, s.max_sprite_depth = 0; }), 100,
            SwfContentType::TimelineAnimation, RenderMode::Compile, { "Sprite:1" }, {}, {} },
        { "five simple DoActions stay compiled", actions(5, false), 95, SwfContentType::Courseware, RenderMode::Compile,
            {}, { "DoAction (basic):5" }, {} },
        { "ten simple DoActions", actions(10, false), 95, SwfContentType::Courseware, RenderMode::Compatibility, {},
            { "DoAction (basic):10" }, {} },
        { "ten DoActions with a complex code are still basic", actions(10, true), 95, SwfContentType::Courseware,
            RenderMode::Compatibility, {}, { "DoAction (basic):10" }, {} },
        { "eleven DoActions, one with GetURL", actions(11, true), 75, SwfContentType::Game, RenderMode::Compatibility,
            {}, {}, { "Complex ActionScript:11" } },
        { "eleven simple DoActions lose nothing", actions(11, false), 100, SwfContentType::Courseware,
            RenderMode::Compatibility, {}, {}, {} },
        { "AS3, symbol classes and complex AS1 score 30", scripted_game, 30, SwfContentType::Game,
            RenderMode::Compatibility, {}, {}, { "AVM2 (AS3):1", "Complex ActionScript:11", "SymbolClass:1" } },
        { "one button more scores 27", with(scripted_game, [](auto& s) { s.button_count = 1; }), 27,
            SwfContentType::Game, RenderMode::Compatibility, {}, { "Button:1" },
            { "AVM2 (AS3):1", "Complex ActionScript:11", "SymbolClass:1" } },
        { "every deduction at once scores 20",
            with(scripted_game, [](auto& s) { s.button_count = 2, s.sound_count = 4, s.has_external_assets = true; }),
            20, SwfContentType::Game, RenderMode::Compatibility, {}, { "Button:2", "Sound:4", "ExportAssets:1" },
            { "AVM2 (AS3):1", "Complex ActionScript:11", "SymbolClass:1" } },
        { "a button alone is courseware", with(SwfStats {}, [](auto& s) { s.total_frames = 1, s.button_count = 1; }),
            97, SwfContentType::Courseware, RenderMode::Compile, {}, { "Button:1" }, {} },
        { "sound and exported assets",
            with(SwfStats {}, [](auto& s) { s.total_frames = 1, s.sound_count = 2, s.has_external_assets = true; }), 93,
            SwfContentType::StaticBanner, RenderMode::Compile, {}, { "Sound:2", "ExportAssets:1" }, {} },
        { "AS3 alone is a game", with(SwfStats {}, [](auto& s) { s.total_frames = 1, s.do_abc_count = 2; }), 70,
            SwfContentType::Game, RenderMode::Compatibility, {}, {}, { "AVM2 (AS3):2" } },
        { "a large AS3 block also counts as complex script",
            with(SwfStats {}, [](auto& s) { s.total_frames = 1, s.do_abc_count = 1, s.has_clip_actions = true; }), 70,
            SwfContentType::Game, RenderMode::Compatibility, {}, {}, { "AVM2 (AS3):1" } },
        { "video without shapes is video-based even with AS3",
            with(SwfStats {}, [](auto& s) { s.total_frames = 90, s.video_stream_count = 1, s.do_abc_count = 1; }), 70,
            SwfContentType::VideoBased, RenderMode::Compatibility, { "VideoStream:1" }, {}, { "AVM2 (AS3):1" } },
        { "video without shapes beats complex AS1", with(actions(12, true), [](auto& s) { s.video_stream_count = 2; }),
            75, SwfContentType::VideoBased, RenderMode::Compatibility, { "VideoStream:2" }, {},
            { "Complex ActionScript:12" } },
        { "video with shapes follows the timeline rules",
            with(SwfStats {}, [](auto& s) { s.total_frames = 90, s.video_stream_count = 1, s.shape_count = 1; }), 100,
            SwfContentType::TimelineAnimation, RenderMode::Compile, { "Shape:1", "VideoStream:1" }, {}, {} },
        { "video with shapes and AS3 is a game",
            with(SwfStats {},
                [](auto& s) { s.total_frames = 90, s.video_stream_count = 1, s.shape_count = 1, s.do_abc_count = 1; }),
            70, SwfContentType::Game, RenderMode::Compatibility, { "Shape:1", "VideoStream:1" }, {},
            { "AVM2 (AS3):1" } },
        { "supported entries keep their order",
            with(SwfStats {},
                [](auto& s) {
                    // Flags have no quantity, so Mask, ColorTransform and BlendMode are listed
                    // with a count of 1. The other counts differ from one another, so that a
                    // swapped pair would show.
                    s.total_frames = 2, s.shape_count = 4, s.bitmap_count = 2, s.text_count = 3, s.font_count = 1,
                    s.sprite_count = 5, s.morph_shape_count = 6, s.has_mask = true, s.has_color_transform = true,
                    s.has_blend_mode = true, s.video_stream_count = 7;
                }),
            100, SwfContentType::TimelineAnimation, RenderMode::Compile,
            { "Shape:4", "Bitmap:2", "Text:3", "Font:1", "Sprite:5", "MorphShape:6", "Mask:1", "ColorTransform:1",
                "BlendMode:1", "VideoStream:7" },
            {}, {} },
    };
    // The trace adds the case name to each failure, and the EXPECT checks let the remaining fields
    // and cases run after a mismatch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto analysis = analysis_from_stats(c.stats);
        EXPECT_EQ(analysis.score, c.score);
        // Convertibility follows from the score alone: 30 passes and 27 does not.
        EXPECT_EQ(analysis.is_convertible, c.score >= 30);
        EXPECT_EQ(analysis.content_type, c.type);
        EXPECT_EQ(analysis.recommended_mode, c.mode);
        EXPECT_EQ(entries(analysis.supported), c.supported);
        EXPECT_EQ(entries(analysis.warnings), c.warnings);
        EXPECT_EQ(entries(analysis.unsupported), c.unsupported);
        // The input counts must come back unchanged, since callers read them from the result.
        EXPECT_EQ(analysis.stats, c.stats);
        // entries() leaves out the level, so this loop ties each feature's level to the list it
        // sits in.
        for (const auto& [list, level] : { std::pair { &analysis.supported, FeatureLevel::Supported },
                 std::pair { &analysis.warnings, FeatureLevel::Warning },
                 std::pair { &analysis.unsupported, FeatureLevel::Unsupported } })
            for (const auto& feature : *list)
                EXPECT_EQ(feature.level, static_cast<SwfFeatureLevel>(level)) << feature.name;
    }
}

// Covers the wording that the table above ignores. The score in the summary is 100 - 30 for AS3 -
// 5 for three simple actions = 65.
TEST(SwfAnalysisRules, DescriptionsAndSummary)
{
    // The summary's "4 AS actions" is the sum of these three DoActions and the one AS3 block set
    // below.
    SwfStats stats = actions(3, false);
    stats.total_frames = 240;
    stats.shape_count = 12;
    stats.bitmap_count = 4;
    stats.sprite_count = 2;
    stats.text_count = 1;
    stats.do_abc_count = 1;
    stats.has_mask = true;
    auto analysis = analysis_from_stats(stats);
    EXPECT_EQ(analysis.summary,
        "SWF Type: ActionScript Game/App | Compatibility: 65% | 240 frames | 12 shapes, 4 bitmaps, 2 sprites, "
        "1 texts | 4 AS actions");
    // The second field is the numeric level: 0 for supported, and in the lists below 2 for
    // warnings and 3 for unsupported. Comparing whole features also checks the description, which
    // for Mask is a fixed text without a count.
    const std::vector<SwfFeature> supported = {
        { "Shape", 0, 12, "12 vector shape definitions" },
        { "Bitmap", 0, 4, "4 bitmap images" },
        { "Text", 0, 1, "1 text elements" },
        { "Sprite", 0, 2, "2 movie clips" },
        { "Mask", 0, 1, "Mask/clipping layers" },
    };
    EXPECT_EQ(analysis.supported, supported);
    EXPECT_EQ(analysis.warnings,
        std::vector<SwfFeature>(
            { { "DoAction (basic)", 2, 3, "3 simple ActionScript actions (Play/Stop/GotoFrame)" } }));
    EXPECT_EQ(
        analysis.unsupported, std::vector<SwfFeature>({ { "AVM2 (AS3)", 3, 1, "1 ActionScript 3 bytecode blocks" } }));
}

// Pins how the scan steps through action records. Codes from 0x80 up carry a two-byte length and a
// payload, lower codes are a single byte, and an End action does not stop the walk.
TEST(SwfAnalysisRules, ComplexActionScan)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> actions;
        bool complex;
    };
    // The short inputs fix the bounds. In 96 83 there is no room for a length, so the walk moves
    // one byte and finds 83. In 96 83 00 the same 83 is the low byte of a length of 131, which
    // runs past the end, so nothing is found. In 96 01 00 07 83 the length is 1, so 07 is skipped
    // and 83 is reached; read as big-endian it would be 256 and the walk would end early.
    const Case cases[] = {
        { "no actions", {}, false },
        { "play, stop, end", { 0x06, 0x07, 0x00 }, false },
        { "GotoFrame", { 0x81, 0x02, 0x00, 0x05, 0x00 }, true },
        { "GetURL after an End action", { 0x00, 0x83, 0x02, 0x00, 0x00, 0x00 }, true },
        { "With", { 0x94, 0x02, 0x00, 0x00, 0x00 }, true },
        { "GetURL2", { 0x9A, 0x01, 0x00, 0x00 }, true },
        { "If", { 0x9D, 0x02, 0x00, 0x00, 0x00 }, true },
        { "Call", { 0x9E, 0x00, 0x00 }, true },
        { "DefineFunction and DefineFunction2 are not complex", { 0x9B, 0x00, 0x00, 0x8E, 0x00, 0x00, 0x00 }, false },
        { "codes inside a Push payload are skipped", { 0x96, 0x03, 0x00, 0x83, 0x9A, 0x9E, 0x07 }, false },
        { "a payload running past the end ends the walk", { 0x96, 0xFF, 0x00, 0x83 }, false },
        { "a long code with two bytes left moves one byte", { 0x96, 0x83 }, true },
        { "a long code with exactly three bytes left reads its length", { 0x96, 0x83, 0x00 }, false },
        { "a complex code as the last byte", { 0x07, 0x9D }, true },
        { "a 16-bit little-endian length", { 0x96, 0x01, 0x00, 0x07, 0x83 }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_complex_actions(c.actions), c.complex);
    }
}

// Compares the whole dumped text, so a renamed key, a changed order or a different number format
// fails. Keys come out in alphabetical order at each level.
TEST(SwfAnalysisReport, GoldenKeyOrder)
{
    // Eleven actions with the complex flag give 75 and the type Game, which fills the unsupported
    // list and leaves warnings empty.
    SwfStats stats = actions(11, true);
    stats.total_frames = 30;
    stats.shape_count = 2;
    stats.has_mask = true;
    stats.sprite_count = 1;
    stats.max_sprite_depth = 2;
    stats.has_nested_sprites = true;
    auto analysis = analysis_from_stats(stats);
    // Enums are written as names, not numbers, and the empty warnings list is still written as [].
    EXPECT_EQ(json::dump(serialize_swf_analysis(analysis)),
        R"({"content_type":"Game","is_convertible":true,"recommended_mode":"Compatibility","score":75,)"
        R"("stats":{"bitmap_count":0,"button_count":0,"do_abc_count":0,"do_action_count":11,)"
        R"("do_init_action_count":0,"font_count":0,"has_blend_mode":false,"has_clip_actions":true,)"
        R"("has_color_transform":false,"has_external_assets":false,"has_mask":true,"has_nested_sprites":true,)"
        R"("has_symbol_class":false,"max_sprite_depth":2,"morph_shape_count":0,"shape_count":2,"sound_count":0,)"
        R"("sprite_count":1,"text_count":0,"total_frames":30,"video_stream_count":0},)"
        R"("summary":"SWF Type: ActionScript Game/App | Compatibility: 75% | 30 frames | 2 shapes, 0 bitmaps, )"
        R"(1 sprites, 0 texts | 11 AS actions",)"
        R"("supported":[{"count":2,"description":"2 vector shape definitions","level":"Supported","name":"Shape"},)"
        R"({"count":1,"description":"1 movie clips","level":"Supported","name":"Sprite"},)"
        R"({"count":1,"description":"Mask/clipping layers","level":"Supported","name":"Mask"}],)"
        R"j("unsupported":[{"count":11,"description":"11 complex AS actions (GetURL, Call, With, Function)",)j"
        R"("level":"Unsupported","name":"Complex ActionScript"}],)"
        R"("warnings":[]})");
}

// A reader of the report can index the three lists without checking for a missing key or null.
TEST(SwfAnalysisReport, EmptyListsStayAsArrays)
{
    // One frame and nothing else produces no feature at all, so the three lists are empty
    // together.
    SwfStats stats;
    stats.total_frames = 1;
    auto report = serialize_swf_analysis(analysis_from_stats(stats));
    for (const char* key : { "supported", "warnings", "unsupported" }) {
        SCOPED_TRACE(key);
        // ASSERT stops the test before the lookups below touch a key that is absent.
        ASSERT_TRUE(report.contains(key));
        EXPECT_TRUE(report[key].is_array());
        EXPECT_TRUE(report[key].empty());
    }
    EXPECT_EQ(report["content_type"], "StaticBanner");
    // The sizes catch a field that is added to or dropped from the report without this test being
    // updated: 21 counts and flags inside stats, and 9 keys at the top.
    EXPECT_EQ(report["stats"].size(), 21u);
    EXPECT_EQ(report.size(), 9u);
}

} // namespace
} // namespace vantrel::swf
