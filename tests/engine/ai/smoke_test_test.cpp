#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "engine/ai/smoke_test.h"
#include "engine/media/image_codec.h"
#include "stand_in_root.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// With all of these present and no model requested, the tests expect realesr-animevideov3 at 2x.
const std::vector<std::string> ALL_MODELS { "realesr-animevideov3", "realesrgan-x4plus", "realesrgan-x4plus-anime" };

TEST(SmokeUpscale, ArgumentVectors)
{
    struct Case {
        const char* name;
        std::vector<std::string> models;
        ai::SmokeUpscaleRequest request;
        std::string model;
        std::string scale;
        // Expected device arguments; empty when the request has no gpu_id, which must leave out
        // "-g" altogether.
        std::vector<std::string> device;
    };
    const Case cases[] = {
        { "null request: the video model at 2x, no device", ALL_MODELS, {}, "realesr-animevideov3", "2", {} },
        { "only x4plus: 4x", { "realesrgan-x4plus" }, {}, "realesrgan-x4plus", "4", {} },
        // The upscaler reads "-g=-1" as device 0; the id goes in its own argument.
        { "CPU requested", ALL_MODELS, { .gpu_id = -1 }, "realesr-animevideov3", "2", { "-g", "-1" } },
        { "GPU 0 requested", ALL_MODELS, { .model_id = "realesrgan-x4plus-anime", .scale = 4, .gpu_id = 0 },
            "realesrgan-x4plus-anime", "4", { "-g", "0" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StandInRoot root(c.models);
        auto result = ai::smoke_upscale(root.status(), c.request, root.work());
        EXPECT_TRUE(result.ok) << result.error.value_or("");
        auto input = root.work() / "smoke_input.png";
        // The scale is part of the file name: "2" gives smoke_out_2x.png.
        auto output = root.work() / ("smoke_out_" + c.scale + "x.png");
        EXPECT_EQ(result.input_path, input);
        EXPECT_EQ(result.output_path, output);
        EXPECT_EQ(result.model_id, c.model);
        EXPECT_EQ(result.error, std::nullopt);
        // Vectors are compared element by element, so the order of the arguments counts: the
        // device pair goes after the model folder and before "-t 0".
        std::vector<std::string> expected { "-i", input.string(), "-o", output.string(), "-n", c.model, "-s", c.scale,
            "-m", (root.root() / "models").string() };
        expected.insert(expected.end(), c.device.begin(), c.device.end());
        expected.insert(expected.end(), { "-t", "0" });
        // The outer list has one entry, so a second start of the upscaler would fail here too.
        EXPECT_EQ(root.runs(), std::vector<std::vector<std::string>> { expected });
    }
}

TEST(SmokeUpscale, BuiltInImageAndInputsBesideTheExecutable)
{
    // One root serves the whole test: each file added below stays in place, so each later check
    // also proves precedence over the earlier inputs.
    test::StandInRoot root(ALL_MODELS);
    auto result = ai::smoke_upscale(root.status(), {}, root.work());
    ASSERT_TRUE(result.ok);
    auto written = MUST(platform::read_file(result.input_path));
    EXPECT_EQ(written.size(), 133u);
    auto image
        = MUST(media::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size())));
    EXPECT_EQ(image.width(), 64u);
    EXPECT_EQ(image.height(), 64u);
    // The counter runs over the pixel bytes: indexes 0, 1 and 2 must be 180 and index 3, the
    // alpha, 255; index 4 starts the next pixel.
    EXPECT_TRUE(std::ranges::all_of(
        image.bytes(), [&, i = 0](std::uint8_t value) mutable { return value == ((i++ % 4) == 3 ? 255 : 180); }));

    // The text is no real JPEG; what is compared is the path that was chosen, not the picture.
    test::write_text(root.root() / "input2.jpg", "jpeg");
    EXPECT_EQ(ai::smoke_upscale(root.status(), {}, root.work()).input_path, root.root() / "input2.jpg");
    // input.jpg wins although input2.jpg is still there.
    test::write_text(root.root() / "input.jpg", "jpeg");
    EXPECT_EQ(ai::smoke_upscale(root.status(), {}, root.work()).input_path, root.root() / "input.jpg");
    auto given = root.path() / "given.png";
    test::write_text(given, "png");
    // A path in the request wins over both files in the root.
    EXPECT_EQ(ai::smoke_upscale(root.status(), { .input_path = given }, root.work()).input_path, given);
}

TEST(SmokeUpscale, FailuresBeforeTheRun)
{
    struct Case {
        const char* name;
        std::vector<std::string> models;
        ai::SmokeUpscaleRequest request;
        // The requested id is reported even when it is absent or outside the catalogue; it is null
        // when none was requested and none could be picked.
        std::optional<std::string> model_id;
        std::optional<std::uint8_t> scale;
        const char* error;
    };
    const Case cases[] = {
        { "requested model not present", { "realesrgan-x4plus" }, { .model_id = "realesr-animevideov3" },
            "realesr-animevideov3", std::nullopt, "No present model available for smoke" },
        { "requested model outside the catalogue", ALL_MODELS, { .model_id = "x", .scale = 2 }, "x", 2,
            "No present model available for smoke" },
        { "no model present at all", {}, {}, std::nullopt, std::nullopt, "No present model available for smoke" },
        { "scale not supported", { "realesrgan-x4plus" }, { .scale = 5 }, "realesrgan-x4plus", 5,
            "Scale 5x not supported by model realesrgan-x4plus ([2, 3, 4])" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StandInRoot root(c.models);
        auto status = root.status();
        auto result = ai::smoke_upscale(status, c.request, root.work());
        EXPECT_FALSE(result.ok);
        // These failures come before an input is settled, so the path stays empty, unlike a
        // failure of the run itself.
        EXPECT_EQ(result.input_path, fs::path());
        EXPECT_EQ(result.output_path, std::nullopt);
        EXPECT_EQ(result.model_id, c.model_id);
        EXPECT_EQ(result.scale, c.scale);
        EXPECT_EQ(result.error, std::optional<std::string>(c.error));
        EXPECT_TRUE(root.runs().empty());
    }

    // A default status has no executable path. That is what gets reported, even with a work folder
    // that does not exist.
    auto none = ai::smoke_upscale(AiComponentStatus {}, {}, "/nonexistent");
    // The exact text fixes the key order and the form of absent values: null for the optional
    // fields, but an empty string for inputPath.
    EXPECT_EQ(json::dump(MUST(none.to_json())),
        R"({"ok":false,"inputPath":"","outputPath":null,"modelId":null,"scale":null,"durationMs":0,"stdout":"",)"
        R"("stderr":"","error":"NCNN executable not found"})");
}

TEST(SmokeUpscale, OutcomesOfTheRun)
{
    // Longer than the 400 characters that the message keeps, so the cut shows.
    const std::string long_stdout(450, 'o');
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        // Standard error is preferred, with its lines joined by "; ", and standard output is used
        // when it is empty. Device listings and progress are dropped: of the three lines in the
        // SIGTERM case, "crashing" is left.
        std::string error;
    };
    const Case cases[] = {
        { "exit 1 with empty standard error: its standard output",
            { { "UPSCALER_STAND_IN_EXIT", "1" }, { "UPSCALER_STAND_IN_STDOUT", long_stdout } },
            "Process exited Some(1): " + long_stdout.substr(0, 400) },
        { "exit 255 with standard error",
            { { "UPSCALER_STAND_IN_EXIT", "255" }, { "UPSCALER_STAND_IN_STDOUT", "progress" },
                { "UPSCALER_STAND_IN_STDERR", "vkAllocateMemory failed\nout of memory" } },
            "Process exited Some(255): vkAllocateMemory failed; out of memory" },
        { "a corrupt model: the signal and the tool's error lines after its banner",
            { { "UPSCALER_STAND_IN_SIGNAL", std::to_string(SIGSEGV) },
                { "UPSCALER_STAND_IN_STDERR",
                    std::string(test::UPSCALER_BANNER)
                        + "ModelBin read float16_weights failed 996\n"
                          "layer load_model 2 Conv_0 failed\n" } },
            "Process ended by signal 11 (SIGSEGV): ModelBin read float16_weights failed 996; layer load_model 2 Conv_0 "
            "failed" },
        { "ended by a signal without error lines: every line but the device listing",
            { { "UPSCALER_STAND_IN_SIGNAL", std::to_string(SIGTERM) },
                { "UPSCALER_STAND_IN_STDERR",
                    "[0 llvmpipe (LLVM 15.0.6, 256 bits)]  queueC=0[1]\ncrashing\n25.00%\n" } },
            "Process ended by signal 15 (SIGTERM): crashing" },
        { "exit 0 without an output file", { { "UPSCALER_STAND_IN_NO_OUTPUT", "1" } },
            "Process succeeded but output file missing" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StandInRoot root(ALL_MODELS);
        for (const auto& [name, value] : c.env)
            root.set(name, value);
        // An output left by an earlier run does not count.
        test::write_text(root.work() / "smoke_out_2x.png", "old");
        auto result = ai::smoke_upscale(root.status(), {}, root.work());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.output_path, std::nullopt);
        // Once the run has been tried, the input, model and scale are reported despite the
        // failure.
        EXPECT_EQ(result.input_path, root.work() / "smoke_input.png");
        EXPECT_EQ(result.model_id, "realesr-animevideov3");
        EXPECT_EQ(result.scale, 2);
    }
}

TEST(SmokeUpscale, BoundedWait)
{
    test::StandInRoot root(ALL_MODELS);
    // A minute of sleep against a limit of 500 ms, so the run can end early just by being stopped.
    root.set("UPSCALER_STAND_IN_SLEEP_MS", "60000");
    root.set("UPSCALER_STAND_IN_STDERR", "never seen");
    auto started = std::chrono::steady_clock::now();
    auto result = ai::smoke_upscale(root.status(), {}, root.work(), { .time_limit = 500ms });
    // Half of the sleep: enough slack for a slow machine, yet too short for a run that was waited
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Upscaler stopped after 0.5 s without finishing");
    EXPECT_GE(result.duration_ms, 500u);
    EXPECT_EQ(root.runs().size(), 1u);

    EXPECT_EQ(ai::SmokeOptions {}.time_limit, 120s);
}

TEST(SmokeUpscale, SpawnFailure)
{
    AiComponentStatus status;
    // A path is set, so the check for a missing executable passes and the failure comes from
    // starting the process.
    status.exe_path = "/nonexistent/realesrgan-ncnn-vulkan";
    status.models = ai::model_catalog();
    // The scale of 4 expected below depends on which model sits at index 1, so reordering the
    // catalogue can break this test.
    status.models[1].present = true;
    test::TempDir work;
    auto result = ai::smoke_upscale(status, {}, work.path());
    EXPECT_EQ(result.error, "Failed to spawn NCNN: No such file or directory (os error 2)");
    // The built-in image is already chosen as input by the time the start fails.
    EXPECT_EQ(result.input_path, work.path() / "smoke_input.png");
    EXPECT_EQ(result.scale, 4);
}

TEST(SmokeUpscaleRequest, Reads)
{
    EXPECT_EQ(MUST(ai::SmokeUpscaleRequest::from_json(json::Json::object())), ai::SmokeUpscaleRequest {});
    // The unknown key "x" is ignored, not refused.
    auto full = MUST(ai::SmokeUpscaleRequest::from_json(
        json::Json { { "inputPath", "/a.png" }, { "modelId", "m" }, { "scale", 3 }, { "gpuId", -1 }, { "x", 1 } }));
    EXPECT_EQ(full, (ai::SmokeUpscaleRequest { fs::path("/a.png"), "m", 3, -1 }));
    EXPECT_EQ(MUST(ai::SmokeUpscaleRequest::from_json(json::Json { { "scale", nullptr } })).scale, std::nullopt);
    // One above what eight bits hold: it must be refused, not wrapped to 0.
    EXPECT_FALSE(ai::SmokeUpscaleRequest::from_json(json::Json { { "scale", 256 } }));
    // A number given as a string is not converted.
    EXPECT_FALSE(ai::SmokeUpscaleRequest::from_json(json::Json { { "gpuId", "0" } }));
}

} // namespace
} // namespace vantrel
