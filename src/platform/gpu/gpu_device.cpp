/*
 * Wraps Vulkan in a small WebGPU-like layer: Device makes buffers, textures, bind groups and
 * pipelines, and CommandEncoder records copies and render passes over them. An encoder starts
 * recording as soon as it is created, a render pass writes into the same command buffer, and
 * Device::submit closes that buffer, queues it and gives its pool to a Submission whose fence
 * tells when the work is over. Vulkan result codes go through vk_check, which turns a failure into
 * AppError::render for TRY to pass up. Textures remember the layout their last recorded command
 * left them in, so the order of recording must also be the order of execution. Passes and encoders
 * hold plain pointers to their encoder and device, which must stay in place while they are in use.
 */
#include "platform/gpu/gpu_device.h"

#include <cstring>

#include <fmt/format.h>

namespace vantrel::platform::gpu {

namespace {

// Pairs a result code with its spelling for error texts; the table is searched linearly, which is
// enough because a lookup happens on the failure path.
struct ResultName {
    VkResult result;
    std::string_view name;
};
// A code left out of this table still gets reported, but under the fallback name in
// vk_result_name, so add a row when a new call can return something else.
constexpr ResultName RESULT_NAMES[] = {
    { VK_SUCCESS, "VK_SUCCESS" },
    { VK_NOT_READY, "VK_NOT_READY" },
    { VK_TIMEOUT, "VK_TIMEOUT" },
    { VK_INCOMPLETE, "VK_INCOMPLETE" },
    { VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY" },
    { VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY" },
    { VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED" },
    { VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST" },
    { VK_ERROR_MEMORY_MAP_FAILED, "VK_ERROR_MEMORY_MAP_FAILED" },
    { VK_ERROR_LAYER_NOT_PRESENT, "VK_ERROR_LAYER_NOT_PRESENT" },
    { VK_ERROR_EXTENSION_NOT_PRESENT, "VK_ERROR_EXTENSION_NOT_PRESENT" },
    { VK_ERROR_FEATURE_NOT_PRESENT, "VK_ERROR_FEATURE_NOT_PRESENT" },
    { VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER" },
    { VK_ERROR_TOO_MANY_OBJECTS, "VK_ERROR_TOO_MANY_OBJECTS" },
    { VK_ERROR_FORMAT_NOT_SUPPORTED, "VK_ERROR_FORMAT_NOT_SUPPORTED" },
    { VK_ERROR_FRAGMENTED_POOL, "VK_ERROR_FRAGMENTED_POOL" },
    { VK_ERROR_OUT_OF_POOL_MEMORY, "VK_ERROR_OUT_OF_POOL_MEMORY" },
};

// Translates flag by flag, since a buffer may serve several purposes at once. MapRead has no
// Vulkan usage bit: it steers the choice of memory in create_buffer and is checked again in
// Buffer::map_read. For example, CopyDst with MapRead yields just the TRANSFER_DST bit.
VkBufferUsageFlags vk_buffer_usage(BufferUsage usage)
{
    VkBufferUsageFlags flags = 0;
    if (has_usage(usage, BufferUsage::CopySrc))
        flags |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (has_usage(usage, BufferUsage::CopyDst))
        flags |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (has_usage(usage, BufferUsage::Index))
        flags |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (has_usage(usage, BufferUsage::Vertex))
        flags |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (has_usage(usage, BufferUsage::Uniform))
        flags |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    return flags;
}

// The bits chosen here limit what may later be recorded: a texture without CopySrc cannot be the
// source of copy_texture_to_buffer, and one without RenderAttachment gets no framebuffer in
// create_texture.
VkImageUsageFlags vk_texture_usage(TextureUsage usage)
{
    VkImageUsageFlags flags = 0;
    if (has_usage(usage, TextureUsage::CopySrc))
        flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (has_usage(usage, TextureUsage::CopyDst))
        flags |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (has_usage(usage, TextureUsage::TextureBinding))
        flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (has_usage(usage, TextureUsage::RenderAttachment))
        flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    return flags;
}

VkBlendFactor vk_blend_factor(BlendFactor factor)
{
    switch (factor) {
    case BlendFactor::One:
        return VK_BLEND_FACTOR_ONE;
    case BlendFactor::SrcAlpha:
        return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha:
        return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    }
    // Reached when the value matches no enumerator, for instance after a factor is added to the
    // enum without a case above; it then behaves as One.
    return VK_BLEND_FACTOR_ONE;
}

// Maps one stage, not a set of them, so a binding is visible either to the vertex or to the
// fragment shader. Any value other than Vertex counts as Fragment.
VkShaderStageFlags vk_stage(ShaderStage stage)
{
    return stage == ShaderStage::Vertex ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
}

// A texture and its sampler share one combined descriptor, so they occupy a single binding number,
// and shaders must declare them as a combined image sampler. create_bind_group writes the same two
// types, and the two places have to agree.
VkDescriptorType vk_descriptor_type(BindingType type)
{
    return type == BindingType::UniformBuffer ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                              : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
}

// Mip level 0 and array layer 0, one of each: that is the entire image, because create_texture
// makes images with one level and one layer. Both the image view and the layout barriers use it,
// so it has to grow if textures ever get mipmaps.
constexpr VkImageSubresourceRange COLOR_RANGE { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };

} // namespace

// Returns a view of a string literal, so the result stays valid for the life of the program.
std::string_view vk_result_name(VkResult result)
{
    for (const auto& entry : RESULT_NAMES) {
        if (entry.result == result)
            return entry.name;
    }
    return "VK_ERROR_UNKNOWN";
}

// Anything other than VK_SUCCESS becomes an error, including positive status codes such as
// VK_TIMEOUT or VK_INCOMPLETE. A caller for whom such a code is a normal outcome must look at it
// first, as Submission::wait does. The text has the form "vkMapMemory:
// VK_ERROR_MEMORY_MAP_FAILED".
Result<void> vk_check(VkResult result, std::string_view call)
{
    if (result == VK_SUCCESS)
        return {};
    return AppError::render(fmt::format("{}: {}", call, vk_result_name(result)));
}

// Buffer

Result<std::span<const std::uint8_t>> Buffer::map_read()
{
    // Reading needs memory picked with host reads in mind, which create_buffer does for MapRead
    // buffers; the flag also documents that the caller planned for it.
    if (!has_usage(m_usage, BufferUsage::MapRead))
        return AppError::render(fmt::format("{}: not made for reading", m_label));
    void* data = nullptr;
    VkDevice const device = m_memory.device();
    TRY(vk_check(vkMapMemory(device, m_memory.get(), 0, VK_WHOLE_SIZE, 0, &data), "vkMapMemory"));
    // Set before the invalidate step, so that unmap() on the failure path below really releases
    // the mapping.
    m_mapped = true;
    // On memory that is not host-coherent the CPU cache may hold stale bytes, so it is invalidated
    // before the span is handed out. The GPU's writes must already be complete: wait on the
    // submission's fence before mapping.
    if (!m_coherent) {
        VkMappedMemoryRange range { VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, m_memory.get(), 0, VK_WHOLE_SIZE };
        if (auto invalidated
            = vk_check(vkInvalidateMappedMemoryRanges(device, 1, &range), "vkInvalidateMappedMemoryRanges");
            !invalidated) {
            unmap();
            return invalidated.take_error();
        }
    }
    // The span points straight into the mapped memory and covers m_size, not the possibly larger
    // allocation. It is valid until unmap() and must not be kept beyond that.
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), m_size);
}

// May be called repeatedly or on a buffer that was never mapped: Vulkan forbids unmapping memory
// that is not mapped, and m_mapped keeps the call from happening then.
void Buffer::unmap()
{
    if (m_mapped)
        vkUnmapMemory(m_memory.device(), m_memory.get());
    m_mapped = false;
}

// Device

Device::Device(Device&& other) noexcept
    : m_instance(std::move(other.m_instance))
    , m_adapter_info(std::move(other.m_adapter_info))
    , m_limits(other.m_limits)
    , m_memory_properties(other.m_memory_properties)
    , m_device(std::exchange(other.m_device, VK_NULL_HANDLE))
    , m_queue(other.m_queue)
    , m_queue_family(other.m_queue_family)
    , m_clear_pass(std::move(other.m_clear_pass))
    , m_load_pass(std::move(other.m_load_pass))
{
}

// The body returns early for a moved-from device, whose handle the move constructor replaced with
// null. Otherwise the order matters: the GPU goes idle first, then the render passes are
// destroyed, then the device. Members are destroyed after this body has run, so without the
// explicit resets the passes would be released on a device that no longer exists. Buffers,
// textures and other objects made from the device have to be gone before it too.
Device::~Device()
{
    if (m_device == VK_NULL_HANDLE)
        return;
    vkDeviceWaitIdle(m_device);
    m_clear_pass.reset();
    m_load_pass.reset();
    vkDestroyDevice(m_device, nullptr);
}

// Does nothing on a moved-from device. The result of the wait is dropped, so callers learn of a
// lost device from a later call, not from here.
void Device::wait_idle() const
{
    if (m_device != VK_NULL_HANDLE)
        vkDeviceWaitIdle(m_device);
}

// Names an object for debuggers and validation messages. The function pointer is null when the
// instance offers no such entry point, and then labels cost nothing. Handles arrive as 64-bit
// integers because Vulkan describes any object type that way, together with its type tag.
void Device::set_label(VkObjectType type, std::uint64_t handle, const std::string& label) const
{
    if (!m_instance->set_object_name || label.empty())
        return;
    VkDebugUtilsObjectNameInfoEXT name {};
    name.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
    name.objectType = type;
    name.objectHandle = handle;
    name.pObjectName = label.c_str();
    m_instance->set_object_name(m_device, &name);
}

// Picks a memory type in two rounds: first one with the wanted and the preferred properties, then
// one with just the wanted ones. So the preferred flags are a wish, while missing wanted flags are
// an error. When coherent is given, it reports whether the type found is host-coherent, which
// decides whether the buffer needs explicit flushes and invalidations.
Result<MemoryHandle> Device::allocate(
    VkMemoryRequirements requirements, VkMemoryPropertyFlags wanted, VkMemoryPropertyFlags preferred, bool* coherent)
{
    std::optional<std::uint32_t> chosen;
    for (VkMemoryPropertyFlags const flags : { wanted | preferred, wanted }) {
        // The lowest suitable index wins, as Vulkan lists faster types first among those with
        // equal properties. The test on chosen also makes the second round a no-op once the first
        // has found something.
        for (std::uint32_t i = 0; i < m_memory_properties.memoryTypeCount && !chosen; ++i) {
            // Bit i of memoryTypeBits says whether the resource may live in type i: with 0b1010,
            // types 1 and 3 are candidates. Comparing with flags, not with zero, demands that the
            // type has all the requested properties.
            if ((requirements.memoryTypeBits & (1u << i))
                && (m_memory_properties.memoryTypes[i].propertyFlags & flags) == flags)
                chosen = i;
        }
    }
    if (!chosen)
        return AppError::render("no suitable GPU memory type");
    if (coherent)
        *coherent
            = (m_memory_properties.memoryTypes[*chosen].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    VkMemoryAllocateInfo info { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, requirements.size, *chosen };
    VkDeviceMemory memory = VK_NULL_HANDLE;
    TRY(vk_check(vkAllocateMemory(m_device, &info, nullptr, &memory), "vkAllocateMemory"));
    return MemoryHandle(m_device, memory);
}

// Creates the buffer, finds host-visible memory for it and binds the two. Since every buffer is
// host-visible, write_buffer can map it directly with no staging copy.
Result<Buffer> Device::create_buffer(const BufferDescriptor& descriptor)
{
    // Vulkan does not allow a buffer of zero bytes, so an empty one is refused here with a
    // readable message.
    if (descriptor.size == 0 || descriptor.size > m_limits.max_buffer_size)
        return AppError::render(fmt::format(
            "{}: size {} outside 1 to {} bytes", descriptor.label, descriptor.size, m_limits.max_buffer_size));
    VkBufferCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = descriptor.size;
    info.usage = vk_buffer_usage(descriptor.usage);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer handle = VK_NULL_HANDLE;
    TRY(vk_check(vkCreateBuffer(m_device, &info, nullptr, &handle), "vkCreateBuffer"));
    Buffer buffer;
    // The raw handle goes into its owner at once, so the early returns below cannot leak it. The
    // same order is kept for the other objects made in this file.
    buffer.m_buffer = BufferHandle(m_device, handle);
    buffer.m_label = descriptor.label;
    buffer.m_size = descriptor.size;
    buffer.m_usage = descriptor.usage;
    VkMemoryRequirements requirements {};
    vkGetBufferMemoryRequirements(m_device, handle, &requirements);
    // Read-back wants cached memory (fast host reads); everything else is written once by the host.
    VkMemoryPropertyFlags const preferred = has_usage(descriptor.usage, BufferUsage::MapRead)
        ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT
        : VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Memory that is merely host-visible is accepted when the preferred kind is missing;
    // m_coherent records which case applies, and map_read and write_buffer act on it.
    buffer.m_memory = TRY(allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, preferred, &buffer.m_coherent));
    TRY(vk_check(vkBindBufferMemory(m_device, handle, buffer.m_memory.get(), 0), "vkBindBufferMemory"));
    set_label(VK_OBJECT_TYPE_BUFFER, std::uint64_t(handle), descriptor.label);
    return buffer;
}

// Sizes the buffer from the contents, so empty contents fail in create_buffer. If the write fails,
// the new buffer is dropped and the caller gets the error.
Result<Buffer> Device::create_buffer_init(
    const std::string& label, BufferUsage usage, std::span<const std::uint8_t> contents)
{
    Buffer buffer = TRY(create_buffer({ label, contents.size(), usage }));
    TRY(write_buffer(buffer, 0, contents));
    return buffer;
}

// Copies on the CPU at the moment of the call and is not ordered against recorded commands. The
// caller must make sure that no submitted work is still using the bytes, and that the buffer is
// not mapped by map_read, because Vulkan allows one mapping of a memory object at a time.
Result<void> Device::write_buffer(Buffer& buffer, std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    // Written as a subtraction so that a huge offset cannot overflow a sum. In a 256-byte buffer,
    // 10 bytes at offset 250 are refused, as 10 exceeds the 6 that remain; 6 bytes there just fit.
    if (offset > buffer.size() || bytes.size() > buffer.size() - offset)
        return AppError::render(
            fmt::format("{}: write of {} bytes at {} past its end", buffer.label(), bytes.size(), offset));
    // Vulkan does not accept a mapping of zero bytes, so an empty write ends here. It still had to
    // pass the range check: an empty write at the very end succeeds, one past the end fails.
    if (bytes.empty())
        return {};
    void* data = nullptr;
    TRY(vk_check(vkMapMemory(m_device, buffer.m_memory.get(), offset, bytes.size(), 0, &data), "vkMapMemory"));
    std::memcpy(data, bytes.data(), bytes.size());
    if (!buffer.m_coherent) {
        VkMappedMemoryRange range { VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, buffer.m_memory.get(), 0,
            VK_WHOLE_SIZE };
        vkFlushMappedMemoryRanges(m_device, 1, &range);
    }
    vkUnmapMemory(m_device, buffer.m_memory.get());
    return {};
}

// Builds the image, its memory, a view and, for render attachments, a framebuffer. The format is
// fixed to RGBA8 without sRGB conversion, and the copy functions and render pipelines depend on
// that: they compute with four bytes per texel and store shader output as it is.
Result<Texture> Device::create_texture(const TextureDescriptor& descriptor)
{
    std::uint32_t const limit = m_limits.max_texture_dimension_2d;
    if (descriptor.width == 0 || descriptor.height == 0 || descriptor.width > limit || descriptor.height > limit)
        return AppError::render(fmt::format(
            "{}: size {}x{} outside 1 to {} per side", descriptor.label, descriptor.width, descriptor.height, limit));
    VkImageCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = { descriptor.width, descriptor.height, 1 };
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = vk_texture_usage(descriptor.usage);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The contents are undefined until something is copied in or a pass clears the texture, so
    // begin the first pass on a new texture with a clear.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    TRY(vk_check(vkCreateImage(m_device, &info, nullptr, &image), "vkCreateImage"));
    Texture texture;
    texture.m_image = ImageHandle(m_device, image);
    texture.m_label = descriptor.label;
    texture.m_width = descriptor.width;
    texture.m_height = descriptor.height;
    texture.m_usage = descriptor.usage;
    VkMemoryRequirements requirements {};
    vkGetImageMemoryRequirements(m_device, image, &requirements);
    // Nothing is strictly required of the memory, so the second round in allocate can take any
    // type the image permits; device-local memory is preferred because the host does not map
    // textures.
    texture.m_memory = TRY(allocate(requirements, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
    TRY(vk_check(vkBindImageMemory(m_device, image, texture.m_memory.get(), 0), "vkBindImageMemory"));
    set_label(VK_OBJECT_TYPE_IMAGE, std::uint64_t(image), descriptor.label);

    VkImageViewCreateInfo view_info {};
    view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view_info.image = image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = VK_FORMAT_R8G8B8A8_UNORM;
    view_info.subresourceRange = COLOR_RANGE;
    VkImageView view = VK_NULL_HANDLE;
    TRY(vk_check(vkCreateImageView(m_device, &view_info, nullptr, &view), "vkCreateImageView"));
    texture.m_view = ImageViewHandle(m_device, view);

    // A texture made without this usage keeps an empty framebuffer and cannot be the target of
    // begin_render_pass.
    if (has_usage(descriptor.usage, TextureUsage::RenderAttachment)) {
        VkFramebufferCreateInfo framebuffer_info {};
        framebuffer_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        // Made against the clearing pass but used with the loading one as well. Vulkan lets a
        // framebuffer serve any compatible render pass, and load operations do not count for
        // compatibility. The two passes must therefore keep the same attachment format and sample
        // count.
        framebuffer_info.renderPass = m_clear_pass.get();
        framebuffer_info.attachmentCount = 1;
        framebuffer_info.pAttachments = &view;
        framebuffer_info.width = descriptor.width;
        framebuffer_info.height = descriptor.height;
        framebuffer_info.layers = 1;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        TRY(vk_check(vkCreateFramebuffer(m_device, &framebuffer_info, nullptr, &framebuffer), "vkCreateFramebuffer"));
        texture.m_framebuffer = FramebufferHandle(m_device, framebuffer);
    }
    return texture;
}

// Returns texels unblended, and coordinates outside 0 to 1 repeat the edge texel. With maxLod 0 it
// reads just the base level, the one level create_texture makes.
Result<Sampler> Device::create_nearest_sampler(const std::string& label)
{
    VkSamplerCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = VK_FILTER_NEAREST;
    info.minFilter = VK_FILTER_NEAREST;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.maxLod = 0.0f;
    VkSampler handle = VK_NULL_HANDLE;
    TRY(vk_check(vkCreateSampler(m_device, &info, nullptr, &handle), "vkCreateSampler"));
    set_label(VK_OBJECT_TYPE_SAMPLER, std::uint64_t(handle), label);
    Sampler sampler;
    sampler.m_sampler = SamplerHandle(m_device, handle);
    return sampler;
}

Result<ShaderModule> Device::create_shader_module(const std::string& label, std::span<const std::uint32_t> spirv)
{
    VkShaderModuleCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // Vulkan wants the size in bytes while the span counts 32-bit words: 300 words give 1200. The
    // pointer must be aligned for 32-bit words, which the span's element type ensures.
    info.codeSize = spirv.size_bytes();
    info.pCode = spirv.data();
    VkShaderModule handle = VK_NULL_HANDLE;
    TRY(vk_check(vkCreateShaderModule(m_device, &info, nullptr, &handle), "vkCreateShaderModule"));
    set_label(VK_OBJECT_TYPE_SHADER_MODULE, std::uint64_t(handle), label);
    ShaderModule module;
    module.m_label = label;
    module.m_module = ShaderModuleHandle(m_device, handle);
    return module;
}

// Describes which resource kind sits at which binding and which stage sees it. The entries are
// kept in the layout because create_bind_group derives its pool sizes from them.
Result<BindGroupLayout> Device::create_bind_group_layout(
    const std::string& label, std::span<const BindGroupLayoutEntry> entries)
{
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const auto& entry : entries)
        bindings.push_back({ entry.binding, vk_descriptor_type(entry.type), 1, vk_stage(entry.visibility), nullptr });
    VkDescriptorSetLayoutCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = std::uint32_t(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout handle = VK_NULL_HANDLE;
    TRY(vk_check(vkCreateDescriptorSetLayout(m_device, &info, nullptr, &handle), "vkCreateDescriptorSetLayout"));
    set_label(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, std::uint64_t(handle), label);
    BindGroupLayout layout;
    layout.m_entries.assign(entries.begin(), entries.end());
    layout.m_layout = DescriptorSetLayoutHandle(m_device, handle);
    return layout;
}

// Gives the group a descriptor pool of its own, sized for exactly one set, so the set's lifetime
// is simply that of the group. Bound resources are referenced, not owned: the buffers, views and
// samplers must outlive the group's use. The entries should match the layout's bindings in number
// and type.
Result<BindGroup> Device::create_bind_group(
    const std::string& label, const BindGroupLayout& layout, std::span<const BindGroupEntry> entries)
{
    std::vector<VkDescriptorPoolSize> sizes;
    // One pool size per binding; repeated types are fine, as Vulkan adds them up. A layout with
    // one uniform buffer and two textures gives three sizes of count 1.
    for (const auto& entry : layout.m_entries)
        sizes.push_back({ vk_descriptor_type(entry.type), 1 });
    VkDescriptorPoolCreateInfo pool_info {};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = std::uint32_t(sizes.size());
    pool_info.pPoolSizes = sizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    TRY(vk_check(vkCreateDescriptorPool(m_device, &pool_info, nullptr, &pool), "vkCreateDescriptorPool"));
    BindGroup group;
    group.m_pool = DescriptorPoolHandle(m_device, pool);
    VkDescriptorSetLayout const set_layout = layout.handle();
    VkDescriptorSetAllocateInfo allocate_info {};
    allocate_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate_info.descriptorPool = pool;
    allocate_info.descriptorSetCount = 1;
    allocate_info.pSetLayouts = &set_layout;
    TRY(vk_check(vkAllocateDescriptorSets(m_device, &allocate_info, &group.m_set), "vkAllocateDescriptorSets"));
    set_label(VK_OBJECT_TYPE_DESCRIPTOR_POOL, std::uint64_t(pool), label);

    // Sized up front because the writes keep pointers to the elements until vkUpdateDescriptorSets
    // runs. Growing these vectors inside the loop would move the elements and leave those pointers
    // dangling. One slot per entry in both vectors keeps the index simple, though each entry fills
    // just one of them.
    std::vector<VkDescriptorBufferInfo> buffers(entries.size());
    std::vector<VkDescriptorImageInfo> images(entries.size());
    std::vector<VkWriteDescriptorSet> writes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        VkWriteDescriptorSet write {};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = group.m_set;
        write.dstBinding = entry.binding;
        write.descriptorCount = 1;
        // The buffer is looked at first, so an entry that names both a buffer and a texture is
        // bound as a uniform buffer. A texture without a sampler, or the reverse, counts as no
        // resource.
        if (entry.buffer) {
            buffers[i] = { entry.buffer->handle(), 0, VK_WHOLE_SIZE };
            write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            write.pBufferInfo = &buffers[i];
        } else if (entry.texture && entry.sampler) {
            // The layout named here must be the real one when a draw samples the texture.
            // copy_buffer_to_texture leaves a bindable texture in it; begin_render_pass and
            // copy_texture_to_buffer move the texture to another.
            images[i] = { entry.sampler->handle(), entry.texture->view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL };
            write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            write.pImageInfo = &images[i];
        } else {
            return AppError::render(fmt::format("{}: binding {} names no resource", label, entry.binding));
        }
        writes.push_back(write);
    }
    vkUpdateDescriptorSets(m_device, std::uint32_t(writes.size()), writes.data(), 0, nullptr);
    return group;
}

// The position in groups becomes the set number in the shaders and the index for
// RenderPassEncoder::set_bind_group: the second layout in the span is set 1. Null pointers in the
// span are not allowed.
Result<PipelineLayout> Device::create_pipeline_layout(
    const std::string& label, std::span<const BindGroupLayout* const> groups)
{
    if (groups.size() > m_limits.max_bind_groups)
        return AppError::render(
            fmt::format("{}: {} bind groups, at most {}", label, groups.size(), m_limits.max_bind_groups));
    std::vector<VkDescriptorSetLayout> layouts;
    for (const auto* group : groups)
        layouts.push_back(group->handle());
    VkPipelineLayoutCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = std::uint32_t(layouts.size());
    info.pSetLayouts = layouts.data();
    VkPipelineLayout handle = VK_NULL_HANDLE;
    TRY(vk_check(vkCreatePipelineLayout(m_device, &info, nullptr, &handle), "vkCreatePipelineLayout"));
    set_label(VK_OBJECT_TYPE_PIPELINE_LAYOUT, std::uint64_t(handle), label);
    PipelineLayout layout;
    layout.m_layout = PipelineLayoutHandle(m_device, handle);
    return layout;
}

// Turns the descriptor into a fixed configuration: triangle lists, one vertex buffer, no culling,
// no depth, one sample and blending switched on. What varies is the shaders, the vertex layout and
// the blend factors. The shader modules are needed just for this call, while the pipeline layout
// is needed for as long as bind groups are set with the pipeline.
Result<RenderPipeline> Device::create_render_pipeline(const RenderPipelineDescriptor& descriptor)
{
    if (!descriptor.layout || !descriptor.vertex || !descriptor.fragment)
        return AppError::render(fmt::format("{}: layout or shader missing", descriptor.label));
    if (descriptor.array_stride > m_limits.max_vertex_buffer_array_stride
        || descriptor.attributes.size() > m_limits.max_vertex_attributes)
        return AppError::render(fmt::format("{}: vertex layout beyond the device limits", descriptor.label));

    VkPipelineShaderStageCreateInfo stages[2] {};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = descriptor.vertex->handle();
    stages[0].pName = "main";
    // Copies the structure type and the entry point name "main", so both shaders must use that
    // name; stage and module are then replaced.
    stages[1] = stages[0];
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = descriptor.fragment->handle();

    // The vertex data comes from binding 0 alone and advances per vertex, so the caller binds its
    // buffer with set_vertex_buffer at slot 0.
    VkVertexInputBindingDescription binding { 0, descriptor.array_stride, VK_VERTEX_INPUT_RATE_VERTEX };
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (const auto& attribute : descriptor.attributes) {
        // Two formats are known here: Float32x2 takes 8 bytes, and any other value is read as four
        // floats, 16 bytes. A new vertex format needs its own case.
        VkFormat const format
            = attribute.format == VertexFormat::Float32x2 ? VK_FORMAT_R32G32_SFLOAT : VK_FORMAT_R32G32B32A32_SFLOAT;
        attributes.push_back({ attribute.location, 0, format, attribute.offset });
    }
    VkPipelineVertexInputStateCreateInfo vertex_input {};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertex_input.vertexBindingDescriptionCount = 1;
    vertex_input.pVertexBindingDescriptions = &binding;
    vertex_input.vertexAttributeDescriptionCount = std::uint32_t(attributes.size());
    vertex_input.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly {};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

    VkPipelineViewportStateCreateInfo viewport {};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // The counts must be 1 even though no rectangles are given: both are dynamic states, and
    // begin_render_pass sets them.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo raster {};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // With culling off, triangles of either winding are drawn, so the front face chosen below has
    // no effect on what appears.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample {};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    VkPipelineColorBlendAttachmentState blend {};
    // The result is source times source factor plus target times target factor, for color and
    // alpha separately. With SrcAlpha and OneMinusSrcAlpha, a source of 1.0 at alpha 0.25 over 0.2
    // gives 0.25 + 0.75 × 0.2 = 0.4. One as source factor suits colors already multiplied by
    // alpha.
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = vk_blend_factor(descriptor.blend.color.src_factor);
    blend.dstColorBlendFactor = vk_blend_factor(descriptor.blend.color.dst_factor);
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = vk_blend_factor(descriptor.blend.alpha.src_factor);
    blend.dstAlphaBlendFactor = vk_blend_factor(descriptor.blend.alpha.dst_factor);
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask
        = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blend_state {};
    blend_state.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend_state.attachmentCount = 1;
    blend_state.pAttachments = &blend;

    // Viewport and scissor follow the target of each pass.
    VkDynamicState const dynamic_states[] = { VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR };
    VkPipelineDynamicStateCreateInfo dynamic {};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;

    VkGraphicsPipelineCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend_state;
    info.pDynamicState = &dynamic;
    info.layout = descriptor.layout->handle();
    // As with the framebuffers, the pipeline is built against the clearing pass and also works in
    // the loading one, because the two are compatible.
    info.renderPass = m_clear_pass.get();
    info.subpass = 0;
    VkPipeline handle = VK_NULL_HANDLE;
    TRY(vk_check(
        vkCreateGraphicsPipelines(m_device, VK_NULL_HANDLE, 1, &info, nullptr, &handle), "vkCreateGraphicsPipelines"));
    set_label(VK_OBJECT_TYPE_PIPELINE, std::uint64_t(handle), descriptor.label);
    RenderPipeline pipeline;
    pipeline.m_label = descriptor.label;
    // A copied raw handle, not ownership: the PipelineLayout object must live as long as this
    // pipeline is used in passes.
    pipeline.m_layout = descriptor.layout->handle();
    pipeline.m_pipeline = PipelineHandle(m_device, handle);
    return pipeline;
}

// Returns an encoder that is already recording. It has a pool of its own, so freeing that pool
// frees the command buffer with it, and encoders share no pool that would need locking. The
// encoder points back at this device, which must not be moved or destroyed meanwhile.
Result<CommandEncoder> Device::create_command_encoder(const std::string& label)
{
    VkCommandPoolCreateInfo pool_info {};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = m_queue_family;
    VkCommandPool pool = VK_NULL_HANDLE;
    TRY(vk_check(vkCreateCommandPool(m_device, &pool_info, nullptr, &pool), "vkCreateCommandPool"));
    CommandEncoder encoder(*this);
    encoder.m_pool = CommandPoolHandle(m_device, pool);
    VkCommandBufferAllocateInfo allocate_info {};
    allocate_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate_info.commandPool = pool;
    allocate_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate_info.commandBufferCount = 1;
    TRY(vk_check(vkAllocateCommandBuffers(m_device, &allocate_info, &encoder.m_commands), "vkAllocateCommandBuffers"));
    // Labels go on pools, not on what is allocated from them: Mesa 22 leaks the name of an object freed with its
    // pool.
    set_label(VK_OBJECT_TYPE_COMMAND_POOL, std::uint64_t(pool), label);
    VkCommandBufferBeginInfo begin {};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // The buffer is submitted once and never replayed, which is why submit consumes the encoder.
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    TRY(vk_check(vkBeginCommandBuffer(encoder.m_commands, &begin), "vkBeginCommandBuffer"));
    return encoder;
}

// Ends the recording and queues it, returning without waiting. Resources used by the commands must
// stay alive until the returned Submission reports completion.
Result<Submission> Device::submit(CommandEncoder&& encoder)
{
    // Taking the encoder into a local means it is used up even when submission fails, so a caller
    // cannot continue recording into a buffer that has been ended.
    CommandEncoder finished = std::move(encoder);
    // Vulkan forbids ending a command buffer inside a render pass; the flag is set by
    // begin_render_pass and cleared by RenderPassEncoder::end.
    if (finished.m_in_pass)
        return AppError::render("a render pass was not ended before submission");
    TRY(vk_check(vkEndCommandBuffer(finished.m_commands), "vkEndCommandBuffer"));
    VkFenceCreateInfo fence_info { VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0 };
    VkFence fence = VK_NULL_HANDLE;
    TRY(vk_check(vkCreateFence(m_device, &fence_info, nullptr, &fence), "vkCreateFence"));
    Submission submission;
    submission.m_fence = FenceHandle(m_device, fence);
    VkSubmitInfo info {};
    info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    info.commandBufferCount = 1;
    info.pCommandBuffers = &finished.m_commands;
    TRY(vk_check(vkQueueSubmit(m_queue, 1, &info, fence), "vkQueueSubmit"));
    // From here the command buffer belongs to the queue until the fence signals.
    submission.m_pool = std::move(finished.m_pool);
    return submission;
}

// Submission

Submission::~Submission()
{
    // No wait is needed for a submission without a fence or one whose wait() has already
    // succeeded. The body runs before the members are released, so the pool goes after the wait.
    if (!m_fence || m_done)
        return;
    // The GPU may still read the command buffer; a hung device reports itself lost, which ends the wait.
    VkFence const fence = m_fence.get();
    vkWaitForFences(m_fence.device(), 1, &fence, VK_TRUE, UINT64_MAX);
}

// A timeout is reported as an error but leaves the submission usable: m_done stays false, and the
// caller may wait again. A timeout of zero just polls. It must not be negative, because the count
// is converted to an unsigned number. After one success, later calls return at once.
Result<void> Submission::wait(std::chrono::nanoseconds timeout)
{
    if (m_done)
        return {};
    VkFence const fence = m_fence.get();
    VkResult const result = vkWaitForFences(m_fence.device(), 1, &fence, VK_TRUE, std::uint64_t(timeout.count()));
    if (result == VK_TIMEOUT)
        return AppError::render("GPU work did not finish in time");
    TRY(vk_check(result, "vkWaitForFences"));
    m_done = true;
    return {};
}

// CommandEncoder

void CommandEncoder::transition(Texture& texture, VkImageLayout layout)
{
    if (texture.m_layout == layout)
        return;
    // A full barrier: the layer records few commands per submission, so ordering everything costs nothing
    // that matters and leaves no hazard to reason about.
    VkImageMemoryBarrier barrier {};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    // Naming the tracked layout is what preserves the texels; VK_IMAGE_LAYOUT_UNDEFINED here would
    // allow the driver to discard them.
    barrier.oldLayout = texture.m_layout;
    barrier.newLayout = layout;
    // Both sides are ignored because no ownership moves: the device uses a single queue family.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture.handle();
    barrier.subresourceRange = COLOR_RANGE;
    vkCmdPipelineBarrier(m_commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
        nullptr, 0, nullptr, 1, &barrier);
    texture.m_layout = layout;
}

// Brings the target into attachment layout, opens a debug group, begins the pass and sets the
// dynamic viewport and scissor to the whole target. The barrier has to come before
// vkCmdBeginRenderPass. The returned pass points at this encoder, so the encoder must not be moved
// until end() is called, and one pass must end before the next begins.
RenderPassEncoder CommandEncoder::begin_render_pass(
    const std::string& label, Texture& target, LoadOp load, const ClearColor& clear)
{
    transition(target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    // The pointer is null when debug labels are unavailable. The group opened here is closed in
    // RenderPassEncoder::end, so the two must stay paired.
    if (m_device->m_instance->begin_label) {
        VkDebugUtilsLabelEXT debug_label { VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, nullptr, label.c_str(), {} };
        m_device->m_instance->begin_label(m_commands, &debug_label);
    }
    VkClearValue clear_value {};
    // Components go in the order red, green, blue, alpha and are narrowed to float. With the
    // loading pass the value is passed along but ignored.
    for (std::size_t i = 0; i < 4; ++i)
        clear_value.color.float32[i] = float(clear[i]);
    VkRenderPassBeginInfo info {};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    info.renderPass = m_device->render_pass(load);
    info.framebuffer = target.framebuffer();
    info.renderArea = { { 0, 0 }, { target.width(), target.height() } };
    info.clearValueCount = 1;
    info.pClearValues = &clear_value;
    vkCmdBeginRenderPass(m_commands, &info, VK_SUBPASS_CONTENTS_INLINE);
    // A flipped viewport gives WebGPU's clip space (y up, (-1, 1) the top-left corner) on Vulkan's (y down).
    VkViewport viewport { 0, float(target.height()), float(target.width()), -float(target.height()), 0, 1 };
    // In a target 100 high, the viewport above starts at y 100 with height -100, so clip y 1 lands
    // on row 0 and clip y -1 on row 100. The scissor stays in plain target coordinates and is not
    // flipped, as Vulkan allows no negative extent there.
    VkRect2D scissor { { 0, 0 }, { target.width(), target.height() } };
    vkCmdSetViewport(m_commands, 0, 1, &viewport);
    vkCmdSetScissor(m_commands, 0, 1, &scissor);
    m_in_pass = true;
    RenderPassEncoder pass(*m_device, m_commands);
    pass.m_owner = this;
    return pass;
}

// Must be recorded outside a render pass. The size is not checked against the texture or the
// buffer, so the caller keeps width, height and the source range within both.
void CommandEncoder::copy_buffer_to_texture(const Buffer& source, std::uint64_t offset, std::uint32_t bytes_per_row,
    Texture& destination, std::uint32_t width, std::uint32_t height)
{
    transition(destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy region {};
    region.bufferOffset = offset;
    // Vulkan counts the row length in texels, not bytes: 1024 bytes per row are 256 RGBA8 texels,
    // which may exceed the width when rows are padded. bytes_per_row should be a multiple of the
    // texel size, as the division drops any remainder.
    region.bufferRowLength = bytes_per_row / RGBA8_BYTES_PER_TEXEL;
    region.bufferImageHeight = height;
    region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
    region.imageExtent = { width, height, 1 };
    vkCmdCopyBufferToImage(
        m_commands, source.handle(), destination.handle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // Makes the layout match the one create_bind_group wrote into the descriptors. Without it, a
    // later draw would sample the texture in transfer layout.
    if (has_usage(destination.usage(), TextureUsage::TextureBinding))
        transition(destination, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Must also be recorded outside a pass. The texture stays in transfer-source layout afterwards; a
// later pass or upload moves it on through transition. The buffer needs at least bytes_per_row
// times the height, where padded rows count in full.
void CommandEncoder::copy_texture_to_buffer(Texture& source, const Buffer& destination, std::uint32_t bytes_per_row)
{
    transition(source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region {};
    region.bufferRowLength = bytes_per_row / RGBA8_BYTES_PER_TEXEL;
    region.bufferImageHeight = source.height();
    region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
    region.imageExtent = { source.width(), source.height(), 1 };
    vkCmdCopyImageToBuffer(
        m_commands, source.handle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination.handle(), 1, &region);
    // Makes the copied bytes visible to the host. A signalled fence tells that the copy has
    // finished, but does not by itself make device writes available to CPU reads, so map_read
    // depends on this barrier.
    VkBufferMemoryBarrier barrier {};
    barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = destination.handle();
    barrier.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(
        m_commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &barrier, 0, nullptr);
}

// RenderPassEncoder

void RenderPassEncoder::set_pipeline(const RenderPipeline& pipeline)
{
    vkCmdBindPipeline(m_commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.handle());
    m_layout = pipeline.layout();
}

// Binds against the layout of the last pipeline set, which is null before set_pipeline. The index
// is the set number from create_pipeline_layout.
void RenderPassEncoder::set_bind_group(std::uint32_t index, const BindGroup& group)
{
    VkDescriptorSet const set = group.handle();
    vkCmdBindDescriptorSets(m_commands, VK_PIPELINE_BIND_POINT_GRAPHICS, m_layout, index, 1, &set, 0, nullptr);
}

void RenderPassEncoder::set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset)
{
    VkBuffer const handle = buffer.handle();
    VkDeviceSize const offsets[] = { offset };
    vkCmdBindVertexBuffers(m_commands, slot, 1, &handle, offsets);
}

void RenderPassEncoder::set_index_buffer(const Buffer& buffer, std::uint64_t offset)
{
    vkCmdBindIndexBuffer(m_commands, buffer.handle(), offset, VK_INDEX_TYPE_UINT32);
}

// Draws one instance. With index_count 6, first_index 6 and base_vertex 4 it reads indices 6 to 11
// and adds 4 to each, so an index of 0 fetches vertex 4. A count of zero records nothing, so
// callers need not test for empty meshes.
void RenderPassEncoder::draw_indexed(std::uint32_t index_count, std::uint32_t first_index, std::int32_t base_vertex)
{
    if (index_count > 0)
        vkCmdDrawIndexed(m_commands, index_count, 1, first_index, base_vertex, 0);
}

// Closes the pass and then its debug group, the reverse of the order in begin_render_pass, and
// lets the owner be submitted. Calling it again does nothing. There is no destructor that does
// this, so each pass has to be ended explicitly.
void RenderPassEncoder::end()
{
    if (m_ended)
        return;
    vkCmdEndRenderPass(m_commands);
    if (m_device->m_instance->end_label)
        m_device->m_instance->end_label(m_commands);
    m_owner->m_in_pass = false;
    m_ended = true;
}

} // namespace vantrel::platform::gpu
