/*
 * Decides which renderer a caller gets by trying to create the GPU one and taking the CPU one, at
 * the same width and height, when that returns an error.
 */
#include "engine/swf/render_backend_factory.h"

#include "core/log.h"
#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_gpu_renderer.h"

namespace vantrel::swf {

namespace {
constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::swf_render_engine";
}

std::unique_ptr<RenderBackend> create_render_backend(std::uint32_t width, std::uint32_t height)
{
    auto gpu = SwfGpuRenderer::create(width, height);
    if (gpu) {
        log::info(LOG_TARGET, "[RenderEngine] Using GPU renderer (Vulkan) {}x{}", width, height);
        log::debug(LOG_TARGET, "[RenderEngine] GPU adapter: {} ({})", gpu.value()->adapter_info().name,
            platform::gpu::adapter_type_name(gpu.value()->adapter_info().type));
        // The adapter's name and type are logged before this line because take_value() hands the
        // renderer over to the caller.
        return gpu.take_value();
    }
    log::warn(LOG_TARGET, "[RenderEngine] GPU renderer failed ({}), falling back to CPU", gpu.error().to_string());
    return std::make_unique<SwfCpuRenderer>(width, height);
}

} // namespace vantrel::swf
