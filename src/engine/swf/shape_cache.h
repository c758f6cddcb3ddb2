#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_types.h"
#include "engine/swf/tessellator.h"

namespace vantrel::swf {

// SipHash-1-3 under the zero key of the 26 bytes: the character id (u16), then a, b, c, d, tx, ty (i32 each), all
// little-endian. A moved, rotated or scaled shape gets a new key.
std::uint64_t shape_cache_key(std::uint16_t character_id, const Matrix& placement);

// The tessellated mesh of every (shape, placement) drawn since the movie was loaded, so that a still shape is
// tessellated once. No size limit; only the 64-bit key is kept, so colliding pairs share an entry. Emptied only
// when a movie is loaded. Belongs to its render engine's thread; no locking.
class ShapeCache {
public:
    // A copy of the cached mesh, or the shape tessellated now and stored. A shape that gives no mesh is not
    // stored, so it is tried again next time.
    std::optional<TessellatedMesh> cached_tessellate(const ShapeCharacter& shape, const Matrix& placement);
    void clear() { m_meshes.clear(); }

    std::size_t size() const { return m_meshes.size(); }
    // Calls that found no entry and tessellated.
    std::uint64_t tessellations() const { return m_tessellations; }

private:
    std::unordered_map<std::uint64_t, TessellatedMesh> m_meshes;
    std::uint64_t m_tessellations { 0 };
};

} // namespace vantrel::swf
