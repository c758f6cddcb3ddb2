// The AI environment commands over the real headless host, on a computer without the AI component.
#include <gtest/gtest.h>

#include <chrono>

#include "core/json.h"
#include "support/curl_ipc.h"
#include "support/running_program.h"
#include "support/temp_home.h"

using namespace vantrel;
using namespace std::chrono_literals;

// Runs detection and the smoke command in a fresh home and checks that a missing component is an
// ordinary answer, while a bad request is an error.
TEST(AiCommands, NotInstalledOverTheRealHost)
{
    test::TempHome home;
    // Set before the program starts, so that it runs under them: with neither display variable it
    // serves headless instead of opening a window.
    test::ScopedEnv env { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt },
        { "ORBENTA_AI_ROOT", std::nullopt } };
    test::RunningProgram program(VANTREL_BINARY);
    auto ipc_url = program.address() + "ipc";

    auto detect = test::curl_post(ipc_url, test::ipc("detect_ai_enhance"));
    ASSERT_EQ(detect.status, 200) << detect.body;
    auto report = json::Json::parse(detect.body)["value"];
    EXPECT_EQ(report["backendId"], "realesrgan-ncnn");
    EXPECT_EQ(report["installed"], false);
    EXPECT_EQ(report["readyForSmoke"], false);
    EXPECT_TRUE(report["exePath"].is_null());
    EXPECT_TRUE(report["modelsDir"].is_null());
    EXPECT_TRUE(report["recommended"].is_null());
    // Passes for an empty list too; it only rules out a model reported as present.
    for (const auto& model : report["models"])
        EXPECT_EQ(model["present"], false);
    // The not-installed line, then the Vulkan detection's notes, then the Vulkan requirement when it failed.
    auto expected = json::Json::array({ "AI component not installed. Put realesrgan-ncnn-vulkan with its models/ "
                                        "folder in "
        + (home.data() / "vantrel/ai-enhance").string() + "/, or set ORBENTA_AI_ROOT to the folder that holds them." });
    // Vulkan may or may not work on the computer running the test, so this part of the expected
    // list is taken from the report itself.
    for (const auto& note : report["realesrgan"]["vulkan"]["notes"])
        expected.push_back(note);
    if (report["vulkanOk"] == false)
        expected.push_back("Vulkan runtime required for GPU upscale.");
    // The same list appears twice, at the top and under realesrgan, in the same order.
    EXPECT_EQ(report["messages"], expected);
    EXPECT_EQ(report["realesrgan"]["messages"], expected);

    auto smoke = test::curl_post(ipc_url, test::ipc("run_ai_enhance_smoke", { { "request", nullptr } }));
    ASSERT_EQ(smoke.status, 200) << smoke.body;
    // Compared as text, so an added, missing or renamed field fails as well as a wrong value.
    EXPECT_EQ(json::Json::parse(smoke.body)["value"].dump(),
        R"({"durationMs":0,"error":"NCNN executable not found","inputPath":"","modelId":null,"ok":false,)"
        R"("outputPath":null,"scale":null,"stderr":"","stdout":""})");

    // Here the reply itself says ok false, whereas the smoke result above carries its ok inside
    // value.
    auto bad = test::curl_post(ipc_url, test::ipc("run_ai_enhance_smoke", { { "request", { { "scale", 300 } } } }));
    EXPECT_EQ(json::Json::parse(bad.body)["ok"], false) << bad.body;

    auto status = program.close(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), std::optional<int>(0));
}
