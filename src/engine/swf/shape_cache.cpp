/*
 * Answers repeated requests for a shape at one placement from stored meshes, found by a hash of
 * the character id and matrix. The map holds the meshes and the list holds their keys in order of
 * use; each entry points at its own list node, so the two change together.
 */
#include "engine/swf/shape_cache.h"

#include <array>

#include "engine/swf/siphash.h"

namespace vantrel::swf {

namespace {

// The map node, the recency node and the mesh's vector headers, roughly.
constexpr std::uint64_t ENTRY_OVERHEAD_BYTES = 192;

void put_le(std::uint8_t*& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        *out++ = std::uint8_t(value >> (8 * i));
}

} // namespace

std::uint64_t shape_cache_key(std::uint16_t character_id, Matrix const& placement)
{
    std::array<std::uint8_t, 26> message;
    std::uint8_t* out = message.data();
    put_le(out, character_id, 2);
    // Two id bytes and six four-byte fields fill the 26 bytes exactly; the order is part of the
    // key.
    for (std::int32_t field : { placement.a, placement.b, placement.c, placement.d, placement.tx, placement.ty })
        put_le(out, std::uint32_t(field), 4);
    return siphash_1_3(message);
}

std::uint64_t shape_cache_entry_bytes(TessellatedMesh const& mesh)
{
    return ENTRY_OVERHEAD_BYTES + mesh.vertices.size() * sizeof(Vertex) + mesh.indices.size() * sizeof(std::uint32_t)
        + mesh.ranges.size() * sizeof(DrawRange) + (mesh.bitmap ? mesh.bitmap->byte_count() : 0);
}

std::optional<TessellatedMesh> ShapeCache::cached_tessellate(ShapeCharacter const& shape, Matrix const& placement)
{
    std::uint64_t const key = shape_cache_key(shape.id, placement);
    if (auto found = m_entries.find(key); found != m_entries.end()) {
        // Splicing relinks the node without invalidating iterators, so the stored recency stays
        // correct.
        m_recency.splice(m_recency.begin(), m_recency, found->second.recency);
        return found->second.mesh;
    }
    ++m_tessellations;
    std::optional<TessellatedMesh> mesh = tessellate_shape(shape, placement);
    if (mesh)
        insert(key, *mesh);
    return mesh;
}

// Expects a key that is not in the map: a second insert would leave an extra list node and charge
// the bytes twice.
void ShapeCache::insert(std::uint64_t key, TessellatedMesh const& mesh)
{
    std::uint64_t const bytes = shape_cache_entry_bytes(mesh);
    if (bytes > m_budget_bytes)
        return;
    // With a budget of 100, 90 used and 30 wanted, entries go until at most 70 remain. The check
    // above ensures the loop stops before the list is empty.
    while (m_used_bytes + bytes > m_budget_bytes) {
        auto oldest = m_entries.find(m_recency.back());
        m_used_bytes -= oldest->second.bytes;
        m_entries.erase(oldest);
        m_recency.pop_back();
        ++m_evictions;
    }
    m_recency.push_front(key);
    m_entries.insert_or_assign(key, Entry { mesh, bytes, m_recency.begin() });
    m_used_bytes += bytes;
}

void ShapeCache::clear()
{
    m_entries.clear();
    m_recency.clear();
    m_used_bytes = 0;
}

} // namespace vantrel::swf
