#pragma once

#include <cstdint>
#include <span>

// SPIR-V of the GPU renderer's shaders (shaders/*.vert, *.frag), compiled at build time.
namespace vantrel::swf {

// Shared vertex stage: projects pixel positions, passes colour and uv on.
extern const std::span<const std::uint32_t> FILL_VERT_SPIRV;
// Vector items: the interpolated colour.
extern const std::span<const std::uint32_t> SOLID_FILL_FRAG_SPIRV;
// Bitmap items: the nearest texel, chosen as the CPU rasterizer chooses it.
extern const std::span<const std::uint32_t> TEXTURED_FILL_FRAG_SPIRV;

} // namespace vantrel::swf
