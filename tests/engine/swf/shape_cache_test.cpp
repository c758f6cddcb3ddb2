/*
 * Tests the cache that keeps tessellated meshes by shape id and placement matrix. The key function
 * is checked against a known hash value, and the cache itself is driven through lookups while its
 * counters are read. A hit leaves the tessellation count as it was and a miss raises it, which is
 * how the tests tell them apart. The eviction test first measures the cost of one entry, so that
 * its budget can be set in entries.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/shape_cache.h"

namespace vantrel::swf {
namespace {

// Four edges of 200 twips lead back to the start at (0, 0). Shapes with different ids share this
// outline, so only the key can tell them apart.
ShapeCharacter square_shape(std::uint16_t id)
{
    ShapeCharacter shape;
    shape.id = id;
    shape.records = { StyleChangeRecord { Point { 0, 0 }, {}, {}, {}, {} }, StraightEdgeRecord { 200, 0 },
        StraightEdgeRecord { 0, 200 }, StraightEdgeRecord { -200, 0 }, StraightEdgeRecord { 0, -200 } };
    shape.fill_styles = { SolidFill { Rgba { 0, 128, 0, 255 } } };
    return shape;
}

TEST(ShapeCacheKey, IsSipHash13OfTheIdAndMatrixBytes)
{
    // Bytes 00 01 … 19 as id 0x0100 and matrix fields 0x05040302, … give the reference vector of length 26.
    Matrix const matrix { 0x05040302, 0x09080706, 0x0d0c0b0a, 0x11100f0e, 0x15141312, 0x19181716 };
    // The key covers 2 bytes of id and 6 x 4 bytes of matrix, 26 in all, with the lowest byte
    // first: 0x0100 gives 00 01. A change in field order or width would break this value.
    EXPECT_EQ(shape_cache_key(0x0100, matrix), 0xed36ff242fe478b2ULL);
    EXPECT_NE(shape_cache_key(1, Matrix {}), shape_cache_key(2, Matrix {}));
    EXPECT_NE(shape_cache_key(1, Matrix {}), shape_cache_key(1, Matrix { 0x10000, 0, 0, 0x10000, 1, 0 }));
}

TEST(ShapeCache, TessellatesEachPlacementOnce)
{
    struct Step {
        char const* name;
        std::uint16_t id;
        Matrix placement;
        std::uint64_t tessellations;
        std::size_t entries;
    };
    // Both numbers are running totals over one cache, so each step depends on those before it.
    Step const steps[] = {
        { "first draw tessellates", 1, Matrix {}, 1, 1 },
        { "same shape and matrix on the next frame is served from the cache", 1, Matrix {}, 1, 1 },
        { "tx changed by one twip tessellates again", 1, Matrix { 0x10000, 0, 0, 0x10000, 1, 0 }, 2, 2 },
        { "another shape with the same matrix is its own entry", 2, Matrix {}, 3, 3 },
        { "the moved shape is served too", 1, Matrix { 0x10000, 0, 0, 0x10000, 1, 0 }, 3, 3 },
    };
    ShapeCache cache;
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        ShapeCharacter const shape = square_shape(step.id);
        auto const mesh = cache.cached_tessellate(shape, step.placement);
        ASSERT_TRUE(mesh);
        // The comparison mesh is made outside the cache and does not raise its count.
        EXPECT_EQ(*mesh, *tessellate_shape(shape, step.placement));
        EXPECT_EQ(cache.tessellations(), step.tessellations);
        EXPECT_EQ(cache.size(), step.entries);
    }
    // Clearing drops the entries but keeps the counter: the repeated draw takes it from 3 to 4.
    cache.clear();
    ASSERT_TRUE(cache.cached_tessellate(square_shape(1), Matrix {}));
    EXPECT_EQ(cache.tessellations(), 4u);
}

TEST(ShapeCache, EvictsTheLeastRecentlyUsedToStayWithinItsBudget)
{
    Matrix const still {};
    auto const moved = [](std::int32_t tx) { return Matrix { 0x10000, 0, 0, 0x10000, tx, 0 }; };
    // Moving the square does not change the size of its mesh, so a budget of three such entries
    // holds exactly three.
    std::uint64_t const entry_bytes = shape_cache_entry_bytes(*tessellate_shape(square_shape(1), still));
    ShapeCache cache(entry_bytes * 3);
    ShapeCharacter const shape = square_shape(1);
    ASSERT_TRUE(cache.cached_tessellate(shape, still));
    for (std::int32_t tx = 1; tx <= 100; ++tx) {
        ASSERT_TRUE(cache.cached_tessellate(shape, moved(tx)));
        // The still placement is used on every frame, so it is never the oldest.
        ASSERT_TRUE(cache.cached_tessellate(shape, still));
        EXPECT_LE(cache.used_bytes(), cache.budget_bytes());
    }
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.tessellations(), 101u);
    // One still and 100 moved placements make 101 tessellations; with 3 entries left, 98 were
    // evicted.
    EXPECT_EQ(cache.evictions(), 98u);
    // Besides the still placement, offsets 99 and 100 remain, so these two lookups are hits.
    // Offset 98 is gone and has to be tessellated again.
    ASSERT_TRUE(cache.cached_tessellate(shape, moved(100)));
    ASSERT_TRUE(cache.cached_tessellate(shape, moved(99)));
    EXPECT_EQ(cache.tessellations(), 101u);
    ASSERT_TRUE(cache.cached_tessellate(shape, moved(98)));
    EXPECT_EQ(cache.tessellations(), 102u);

    // One byte short of a single entry: the caller still gets the mesh, but nothing is stored.
    ShapeCache tiny(entry_bytes - 1);
    EXPECT_TRUE(tiny.cached_tessellate(shape, still));
    EXPECT_EQ(tiny.size(), 0u);
    EXPECT_EQ(tiny.used_bytes(), 0u);
}

TEST(ShapeCache, DoesNotStoreAShapeWithoutMesh)
{
    ShapeCache cache;
    ShapeCharacter empty;
    empty.id = 9;
    EXPECT_FALSE(cache.cached_tessellate(empty, Matrix {}));
    // A failure is not remembered, so the second call tries again and the count reaches 2.
    EXPECT_FALSE(cache.cached_tessellate(empty, Matrix {}));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.tessellations(), 2u);
}

} // namespace
} // namespace vantrel::swf
