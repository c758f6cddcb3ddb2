#pragma once

#include <cstdint>
#include <memory>

#include "engine/swf/render_backend.h"

namespace vantrel::swf {

// The render engine's backend choice, made once per engine: the GPU renderer when it can be created, logged as
// "[RenderEngine] Using GPU renderer (Vulkan) {w}x{h}"; otherwise the CPU renderer, with the warning
// "[RenderEngine] GPU renderer failed ({error}), falling back to CPU". Never fails. Creates a GPU device, so it
// blocks for as long as the driver takes.
std::unique_ptr<RenderBackend> create_render_backend(std::uint32_t width, std::uint32_t height);

} // namespace vantrel::swf
