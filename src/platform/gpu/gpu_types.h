#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Plain records and enums of the GPU layer, named after their WebGPU counterparts.
namespace vantrel::platform::gpu {

// The limits a device is created with: the WebGPU defaults that a renderer may rely on everywhere. The device
// refuses requests beyond them even where the hardware could do more, so behaviour does not depend on the GPU.
struct Limits {
    std::uint32_t max_texture_dimension_2d { 8192 };
    std::uint64_t max_buffer_size { 256ull * 1024 * 1024 };
    std::uint32_t max_bind_groups { 4 };
    std::uint32_t max_uniform_buffer_binding_size { 65536 };
    std::uint32_t max_sampled_textures_per_shader_stage { 16 };
    std::uint32_t max_samplers_per_shader_stage { 16 };
    std::uint32_t max_vertex_buffers { 8 };
    std::uint32_t max_vertex_attributes { 16 };
    std::uint32_t max_vertex_buffer_array_stride { 2048 };
    std::uint32_t max_color_attachments { 8 };

    bool operator==(const Limits&) const = default;
};
inline constexpr Limits DEFAULT_LIMITS {};

// Row pitch of buffer <-> texture copies must be a multiple of this many bytes.
inline constexpr std::uint32_t COPY_BYTES_PER_ROW_ALIGNMENT = 256;

// Adapter kinds in the order they are preferred.
enum class AdapterType { DiscreteGpu, IntegratedGpu, VirtualGpu, Cpu, Other };

struct AdapterTypeInfo {
    AdapterType type;
    std::string_view name;
};
inline constexpr AdapterTypeInfo ADAPTER_TYPES[] = {
    { AdapterType::DiscreteGpu, "discrete GPU" },
    { AdapterType::IntegratedGpu, "integrated GPU" },
    { AdapterType::VirtualGpu, "virtual GPU" },
    { AdapterType::Cpu, "CPU" },
    { AdapterType::Other, "other" },
};
std::string_view adapter_type_name(AdapterType);

struct AdapterInfo {
    std::string name;
    AdapterType type { AdapterType::Other };
    std::uint32_t vendor_id { 0 };
    std::uint32_t device_id { 0 };

    bool operator==(const AdapterInfo&) const = default;
};

enum class BufferUsage : std::uint32_t {
    MapRead = 1 << 0,
    CopySrc = 1 << 1,
    CopyDst = 1 << 2,
    Index = 1 << 3,
    Vertex = 1 << 4,
    Uniform = 1 << 5,
};
constexpr BufferUsage operator|(BufferUsage a, BufferUsage b)
{
    return BufferUsage(std::uint32_t(a) | std::uint32_t(b));
}
constexpr bool has_usage(BufferUsage set, BufferUsage bit)
{
    return (std::uint32_t(set) & std::uint32_t(bit)) != 0;
}

enum class TextureUsage : std::uint32_t {
    CopySrc = 1 << 0,
    CopyDst = 1 << 1,
    TextureBinding = 1 << 2,
    RenderAttachment = 1 << 3,
};
constexpr TextureUsage operator|(TextureUsage a, TextureUsage b)
{
    return TextureUsage(std::uint32_t(a) | std::uint32_t(b));
}
constexpr bool has_usage(TextureUsage set, TextureUsage bit)
{
    return (std::uint32_t(set) & std::uint32_t(bit)) != 0;
}

// The one texture format the layer offers: 8-bit RGBA, unsigned normalised (WebGPU rgba8unorm).
inline constexpr std::uint32_t RGBA8_BYTES_PER_TEXEL = 4;

enum class LoadOp { Clear, Load };

// Clear colour of a render pass, each channel in 0..1.
using ClearColor = std::array<double, 4>;

} // namespace vantrel::platform::gpu
