#include "engine/swf/shape_cache.h"

#include <array>

#include "engine/swf/siphash.h"

namespace vantrel::swf {

namespace {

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
    for (std::int32_t field : { placement.a, placement.b, placement.c, placement.d, placement.tx, placement.ty })
        put_le(out, std::uint32_t(field), 4);
    return siphash_1_3(message);
}

std::optional<TessellatedMesh> ShapeCache::cached_tessellate(ShapeCharacter const& shape, Matrix const& placement)
{
    std::uint64_t const key = shape_cache_key(shape.id, placement);
    if (auto found = m_meshes.find(key); found != m_meshes.end())
        return found->second;
    ++m_tessellations;
    std::optional<TessellatedMesh> mesh = tessellate_shape(shape, placement);
    if (mesh)
        m_meshes.insert_or_assign(key, *mesh);
    return mesh;
}

} // namespace vantrel::swf
