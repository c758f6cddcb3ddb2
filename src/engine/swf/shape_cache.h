#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_types.h"
#include "engine/swf/tessellator.h"

namespace vantrel::swf {

// SipHash-1-3 under the zero key of the 26 bytes: the character id (u16), then a, b, c, d, tx, ty (i32 each), all
// little-endian. A moved, rotated or scaled shape gets a new key.
std::uint64_t shape_cache_key(std::uint16_t character_id, const Matrix& placement);

// The bytes a cached mesh is charged: its vertices, indices, ranges and bitmap bytes, plus a fixed amount for the
// entry's own bookkeeping.
std::uint64_t shape_cache_entry_bytes(const TessellatedMesh&);

// Tessellated meshes of the (shape, placement) pairs drawn lately, so that a still shape is tessellated once.
// Held within a byte budget: the entries used longest ago are evicted first, so a moving shape (a new matrix
// every frame) cycles through the budget instead of growing the cache. Only the 64-bit key is kept, so colliding
// pairs share an entry. Emptied when a movie is loaded. Belongs to its render engine's thread; no locking.
class ShapeCache {
public:
    static constexpr std::uint64_t DEFAULT_BUDGET_BYTES = 64ull * 1024 * 1024;

    explicit ShapeCache(std::uint64_t budget_bytes = DEFAULT_BUDGET_BYTES)
        : m_budget_bytes(budget_bytes)
    {
    }

    // A copy of the cached mesh (which becomes the most recently used), or the shape tessellated now and stored.
    // A shape that gives no mesh is not stored, so it is tried again next time; nor is a mesh larger than the
    // whole budget.
    std::optional<TessellatedMesh> cached_tessellate(const ShapeCharacter& shape, const Matrix& placement);
    void clear();

    std::size_t size() const { return m_entries.size(); }
    std::uint64_t budget_bytes() const { return m_budget_bytes; }
    std::uint64_t used_bytes() const { return m_used_bytes; }
    // Calls that found no entry and tessellated.
    std::uint64_t tessellations() const { return m_tessellations; }
    std::uint64_t evictions() const { return m_evictions; }

private:
    struct Entry {
        TessellatedMesh mesh;
        std::uint64_t bytes { 0 };
        std::list<std::uint64_t>::iterator recency;
    };

    void insert(std::uint64_t key, const TessellatedMesh& mesh);

    std::unordered_map<std::uint64_t, Entry> m_entries;
    std::list<std::uint64_t> m_recency; // keys, the most recently used first
    std::uint64_t m_budget_bytes { DEFAULT_BUDGET_BYTES };
    std::uint64_t m_used_bytes { 0 };
    std::uint64_t m_tessellations { 0 };
    std::uint64_t m_evictions { 0 };
};

} // namespace vantrel::swf
