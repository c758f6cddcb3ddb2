/*
 * Ties the lifetime of Vulkan device objects to C++ scope and turns result codes into errors. A
 * handle is empty until it is given a device and an object; moves pass the object on, and reset()
 * or the destructor gives it back to Vulkan. The aliases differ only in the destroy call fixed at
 * compile time, so no function pointer is stored. The device is borrowed and has to outlive its
 * handles.
 */
#pragma once

#include <string_view>
#include <utility>

#include <vulkan/vulkan.h>

#include "core/result.h"

namespace vantrel::platform::gpu {

// The loader's name of a result code ("VK_ERROR_DEVICE_LOST").
std::string_view vk_result_name(VkResult);
// Ok for VK_SUCCESS; otherwise a Render error "<call>: <result name>".
Result<void> vk_check(VkResult, std::string_view call);

// Move-only owner of one object created from a VkDevice; destroys it with its device's destroy call.
template<typename Handle, void (*Destroy)(VkDevice, Handle, const VkAllocationCallbacks*)> class DeviceHandle {
public:
    DeviceHandle() = default;
    DeviceHandle(VkDevice device, Handle handle)
        : m_device(device)
        , m_handle(handle)
    {
    }
    // The source keeps its device but loses its object, so its destructor destroys nothing.
    DeviceHandle(DeviceHandle&& other) noexcept
        : m_device(other.m_device)
        , m_handle(std::exchange(other.m_handle, VK_NULL_HANDLE))
    {
    }
    DeviceHandle& operator=(DeviceHandle&& other) noexcept
    {
        // Without this test a self-move would destroy the object and then keep an empty handle.
        if (this != &other) {
            reset();
            m_device = other.m_device;
            m_handle = std::exchange(other.m_handle, VK_NULL_HANDLE);
        }
        return *this;
    }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    ~DeviceHandle() { reset(); }

    void reset()
    {
        // The null allocator matches objects created without allocation callbacks, as Vulkan
        // requires the two to agree. Clearing the member first makes a second reset() do nothing.
        if (m_handle != VK_NULL_HANDLE)
            Destroy(m_device, std::exchange(m_handle, VK_NULL_HANDLE), nullptr);
    }
    // Lends the object; ownership stays here.
    Handle get() const { return m_handle; }
    VkDevice device() const { return m_device; }
    explicit operator bool() const { return m_handle != VK_NULL_HANDLE; }

private:
    VkDevice m_device { VK_NULL_HANDLE };
    Handle m_handle { VK_NULL_HANDLE };
};

using BufferHandle = DeviceHandle<VkBuffer, vkDestroyBuffer>;
using MemoryHandle = DeviceHandle<VkDeviceMemory, vkFreeMemory>;
using ImageHandle = DeviceHandle<VkImage, vkDestroyImage>;
using ImageViewHandle = DeviceHandle<VkImageView, vkDestroyImageView>;
using SamplerHandle = DeviceHandle<VkSampler, vkDestroySampler>;
using ShaderModuleHandle = DeviceHandle<VkShaderModule, vkDestroyShaderModule>;
using DescriptorSetLayoutHandle = DeviceHandle<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using DescriptorPoolHandle = DeviceHandle<VkDescriptorPool, vkDestroyDescriptorPool>;
using PipelineLayoutHandle = DeviceHandle<VkPipelineLayout, vkDestroyPipelineLayout>;
using PipelineHandle = DeviceHandle<VkPipeline, vkDestroyPipeline>;
using RenderPassHandle = DeviceHandle<VkRenderPass, vkDestroyRenderPass>;
using FramebufferHandle = DeviceHandle<VkFramebuffer, vkDestroyFramebuffer>;
using CommandPoolHandle = DeviceHandle<VkCommandPool, vkDestroyCommandPool>;
using FenceHandle = DeviceHandle<VkFence, vkDestroyFence>;

} // namespace vantrel::platform::gpu
