/*
 * Keeps pixel copies keyed by content hash, size and character id, and evicts by frame of last use
 * when the byte total would pass the budget. A hit in get refreshes the frame that eviction
 * compares. Both insert and eviction adjust m_used_bytes together with the map, so the total keeps
 * matching the bytes stored.
 */
#include "engine/swf/bitmap_cache.h"

#include <algorithm>

namespace vantrel::swf {

namespace {

constexpr std::size_t HASHED_PREFIX_BYTES = 4096;
constexpr std::uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;
constexpr std::uint64_t MIB = 1048576;

} // namespace

std::uint64_t bitmap_content_hash(std::span<const std::uint8_t> rgba)
{
    std::uint64_t hash = FNV_OFFSET_BASIS;
    for (std::uint8_t byte : rgba.first(std::min(rgba.size(), HASHED_PREFIX_BYTES))) {
        hash ^= byte;
        hash *= FNV_PRIME;
    }
    return hash;
}

BitmapCacheKey make_bitmap_cache_key(const RgbaImage& bitmap, std::uint16_t character_id)
{
    return { bitmap_content_hash(bitmap.bytes()), bitmap.width(), bitmap.height(), character_id };
}

// A collision costs only time, since the map still compares all four key fields.
std::size_t BitmapCacheKeyHash::operator()(const BitmapCacheKey& key) const
{
    std::uint64_t hash = key.content_hash;
    for (std::uint64_t field : { std::uint64_t(key.width), std::uint64_t(key.height), std::uint64_t(key.character_id) })
        hash = (hash ^ field) * FNV_PRIME;
    return std::size_t(hash);
}

const BitmapCacheEntry* BitmapCache::get(const BitmapCacheKey& key, std::uint32_t frame)
{
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        ++m_misses;
        return nullptr;
    }
    found->second.last_used_frame = frame;
    ++found->second.use_count;
    ++m_hits;
    return &found->second;
}

// The pixels must not belong to an entry of this cache: that entry may be erased before the copy
// is made.
void BitmapCache::insert(const BitmapCacheKey& key, const RgbaImage& pixels, std::uint32_t frame)
{
    // The entry being replaced gives its bytes back before anything is evicted for the new one.
    if (auto existing = m_entries.find(key); existing != m_entries.end()) {
        m_used_bytes -= existing->second.pixels.byte_count();
        m_entries.erase(existing);
    }
    // With a 1 MiB budget, 900000 bytes used and 200000 arriving, 1100000 exceeds 1048576 and the
    // oldest entry goes; an exact fit evicts nothing.
    std::uint64_t const size = pixels.byte_count();
    while (m_budget_mib * MIB < m_used_bytes + size && !m_entries.empty())
        evict_least_recently_used();
    m_used_bytes += size;
    m_entries.insert_or_assign(key, BitmapCacheEntry { pixels, key, frame, 1 });
}

// Needs a non-empty map, which the caller's loop checks. It scans every entry, so each eviction
// takes linear time.
void BitmapCache::evict_least_recently_used()
{
    auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
        [](const auto& a, const auto& b) { return a.second.last_used_frame < b.second.last_used_frame; });
    m_used_bytes -= oldest->second.pixels.byte_count();
    m_entries.erase(oldest);
}

} // namespace vantrel::swf
