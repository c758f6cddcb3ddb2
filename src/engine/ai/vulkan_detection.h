#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/enhance_records.h"

// Whether the Vulkan loader is installed and which graphics adapters the system lists. Detection never fails:
// whatever goes wrong becomes a note of the status. Runs on the caller's thread and holds no state.
namespace vantrel::ai {

// The adapters in the tab-separated lines of the adapter enumeration (name, driver version, vendor), one per
// non-blank line; an adapter's id is the number of its line counted from 0, blank lines included.
std::vector<GpuInfo> parse_adapter_lines(std::string_view output);

// Looks for the loader and lists the adapters under `system_root` ("/" outside tests); reads sysfs.
VulkanStatus detect_vulkan_and_gpus(const std::filesystem::path& system_root = "/");

} // namespace vantrel::ai
