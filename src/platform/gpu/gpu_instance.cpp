/*
 * Starts Vulkan, lists the GPUs that can draw and opens one as a logical device. Control normally
 * runs from shared() or create() to request_adapter(), which ranks what enumerate_adapters()
 * returns through preferred_adapter(), and then to request_device(). One reference-counted
 * instance state passes from Instance to Adapter to Device, so each step may drop the object
 * before it without losing the VkInstance. Errors travel as Results while starting the instance
 * and the device, but enumeration turns its failures into an empty list.
 */
#include "platform/gpu/gpu_instance.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/gpu/gpu_device.h"
#include "platform/gpu/vulkan_handle.h"

namespace vantrel::platform::gpu {

namespace {

AdapterType adapter_type(VkPhysicalDeviceType type)
{
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return AdapterType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return AdapterType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return AdapterType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return AdapterType::Cpu;
    default:
        return AdapterType::Other;
    }
}

// Compares whole names, so a longer name that merely starts with the wanted one does not match.
bool has_extension(std::span<const VkExtensionProperties> extensions, const char* name)
{
    return std::any_of(extensions.begin(), extensions.end(),
        [&](const VkExtensionProperties& extension) { return std::strcmp(extension.extensionName, name) == 0; });
}

// The Vulkan limits that stand for each WebGPU default limit; an adapter below any of them cannot give a device
// with the default limits.
struct LimitCheck {
    const char* name;
    std::uint64_t offered;
    std::uint64_t required;
};

// Returns a description of the first limit that falls short, or nullopt when the adapter meets
// them all.
std::optional<std::string> missing_limit(const VkPhysicalDeviceLimits& offered, const Limits& wanted)
{
    // Every limit here is a maximum, where more is better. One that improves as it gets smaller,
    // such as an alignment, would need the comparison reversed and cannot simply be added as a
    // row. The Vulkan values are 32-bit and widen to 64 bits, so one comparison serves all rows.
    const LimitCheck checks[] = {
        { "maxImageDimension2D", offered.maxImageDimension2D, wanted.max_texture_dimension_2d },
        { "maxBoundDescriptorSets", offered.maxBoundDescriptorSets, wanted.max_bind_groups },
        { "maxUniformBufferRange", offered.maxUniformBufferRange, wanted.max_uniform_buffer_binding_size },
        { "maxPerStageDescriptorSampledImages", offered.maxPerStageDescriptorSampledImages,
            wanted.max_sampled_textures_per_shader_stage },
        { "maxPerStageDescriptorSamplers", offered.maxPerStageDescriptorSamplers,
            wanted.max_samplers_per_shader_stage },
        { "maxVertexInputBindings", offered.maxVertexInputBindings, wanted.max_vertex_buffers },
        { "maxVertexInputAttributes", offered.maxVertexInputAttributes, wanted.max_vertex_attributes },
        { "maxVertexInputBindingStride", offered.maxVertexInputBindingStride, wanted.max_vertex_buffer_array_stride },
        { "maxColorAttachments", offered.maxColorAttachments, wanted.max_color_attachments },
    };
    // An exact match passes: 8192 offered for 8192 required is enough, 8191 is not.
    for (const auto& check : checks) {
        if (check.offered < check.required)
            return fmt::format("{} is {}, below the required {}", check.name, check.offered, check.required);
    }
    return std::nullopt;
}

} // namespace

// Runs when the last Instance, Adapter or Device sharing the state lets go of it. The handle may
// still be null if creation did not succeed.
detail::InstanceState::~InstanceState()
{
    if (instance != VK_NULL_HANDLE)
        vkDestroyInstance(instance, nullptr);
}

// Looks the name up in the ADAPTER_TYPES table; a type without a row there is reported as "other".
std::string_view adapter_type_name(AdapterType type)
{
    for (const auto& info : ADAPTER_TYPES) {
        if (info.type == type)
            return info.name;
    }
    return "other";
}

// The strict comparison keeps the earlier adapter on a tie. For integrated, discrete, discrete,
// best goes from 0 to 1 and stays at 1, because the third is no better than the second.
std::optional<std::size_t> preferred_adapter(std::span<const AdapterInfo> adapters)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        // AdapterType lists the kinds best first.
        if (!best || adapters[i].type < adapters[*best].type)
            best = i;
    }
    return best;
}

Result<Instance> Instance::create()
{
    // The usual Vulkan two-call pattern: the first call with a null array gets the count, the
    // second fills the array and updates the count to what it wrote.
    std::uint32_t extension_count = 0;
    TRY(vk_check(vkEnumerateInstanceExtensionProperties(nullptr, &extension_count, nullptr),
        "vkEnumerateInstanceExtensionProperties"));
    std::vector<VkExtensionProperties> extensions(extension_count);
    TRY(vk_check(vkEnumerateInstanceExtensionProperties(nullptr, &extension_count, extensions.data()),
        "vkEnumerateInstanceExtensionProperties"));
    extensions.resize(extension_count);

    // Object labels show up in validation messages and GPU debuggers; the instance works without them.
    std::vector<const char*> enabled;
    bool const labels = has_extension(extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    if (labels)
        enabled.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

    VkApplicationInfo application {};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "Vantrel";
    application.pEngineName = "Vantrel";
    // The same minimum is asked of every device in enumerate_adapters(); raise the two together.
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo create_info {};
    create_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    create_info.pApplicationInfo = &application;
    create_info.enabledExtensionCount = std::uint32_t(enabled.size());
    create_info.ppEnabledExtensionNames = enabled.data();

    // The handle is created directly inside its owning state, so there is no moment when a live
    // VkInstance lacks an owner.
    auto state = std::make_shared<detail::InstanceState>();
    TRY(vk_check(vkCreateInstance(&create_info, nullptr, &state->instance), "vkCreateInstance"));
    // These functions belong to the extension and have to be looked up at run time. Without it the
    // three pointers stay null, which is how code holding the state can tell that labels are
    // unavailable.
    if (labels) {
        state->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetInstanceProcAddr(state->instance, "vkSetDebugUtilsObjectNameEXT"));
        state->begin_label = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
            vkGetInstanceProcAddr(state->instance, "vkCmdBeginDebugUtilsLabelEXT"));
        state->end_label = reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(
            vkGetInstanceProcAddr(state->instance, "vkCmdEndDebugUtilsLabelEXT"));
    }
    return Instance(std::move(state));
}

Result<Instance> Instance::shared()
{
    static std::mutex s_mutex;
    // Never destroyed, not even at exit: the driver stays loaded until the process is gone, and no destructor
    // of another static can outlive the instance its device came from.
    static auto& s_state = *new std::shared_ptr<const detail::InstanceState>();
    // Held across the creation too, so two threads making the first call cannot both build an
    // instance. When create() fails, TRY returns before the assignment and s_state stays null.
    std::lock_guard lock(s_mutex);
    if (!s_state)
        s_state = TRY(create()).m_state;
    return Instance(s_state);
}

std::vector<Adapter> Instance::enumerate_adapters() const
{
    std::uint32_t count = 0;
    // A failed query and a system without GPUs look the same to the caller: both give an empty
    // list.
    if (vkEnumeratePhysicalDevices(m_state->instance, &count, nullptr) != VK_SUCCESS || count == 0)
        return {};
    std::vector<VkPhysicalDevice> devices(count);
    // VK_INCOMPLETE still fills what it returns.
    if (VkResult const result = vkEnumeratePhysicalDevices(m_state->instance, &count, devices.data());
        result != VK_SUCCESS && result != VK_INCOMPLETE)
        return {};
    // The second call may report fewer devices than the first; the unused null handles at the end
    // are dropped.
    devices.resize(count);

    std::vector<Adapter> adapters;
    for (VkPhysicalDevice device : devices) {
        std::uint32_t family_count = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, nullptr);
        std::vector<VkQueueFamilyProperties> families(family_count);
        vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, families.data());
        // Takes the first family with graphics support. Its position is the family index Vulkan
        // expects later: for a compute-only family followed by a graphics one, the index is 1.
        auto const graphics = std::find_if(families.begin(), families.end(),
            [](const VkQueueFamilyProperties& family) { return (family.queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0; });
        if (graphics == families.end())
            continue;

        // A device below Vulkan 1.1 is left out silently, even if it could draw.
        VkPhysicalDeviceProperties properties {};
        vkGetPhysicalDeviceProperties(device, &properties);
        if (properties.apiVersion < VK_API_VERSION_1_1)
            continue;
        Adapter adapter;
        adapter.m_instance = m_state;
        adapter.m_physical_device = device;
        adapter.m_queue_family = std::uint32_t(graphics - families.begin());
        adapter.m_info.name = properties.deviceName;
        adapter.m_info.type = adapter_type(properties.deviceType);
        adapter.m_info.vendor_id = properties.vendorID;
        adapter.m_info.device_id = properties.deviceID;
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

std::optional<Adapter> Instance::request_adapter() const
{
    std::vector<Adapter> adapters = enumerate_adapters();
    // Filled in the same order as adapters, one entry each, so the index chosen from infos is
    // valid for adapters as well.
    std::vector<AdapterInfo> infos;
    infos.reserve(adapters.size());
    for (const auto& adapter : adapters)
        infos.push_back(adapter.info());
    auto const best = preferred_adapter(infos);
    if (!best)
        return std::nullopt;
    return std::move(adapters[*best]);
}

// Checks the limits before creating anything, then makes the device, its queue and the two render
// passes. Any later failure returns early and destroys the partly built local device.
Result<Device> Adapter::request_device(std::string label, const Limits& limits) const
{
    auto const refused = [](const std::string& why) { return AppError::render("GPU device creation failed: " + why); };

    VkPhysicalDeviceProperties properties {};
    vkGetPhysicalDeviceProperties(m_physical_device, &properties);
    // For example "GPU device creation failed: maxImageDimension2D is 4096, below the required
    // 8192 (adapter name)".
    if (auto const missing = missing_limit(properties.limits, limits))
        return refused(fmt::format("{} ({})", *missing, m_info.name));

    // Passed by pointer, so it has to live until vkCreateDevice returns.
    float const priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info {};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = m_queue_family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkPhysicalDeviceFeatures features {}; // no optional features
    // No device extensions are enabled, the swapchain one included, so the device renders to its
    // own images and cannot present to a window.
    VkDeviceCreateInfo create_info {};
    create_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    create_info.queueCreateInfoCount = 1;
    create_info.pQueueCreateInfos = &queue_info;
    create_info.pEnabledFeatures = &features;

    Device device;
    device.m_instance = m_instance;
    device.m_adapter_info = m_info;
    // Keeps the limits asked for, not what the hardware offers: an adapter with 16384 texels
    // opened with a limit of 8192 reports 8192.
    device.m_limits = limits;
    device.m_queue_family = m_queue_family;
    vkGetPhysicalDeviceMemoryProperties(m_physical_device, &device.m_memory_properties);
    if (VkResult const result = vkCreateDevice(m_physical_device, &create_info, nullptr, &device.m_device);
        result != VK_SUCCESS)
        return refused(std::string(vk_result_name(result)));
    // Index 0 is the only queue requested above. It has to be fetched before it can be labelled.
    vkGetDeviceQueue(device.m_device, m_queue_family, 0, &device.m_queue);
    device.set_label(VK_OBJECT_TYPE_DEVICE, std::uint64_t(device.m_device), label);
    device.set_label(VK_OBJECT_TYPE_QUEUE, std::uint64_t(device.m_queue), label);

    // The two passes differ only in their load operation, so they are compatible and one framebuffer and one
    // pipeline serve both.
    for (LoadOp const load : { LoadOp::Clear, LoadOp::Load }) {
        VkAttachmentDescription attachment {};
        // Format and sample count are part of render pass compatibility, so images and pipelines
        // used with these passes must match them.
        attachment.format = VK_FORMAT_R8G8B8A8_UNORM;
        attachment.samples = VK_SAMPLE_COUNT_1_BIT;
        attachment.loadOp = load == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // With equal initial and final layouts the pass makes no transition, so the image must
        // already be in this layout when the pass begins. An undefined initial layout would let
        // the driver discard the contents that the Load pass has to keep.
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        VkAttachmentReference reference { 0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL };
        VkSubpassDescription subpass {};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &reference;
        // No subpass dependencies are declared, so ordering against work outside the pass has to
        // come from barriers recorded around it.
        VkRenderPassCreateInfo pass_info {};
        pass_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        pass_info.attachmentCount = 1;
        pass_info.pAttachments = &attachment;
        pass_info.subpassCount = 1;
        pass_info.pSubpasses = &subpass;
        // Goes into an owning handle on the device as soon as it exists. If the second pass fails,
        // the first already belongs to the device and is released with it.
        VkRenderPass pass = VK_NULL_HANDLE;
        if (VkResult const result = vkCreateRenderPass(device.m_device, &pass_info, nullptr, &pass);
            result != VK_SUCCESS)
            return refused(fmt::format("vkCreateRenderPass: {}", vk_result_name(result)));
        (load == LoadOp::Clear ? device.m_clear_pass : device.m_load_pass) = RenderPassHandle(device.m_device, pass);
    }
    return device;
}

} // namespace vantrel::platform::gpu
