/*
 * Checks how a movie's control tags are compiled into a frame graph and how the optimizer folds
 * similar frames into runs. A small fixed dictionary gives each test known character kinds, and
 * the test supplies only the tags. The compile step replays those tags into render nodes for every
 * frame. The optimizer tests build their input through that same step, so a fault in compiling can
 * show up in them too.
 */
#include <gtest/gtest.h>

#include "engine/swf/frame_graph.h"
#include "engine/swf/frame_graph_optimizer.h"

namespace vantrel::swf {
namespace {

PlaceControl place(std::uint16_t depth, std::uint16_t id, Matrix matrix = {})
{
    PlaceControl control;
    control.action = { PlaceActionKind::Place, id };
    control.depth = depth;
    control.matrix = matrix;
    return control;
}

PlaceControl modify(std::uint16_t depth, Matrix matrix)
{
    PlaceControl control;
    control.action = { PlaceActionKind::Modify, 0 };
    control.depth = depth;
    control.matrix = matrix;
    return control;
}

// Carries no matrix, so the new character takes over the position of the old one.
PlaceControl replace(std::uint16_t depth, std::uint16_t id)
{
    PlaceControl control;
    control.action = { PlaceActionKind::Replace, id };
    control.depth = depth;
    return control;
}

// Only the translation departs from the default matrix. Its unit is the twip, twenty to a pixel.
Matrix at(std::int32_t tx, std::int32_t ty = 0)
{
    Matrix m;
    m.tx = tx;
    m.ty = ty;
    return m;
}

// Ids 1 to 3 are shapes, 10 a sprite of three frames, 20 a bitmap and 30 a font. A test that needs
// an unknown character uses an id outside this set, such as 99.
SwfMovie movie_with(std::vector<ControlTags> frames)
{
    SwfMovie movie;
    for (std::uint16_t id : { 1, 2, 3 }) {
        ShapeCharacter shape;
        shape.id = id;
        movie.dictionary[id] = shape;
    }
    SpriteCharacter sprite;
    sprite.id = 10;
    sprite.num_frames = 3;
    movie.dictionary[10] = sprite;
    BitmapCharacter bitmap;
    bitmap.id = 20;
    movie.dictionary[20] = bitmap;
    FontCharacter font;
    font.id = 30;
    movie.dictionary[30] = font;
    movie.frames = std::move(frames);
    // Counts the moved list in the movie, since the parameter has already been emptied into it.
    movie.total_frames = static_cast<std::uint32_t>(movie.frames.size());
    movie.fps = 24;
    movie.width = 550;
    movie.height = 400;
    return movie;
}

TEST(CompileTimeline, SnapshotsKindsAndStructuralFrames)
{
    // The frames in turn add objects, move one, change nothing, swap a character, and remove and
    // add objects. The last has no ShowFrame tag and must still become a frame.
    auto movie = movie_with({
        { place(1, 1), place(2, 10), place(3, 99), ShowFrameControl {} },
        { modify(1, at(40)), ShowFrameControl {} },
        { ShowFrameControl {} },
        { replace(1, 2), ShowFrameControl {} },
        { RemoveControl { {}, 3 }, place(4, 20), place(5, 30) },
    });
    auto graph = compile_timeline(movie);
    ASSERT_EQ(graph.frames.size(), 5U);
    EXPECT_EQ(graph.total_frames, 5U);

    const auto& first = graph.frames[0];
    // A frame is structural when the set of objects or their characters changes, which here
    // happens because everything is new.
    EXPECT_TRUE(first.structural);
    ASSERT_EQ(first.render_nodes.size(), 3U);
    EXPECT_EQ(first.render_nodes[0].kind, RenderNodeKind::Shape);
    EXPECT_EQ(first.render_nodes[1].kind, RenderNodeKind::Sprite);
    EXPECT_EQ(first.render_nodes[1].sprite_frame_count, 3U);
    EXPECT_EQ(first.render_nodes[2].kind, RenderNodeKind::Other); // missing from the dictionary
    ASSERT_EQ(first.sprite_refs.size(), 1U);
    EXPECT_EQ(first.sprite_refs[0].character_id, 10U);

    EXPECT_FALSE(graph.frames[1].structural); // moves only
    EXPECT_EQ(graph.frames[1].render_nodes[0].matrix.tx, 40);
    EXPECT_FALSE(graph.frames[2].structural); // no tags: repeats the frame before
    EXPECT_EQ(graph.frames[2].render_nodes, graph.frames[1].render_nodes);
    EXPECT_TRUE(graph.frames[3].structural); // replace keeps the depth, swaps the character
    EXPECT_EQ(graph.frames[3].render_nodes[0].character_id, 2U);
    // The move from frame 1 outlives both the empty frame and the replacement.
    EXPECT_EQ(graph.frames[3].render_nodes[0].matrix.tx, 40);
    EXPECT_TRUE(graph.frames[4].structural);
    std::vector<RenderNodeKind> kinds;
    for (const auto& node : graph.frames[4].render_nodes)
        kinds.push_back(node.kind);
    // Nodes come in depth order. Depth 3 was removed, which leaves the replaced shape at 1, the
    // sprite at 2, the bitmap at 4 and the font at 5, and a font counts as Other.
    EXPECT_EQ(kinds,
        (std::vector { RenderNodeKind::Shape, RenderNodeKind::Sprite, RenderNodeKind::Bitmap, RenderNodeKind::Other }));
}

TEST(CompileTimeline, NoFrameListsKeepsTheMovieCount)
{
    auto movie = movie_with({});
    // Overrides the 0 derived from the empty list, to show that the movie's own count survives
    // when there are no frame lists to count.
    movie.total_frames = 7;
    auto graph = compile_timeline(movie);
    EXPECT_TRUE(graph.frames.empty());
    EXPECT_EQ(graph.total_frames, 7U);
}

FrameGraph graph_of(const std::vector<ControlTags>& frames)
{
    return compile_timeline(movie_with(frames));
}

TEST(OptimizeFrameGraph, MergesRunsAndKeepsMovingFrames)
{
    struct Case {
        const char* name;
        std::vector<ControlTags> frames;
        std::size_t kept;
        std::size_t motions_in_second;
        float second_similarity;
    };
    // Frames 1 to 99 hold no placement tags, so each repeats the object placed in frame 0.
    std::vector<ControlTags> identical(100, ControlTags { ShowFrameControl {} });
    identical[0] = { place(1, 1), ShowFrameControl {} };
    std::vector<ControlTags> slide20 { { place(1, 1) } };
    std::vector<ControlTags> slide21 { { place(1, 1) } };
    // Positions are absolute, so multiplying by i gives a steady step: 20, 40, 60, 80 against 21,
    // 42, 63, 84. The two slides lie on either side of the merging limit, as 20 twips are one
    // pixel and 21 are 1.05.
    for (int i = 1; i < 5; ++i) {
        slide20.push_back({ modify(1, at(20 * i)) });
        slide21.push_back({ modify(1, at(21 * i)) });
    }
    const Case cases[] = {
        { "100 identical frames", identical, 1, 0, 1.0F },
        { "sliding 20 twips a frame merges", slide20, 1, 0, 1.0F },
        { "sliding 21 twips a frame keeps every frame", slide21, 5, 1, 0.5F },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto graph = graph_of(c.frames);
        // Similarities are those of the records before merging.
        auto unmerged = optimize_frame_graph(graph);
        EXPECT_EQ(unmerged.frames.size(), c.kept);
        // Only a graph that keeps more than one record has a second one to inspect. Its motion
        // value of 1.05 is 21 twips in pixels, and an object that merely moved still gives half
        // similarity.
        if (c.kept > 1) {
            EXPECT_EQ(unmerged.frames[1].motions.size(), c.motions_in_second);
            EXPECT_FLOAT_EQ(unmerged.frames[1].similarity, c.second_similarity);
            EXPECT_EQ(unmerged.frames[1].motions[0].kind, MotionKind::Translation);
            EXPECT_FLOAT_EQ(unmerged.frames[1].motions[0].value1, 1.05F);
        } else {
            // The run length includes the kept frame itself, so it equals the number of input
            // frames when all of them merge.
            EXPECT_EQ(unmerged.frames[0].run_length, c.frames.size());
        }
    }
    auto identical_result = optimize_frame_graph(graph_of(identical));
    // One record kept out of 100 frames is a reduction of 99 percent.
    EXPECT_FLOAT_EQ(identical_result.reduction_percent, 99.0F);
}

TEST(OptimizeFrameGraph, OneNewObjectAmongSixtyStillMerges)
{
    ControlTags first;
    // Gives 59 objects that the second frame repeats unchanged. With the new one they make 60, so
    // 59 / 60, about 98 percent, stay the same, which is enough to merge.
    for (std::uint16_t depth = 1; depth <= 59; ++depth)
        first.push_back(place(depth, 1, at(depth * 100)));
    auto result = optimize_frame_graph(graph_of({ first, { place(60, 2) } }));
    ASSERT_EQ(result.frames.size(), 1U);
    EXPECT_EQ(result.frames[0].run_length, 2U);
}

TEST(OptimizeFrameGraph, EmptyGraphAndReplacement)
{
    auto empty = optimize_frame_graph(graph_of({}));
    EXPECT_TRUE(empty.frames.empty());
    // With no frames there is nothing to divide by; the result must be a plain 0, as a NaN would
    // fail this comparison.
    EXPECT_EQ(empty.reduction_percent, 0.0F);

    auto swapped = optimize_frame_graph(graph_of({ { place(1, 1) }, { replace(1, 2) } }));
    ASSERT_EQ(swapped.frames.size(), 2U);
    ASSERT_EQ(swapped.frames[1].changed.size(), 1U);
    // A swapped character is a change and not a motion, even at the same depth and position.
    // Nothing is shared with the frame before, so similarity drops to 0.
    EXPECT_TRUE(swapped.frames[1].motions.empty());
    EXPECT_FLOAT_EQ(swapped.frames[1].similarity, 0.0F);
    // Compares addresses: the lookup returns a pointer into the result itself, valid only while
    // that lives, and null for a frame beyond the end.
    EXPECT_EQ(swapped.find(1), &swapped.frames[1]);
    EXPECT_EQ(swapped.find(7), nullptr);
}

TEST(OptimizeFrameGraph, InstanceKeysAndBitmapUsage)
{
    // Positive values go to the nearest multiple of five, while the negative ones lean toward
    // zero. All six pairs fit (v + 2) / 5 * 5 with truncating division: 8 gives 10 / 5 = 2 and so
    // 10, -8 gives -6 / 5 = -1 and so -5.
    const std::pair<std::int32_t, std::int32_t> snaps[]
        = { { 7, 5 }, { 8, 10 }, { -3, 0 }, { -8, -5 }, { 2, 0 }, { 3, 5 } };
    for (auto [value, snapped] : snaps)
        EXPECT_EQ(snap_to_five(value), snapped) << value;

    // Two placements of one character whose matrices snap alike are one instance; the bitmap is counted per frame.
    auto result = optimize_frame_graph(
        graph_of({ { place(1, 1, at(7)), place(2, 1, at(8)), place(3, 20) }, { ShowFrameControl {} } }));
    // The second frame adds nothing but still shows the bitmap, so it counts twice.
    EXPECT_EQ(result.bitmap_usage.at(20), 2U);
    // Offsets 7 and 8 are one twip apart but snap to 5 and 10, so they are two instances. The
    // repeats in the second frame add none.
    EXPECT_EQ(result.distinct_instances, 3U); // (1, tx 5), (1, tx 10), (20)
}

} // namespace
} // namespace vantrel::swf
