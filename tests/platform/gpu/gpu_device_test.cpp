/*
 * Exercises the Vulkan device layer from end to end: ranking adapters, opening a device within its
 * limits, clearing a texture and reading the pixels back. The GpuDevice tests go from the shared
 * Instance to an adapter and on to a device, either step by step, where the errors matter, or
 * through make_device. The ranking test works on plain AdapterInfo values and opens no device.
 * Work for the GPU is recorded in an encoder, submitted, waited for and only then mapped, and that
 * order must hold.
 */
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gpu/gpu_device.h"
#include "platform/gpu/gpu_instance.h"

namespace vantrel::platform::gpu {
namespace {

using namespace std::chrono_literals;

// The tests run on whatever Vulkan the machine has; here and in CI that is lavapipe on the CPU.
std::optional<Device> make_device()
{
    // Each failed step becomes nullopt and its error text is lost, so callers assert on the result
    // first. The local instance and adapter handles end with this function, which means the
    // returned Device has to work without them.
    auto instance = Instance::shared();
    if (!instance)
        return std::nullopt;
    auto adapter = instance->request_adapter();
    if (!adapter)
        return std::nullopt;
    auto device = adapter->request_device("Test Device");
    if (!device)
        return std::nullopt;
    return device.take_value();
}

TEST(PreferredAdapter, RanksDiscreteIntegratedVirtualCpu)
{
    // The type is the one field that differs between adapters, so a row's result can come only
    // from type and position.
    auto info = [](AdapterType type) { return AdapterInfo { .name = "x", .type = type }; };
    struct Case {
        const char* name;
        std::vector<AdapterInfo> adapters;
        // Index into adapters, not a rank; nullopt stands for an empty list.
        std::optional<std::size_t> expected;
    };
    // Together the rows fix the order discrete, integrated, virtual, CPU, other. The better
    // adapter often comes later in the list, so taking the first entry would fail; for two
    // discrete adapters the lower index, 0, must win.
    const Case cases[] = {
        { "no adapter", {}, std::nullopt },
        { "CPU only is accepted", { info(AdapterType::Cpu) }, 0 },
        { "discrete beats integrated after it", { info(AdapterType::IntegratedGpu), info(AdapterType::DiscreteGpu) },
            1 },
        { "integrated beats virtual and CPU",
            { info(AdapterType::Cpu), info(AdapterType::VirtualGpu), info(AdapterType::IntegratedGpu) }, 2 },
        { "virtual beats CPU", { info(AdapterType::Cpu), info(AdapterType::VirtualGpu) }, 1 },
        { "first of equals", { info(AdapterType::DiscreteGpu), info(AdapterType::DiscreteGpu) }, 0 },
        { "other comes last", { info(AdapterType::Other), info(AdapterType::Cpu) }, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preferred_adapter(c.adapters), c.expected);
    }
}

TEST(GpuDevice, LavapipeIsFound)
{
    auto instance = Instance::shared();
    ASSERT_TRUE(instance) << instance.error().to_string();
    auto adapter = instance->request_adapter();
    ASSERT_TRUE(adapter) << "no Vulkan adapter: install mesa-vulkan-drivers (lavapipe)";
    auto device = adapter->request_device("Test Device");
    ASSERT_TRUE(device) << device.error().to_string();
    // No limits were passed to request_device, so the device must report the defaults and not the
    // adapter's own, possibly larger, values.
    EXPECT_EQ(device->limits(), DEFAULT_LIMITS);
}

TEST(GpuDevice, AdapterRefusesLimitsBeyondItsOwn)
{
    auto instance = Instance::shared();
    ASSERT_TRUE(instance);
    auto adapter = instance->request_adapter();
    ASSERT_TRUE(adapter);
    Limits huge;
    // 1u << 30 is 1,073,741,824 pixels a side, while the other fields keep their defaults, so the
    // refusal must name this limit and no other.
    huge.max_texture_dimension_2d = 1u << 30;
    auto device = adapter->request_device("Test Device", huge);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().kind(), ErrorKind::Render);
    // Only the start of the message is compared, because the numbers after it depend on the
    // adapter.
    EXPECT_TRUE(device.error().message().starts_with("GPU device creation failed: maxImageDimension2D is "))
        << device.error().message();
}

TEST(GpuDevice, ClearsAndReadsBackAtPaddedRows)
{
    auto device = make_device();
    ASSERT_TRUE(device);
    // 100 pixels wide: rows of 400 bytes, read back at a pitch of 512.
    constexpr std::uint32_t width = 100;
    constexpr std::uint32_t height = 3;
    constexpr std::uint32_t pitch = 512;
    auto target = device->create_texture(
        { "Target", width, height, TextureUsage::RenderAttachment | TextureUsage::CopySrc | TextureUsage::CopyDst });
    ASSERT_TRUE(target) << target.error().to_string();
    auto readback = device->create_buffer({ "Readback", pitch * height, BufferUsage::MapRead | BufferUsage::CopyDst });
    ASSERT_TRUE(readback) << readback.error().to_string();

    auto encoder = device->create_command_encoder("Clear");
    ASSERT_TRUE(encoder);
    // 128 / 255.0 maps back to exactly 128 in an 8-bit channel; 0.5 would land on 127.5 and leave
    // the result to rounding.
    auto pass = encoder->begin_render_pass("Clear Pass", *target, LoadOp::Clear, { 1.0, 128 / 255.0, 0.0, 1.0 });
    // The pass has to end before the copy is recorded, since Vulkan allows no image-to-buffer copy
    // inside a render pass.
    pass.end();
    encoder->copy_texture_to_buffer(*target, *readback, pitch);
    auto submission = device->submit(encoder.take_value());
    ASSERT_TRUE(submission) << submission.error().to_string();
    // Mapping before the GPU has finished could show the buffer without the copied pixels.
    ASSERT_TRUE(submission->wait(10s));

    auto mapped = readback->map_read();
    ASSERT_TRUE(mapped) << mapped.error().to_string();
    // This guards the pointer arithmetic below: 512 * 3 = 1536 bytes, and the last pixel read
    // starts at 2 * 512 + 99 * 4 = 1420.
    ASSERT_EQ(mapped->size(), pitch * height);
    for (std::uint32_t row = 0; row < height; ++row) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Rows are stepped by the pitch, not by width * 4. Row 1 starts at byte 512; the bytes
            // from 400 to 511 are padding and are not checked.
            const std::uint8_t* pixel = mapped->data() + row * pitch + x * 4;
            ASSERT_EQ(pixel[0], 255);
            ASSERT_EQ(pixel[1], 128);
            ASSERT_EQ(pixel[2], 0);
            ASSERT_EQ(pixel[3], 255);
        }
    }
    readback->unmap();
}

TEST(GpuDevice, RefusesRequestsBeyondTheDefaultLimits)
{
    auto device = make_device();
    ASSERT_TRUE(device);
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        bool ok;
    };
    // Both sides of the boundary are tried: 8192 passes and 8193 fails, and a zero in either
    // dimension fails too.
    const Case cases[] = {
        { "zero width", 0, 10, false },
        { "zero height", 10, 0, false },
        { "the largest side", 8192, 1, true },
        { "one beyond the largest side", 8193, 1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bool(device->create_texture({ "T", c.width, c.height, TextureUsage::CopySrc })), c.ok);
    }
    // The buffer limit is inclusive: the exact maximum is accepted, while one byte more, or an
    // empty buffer, is refused.
    EXPECT_TRUE(device->create_buffer({ "B", DEFAULT_LIMITS.max_buffer_size, BufferUsage::CopyDst }));
    EXPECT_FALSE(device->create_buffer({ "B", DEFAULT_LIMITS.max_buffer_size + 1, BufferUsage::CopyDst }));
    EXPECT_FALSE(device->create_buffer({ "B", 0, BufferUsage::CopyDst }));
}

} // namespace
} // namespace vantrel::platform::gpu
