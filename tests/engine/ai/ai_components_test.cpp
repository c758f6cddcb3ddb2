/*
 * Builds small folder trees in temporary folders and checks how the upscaler executable, its model
 * files and the Vulkan loader are found in them. The search goes through candidate roots in order,
 * takes the first that holds a usable executable, then looks for a models folder and compares its
 * files with the catalogue. detect_ai_components gathers the outcome in one status whose messages
 * have a fixed order. The places to search come in through an AiSearchEnvironment, which lets the
 * tests point them at their own folders.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ai_test_support.h"
#include "engine/ai/ai_components.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

TEST(ModelCatalog, FixedEntriesInOrder)
{
    // The order matters to the tests further down, which pick an entry by index and list presence
    // flags in catalogue order. present is false here, before a folder has been checked.
    auto catalog = ai::model_catalog();
    ASSERT_EQ(catalog.size(), 3u);
    // The video model needs a .bin and .param pair for each of its scales 2, 3 and 4, six files
    // together; the other two models need one pair.
    EXPECT_EQ(json::dump(catalog[0].to_json()),
        R"j({"id":"realesr-animevideov3","displayName":"Anime Video (v3)","ncnnModelName":"realesr-animevideov3",)j"
        R"j("nativeScale":4,"supportedScales":[2,3,4],"contentTypes":["anime","general"],"estimatedVramMb":1024,)j"
        R"j("requiredFiles":["realesr-animevideov3-x2.bin","realesr-animevideov3-x2.param",)j"
        R"j("realesr-animevideov3-x3.bin","realesr-animevideov3-x3.param","realesr-animevideov3-x4.bin",)j"
        R"j("realesr-animevideov3-x4.param"],"present":false})j");
    EXPECT_EQ(json::dump(catalog[1].to_json()),
        R"j({"id":"realesrgan-x4plus","displayName":"General x4+","ncnnModelName":"realesrgan-x4plus",)j"
        R"j("nativeScale":4,"supportedScales":[4],"contentTypes":["photo","general"],"estimatedVramMb":2048,)j"
        R"j("requiredFiles":["realesrgan-x4plus.bin","realesrgan-x4plus.param"],"present":false})j");
    EXPECT_EQ(json::dump(catalog[2].to_json()),
        R"j({"id":"realesrgan-x4plus-anime","displayName":"Anime / Illustration x4+",)j"
        R"j("ncnnModelName":"realesrgan-x4plus-anime","nativeScale":4,"supportedScales":[4],)j"
        R"j("contentTypes":["anime"],"estimatedVramMb":1536,)j"
        R"j("requiredFiles":["realesrgan-x4plus-anime.bin","realesrgan-x4plus-anime.param"],"present":false})j");
}

TEST(AiRootCandidates, SearchOrder)
{
    ai::AiSearchEnvironment environment;
    environment.ai_root_variable = "/env-root";
    environment.roaming_app_data = "/home/u/.config";
    environment.local_app_data = "/home/u/.local/share";
    environment.executable = "/opt/vantrel/vantrel";
    std::vector<std::string> texts;
    for (const auto& candidate : ai::ai_root_candidates(fs::path("/home/u/.config/vantrel"), environment))
        texts.push_back(candidate.string());
    // The explicit root comes first and the folders beside the executable last. The data folder
    // passed in and the one built from the roaming folder are the same here, so two entries appear
    // twice: duplicates are kept, and they do no harm to a search that takes the first match.
    EXPECT_EQ(texts,
        (std::vector<std::string> { "/env-root", "/home/u/.config/vantrel/ai-enhance",
            "/home/u/.config/vantrel/realesrgan-ncnn-vulkan", "/home/u/.config/vantrel/ai-enhance",
            "/home/u/.config/vantrel/realesrgan-ncnn-vulkan", "/home/u/.config/clipmill/ai-enhance",
            "/home/u/.config/clipmill/realesrgan-ncnn-vulkan", "/home/u/.local/share/vantrel/ai-enhance",
            "/home/u/.local/share/vantrel/realesrgan-ncnn-vulkan", "/home/u/.local/share/clipmill/ai-enhance",
            "/home/u/.local/share/clipmill/realesrgan-ncnn-vulkan", "/opt/vantrel/ai-enhance",
            "/opt/vantrel/realesrgan-ncnn-vulkan", "/opt/vantrel/third_party/realesrgan-ncnn-vulkan" }));

    // With nothing set there is no built-in fallback root, and the list is empty.
    EXPECT_TRUE(ai::ai_root_candidates(std::nullopt, ai::AiSearchEnvironment {}).empty());
}

// Each layout names the files it creates under a fresh folder; `root` is where $ORBENTA_AI_ROOT points.
TEST(FindAiRoot, Layouts)
{
    struct Case {
        const char* name;
        std::vector<std::string> executables; // relative to the temporary folder
        std::vector<std::string> folders;
        std::optional<std::string> expected_root;
        std::optional<std::string> expected_exe;
        std::optional<std::string> expected_models;
    };
    // The root stays at the searched folder even when the executable lies in bin/ or one package
    // folder down. Models are looked for in more than one place: the executable in bin/ goes with
    // "env/models", while the package brings a models folder of its own.
    const Case cases[] = {
        { "executable in the root, models beside it", { "env/realesrgan-ncnn-vulkan" }, { "env/models" }, "env",
            "env/realesrgan-ncnn-vulkan", "env/models" },
        { "executable in bin/, models in the root", { "env/bin/realesrgan-ncnn-vulkan" }, { "env/models" }, "env",
            "env/bin/realesrgan-ncnn-vulkan", "env/models" },
        { "a model/ folder", { "env/realesrgan-ncnn-vulkan" }, { "env/model" }, "env", "env/realesrgan-ncnn-vulkan",
            "env/model" },
        { "package one level down", { "env/realesrgan-ncnn-vulkan-20220424-ubuntu/realesrgan-ncnn-vulkan" },
            { "env/realesrgan-ncnn-vulkan-20220424-ubuntu/models" }, "env",
            "env/realesrgan-ncnn-vulkan-20220424-ubuntu/realesrgan-ncnn-vulkan",
            "env/realesrgan-ncnn-vulkan-20220424-ubuntu/models" },
        { "two levels down is not searched", { "env/a/b/realesrgan-ncnn-vulkan" }, {}, std::nullopt, std::nullopt,
            std::nullopt },
        { "ORBENTA_AI_ROOT without an executable goes on to app data", { "data/ai-enhance/realesrgan-ncnn-vulkan" },
            { "env", "data/ai-enhance/models" }, "data/ai-enhance", "data/ai-enhance/realesrgan-ncnn-vulkan",
            "data/ai-enhance/models" },
        { "then the second app data name", { "data/realesrgan-ncnn-vulkan/realesrgan-ncnn-vulkan" }, {},
            "data/realesrgan-ncnn-vulkan", "data/realesrgan-ncnn-vulkan/realesrgan-ncnn-vulkan", std::nullopt },
        { "a folder named like the executable is no executable", {}, { "env/realesrgan-ncnn-vulkan" }, std::nullopt,
            std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        for (const auto& exe : c.executables)
            test::write_executable(dir.path() / exe);
        for (const auto& folder : c.folders)
            fs::create_directories(dir.path() / folder);
        // The first folder is the explicit root; the second takes the place of the system's root,
        // under which the Vulkan loader and sysfs are looked up. Both lie in the temporary folder.
        auto environment = test::search_only(dir.path() / "env", dir.path() / "system");
        auto root = ai::find_ai_root(dir.path() / "data", environment);
        // Cuts the temporary folder off, so results compare with the fixed texts in the table. It
        // works on the text of the paths alone, so both must spell that prefix the same way.
        auto relative = [&](const std::optional<fs::path>& path) {
            return path ? std::optional<std::string>(path->lexically_relative(dir.path()).string()) : std::nullopt;
        };
        EXPECT_EQ(relative(root), c.expected_root);
        auto status = ai::detect_ai_components(dir.path() / "data", environment);
        auto as_path = [](const std::optional<std::string>& text) {
            return text ? std::optional<fs::path>(*text) : std::nullopt;
        };
        EXPECT_EQ(relative(as_path(status.exe_path)), c.expected_exe);
        EXPECT_EQ(relative(as_path(status.models_dir)), c.expected_models);
    }
}

TEST(FindUpscalerExe, RefusesWhatCouldNotRun)
{
    test::TempDir dir;
    // Without the execute bit the file could never start: not installed, rather than a failed start later.
    test::write_executable(dir.path() / "realesrgan-ncnn-vulkan", 0644);
    EXPECT_EQ(ai::find_upscaler_exe(dir.path()), std::nullopt);

    // A link is not taken either, also when it leads to a real executable.
    test::write_executable(dir.path() / "real" / "upscaler");
    fs::create_directories(dir.path() / "bin");
    fs::create_symlink(dir.path() / "real" / "upscaler", dir.path() / "bin" / "realesrgan-ncnn-vulkan");
    EXPECT_EQ(ai::find_upscaler_exe(dir.path()), std::nullopt);

    // The refused file and the refused link from above are still in place. The search must pass
    // over them and go on to the package folder, not stop at the first matching name.
    test::write_executable(dir.path() / "pkg" / "realesrgan-ncnn-vulkan");
    EXPECT_EQ(ai::find_upscaler_exe(dir.path()), dir.path() / "pkg" / "realesrgan-ncnn-vulkan");

    auto status = ai::detect_ai_components(std::nullopt, test::search_only(dir.path() / "nothing", dir.path()));
    EXPECT_FALSE(status.installed);
}

TEST(FindAiRoot, CanonicalForm)
{
    test::TempDir dir;
    test::write_executable(dir.path() / "real-root" / "realesrgan-ncnn-vulkan");
    fs::create_symlink(dir.path() / "real-root", dir.path() / "linked");
    // The added "." and the empty last part give a path ending in "/./", on top of the link. The
    // result must be the real folder without any of these, so that one root has one spelling.
    auto root = ai::find_ai_root(std::nullopt, test::search_only(dir.path() / "linked" / "." / "", dir.path()));
    EXPECT_EQ(root, fs::canonical(dir.path() / "real-root"));
}

TEST(MissingModelFiles, Presence)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<bool> present; // per catalogue model
        const char* count_line;
    };
    auto all = test::model_files("realesr-animevideov3");
    auto x4plus = test::model_files("realesrgan-x4plus");
    auto anime = test::model_files("realesrgan-x4plus-anime");
    std::vector<std::string> every = all;
    every.insert(every.end(), x4plus.begin(), x4plus.end());
    every.insert(every.end(), anime.begin(), anime.end());
    // A model counts as present when its whole file list is there. The x4 pair is two of the video
    // model's six files, so it does not count, even though the .bin and its .param match.
    const Case cases[] = {
        { "only the x4 pair of the video model", { "realesr-animevideov3-x4.bin", "realesr-animevideov3-x4.param" },
            { false, false, false }, "0/3 catalog models present." },
        { "x4plus alone", x4plus, { false, true, false }, "1/3 catalog models present." },
        { "a .param without its .bin", { "realesrgan-x4plus.param" }, { false, false, false },
            "0/3 catalog models present." },
        { "all three", every, { true, true, true }, "3/3 catalog models present." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_executable(dir.path() / "realesrgan-ncnn-vulkan");
        test::write_model_files(dir.path() / "models", c.files);
        auto status = ai::detect_ai_components(std::nullopt, test::search_only(dir.path(), dir.path() / "system"));
        std::vector<bool> present;
        for (const auto& model : status.models)
            present.push_back(model.present);
        EXPECT_EQ(present, c.present);
        // messages[1] is read next, so a shorter list has to end the test here. The first message
        // names the root; the count follows it.
        ASSERT_GE(status.messages.size(), 2u);
        EXPECT_EQ(status.messages[1], c.count_line);
        // The executable exists in each case, so installed depends on the models here: one
        // complete model is enough, none is not.
        EXPECT_EQ(status.installed, std::ranges::find(c.present, true) != c.present.end());
    }

    // A folder that bears a model file's name is no file, so realesrgan-x4plus.param is still
    // reported as missing beside the real .bin.
    test::TempDir dir;
    test::write_model_files(dir.path(), { "realesrgan-x4plus.bin" });
    fs::create_directories(dir.path() / "realesrgan-x4plus.param");
    EXPECT_EQ(ai::missing_model_files(ai::model_catalog()[1], dir.path()),
        std::vector<std::string> { "realesrgan-x4plus.param" });
}

TEST(DetectAiComponents, Messages)
{
    const std::string no_loader = "Vulkan loader (libvulkan.so.1) not found.";
    // os error 2 is ENOENT: the system folder in the first three blocks has no
    // sys/bus/pci/devices. no_gpu follows it there, and stands without it when the device folder
    // exists but is empty.
    const std::string no_gpu_dir = "GPU enumeration error: No such file or directory (os error 2)";
    const std::string no_gpu = "No GPU devices enumerated (sysfs may be unavailable).";
    const std::string need_vulkan = "Vulkan runtime required for GPU upscale.";

    {
        SCOPED_TRACE("no root at all");
        test::TempDir dir;
        auto environment = test::search_only(dir.path() / "none", dir.path());
        // Set so that the install hint can name a folder. The path goes into the message although
        // the folder does not exist.
        environment.local_app_data = dir.path() / "data";
        auto status = ai::detect_ai_components(std::nullopt, environment);
        EXPECT_EQ(status.messages,
            (std::vector<std::string> { "AI component not installed. Put realesrgan-ncnn-vulkan with its models/ "
                                        "folder in "
                    + (dir.path() / "data/vantrel/ai-enhance").string()
                    + "/, or set ORBENTA_AI_ROOT to the folder that holds them.",
                no_loader, no_gpu_dir, no_gpu, need_vulkan }));
        EXPECT_EQ(status.backend_id, "realesrgan-ncnn");
        EXPECT_EQ(status.exe_path, std::nullopt);
        EXPECT_EQ(status.models_dir, std::nullopt);
        EXPECT_FALSE(status.installed);
        EXPECT_FALSE(status.ready_for_smoke);
    }
    {
        SCOPED_TRACE("executable but no models folder");
        test::TempDir dir;
        test::write_executable(dir.path() / "root" / "realesrgan-ncnn-vulkan");
        test::write_vulkan_loader(dir.path() / "system");
        auto status
            = ai::detect_ai_components(std::nullopt, test::search_only(dir.path() / "root", dir.path() / "system"));
        // Without a models folder the count line and the per-model lines give way to one message
        // that names where the folder belongs. The loader is in place, so no_loader and
        // need_vulkan drop out as well.
        EXPECT_EQ(status.messages,
            (std::vector<std::string> { "AI root: " + (dir.path() / "root").string(),
                "models/ directory not found: put the model files in " + (dir.path() / "root/models").string() + "/.",
                no_gpu_dir, no_gpu }));
        EXPECT_FALSE(status.installed);
        EXPECT_TRUE(std::ranges::none_of(status.models, &AiModelInfo::present));
    }
    {
        SCOPED_TRACE("missing model files are named");
        test::TempDir dir;
        auto root = dir.path() / "root";
        test::write_executable(root / "realesrgan-ncnn-vulkan");
        // One half of two different pairs: neither model is complete, so the count is 0 while each
        // of the two lacks a single file.
        test::write_model_files(root / "models", { "realesrgan-x4plus.param", "realesrgan-x4plus-anime.bin" });
        test::write_vulkan_loader(dir.path() / "system");
        auto models = (root / "models").string();
        auto environment = test::search_only(root, dir.path() / "system");
        auto status = ai::detect_ai_components(std::nullopt, environment);
        // With no complete model, each catalogue entry is named with its missing files, including
        // the video model with its full list of six. The names follow the order of requiredFiles,
        // joined by commas.
        EXPECT_EQ(status.messages,
            (std::vector<std::string> { "AI root: " + root.string(), "0/3 catalog models present.",
                "realesr-animevideov3 needs realesr-animevideov3-x2.bin, realesr-animevideov3-x2.param, "
                "realesr-animevideov3-x3.bin, realesr-animevideov3-x3.param, realesr-animevideov3-x4.bin, "
                "realesr-animevideov3-x4.param in "
                    + models + ".",
                "realesrgan-x4plus needs realesrgan-x4plus.bin in " + models + ".",
                "realesrgan-x4plus-anime needs realesrgan-x4plus-anime.param in " + models + ".", no_gpu_dir,
                no_gpu }));
        // With one model there, only those with some of their files are named.
        test::write_model_files(root / "models", { "realesrgan-x4plus.bin" });
        // The same environment is used again, so detection has to read the folder anew and not
        // keep its earlier finding. The added .bin completes x4plus; the anime model still lacks
        // its .param, and the video model, with none of its files, is no longer mentioned.
        status = ai::detect_ai_components(std::nullopt, environment);
        EXPECT_EQ(status.messages,
            (std::vector<std::string> { "AI root: " + root.string(), "1/3 catalog models present.",
                "realesrgan-x4plus-anime needs realesrgan-x4plus-anime.param in " + models + ".", no_gpu_dir,
                no_gpu }));
    }
    {
        SCOPED_TRACE("everything but the Vulkan loader");
        test::TempDir dir;
        test::write_executable(dir.path() / "root" / "realesrgan-ncnn-vulkan");
        test::write_model_files(dir.path() / "root" / "models", test::model_files("realesrgan-x4plus"));
        // An empty device folder lets the enumeration succeed with no devices, so no_gpu_dir is
        // absent from the notes below and no_gpu remains.
        fs::create_directories(dir.path() / "system/sys/bus/pci/devices");
        auto status
            = ai::detect_ai_components(std::nullopt, test::search_only(dir.path() / "root", dir.path() / "system"));
        EXPECT_TRUE(status.installed);
        // installed covers the executable and a complete model; ready_for_smoke needs the loader
        // on top of that.
        EXPECT_FALSE(status.ready_for_smoke);
        EXPECT_EQ(status.messages.back(), need_vulkan);
        EXPECT_EQ(status.vulkan.notes, (std::vector<std::string> { no_loader, no_gpu }));
        // The loader is the sole change, and it turns ready_for_smoke on with still no GPU
        // enumerated. Readiness thus does not depend on a listed device.
        test::write_vulkan_loader(dir.path() / "system");
        status = ai::detect_ai_components(std::nullopt, test::search_only(dir.path() / "root", dir.path() / "system"));
        EXPECT_TRUE(status.ready_for_smoke);
    }
}

} // namespace
} // namespace vantrel
