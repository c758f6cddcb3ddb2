/*
 * Applies placement control tags to display lists and compares the whole resulting map, so a field
 * that changes by surprise fails the case. The first test covers the rules at a single depth, the
 * second the replay of several frames into one list each, the third the step before both, where
 * parsed tags become control tags. The helpers leave optional fields unset, and an unset field
 * means the tag does not carry it.
 */
#include <gtest/gtest.h>

#include "engine/swf/display_list.h"

namespace vantrel::swf {
namespace {

// A Modify names no character, so the id may stay 0 for it.
PlaceControl place(std::uint16_t depth, PlaceActionKind kind, std::uint16_t id = 0)
{
    PlaceControl control;
    control.depth = depth;
    control.action = { kind, id };
    return control;
}

// Scale factors are 16.16 fixed point, so 0x10000 is 1.0 and 0x20000 is 2.0. The two matrices
// differ in both scale and translation, so a mix of old and new values would match neither.
constexpr Matrix MOVED { 0x10000, 0, 0, 0x10000, 100, 200 };
constexpr Matrix SCALED { 0x20000, 0, 0, 0x20000, 0, 0 };
// Multipliers count 256 as 1.0: 128 halves red, green and blue, while alpha stays whole.
constexpr ColorTransform HALF { 128, 128, 128, 256, 0, 0, 0, 0 };

// The object a Place with these fields creates.
PlacedObject object(std::uint16_t id, std::uint16_t depth, Matrix matrix = {}, std::optional<std::string> name = {},
    std::optional<std::uint16_t> ratio = {}, std::optional<std::uint16_t> clip_depth = {}, ColorTransform cx = {})
{
    // The members are filled by position, and clip depth comes before ratio here, the reverse of
    // the parameters. Both have the same type, so a swap would still compile.
    return PlacedObject { std::move(name), matrix, cx, clip_depth, ratio, id, depth };
}

TEST(ApplyDisplayOps, PlaceModifyReplaceRemove)
{
    // Carries distinct values in name, ratio, clip depth and matrix, so the later cases can tell
    // which of them survived the next tag.
    auto named = place(1, PlaceActionKind::Place, 7);
    named.name = "old";
    named.ratio = 3;
    named.clip_depth = 9;
    named.matrix = MOVED;

    auto modify_ratio = place(1, PlaceActionKind::Modify);
    modify_ratio.ratio = 11;
    auto modify_clip = place(1, PlaceActionKind::Modify);
    modify_clip.clip_depth = 4;
    auto modify_matrix = place(1, PlaceActionKind::Modify);
    modify_matrix.matrix = SCALED;
    modify_matrix.color_transform = HALF;

    // Carries its own name, ratio and clip depth on purpose: at an empty depth they are used, but
    // over an occupied depth the old object's "old", 3 and 9 must win.
    auto replace = place(1, PlaceActionKind::Replace, 8);
    replace.name = "new";
    replace.ratio = 5;
    replace.clip_depth = 6;
    auto replace_matrix = replace;
    replace_matrix.matrix = SCALED;

    // Carries only an id, so whatever else showed up in the result would have leaked from the
    // object it displaced.
    auto fresh = place(1, PlaceActionKind::Place, 2);

    struct Case {
        const char* name;
        ControlTags ops;
        DisplayList expected;
    };
    const Case cases[] = {
        { "Modify at an empty depth does nothing", { modify_matrix }, {} },
        { "Replace at an empty depth places", { replace }, { { 1, object(8, 1, {}, "new", 5, 6) } } },
        { "Place over an occupied depth drops the old object", { named, fresh }, { { 1, object(2, 1) } } },
        { "Modify without matrix keeps the new object's identity", { named, fresh, modify_ratio },
            { { 1, object(2, 1, {}, {}, 11) } } },
        { "Replace keeps name, ratio and clip depth; matrix only when carried", { named, replace },
            { { 1, object(8, 1, MOVED, "old", 3, 9) } } },
        { "Replace takes the carried matrix", { named, replace_matrix }, { { 1, object(8, 1, SCALED, "old", 3, 9) } } },
        { "Modify with only a ratio", { named, modify_ratio }, { { 1, object(7, 1, MOVED, "old", 11, 9) } } },
        { "Modify with a clip depth", { named, modify_clip }, { { 1, object(7, 1, MOVED, "old", 3, 4) } } },
        { "Modify matrix and colour", { named, modify_matrix }, { { 1, object(7, 1, SCALED, "old", 3, 9, HALF) } } },
        { "Remove at an empty depth", { RemoveControl { std::nullopt, 3 } }, {} },
        { "Remove ignores the character id", { named, RemoveControl { 99, 1 } }, {} },
        { "SetBackgroundColor changes nothing", { named, SetBackgroundColorControl { { 1, 2, 3, 255 } } },
            { { 1, object(7, 1, MOVED, "old", 3, 9) } } },
    };
    // Each case starts from an empty list, so the tags in a row are its full history and their
    // order matters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayList list;
        apply_display_ops(list, c.ops);
        EXPECT_EQ(list, c.expected);
    }
}

TEST(BuildFrameDisplayLists, OneSnapshotPerFrame)
{
    // The last frame has no ShowFrame tag and must still give a snapshot. It places depth 3 before
    // depth 2 to test the order of iteration.
    std::vector<ControlTags> frames {
        { place(1, PlaceActionKind::Place, 1), ShowFrameControl {} },
        { RemoveControl { std::nullopt, 1 }, ShowFrameControl {} },
        { place(3, PlaceActionKind::Place, 2), place(2, PlaceActionKind::Place, 5) },
    };
    auto lists = build_frame_display_lists(frames, 42, 10);
    EXPECT_EQ(lists.character_id, 42);
    // The declared count is passed through as given: 10 stays 10 although only three frames were
    // supplied.
    EXPECT_EQ(lists.declared_frame_count, 10);
    ASSERT_EQ(lists.frames.size(), 3u);
    EXPECT_EQ(lists.frames[0], (DisplayList { { 1, object(1, 1) } }));
    // The list carries over from frame to frame, so this removal finds the object placed in frame
    // 0. Frame 0's own snapshot still holds it.
    EXPECT_TRUE(lists.frames[1].empty());
    std::vector<std::uint16_t> depths;
    for (const auto& [depth, placed] : lists.frames[2])
        depths.push_back(depth);
    EXPECT_EQ(depths, (std::vector<std::uint16_t> { 2, 3 }));
}

TEST(ToControlTag, ConvertsDisplayTagsOnly)
{
    PlaceObjectTag tag;
    tag.version = 3;
    tag.depth = 4;
    tag.action = { PlaceActionKind::Replace, 9 };
    // 0xFF can never occur in valid UTF-8, so the conversion puts U+FFFD in its place, which is EF
    // BF BD in UTF-8.
    tag.name = std::string("ab\xFF", 3);
    tag.blend_mode = 2;
    tag.filters = std::vector<Filter> { { 1, { 0, 0 } } };
    auto control = to_control_tag(Tag { 70, tag });
    ASSERT_TRUE(control);
    const auto& placed = std::get<PlaceControl>(*control);
    EXPECT_EQ(placed.name, "ab\xEF\xBF\xBD");
    EXPECT_EQ(placed.depth, 4);
    EXPECT_EQ(placed.action, (PlaceAction { PlaceActionKind::Replace, 9 }));

    EXPECT_EQ(to_control_tag(Tag { 1, ShowFrameTag {} }), ControlTag { ShowFrameControl {} });
    // The leading 2 of the parsed tag has no counterpart in the control tag; the missing character
    // id and the depth carry over.
    EXPECT_EQ(to_control_tag(Tag { 28, RemoveObjectTag { 2, std::nullopt, 5 } }),
        (ControlTag { RemoveControl { std::nullopt, 5 } }));
    EXPECT_EQ(
        to_control_tag(Tag { 61, VideoFrameTag { 1, 2, { 3 } } }), (ControlTag { VideoFrameControl { 1, 2, { 3 } } }));
    // Tags that do not touch the display give an empty result rather than a placeholder.
    EXPECT_FALSE(to_control_tag(Tag { 12, DoActionTag {} }));
    EXPECT_EQ(describe_control_tag(placed), "Place(Replace(9), depth=4)");
    EXPECT_EQ(describe_control_tag(RemoveControl { std::nullopt, 2 }), "Remove(depth=2, char=None)");
}

} // namespace
} // namespace vantrel::swf
