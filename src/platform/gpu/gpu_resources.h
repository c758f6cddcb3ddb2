#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"
#include "platform/gpu/gpu_types.h"
#include "platform/gpu/vulkan_handle.h"

// The objects a Device makes. Each owns its Vulkan objects and must be released before its device; none may be
// released while submitted work that uses it is still running (keep it until that submission's fence).
namespace vantrel::platform::gpu {

// GPU-visible memory of a fixed size. Buffers of this layer live in host-visible memory, so they are written
// and read by mapping.
class Buffer {
public:
    const std::string& label() const { return m_label; }
    std::uint64_t size() const { return m_size; }
    BufferUsage usage() const { return m_usage; }
    VkBuffer handle() const { return m_buffer.get(); }

    // Maps the whole buffer for reading after the work that wrote it has finished (waited for by its fence).
    // Unmapped by unmap() or when the buffer is released.
    Result<std::span<const std::uint8_t>> map_read();
    void unmap();

private:
    friend class Device;
    std::string m_label;
    std::uint64_t m_size { 0 };
    BufferUsage m_usage {};
    bool m_coherent { true };
    bool m_mapped { false };
    MemoryHandle m_memory; // declared before the buffer so the buffer goes first
    BufferHandle m_buffer;
};

// A 2-D rgba8unorm texture with one mip level and one sample, with its default view (and, for render
// attachments, the framebuffer that draws into it). Remembers the layout its recorded work leaves it in.
class Texture {
public:
    const std::string& label() const { return m_label; }
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    TextureUsage usage() const { return m_usage; }
    VkImage handle() const { return m_image.get(); }
    VkImageView view() const { return m_view.get(); }
    VkFramebuffer framebuffer() const { return m_framebuffer.get(); }

private:
    friend class Device;
    friend class CommandEncoder;
    std::string m_label;
    std::uint32_t m_width { 0 };
    std::uint32_t m_height { 0 };
    TextureUsage m_usage {};
    VkImageLayout m_layout { VK_IMAGE_LAYOUT_UNDEFINED };
    MemoryHandle m_memory;
    ImageHandle m_image;
    ImageViewHandle m_view;
    FramebufferHandle m_framebuffer;
};

// A sampler for nearest-texel reads with coordinates clamped to the edge.
class Sampler {
public:
    VkSampler handle() const { return m_sampler.get(); }

private:
    friend class Device;
    SamplerHandle m_sampler;
};

class ShaderModule {
public:
    const std::string& label() const { return m_label; }
    VkShaderModule handle() const { return m_module.get(); }

private:
    friend class Device;
    std::string m_label;
    ShaderModuleHandle m_module;
};

} // namespace vantrel::platform::gpu
