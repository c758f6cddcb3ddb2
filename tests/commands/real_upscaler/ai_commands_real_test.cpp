// detect_ai_enhance and run_ai_enhance_smoke over the real headless host, with the real upscaler (laid out as
// an AI root at build time) on the machine's Vulkan device.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>

#include "core/json.h"
#include "core/rgba_image.h"
#include "engine/media/image_codec.h"
#include "platform/files.h"
#include "support/curl_ipc.h"
#include "support/running_program.h"
#include "support/temp_home.h"

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Rgb = std::array<double, 3>;

// Four flat quadrants; small, since the upscaler runs on the CPU through lavapipe.
constexpr std::uint32_t WIDTH = 16;
// With 16 by 12 pixels each quadrant is 8 by 6, which divides evenly in both directions.
constexpr std::uint32_t HEIGHT = 12;
// Ordered top left, top right, bottom left, bottom right. Both the image builder and the mean
// calculation use this numbering.
constexpr std::array<Rgb, 4> QUADRANTS
    = { Rgb { 220, 40, 40 }, Rgb { 40, 200, 60 }, Rgb { 40, 60, 220 }, Rgb { 230, 230, 60 } };

// Paints row by row in RGBA order with full opacity, so the byte count is WIDTH * HEIGHT * 4, as
// the image size requires.
RgbaImage quadrant_image()
{
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < HEIGHT; ++y)
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
            // The lower half adds 2 and the right half adds 1. Pixel x 10, y 7 gives 2 + 1 = 3,
            // the last colour.
            const auto& colour = QUADRANTS[(y >= HEIGHT / 2 ? 2 : 0) + (x >= WIDTH / 2 ? 1 : 0)];
            rgba.insert(rgba.end(), { std::uint8_t(colour[0]), std::uint8_t(colour[1]), std::uint8_t(colour[2]), 255 });
        }
    return MUST(RgbaImage::from_bytes(ImageSize { WIDTH, HEIGHT }, std::move(rgba)));
}

// The image reduced to its four quadrants: the mean colour of each one's middle half (edges may blur).
std::array<Rgb, 4> quadrant_means(const RgbaImage& image)
{
    std::array<Rgb, 4> means {};
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        std::uint32_t half_w = image.width() / 2;
        std::uint32_t half_h = image.height() / 2;
        // Skips a quarter of the quadrant on each side. For the 16 by 12 image, quadrant 3 starts
        // at x 8 + 2 = 10 and y 6 + 1 = 7 and covers 4 by 3 pixels; for the image enlarged four
        // times it starts at x 40, y 30 and covers 16 by 12. The same share of the picture is
        // compared at both sizes.
        std::uint32_t x0 = (quadrant % 2) * half_w + half_w / 4;
        std::uint32_t y0 = (quadrant / 2) * half_h + half_h / 4;
        double count = 0;
        // The count rises with x, once for each pixel and not for each channel, so it is the right
        // divisor for all three sums. The index steps four bytes a pixel and leaves alpha out.
        for (std::uint32_t y = y0; y < y0 + half_h / 2; ++y)
            for (std::uint32_t x = x0; x < x0 + half_w / 2; ++x, ++count)
                for (int channel = 0; channel < 3; ++channel)
                    means[quadrant][channel] += image.bytes()[(std::size_t(y) * image.width() + x) * 4 + channel];
        for (auto& value : means[quadrant])
            value /= count;
    }
    return means;
}

} // namespace

// Starts the built program with no display, asks it over HTTP what it detects, has it enlarge a
// small picture, and compares the colours of the result with those of the input.
TEST(AiCommandsRealUpscaler, DetectAndSmokeOverTheRealHost)
{
    // Stops here with advice when the upscaler is not in place, before a host is started that
    // could only fail later on.
    ASSERT_TRUE(fs::exists(fs::path(VANTREL_UPSCALER_ROOT) / "realesrgan-ncnn-vulkan"))
        << "the upscaler is not laid out in " << VANTREL_UPSCALER_ROOT << ": run scripts/setup.sh and rebuild";
    test::TempHome home;
    // Must come before the program is started, since a process gets its environment at its start.
    test::ScopedEnv env { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt },
        { "ORBENTA_AI_ROOT", VANTREL_UPSCALER_ROOT } };
    test::RunningProgram program(VANTREL_BINARY);
    auto ipc_url = program.address() + "ipc";

    auto detect = test::curl_post(ipc_url, test::ipc("detect_ai_enhance"));
    ASSERT_EQ(detect.status, 200) << detect.body;
    auto report = json::Json::parse(detect.body)["value"];
    EXPECT_EQ(report["installed"], true) << report.dump();
    EXPECT_EQ(report["readyForSmoke"], true) << report.dump();
    EXPECT_EQ(report["vulkanOk"], true) << report.dump();
    // The message holds the resolved path, so the expected one is made canonical as well;
    // otherwise a symbolic link in the build path would make them differ.
    EXPECT_EQ(report["messages"][0], "AI root: " + fs::canonical(VANTREL_UPSCALER_ROOT).string());
    EXPECT_EQ(report["messages"][1], "1/3 catalog models present.");

    auto input = home.path() / "quadrants.png";
    auto png = MUST(media::encode_png(quadrant_image()));
    // The PNG bytes are only viewed as characters here, with an explicit length, so zero bytes
    // inside them are written too.
    MUST(platform::write_file_atomic(input, std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));

    // The smoke test bounds its own wait at 120 s; curl waits a little longer.
    auto smoke = test::curl_post(ipc_url,
        test::ipc("run_ai_enhance_smoke", { { "request", { { "inputPath", input.native() }, { "scale", 4 } } } }), 180);
    ASSERT_EQ(smoke.status, 200) << smoke.body;
    auto result = json::Json::parse(smoke.body)["value"];
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["modelId"], "realesrgan-x4plus");
    EXPECT_EQ(result["scale"], 4);
    EXPECT_EQ(result["error"], nullptr);
    EXPECT_EQ(result["inputPath"], input.native());
    // The output lies under the temporary HOME, and the scale of the request appears in its name.
    auto output = home.path() / ".cache/vantrel/ai-smoke/smoke_out_4x.png";
    EXPECT_EQ(result["outputPath"], output.native());

    auto bytes = MUST(platform::read_file(output));
    auto image
        = MUST(media::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    EXPECT_EQ(image.width(), WIDTH * 4);
    EXPECT_EQ(image.height(), HEIGHT * 4);
    // The expected colours come from decoding the PNG that was sent, so both pictures pass through
    // the same decoder and the same averaging.
    auto expected = quadrant_means(MUST(media::decode_image(png)));
    auto upscaled = quadrant_means(image);
    // The upscaler may shift colours a little, so each mean may differ by up to 24 of 255. Swapped
    // channels or misplaced quadrants would differ by far more: red against green in the first
    // quadrant is 220 to 40.
    for (int quadrant = 0; quadrant < 4; ++quadrant)
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(upscaled[quadrant][channel], expected[quadrant][channel], 24)
                << "quadrant " << quadrant << " channel " << channel;

    // The exit status is optional, so its presence is asserted before it is read.
    auto status = program.close(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), std::optional<int>(0));
}
