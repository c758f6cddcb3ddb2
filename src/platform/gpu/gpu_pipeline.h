#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/gpu/gpu_resources.h"
#include "platform/gpu/gpu_types.h"
#include "platform/gpu/vulkan_handle.h"

namespace vantrel::platform::gpu {

enum class ShaderStage { Vertex, Fragment };
enum class BindingType { UniformBuffer, SampledTexture };

struct BindGroupLayoutEntry {
    std::uint32_t binding { 0 };
    ShaderStage visibility { ShaderStage::Vertex };
    BindingType type { BindingType::UniformBuffer };
};

class BindGroupLayout {
public:
    VkDescriptorSetLayout handle() const { return m_layout.get(); }

private:
    friend class Device;
    std::vector<BindGroupLayoutEntry> m_entries;
    DescriptorSetLayoutHandle m_layout;
};

// One resource of a bind group: the whole of a uniform buffer, or a texture read through a sampler.
struct BindGroupEntry {
    std::uint32_t binding { 0 };
    const Buffer* buffer { nullptr };
    const Texture* texture { nullptr };
    const Sampler* sampler { nullptr };
};

// A descriptor set with its own pool. The resources it names must outlive it.
class BindGroup {
public:
    VkDescriptorSet handle() const { return m_set; }

private:
    friend class Device;
    DescriptorPoolHandle m_pool;
    VkDescriptorSet m_set { VK_NULL_HANDLE };
};

class PipelineLayout {
public:
    VkPipelineLayout handle() const { return m_layout.get(); }

private:
    friend class Device;
    PipelineLayoutHandle m_layout;
};

enum class VertexFormat { Float32x2, Float32x4 };

struct VertexAttribute {
    VertexFormat format { VertexFormat::Float32x2 };
    std::uint32_t offset { 0 };
    std::uint32_t location { 0 };
};

// Colour blending of one target: result = src × src_factor + dst × dst_factor, for colour and for alpha.
enum class BlendFactor { One, SrcAlpha, OneMinusSrcAlpha };
struct BlendComponent {
    BlendFactor src_factor { BlendFactor::One };
    BlendFactor dst_factor { BlendFactor::OneMinusSrcAlpha };
};
struct BlendState {
    BlendComponent color;
    BlendComponent alpha;
};

// A triangle-list pipeline with one vertex buffer stepped per vertex, no culling, no depth or stencil, one
// sample and one rgba8unorm colour target written in all four channels. The shaders' entry points are "main".
struct RenderPipelineDescriptor {
    std::string label;
    const PipelineLayout* layout { nullptr };
    const ShaderModule* vertex { nullptr };
    const ShaderModule* fragment { nullptr };
    std::uint32_t array_stride { 0 };
    std::vector<VertexAttribute> attributes;
    BlendState blend;
};

class RenderPipeline {
public:
    const std::string& label() const { return m_label; }
    VkPipeline handle() const { return m_pipeline.get(); }
    VkPipelineLayout layout() const { return m_layout; }

private:
    friend class Device;
    std::string m_label;
    VkPipelineLayout m_layout { VK_NULL_HANDLE };
    PipelineHandle m_pipeline;
};

} // namespace vantrel::platform::gpu
