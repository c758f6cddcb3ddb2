#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// What the system offers for Vulkan upscaling: where the Vulkan loader could be, and the graphics adapters
// the kernel lists. On Linux the loader is libvulkan.so.1 in the usual library folders (vulkan-1.dll under
// the Windows folder on Windows) and the adapters are the PCI devices of display class in sysfs (the video
// controllers of WMI on Windows). Every path is read under `system_root`, "/" outside tests, so a test can
// point both at a fixture tree. Plain functions without state; any thread may call them.
namespace vantrel::platform {

inline constexpr std::string_view VULKAN_LOADER_NAME = "libvulkan.so.1";

// The loader files to look for, in the order they are tried; none of them need exist.
std::vector<std::filesystem::path> vulkan_loader_candidates(const std::filesystem::path& system_root = "/");

// One line per display adapter, each ended by a line feed: name, tab, driver version, tab, vendor (either of
// the last two may be empty), in the order of the PCI addresses. The name comes from pci.ids when that file is
// installed and lists the device, else it is "PCI device <vendor id>:<device id>". Fails (AppError::Io) only
// when the PCI device folder cannot be listed; an unreadable device is left out.
Result<std::string> display_adapter_lines(const std::filesystem::path& system_root = "/");

// What hardware video in ffmpeg needs from the system on Linux, so that a vendor whose runtime is absent is
// answered without starting a test: the CUDA driver library for NVENC and CUVID (looked up as ffmpeg loads it,
// with the dynamic linker), a DRI render node (/dev/dri/renderD*) for Quick Sync and AMF.
struct HwVideoRuntimes {
    bool cuda_driver { false };
    bool render_node { false };

    bool operator==(const HwVideoRuntimes&) const = default;
};
inline constexpr std::string_view CUDA_DRIVER_NAME = "libcuda.so.1";
HwVideoRuntimes hw_video_runtimes(const std::filesystem::path& system_root = "/");

} // namespace vantrel::platform
