/*
 * Checks the SWF engine's cache of decoded bitmaps: how keys are made, how lookups are counted and
 * which entries leave when the byte budget is exceeded. The frame number handed to insert and get
 * is the clock that ranks entries for eviction, so each test sets it by hand. The buffers have
 * real sizes, because used_bytes follows the stored pixels and not the 64 x 64 written into the
 * test keys.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/bitmap_cache.h"

namespace vantrel::swf {
namespace {

constexpr std::size_t MIB = 1048576;

// One row of size / 4 pixels, every byte `fill`.
RgbaImage pixels_of(std::size_t size, std::uint8_t fill)
{
    // The size must be a multiple of 4, or the bytes would not match the image: 16 bytes make a 4
    // x 1 image.
    return MUST(RgbaImage::from_bytes({ std::uint32_t(size / 4), 1 }, std::vector<std::uint8_t>(size, fill)));
}

RgbaImage square_of(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes)
{
    return MUST(RgbaImage::from_bytes({ width, height }, std::move(bytes)));
}

BitmapCacheKey key_for(std::uint16_t id)
{
    return { 1000u + id, 64, 64, id };
}

TEST(BitmapCacheKey, HashesOnlyTheFirst4096Bytes)
{
    // 50 x 50 pixels take 10000 bytes, so byte 5000 lies past the hashed part while byte 4095 is
    // the last one inside it.
    std::vector<std::uint8_t> base(50 * 50 * 4, 7);
    auto late_change = base;
    late_change[5000] = 8;
    auto early_change = base;
    early_change[4095] = 8;
    struct Case {
        char const* name;
        BitmapCacheKey other;
        bool same;
    };
    // The two size cases use the same fill, so their first 4096 bytes equal those of the base and
    // only the width or height can tell the keys apart.
    Case const cases[] = {
        { "bytes after the first 4096 differ", make_bitmap_cache_key(square_of(50, 50, late_change), 3), true },
        { "byte 4095 differs", make_bitmap_cache_key(square_of(50, 50, early_change), 3), false },
        { "other character id", make_bitmap_cache_key(square_of(50, 50, base), 4), false },
        { "other width", make_bitmap_cache_key(square_of(51, 50, std::vector<std::uint8_t>(51 * 50 * 4, 7)), 3),
            false },
        { "other height", make_bitmap_cache_key(square_of(50, 49, std::vector<std::uint8_t>(50 * 49 * 4, 7)), 3),
            false },
    };
    BitmapCacheKey const key = make_bitmap_cache_key(square_of(50, 50, base), 3);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key == c.other, c.same);
    }
    // The published FNV-1a 64 vectors.
    EXPECT_EQ(bitmap_content_hash({}), 0xcbf29ce484222325ULL);
    std::uint8_t const a[] = { 'a' };
    EXPECT_EQ(bitmap_content_hash(a), 0xaf63dc4c8601ec8cULL);
}

TEST(BitmapCache, CountsHitsAndMisses)
{
    BitmapCache cache;
    EXPECT_EQ(cache.budget_mib(), 256u);
    EXPECT_EQ(cache.get(key_for(1), 1), nullptr);
    cache.insert(key_for(1), pixels_of(16, 5), 1);
    BitmapCacheEntry const* entry = cache.get(key_for(1), 4);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->pixels, pixels_of(16, 5));
    EXPECT_EQ(entry->key, key_for(1));
    EXPECT_EQ(entry->last_used_frame, 4u);
    // The insert counts as the first use and the get as the second.
    EXPECT_EQ(entry->use_count, 2u);
    EXPECT_EQ(cache.hits(), 1u);
    EXPECT_EQ(cache.misses(), 1u);
    EXPECT_EQ(cache.used_bytes(), 16u);
}

TEST(BitmapCache, EvictsByLastUse)
{
    // A 4 MiB budget scales the 256 MiB one down: four entries of 0.75 MiB, then a 2 MiB insert must free two.
    struct Case {
        char const* name;
        std::size_t insert_size;
        std::vector<std::uint16_t> evicted;
        std::uint64_t used_after;
    };
    Case const cases[] = {
        { "the two entries used longest ago go", 2 * MIB, { 3, 1 }, 2 * MIB + 2 * (3 * MIB / 4) },
        { "an entry that fits evicts nothing", MIB, {}, MIB + 4 * (3 * MIB / 4) },
        { "a bitmap above the whole budget empties the cache and is stored", 5 * MIB, { 1, 2, 3, 4 }, 5 * MIB },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapCache cache(4);
        // The last uses end up as frame 1 for entry 3, 2 for entry 1, 4 for entry 4 and 5 for
        // entry 2, unlike the insertion order. The 3 MiB held plus 2 MiB exceed the budget, and
        // dropping entry 3 still leaves 4.25 MiB, so entry 1 goes too and 3.5 MiB remain. Adding 1
        // MiB gives exactly 4, which still fits.
        cache.insert(key_for(1), pixels_of(3 * MIB / 4, 1), 2);
        cache.insert(key_for(2), pixels_of(3 * MIB / 4, 2), 3);
        cache.insert(key_for(3), pixels_of(3 * MIB / 4, 3), 1);
        cache.insert(key_for(4), pixels_of(3 * MIB / 4, 4), 4);
        ASSERT_NE(cache.get(key_for(2), 5), nullptr); // used in the current frame: goes last
        cache.insert(key_for(9), pixels_of(c.insert_size, 9), 5);
        for (std::uint16_t id : { 1, 2, 3, 4 }) {
            bool const evicted = std::find(c.evicted.begin(), c.evicted.end(), id) != c.evicted.end();
            // Asks contains and not get, because a get counts as a use.
            EXPECT_EQ(cache.contains(key_for(id)), !evicted) << "entry " << id;
        }
        EXPECT_TRUE(cache.contains(key_for(9)));
        EXPECT_EQ(cache.used_bytes(), c.used_after);
    }
}

TEST(BitmapCache, ReplacingAKeyCountsItsBytesOnce)
{
    BitmapCache cache(4);
    cache.insert(key_for(2), pixels_of(3 * MIB / 2, 2), 1);
    cache.insert(key_for(1), pixels_of(2 * MIB, 1), 2);
    // Counting both versions would give 1.5 + 2 + 2 = 5.5 MiB and push out key 2, the entry used
    // longest ago.
    cache.insert(key_for(1), pixels_of(2 * MIB, 7), 3);
    EXPECT_EQ(cache.used_bytes(), 2 * MIB + 3 * MIB / 2);
    EXPECT_TRUE(cache.contains(key_for(2))); // the replaced entry's old bytes do not force an eviction
    EXPECT_EQ(cache.get(key_for(1), 4)->pixels, pixels_of(2 * MIB, 7));

    // Under the default 256 MiB budget nothing needs evicting, so a double count would show
    // directly as 2 MiB.
    BitmapCache large;
    large.insert(key_for(1), pixels_of(MIB, 1), 1);
    large.insert(key_for(1), pixels_of(MIB, 1), 2);
    EXPECT_EQ(large.used_bytes(), MIB);
}

} // namespace
} // namespace vantrel::swf
