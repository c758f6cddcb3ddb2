#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"
#include "platform/gpu/gpu_command_encoder.h"
#include "platform/gpu/gpu_instance.h"
#include "platform/gpu/gpu_pipeline.h"
#include "platform/gpu/gpu_resources.h"
#include "platform/gpu/gpu_types.h"
#include "platform/gpu/vulkan_handle.h"

namespace vantrel::platform::gpu {

struct BufferDescriptor {
    std::string label;
    std::uint64_t size { 0 };
    BufferUsage usage {};
};

struct TextureDescriptor {
    std::string label;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    TextureUsage usage {};
};

// A logical device with its one queue, made by Adapter::request_device. Requests beyond its limits fail with
// a Render error. Every object it makes must be released before it; releasing it waits for all its work.
// Belongs to one thread at a time.
class Device {
public:
    Device(Device&&) noexcept;
    Device& operator=(Device&&) = delete;
    Device(const Device&) = delete;
    ~Device();

    const AdapterInfo& adapter_info() const { return m_adapter_info; }
    const Limits& limits() const { return m_limits; }

    Result<Buffer> create_buffer(const BufferDescriptor&);
    // A buffer holding `contents` (its size), like a WebGPU buffer mapped at creation.
    Result<Buffer> create_buffer_init(const std::string& label, BufferUsage, std::span<const std::uint8_t> contents);
    Result<Texture> create_texture(const TextureDescriptor&);
    Result<Sampler> create_nearest_sampler(const std::string& label);
    Result<ShaderModule> create_shader_module(const std::string& label, std::span<const std::uint32_t> spirv);
    Result<BindGroupLayout> create_bind_group_layout(const std::string& label, std::span<const BindGroupLayoutEntry>);
    Result<BindGroup> create_bind_group(
        const std::string& label, const BindGroupLayout&, std::span<const BindGroupEntry>);
    Result<PipelineLayout> create_pipeline_layout(const std::string& label, std::span<const BindGroupLayout* const>);
    Result<RenderPipeline> create_render_pipeline(const RenderPipelineDescriptor&);
    Result<CommandEncoder> create_command_encoder(const std::string& label);

    // Writes into a buffer from the host at once; the buffer must not be in use by unfinished work.
    Result<void> write_buffer(Buffer&, std::uint64_t offset, std::span<const std::uint8_t>);
    // Ends the encoder and hands its commands to the queue. Submissions run in order.
    Result<Submission> submit(CommandEncoder&&);
    // Blocks until the queue has finished all work.
    void wait_idle() const;

    VkDevice handle() const { return m_device; }

private:
    friend class Adapter;
    friend class CommandEncoder;
    friend class RenderPassEncoder;
    Device() = default;
    void set_label(VkObjectType, std::uint64_t handle, const std::string& label) const;
    Result<MemoryHandle> allocate(
        VkMemoryRequirements, VkMemoryPropertyFlags wanted, VkMemoryPropertyFlags preferred, bool* coherent = nullptr);
    VkRenderPass render_pass(LoadOp load) const
    {
        return load == LoadOp::Clear ? m_clear_pass.get() : m_load_pass.get();
    }

    std::shared_ptr<const detail::InstanceState> m_instance;
    AdapterInfo m_adapter_info;
    Limits m_limits;
    VkPhysicalDeviceMemoryProperties m_memory_properties {};
    VkDevice m_device { VK_NULL_HANDLE };
    VkQueue m_queue { VK_NULL_HANDLE };
    std::uint32_t m_queue_family { 0 };
    RenderPassHandle m_clear_pass;
    RenderPassHandle m_load_pass;
};

} // namespace vantrel::platform::gpu
