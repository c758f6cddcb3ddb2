#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/rgba_image.h"

namespace vantrel::swf {

// A bitmap's identity in the cache: all four fields must agree. The content hash reads only the first 4096 bytes,
// so two bitmaps of the same id and size that differ only later share an entry.
struct BitmapCacheKey {
    std::uint64_t content_hash { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint16_t character_id { 0 };

    bool operator==(const BitmapCacheKey&) const = default;
};

// 64-bit FNV-1a of the first min(length, 4096) bytes of the pixels.
std::uint64_t bitmap_content_hash(std::span<const std::uint8_t> rgba);
BitmapCacheKey make_bitmap_cache_key(const RgbaImage& bitmap, std::uint16_t character_id);

struct BitmapCacheEntry {
    RgbaImage pixels;
    BitmapCacheKey key;
    std::uint32_t last_used_frame { 0 };
    std::uint32_t use_count { 0 };
};

struct BitmapCacheKeyHash {
    std::size_t operator()(const BitmapCacheKey& key) const;
};

// Copies of the pixels of bitmaps drawn from the root display list, within a memory budget; the entries used
// longest ago are evicted first. Never emptied as a whole. Belongs to its render engine's thread; no locking.
class BitmapCache {
public:
    static constexpr std::uint64_t DEFAULT_BUDGET_MIB = 256;

    explicit BitmapCache(std::uint64_t budget_mib = DEFAULT_BUDGET_MIB)
        : m_budget_mib(budget_mib)
    {
    }

    // A hit marks the entry used in `frame` and counts it; nullptr on a miss. The entry stays valid until the
    // next insert.
    const BitmapCacheEntry* get(const BitmapCacheKey& key, std::uint32_t frame);
    // Stores a copy of the pixels, first evicting the least recently used entries until they fit the budget
    // (or the cache is empty: a single bitmap above the budget is stored anyway). An entry with the same key is
    // replaced, and its bytes are no longer counted.
    void insert(const BitmapCacheKey& key, const RgbaImage& pixels, std::uint32_t frame);

    std::uint64_t budget_mib() const { return m_budget_mib; }
    std::uint64_t used_bytes() const { return m_used_bytes; }
    std::uint64_t hits() const { return m_hits; }
    std::uint64_t misses() const { return m_misses; }
    std::size_t size() const { return m_entries.size(); }
    bool contains(const BitmapCacheKey& key) const { return m_entries.contains(key); }

private:
    void evict_least_recently_used();

    std::unordered_map<BitmapCacheKey, BitmapCacheEntry, BitmapCacheKeyHash> m_entries;
    std::uint64_t m_budget_mib { DEFAULT_BUDGET_MIB };
    std::uint64_t m_used_bytes { 0 };
    std::uint64_t m_hits { 0 };
    std::uint64_t m_misses { 0 };
};

} // namespace vantrel::swf
