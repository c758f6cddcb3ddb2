/*
 * Builds AI roots and system trees in a temporary folder, runs the environment detection on them,
 * and checks the report both as values and as JSON. A test writes the files its case needs below
 * the fixture's two folders and then calls detect(), so whatever is to be found has to be on disk
 * before that call. The recommendation is compared as a whole, and the JSON checks fix key names
 * and key order as well as the way absent values are written.
 */
#include <gtest/gtest.h>

#include "ai_test_support.h"
#include "engine/ai/ai_environment.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Collects the keys in the order the object yields them, so comparing with a list catches a moved
// key as well as a missing or extra one.
std::vector<std::string> keys(const json::OrderedJson& object)
{
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items())
        out.push_back(key);
    return out;
}

// Both folders lie under one temporary directory, and the two path methods create nothing: a test
// that writes no files searches folders that do not exist.
struct Fixture {
    test::TempDir dir;
    fs::path root() const { return dir.path() / "root"; }
    fs::path system() const { return dir.path() / "system"; }
    EnhanceEnvironment detect() const
    {
        return ai::detect_ai_environment(std::nullopt, test::search_only(root(), system()));
    }
};

TEST(DetectAiEnvironment, Recommendations)
{
    struct Case {
        const char* name;
        std::vector<std::string_view> models;
        bool loader;
        bool adapters_listed;
        std::optional<AutoConfig> expected;
    };
    // The segment lengths show the rules at work: 6 s at 2x, 6 × 0.75 = 4.5 s at 4x, and at most 4
    // s without the loader. The reason text writes 4.5 as 4, so the field and the text differ on
    // purpose.
    const Case cases[] = {
        { "nothing installed", {}, true, true, std::nullopt },
        { "everything but the loader", { "realesr-animevideov3" }, false, true,
            AutoConfig { "realesr-animevideov3", 2, -1, 128, 4.0, true, "CPU (no Vulkan GPU)",
                "model=realesr-animevideov3 scale=2x device=CPU (no Vulkan GPU) tile=128 segment=4s "
                "(no Vulkan GPU — CPU)" } },
        { "only x4plus", { "realesrgan-x4plus" }, true, true,
            AutoConfig { "realesrgan-x4plus", 4, {}, 0, 4.5, true, "GPU (NVIDIA Corporation GA104 [GeForce RTX 3070])",
                "model=realesrgan-x4plus scale=4x device=GPU (NVIDIA Corporation GA104 [GeForce RTX 3070]) tile=auto "
                "segment=4s (GPU preferred, CPU fallback)" } },
        { "loader but no adapter", { "realesrgan-x4plus-anime", "realesr-animevideov3" }, true, false,
            AutoConfig { "realesr-animevideov3", 2, {}, 0, 6, true, "GPU (Vulkan auto)",
                "model=realesr-animevideov3 scale=2x device=GPU (Vulkan auto) tile=auto segment=6s "
                "(GPU preferred, CPU fallback)" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        // The executable and the models are written together or not at all, which is why
        // `installed` can be compared with the model list alone further down.
        if (!c.models.empty()) {
            test::write_executable(fixture.root() / "realesrgan-ncnn-vulkan");
            for (auto id : c.models)
                test::write_model_files(fixture.root() / "models", test::model_files(id));
        }
        if (c.loader)
            test::write_vulkan_loader(fixture.system());
        // The devices folder is made in each case, so "no adapter" means an empty folder, not a
        // missing one.
        fs::create_directories(fixture.system() / "sys/bus/pci/devices");
        if (c.adapters_listed) {
            // The device files hold 0x10de and 0x2484 while pci.ids lists the bare 10de and 2484.
            // The expected label with "NVIDIA Corporation GA104" proves that the two forms are
            // matched.
            auto device = fixture.system() / "sys/bus/pci/devices/0000:01:00.0";
            test::write_text(device / "class", "0x030000\n");
            test::write_text(device / "vendor", "0x10de\n");
            test::write_text(device / "device", "0x2484\n");
            test::write_text(fixture.system() / "usr/share/hwdata/pci.ids",
                "10de  NVIDIA Corporation\n\t2484  GA104 [GeForce RTX 3070]\n");
        }
        auto report = fixture.detect();
        EXPECT_EQ(report.recommended, c.expected);
        EXPECT_EQ(report.installed, !c.models.empty());
        // Without the loader the upscaler still counts as installed and a CPU configuration is
        // still recommended, but the report is not ready for the smoke run.
        EXPECT_EQ(report.ready_for_smoke, !c.models.empty() && c.loader);
        EXPECT_EQ(report.vulkan_ok, c.loader);
        EXPECT_EQ(report.backend_id, "realesrgan-ncnn");
        // The top level repeats the lists of the nested status, so both copies must stay equal.
        EXPECT_EQ(report.models, report.realesrgan.models);
        EXPECT_EQ(report.gpus, report.realesrgan.gpus);
        EXPECT_EQ(report.gpus, report.realesrgan.vulkan.gpus);
        EXPECT_EQ(report.messages, report.realesrgan.messages);
        if (!c.adapters_listed) {
            EXPECT_EQ(report.messages.back(), "No GPU devices enumerated (sysfs may be unavailable).");
        }
    }
}

TEST(DetectAiEnvironment, NothingInstalled)
{
    Fixture fixture;
    auto report = fixture.detect();
    EXPECT_FALSE(report.installed);
    EXPECT_FALSE(report.ready_for_smoke);
    EXPECT_EQ(report.exe_path, std::nullopt);
    EXPECT_EQ(report.models_dir, std::nullopt);
    // This would also hold for an empty list; the JSON prefix below, which opens a first model
    // object, shows that absent models are still listed.
    EXPECT_TRUE(std::ranges::none_of(report.models, &AiModelInfo::present));
    // Paths that were not found are written as null, not left out.
    auto written = json::dump(report.to_json());
    EXPECT_TRUE(written.starts_with(R"({"backendId":"realesrgan-ncnn","installed":false,"readyForSmoke":false,)"
                                    R"("vulkanOk":false,"exePath":null,"modelsDir":null,"models":[{"id":)"))
        << written;
    EXPECT_TRUE(written.ends_with(R"("recommended":null})")) << written;
}

TEST(DetectAiEnvironment, KeyOrderOfEveryObject)
{
    Fixture fixture;
    test::write_executable(fixture.root() / "realesrgan-ncnn-vulkan");
    test::write_model_files(fixture.root() / "models", test::model_files("realesrgan-x4plus"));
    test::write_vulkan_loader(fixture.system());
    // No pci.ids is written here, so the adapter's name falls back to its ids, "PCI device
    // 8086:3e92", and the vendor to the bare "8086".
    auto device = fixture.system() / "sys/bus/pci/devices/0000:00:02.0";
    test::write_text(device / "class", "0x030000\n");
    test::write_text(device / "vendor", "0x8086\n");
    test::write_text(device / "device", "0x3e92\n");
    auto out = fixture.detect().to_json();

    using Keys = std::vector<std::string>;
    const Keys model_keys { "id", "displayName", "ncnnModelName", "nativeScale", "supportedScales", "contentTypes",
        "estimatedVramMb", "requiredFiles", "present" };
    const Keys gpu_keys { "deviceId", "name", "vendor", "driverVersion", "deviceType" };
    EXPECT_EQ(keys(out),
        (Keys { "backendId", "installed", "readyForSmoke", "vulkanOk", "exePath", "modelsDir", "models", "gpus",
            "messages", "realesrgan", "recommended" }));
    EXPECT_EQ(keys(out["models"][0]), model_keys);
    EXPECT_EQ(keys(out["gpus"][0]), gpu_keys);
    EXPECT_EQ(keys(out["realesrgan"]),
        (Keys { "backendId", "installed", "exePath", "modelsDir", "models", "vulkan", "gpus", "readyForSmoke",
            "messages" }));
    // One model is installed, yet index 2 is read: models that are not present carry the same
    // keys.
    EXPECT_EQ(keys(out["realesrgan"]["models"][2]), model_keys);
    EXPECT_EQ(keys(out["realesrgan"]["gpus"][0]), gpu_keys);
    EXPECT_EQ(keys(out["realesrgan"]["vulkan"]), (Keys { "runtimeFound", "runtimePath", "gpus", "notes" }));
    EXPECT_EQ(keys(out["realesrgan"]["vulkan"]["gpus"][0]), gpu_keys);
    EXPECT_EQ(keys(out["recommended"]),
        (Keys { "modelId", "scale", "gpuId", "tileSize", "segmentSecs", "allowCpuFallback", "deviceLabel", "reason" }));
    EXPECT_EQ(json::dump(out["gpus"][0]),
        R"({"deviceId":0,"name":"PCI device 8086:3e92","vendor":"8086","driverVersion":null,)"
        R"("deviceType":"discrete_or_integrated"})");
    // The number keeps its fraction in JSON, unlike in the reason text.
    EXPECT_EQ(json::dump(out["recommended"]["segmentSecs"]), "4.5");
}

} // namespace
} // namespace vantrel
