/*
 * Answers questions about graphics hardware on Linux by reading files below a root folder given by
 * the caller, so the same code can be pointed at another tree. The exception is the CUDA probe,
 * which asks the process's own dynamic linker. For the adapter table, PCI devices in sysfs are
 * filtered by class, their ids are turned into names through pci.ids, and the bound driver is read
 * from a symbolic link. Absent files lead to shorter or plainer answers; just a failed listing of
 * the PCI devices is returned as an error.
 */
#include "platform/graphics_adapters.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

#include <dlfcn.h>

#include <fmt/format.h>

#include "core/text.h"

namespace vantrel::platform {

namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
constexpr std::string_view MULTIARCH = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr std::string_view MULTIARCH = "aarch64-linux-gnu";
#else
constexpr std::string_view MULTIARCH = "";
#endif

// The folders the dynamic linker searches by default on Debian and its relatives, then the usual others.
constexpr std::string_view LIBRARY_FOLDERS[]
    = { "usr/lib/{}", "lib/{}", "usr/lib64", "lib64", "usr/lib", "lib", "usr/local/lib" };

constexpr std::string_view PCI_IDS_FILES[] = { "usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids" };

// PCI base class 0x03: display controllers (VGA, XGA, 3D, other).
constexpr unsigned long DISPLAY_CLASS = 0x03;

// The relative part must not begin with a slash: joining an absolute path would drop the root and
// read the running system instead.
fs::path under(const fs::path& root, std::string_view relative)
{
    return root / fs::path(relative);
}

// A file that cannot be opened gives an empty string, the same as an empty first line, and callers
// take either as "not known".
std::string read_first_line(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return std::string(text::trim_ascii(line));
}

// "0x10de" -> "10de".
std::string hex_id(std::string_view value)
{
    if (value.starts_with("0x") || value.starts_with("0X"))
        value.remove_prefix(2);
    return text::ascii_lower(value);
}

// The limit of 8 digits keeps the value within 32 bits, so std::stoul cannot throw for range, and
// the digit check keeps it from throwing for bad text.
std::optional<unsigned long> parse_hex(std::string_view value)
{
    auto id = hex_id(value);
    if (id.empty() || id.size() > 8 || !std::ranges::all_of(id, [](char c) { return std::isxdigit(c) != 0; }))
        return std::nullopt;
    return std::stoul(id, nullptr, 16);
}

// The device name is set only together with a vendor name, since device lines count only inside
// the matched vendor's block.
struct PciNames {
    std::optional<std::string> vendor;
    std::optional<std::string> device;
};

// pci.ids: "vvvv  Vendor name" at the start of a line, then "\tdddd  Device name" lines under it.
PciNames lookup_pci_names(const fs::path& system_root, const std::string& vendor_id, const std::string& device_id)
{
    PciNames names;
    for (auto relative : PCI_IDS_FILES) {
        std::ifstream file(under(system_root, relative));
        if (!file)
            continue;
        std::string line;
        bool in_vendor = false;
        while (std::getline(file, line)) {
            if (line.empty() || line.front() == '#')
                continue;
            if (line.front() != '\t') {
                // The next unindented line ends the vendor's block. Reading on would match the
                // same device id under another vendor.
                if (in_vendor)
                    break;
                // The ids passed in are lower case already, from hex_id, so only the file's side
                // is lowered. More than 6 characters means four digits, two blanks and at least
                // one letter of a name.
                if (line.size() > 6 && text::ascii_lower(line.substr(0, 4)) == vendor_id && line[4] == ' ') {
                    in_vendor = true;
                    names.vendor = std::string(text::trim_ascii(line.substr(4)));
                }
                continue;
            }
            // A second tab marks a subsystem line, which belongs to the device above it and must
            // not be taken for a device.
            if (in_vendor && line.size() > 7 && line[1] != '\t' && text::ascii_lower(line.substr(1, 4)) == device_id
                && line[5] == ' ') {
                names.device = std::string(text::trim_ascii(line.substr(5)));
                break;
            }
        }
        // The first list that opens decides, even when it lacks the ids; the next path is tried
        // only when a file cannot be opened.
        return names;
    }
    return names;
}

// A piece of a tab-separated line: tabs and line breaks inside become blanks.
std::string field(std::string value)
{
    std::ranges::replace_if(
        value, [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return value;
}

// The driver bound to the device, with its module's version when the module reports one.
std::string driver_version(const fs::path& system_root, const fs::path& device)
{
    std::error_code error;
    // The link's last path component is the driver's name. A device with no driver bound has no
    // such link, which gives an empty string here.
    auto driver = fs::read_symlink(device / "driver", error);
    if (error)
        return {};
    auto name = driver.filename().string();
    auto version = read_first_line(system_root / "sys/module" / name / "version");
    return version.empty() ? name : fmt::format("{} {}", name, version);
}

} // namespace

// The paths come in search order and are not checked for existence.
std::vector<fs::path> vulkan_loader_candidates(const fs::path& system_root)
{
    std::vector<fs::path> candidates;
    for (auto folder : LIBRARY_FOLDERS) {
        // Patterns without a placeholder ignore the extra argument. With an empty MULTIARCH,
        // "usr/lib/{}" becomes "usr/lib/", which the test for a trailing slash drops.
        auto relative = fmt::format(fmt::runtime(folder), MULTIARCH);
        if (relative.ends_with('/'))
            continue; // no multiarch folder on this architecture
        candidates.push_back(under(system_root, relative) / VULKAN_LOADER_NAME);
    }
    return candidates;
}

Result<std::string> display_adapter_lines(const fs::path& system_root)
{
    std::error_code error;
    std::vector<fs::path> devices;
    for (fs::directory_iterator it(system_root / "sys/bus/pci/devices", error), end; !error && it != end;
         it.increment(error))
        devices.push_back(it->path());
    // A failing increment also ends the loop, so the error has to be looked at here, before a
    // partial list is used.
    if (error)
        return AppError::io_errno(error.value());
    // Directory order is unspecified; sorting by path keeps the output the same from run to run.
    std::ranges::sort(devices);

    std::string lines;
    for (const auto& device : devices) {
        auto device_class = parse_hex(read_first_line(device / "class"));
        // The class value holds base class, subclass and interface, one byte each: 0x030200 >> 16
        // is 0x03 and stays, 0x020000 >> 16 is 0x02 and is skipped.
        if (!device_class || (*device_class >> 16) != DISPLAY_CLASS)
            continue;
        auto vendor_id = hex_id(read_first_line(device / "vendor"));
        auto device_id = hex_id(read_first_line(device / "device"));
        if (vendor_id.empty() || device_id.empty())
            continue;
        auto names = lookup_pci_names(system_root, vendor_id, device_id);
        // Both names are needed for a readable one; otherwise the raw ids are shown, as in "PCI
        // device 10de:1234". The vendor column below still uses the vendor's name if that alone
        // was found.
        auto name = names.vendor && names.device ? fmt::format("{} {}", *names.vendor, *names.device)
                                                 : fmt::format("PCI device {}:{}", vendor_id, device_id);
        // Each adapter is one line of three columns: name, driver, vendor. A stray tab or line
        // break would shift them, so each value passes through field first.
        lines += fmt::format("{}\t{}\t{}\n", field(name), field(driver_version(system_root, device)),
            field(names.vendor.value_or(vendor_id)));
    }
    return lines;
}

HwVideoRuntimes hw_video_runtimes(const fs::path& system_root)
{
    HwVideoRuntimes found;
    // The library is loaded only to learn that it can be, then closed again; RTLD_LOCAL keeps its
    // symbols out of other lookups meanwhile.
    if (void* cuda = ::dlopen(std::string(CUDA_DRIVER_NAME).c_str(), RTLD_LAZY | RTLD_LOCAL)) {
        found.cuda_driver = true;
        ::dlclose(cuda);
    }
    std::error_code error;
    // A missing or unreadable folder is no error here: the loop does not run and render_node keeps
    // its initial value.
    for (fs::directory_iterator it(system_root / "dev/dri", error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("renderD")) {
            found.render_node = true;
            break;
        }
    return found;
}

} // namespace vantrel::platform
