/*
 * Gathers the Vulkan loader's path and the list of display adapters into one status. The loader
 * search stops at the first candidate that exists, and the adapter text, when the platform layer
 * supplies it, goes through the line parser. Neither half depends on the other: a missing loader
 * still leaves the adapters listed, and trouble on either side ends as a note.
 */
#include "engine/ai/vulkan_detection.h"

#include <system_error>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/graphics_adapters.h"

namespace vantrel::ai {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view DEVICE_TYPE = "discrete_or_integrated";

std::optional<std::string> non_empty(std::string_view piece)
{
    auto trimmed = text::trim_unicode(piece);
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

} // namespace

std::vector<GpuInfo> parse_adapter_lines(std::string_view output)
{
    // The line and its pieces are views into decoded, so it has to outlive the loop.
    auto decoded = text::to_valid_utf8(output);
    std::string_view rest = decoded;
    std::vector<GpuInfo> gpus;
    // The number advances on continue too, so "A\n\nB" gives the ids 0 and 2.
    for (std::uint32_t number = 0; !rest.empty(); ++number) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = text::trim_unicode(line);
        if (line.empty())
            continue;
        std::vector<std::string_view> pieces;
        for (std::size_t start = 0;;) {
            auto tab = line.find('\t', start);
            // A count of npos takes the rest of the line, which covers the last piece.
            pieces.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
            if (tab == std::string_view::npos)
                break;
            start = tab + 1;
        }
        GpuInfo gpu;
        gpu.device_id = number;
        // The split yields at least one piece, so index 0 exists even without a tab.
        gpu.name = std::string(text::trim_unicode(pieces[0]));
        gpu.driver_version = pieces.size() > 1 ? non_empty(pieces[1]) : std::nullopt;
        gpu.vendor = pieces.size() > 2 ? non_empty(pieces[2]) : std::nullopt;
        gpu.device_type = std::string(DEVICE_TYPE);
        gpus.push_back(std::move(gpu));
    }
    return gpus;
}

VulkanStatus detect_vulkan_and_gpus(const fs::path& system_root)
{
    VulkanStatus status;
    for (const auto& candidate : platform::vulkan_loader_candidates(system_root)) {
        std::error_code error;
        // The error_code overload does not throw; a path that cannot be examined counts as absent.
        if (fs::exists(candidate, error)) {
            status.runtime_found = true;
            status.runtime_path = candidate.string();
            break;
        }
    }
    if (!status.runtime_found)
        status.notes.push_back(fmt::format("Vulkan loader ({}) not found.", platform::VULKAN_LOADER_NAME));

    if (auto lines = platform::display_adapter_lines(system_root))
        status.gpus = parse_adapter_lines(*lines);
    else
        status.notes.push_back(fmt::format("GPU enumeration error: {}", lines.error().message()));
    // This also follows a failed enumeration, so such a status carries both notes.
    if (status.gpus.empty())
        status.notes.emplace_back("No GPU devices enumerated (sysfs may be unavailable).");
    return status;
}

} // namespace vantrel::ai
