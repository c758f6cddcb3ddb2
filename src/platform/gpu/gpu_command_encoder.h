#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/result.h"
#include "platform/gpu/gpu_pipeline.h"
#include "platform/gpu/gpu_resources.h"
#include "platform/gpu/gpu_types.h"
#include "platform/gpu/vulkan_handle.h"

namespace vantrel::platform::gpu {

class CommandEncoder;
class Device;

// Records the commands of one render pass; made by CommandEncoder::begin_render_pass and ended by end().
// The pipeline, bind groups and buffers it is given must live until the submission's fence.
class RenderPassEncoder {
public:
    void set_pipeline(const RenderPipeline&);
    void set_bind_group(std::uint32_t index, const BindGroup&);
    void set_vertex_buffer(std::uint32_t slot, const Buffer&, std::uint64_t offset = 0);
    // 32-bit indices.
    void set_index_buffer(const Buffer&, std::uint64_t offset = 0);
    void draw_indexed(std::uint32_t index_count, std::uint32_t first_index = 0, std::int32_t base_vertex = 0);
    void end();

private:
    friend class CommandEncoder;
    RenderPassEncoder(const Device& device, VkCommandBuffer commands)
        : m_device(&device)
        , m_commands(commands)
    {
    }
    const Device* m_device;
    CommandEncoder* m_owner { nullptr };
    VkCommandBuffer m_commands;
    VkPipelineLayout m_layout { VK_NULL_HANDLE };
    bool m_ended { false };
};

// Work handed to the queue, with the fence that tells when it has finished. Releasing it waits for the work
// first, so its command buffer is never freed while the GPU runs it.
class Submission {
public:
    Submission(Submission&&) = default;
    Submission& operator=(Submission&&) = default;
    ~Submission();

    // Blocks until the work has finished. Fails on timeout or a lost device.
    Result<void> wait(std::chrono::nanoseconds timeout);

private:
    friend class Device;
    Submission() = default;
    CommandPoolHandle m_pool;
    FenceHandle m_fence;
    bool m_done { false };
};

// Records the commands of one submission. Textures are moved between layouts as the recorded commands need
// them, with barriers that order every command against the ones recorded before it.
class CommandEncoder {
public:
    CommandEncoder(CommandEncoder&&) = default;
    CommandEncoder& operator=(CommandEncoder&&) = default;

    // A pass drawing into `target` (a render attachment), cleared to `clear` or keeping its contents. Clip space
    // is WebGPU's: (-1, 1) is the top-left corner of the target, (1, -1) the bottom-right.
    RenderPassEncoder begin_render_pass(
        const std::string& label, Texture& target, LoadOp, const ClearColor& clear = { 0, 0, 0, 0 });
    // Copies width × height texels from `source` (rows of bytes_per_row at offset) into texture origin (0, 0).
    // A texture made for binding is ready for sampling afterwards.
    void copy_buffer_to_texture(const Buffer& source, std::uint64_t offset, std::uint32_t bytes_per_row,
        Texture& destination, std::uint32_t width, std::uint32_t height);
    // Copies the whole texture into `destination` at offset 0, rows of bytes_per_row; the buffer is ready for
    // mapping once the submission's fence has signalled.
    void copy_texture_to_buffer(Texture& source, const Buffer& destination, std::uint32_t bytes_per_row);

private:
    friend class Device;
    friend class RenderPassEncoder;
    CommandEncoder(const Device& device)
        : m_device(&device)
    {
    }
    void transition(Texture&, VkImageLayout);

    const Device* m_device;
    CommandPoolHandle m_pool;
    VkCommandBuffer m_commands { VK_NULL_HANDLE };
    bool m_in_pass { false };
};

} // namespace vantrel::platform::gpu
