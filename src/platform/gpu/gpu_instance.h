#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include "core/result.h"
#include "platform/gpu/gpu_types.h"

namespace vantrel::platform::gpu {

class Device;

namespace detail {
// The VkInstance and the extension entry points found on it; shared by every adapter and device made from it,
// so it outlives them all.
struct InstanceState {
    VkInstance instance { VK_NULL_HANDLE };
    PFN_vkSetDebugUtilsObjectNameEXT set_object_name { nullptr };
    PFN_vkCmdBeginDebugUtilsLabelEXT begin_label { nullptr };
    PFN_vkCmdEndDebugUtilsLabelEXT end_label { nullptr };
    ~InstanceState();
};
} // namespace detail

// One physical GPU (or a software rasterizer) that can make devices.
class Adapter {
public:
    const AdapterInfo& info() const { return m_info; }
    // A device and its queue with the given limits and no optional features. Fails with a Render error
    // "GPU device creation failed: <why>" when the adapter offers less than the limits or refuses the device.
    Result<Device> request_device(std::string label, const Limits& = DEFAULT_LIMITS) const;

private:
    friend class Instance;
    std::shared_ptr<const detail::InstanceState> m_instance;
    VkPhysicalDevice m_physical_device { VK_NULL_HANDLE };
    AdapterInfo m_info;
    std::uint32_t m_queue_family { 0 };
};

// The entry to the system's Vulkan drivers. Creating it fails only when no Vulkan loader or driver can be
// started; an instance without adapters is valid. Move-only; any thread, one at a time.
class Instance {
public:
    static Result<Instance> create();
    // The process's instance, made on first use and then kept until the process ends, so the driver is loaded
    // once (creating an instance costs tens of milliseconds) and never unloaded under a running program. Devices
    // made from it share nothing else. A failure is not kept: the next call tries again. Any thread.
    static Result<Instance> shared();

    // Every adapter that can draw (has a graphics queue), in the drivers' order.
    std::vector<Adapter> enumerate_adapters() const;
    // The high-performance choice: discrete before integrated before virtual before CPU adapters; a software
    // adapter is accepted when it is all there is. Nullopt when the system has none.
    std::optional<Adapter> request_adapter() const;

private:
    explicit Instance(std::shared_ptr<const detail::InstanceState> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<const detail::InstanceState> m_state;
};

// Index of the preferred adapter by type (the first of the best kind), or nullopt for an empty list.
std::optional<std::size_t> preferred_adapter(std::span<const AdapterInfo>);

} // namespace vantrel::platform::gpu
