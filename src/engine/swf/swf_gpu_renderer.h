#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "engine/swf/render_backend.h"
#include "engine/swf/swf_cpu_renderer.h"
#include "platform/gpu/gpu_device.h"

namespace vantrel::swf {

// The preferred RenderBackend: draws every item of a frame on the GPU in one render pass, in painter's order,
// vector items with the solid-fill pipeline and bitmap items with the textured pipeline (nearest texel), both
// blending source-over, then reads the target back at 256-byte aligned rows. A bitmap is uploaded once and its
// texture kept while frames keep drawing it (a frame without it releases it); the vertex, index and upload
// buffers are kept from frame to frame and only grow. A frame the GPU cannot finish (a failed read-back, a lost
// device, a bitmap beyond the texture limit) is logged and rendered by the CPU renderer instead, so render()
// returns the frame's real picture unless the CPU renderer fails too. Belongs to the engine's
// thread.
class SwfGpuRenderer final : public RenderBackend {
public:
    // Fails with a Render error: "No suitable GPU adapter found" when the system has no Vulkan adapter,
    // "GPU device creation failed: <why>" when the adapter refuses a device, or when the size is 0 or beyond
    // the device's limits (8192 per side, a read-back buffer of at most 256 MiB).
    static Result<std::unique_ptr<SwfGpuRenderer>> create(std::uint32_t width, std::uint32_t height);
    ~SwfGpuRenderer() override;

    void clear(std::uint32_t color) override;
    void draw(std::span<const DrawItem> items) override;
    Result<RenderedFrame> render(std::uint32_t background, std::span<const DrawItem> items) override;
    Result<RenderedFrame> compose_bitmap(const RgbaImage& bitmap, std::uint32_t background) override;
    ImageSize size() const override { return { m_width, m_height }; }

    const platform::gpu::AdapterInfo& adapter_info() const { return m_device.adapter_info(); }
    std::uint32_t padded_row_bytes() const { return m_padded_row_bytes; }
    // Makes the next read-back mapping fail, as a driver's failed mapping would.
    void fail_next_readback_for_testing() { m_fail_next_readback = true; }
    // Bitmap textures held now, and buffers and textures made while rendering since creation.
    std::size_t bitmap_textures() const { return m_bitmap_textures.size(); }
    std::uint64_t render_allocations() const { return m_render_allocations; }

private:
    // A bitmap's texture, with a copy of the bytes it was made from: a bitmap is known again by its bytes.
    struct BitmapTexture {
        RgbaImage image;
        std::uint64_t last_used_frame { 0 };
        platform::gpu::Texture texture;
        platform::gpu::BindGroup group;
    };

    SwfGpuRenderer(std::uint32_t width, std::uint32_t height, platform::gpu::Device);
    Result<void> create_objects();
    enum class ItemFill { PaintersOrder, SolidOnly };
    Result<platform::gpu::Submission> submit_items(const std::string& encoder_label, const std::string& pass_label,
        platform::gpu::LoadOp, std::uint32_t clear_color, std::span<const DrawItem>, ItemFill, bool read_back);
    // Makes `buffer` at least `bytes` long (growing by doubling) and writes `contents` at its start.
    Result<void> write_growing(platform::gpu::Buffer& buffer, const std::string& label, platform::gpu::BufferUsage,
        std::span<const std::uint8_t> contents);
    void release_unused_bitmaps();
    Result<RenderedFrame> render_on_gpu(std::uint32_t background, std::span<const DrawItem> items);
    Result<void> run_without_read_back(const std::string& encoder_label, const std::string& pass_label,
        platform::gpu::LoadOp, std::uint32_t clear_color, std::span<const DrawItem>);
    void mark_lost(const AppError&);

    std::uint32_t m_width { 0 };
    std::uint32_t m_height { 0 };
    std::uint32_t m_padded_row_bytes { 0 };
    SwfCpuRenderer m_cpu;
    bool m_fail_next_readback { false };
    bool m_lost { false };
    std::uint64_t m_failed_frames { 0 };

    // The device first: its objects below are released before it.
    platform::gpu::Device m_device;
    platform::gpu::Texture m_target;
    platform::gpu::Buffer m_readback;
    platform::gpu::ShaderModule m_vertex_shader;
    platform::gpu::ShaderModule m_solid_shader;
    platform::gpu::ShaderModule m_textured_shader;
    platform::gpu::BindGroupLayout m_transform_layout;
    platform::gpu::BindGroupLayout m_bitmap_layout;
    platform::gpu::Buffer m_uniform;
    platform::gpu::BindGroup m_transform_group;
    platform::gpu::PipelineLayout m_solid_layout;
    platform::gpu::PipelineLayout m_textured_layout;
    platform::gpu::RenderPipeline m_solid_pipeline;
    platform::gpu::RenderPipeline m_textured_pipeline;
    platform::gpu::Sampler m_sampler;
    // Kept between frames; only the last finished submission used them.
    platform::gpu::Buffer m_vertices;
    platform::gpu::Buffer m_indices;
    platform::gpu::Buffer m_bitmap_upload;
    // By the hash of the first bytes of a bitmap and its size; equal bytes are checked in full.
    std::unordered_multimap<std::uint64_t, BitmapTexture> m_bitmap_textures;
    std::uint64_t m_frame_serial { 0 };
    std::uint64_t m_render_allocations { 0 };
};

// The adapter SwfGpuRenderer::create would draw on, found without making a device; nullopt when the system has
// none.
std::optional<platform::gpu::AdapterInfo> preferred_gpu_adapter();

// The item's triangles that can be drawn: whole triples whose three indices lie below the vertex count and
// whose corners are finite, in order. A GPU may fault on an index past the vertex buffer, so the rest is
// dropped before upload, as the CPU renderer skips such triangles.
std::vector<std::uint32_t> drawable_indices(const DrawItem&);

// Premultiplied RGBA to straight alpha, in place; a pixel of alpha 0 becomes transparent black.
void unpremultiply(std::span<std::uint8_t> rgba);

// Rows of the read-back buffer: width × 4 bytes rounded up to a multiple of 256.
constexpr std::uint32_t padded_row_bytes_for(std::uint32_t width)
{
    return (width + 63) / 64 * 64 * 4;
}

} // namespace vantrel::swf
