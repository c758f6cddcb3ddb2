/*
 * Checks how graphics adapters and the Vulkan loader library are found, from tab-separated adapter
 * text and from a Linux file tree. The detection tests build small trees in a temporary folder and
 * pass its root to the code under test, so the results come from the fixture and not from the
 * machine's own hardware. Expected adapters are compared as whole lists, so a wrong number, a
 * wrong order or a surplus entry fails.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/ai/vulkan_detection.h"
#include "platform/graphics_adapters.h"
#include "support/temp_home.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Takes the driver before the vendor, while GpuInfo is filled with the vendor first, so the two
// swap places in the body. Cases with a driver but no vendor can leave off the last argument.
GpuInfo gpu(
    std::uint32_t id, std::string name, std::optional<std::string> driver = {}, std::optional<std::string> vendor = {})
{
    return GpuInfo { id, std::move(name), std::move(vendor), std::move(driver), "discrete_or_integrated" };
}

// An adapter's number is the position of its line, counted before blank lines are dropped: in "A\n
// \t \r\nB\n" A is 0, the blank line uses up 1 and B becomes 2.
TEST(ParseAdapterLines, NumbersEveryLineAndSplitsAtTabs)
{
    struct Case {
        const char* name;
        std::string_view output;
        std::vector<GpuInfo> expected;
    };
    const Case cases[] = {
        { "nothing", "", {} },
        { "name, driver and vendor", "NVIDIA GeForce RTX 3070\t31.0.15.3623\tNVIDIA\n",
            { gpu(0, "NVIDIA GeForce RTX 3070", "31.0.15.3623", "NVIDIA") } },
        { "an empty first line uses up number 0", "\nIntel(R) UHD 630\t1.2\tIntel\n",
            { gpu(1, "Intel(R) UHD 630", "1.2", "Intel") } },
        { "blank lines keep their numbers", "A\n  \t \r\nB\n", { gpu(0, "A"), gpu(2, "B") } },
        { "no tab: only a name", "Basic Display\n", { gpu(0, "Basic Display") } },
        { "one tab: name and driver", "Card\t2.0\n", { gpu(0, "Card", "2.0") } },
        { "empty pieces are absent", "Card\t\t \n", { gpu(0, "Card") } },
        { "pieces past the third are ignored", "Card\t1\tVendor\textra\n", { gpu(0, "Card", "1", "Vendor") } },
        { "surrounding blanks and a carriage return", "  Radeon RX 6600 \t 1 \t AMD \r\n",
            { gpu(0, "Radeon RX 6600", "1", "AMD") } },
        { "last line without a line feed", "A\nB", { gpu(0, "A"), gpu(1, "B") } },
        { "invalid UTF-8 is replaced", "Card \xff\n", { gpu(0, "Card \xEF\xBF\xBD") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ai::parse_adapter_lines(c.output), c.expected);
    }
}

// The test creates none of these files, so the list names places to look, not libraries that
// exist.
TEST(VulkanLoaderCandidates, UsualLibraryFoldersInLinkerOrder)
{
    auto candidates = platform::vulkan_loader_candidates("/fixture");
    std::vector<std::string> texts;
    for (const auto& candidate : candidates)
        texts.push_back(candidate.string());
    EXPECT_EQ(texts,
        (std::vector<std::string> { "/fixture/usr/lib/x86_64-linux-gnu/libvulkan.so.1",
            "/fixture/lib/x86_64-linux-gnu/libvulkan.so.1", "/fixture/usr/lib64/libvulkan.so.1",
            "/fixture/lib64/libvulkan.so.1", "/fixture/usr/lib/libvulkan.so.1", "/fixture/lib/libvulkan.so.1",
            "/fixture/usr/local/lib/libvulkan.so.1" }));
}

// A sysfs tree with a host bridge, an NVIDIA card bound to its driver and an Intel display controller without
// one, listed out of address order.
void write_pci_device(const fs::path& root, const std::string& address, const std::string& device_class,
    const std::string& vendor, const std::string& device)
{
    auto folder = root / "sys/bus/pci/devices" / address;
    test::write_text(folder / "class", device_class + "\n");
    test::write_text(folder / "vendor", vendor + "\n");
    test::write_text(folder / "device", device + "\n");
}

void write_fixture_tree(const fs::path& root)
{
    // The two classes that begin with 0x03 count as display devices, and the bridge with 0x060000
    // must not appear. Numbers follow the address and not the order of writing: 00:02.0 becomes 0
    // and 01:00.0 becomes 1.
    write_pci_device(root, "0000:01:00.0", "0x030000", "0x10de", "0x2484");
    write_pci_device(root, "0000:00:00.0", "0x060000", "0x8086", "0x3e10");
    write_pci_device(root, "0000:00:02.0", "0x038000", "0x8086", "0x3e92");
    fs::create_directories(root / "sys/bus/pci/drivers/nvidia");
    fs::create_symlink("../../../bus/pci/drivers/nvidia", root / "sys/bus/pci/devices/0000:01:00.0/driver");
    // The version is expected after the driver's name without its line feed, as "nvidia
    // 535.104.05".
    test::write_text(root / "sys/module/nvidia/version", "535.104.05\n");
}

TEST(DetectVulkanAndGpus, FixtureSysfsTree)
{
    test::TempDir root;
    write_fixture_tree(root.path());

    // With no pci.ids file yet, names fall back to the hexadecimal ids without their 0x, and the
    // vendor to the bare id.
    auto without_names = ai::detect_vulkan_and_gpus(root.path());
    EXPECT_FALSE(without_names.runtime_found);
    EXPECT_EQ(without_names.runtime_path, std::nullopt);
    EXPECT_EQ(without_names.gpus,
        (std::vector<GpuInfo> {
            gpu(0, "PCI device 8086:3e92", {}, "8086"), gpu(1, "PCI device 10de:2484", "nvidia 535.104.05", "10de") }));
    EXPECT_EQ(without_names.notes, std::vector<std::string> { "Vulkan loader (libvulkan.so.1) not found." });

    // The list holds near misses: 2482 sits just before the wanted 2484, a line with two tabs
    // describes a subsystem, and 3e92 also occurs under vendor 1234. A device must be looked up
    // below its own vendor, or the Intel controller would be named "not Intel's".
    test::write_text(root.path() / "usr/share/misc/pci.ids",
        "# comment\n10de  NVIDIA Corporation\n\t2482  GA104 [GeForce RTX 3070 Ti]\n\t2484  GA104 [GeForce RTX 3070]\n"
        "\t\t1043 881d  subsystem line\n1234  Other\n\t3e92  not Intel's\n8086  Intel Corporation\n"
        "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n");
    // Two loaders exist now. The one in lib/x86_64-linux-gnu must win, as that folder comes before
    // usr/lib in the search order.
    test::write_text(root.path() / "lib/x86_64-linux-gnu/libvulkan.so.1", "");
    test::write_text(root.path() / "usr/lib/libvulkan.so.1", "");
    auto named = ai::detect_vulkan_and_gpus(root.path());
    EXPECT_TRUE(named.runtime_found);
    EXPECT_EQ(named.runtime_path, (root.path() / "lib/x86_64-linux-gnu/libvulkan.so.1").string());
    EXPECT_EQ(named.gpus,
        (std::vector<GpuInfo> {
            gpu(0, "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", {}, "Intel Corporation"),
            gpu(1, "NVIDIA Corporation GA104 [GeForce RTX 3070]", "nvidia 535.104.05", "NVIDIA Corporation") }));
    EXPECT_TRUE(named.notes.empty());
}

TEST(DetectVulkanAndGpus, NotesInOrderWhenNothingIsThere)
{
    test::TempDir root;
    auto status = ai::detect_vulkan_and_gpus(root.path());
    // The assertion ends the test on a wrong count, so the indexing below stays inside the vector.
    ASSERT_EQ(status.notes.size(), 3u);
    EXPECT_EQ(status.notes[0], "Vulkan loader (libvulkan.so.1) not found.");
    EXPECT_EQ(status.notes[1], "GPU enumeration error: No such file or directory (os error 2)");
    EXPECT_EQ(status.notes[2], "No GPU devices enumerated (sysfs may be unavailable).");

    // A loader reached through a link counts; a machine without display devices gets the last note only.
    fs::create_directories(root.path() / "sys/bus/pci/devices");
    test::write_text(root.path() / "usr/lib/x86_64-linux-gnu/libvulkan.so.1.3.239", "");
    // The link target is relative and resolves in the link's own folder, so it stays inside the
    // temporary root.
    fs::create_symlink("libvulkan.so.1.3.239", root.path() / "usr/lib/x86_64-linux-gnu/libvulkan.so.1");
    status = ai::detect_vulkan_and_gpus(root.path());
    EXPECT_TRUE(status.runtime_found);
    EXPECT_EQ(status.notes, std::vector<std::string> { "No GPU devices enumerated (sysfs may be unavailable)." });
}

} // namespace
} // namespace vantrel
