#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enhance_records.h"

// The upscaler and its models on this computer: the fixed model catalogue, the search for the AI root (the
// folder that holds the upscaler), for the executable and the models folder under it, the presence of each
// model, and the component status built from all of it. Read-only and without state: every call searches
// afresh, so anything installed meanwhile is found by the next one. Any thread may call it; nothing fails,
// whatever is missing shows as null fields, false flags and messages.
//
// Root candidates, first that exists and holds the executable: $ORBENTA_AI_ROOT; <app data>/ai-enhance and
// <app data>/realesrgan-ncnn-vulkan; the same two under <Roaming>/vantrel, <Roaming>/clipmill, <Local>/vantrel
// and <Local>/clipmill (Roaming = $XDG_CONFIG_HOME, Local = $XDG_DATA_HOME); <exe folder>/ai-enhance,
// <exe folder>/realesrgan-ncnn-vulkan and <exe folder>/third_party/realesrgan-ncnn-vulkan.
namespace vantrel::ai {

inline constexpr std::string_view AI_ROOT_VARIABLE = "ORBENTA_AI_ROOT";
inline constexpr std::string_view BACKEND_ID = "realesrgan-ncnn";

// What the search reads from the process; current() reads it afresh, tests build their own.
struct AiSearchEnvironment {
    // The value of ORBENTA_AI_ROOT when it is set and valid UTF-8.
    std::optional<std::string> ai_root_variable;
    std::optional<std::filesystem::path> roaming_app_data;
    std::optional<std::filesystem::path> local_app_data;
    std::optional<std::filesystem::path> executable;
    // Where the Vulkan loader and sysfs are looked for.
    std::filesystem::path system_root { "/" };

    static AiSearchEnvironment current();
};

// The three known models, in their fixed order, none present.
std::vector<AiModelInfo> model_catalog();

// The scales the upscaler can write from a model, ascending: the model's own scales and every output scale
// from 2 up to its native one (the upscaler resizes its native result to the scale after -s, so an x4 model
// also serves 2x and 3x).
std::vector<std::uint8_t> output_scales(const AiModelInfo& model);
bool serves_scale(const AiModelInfo& model, std::uint8_t scale);

// Every root candidate in search order, whether or not it exists.
std::vector<std::filesystem::path> ai_root_candidates(
    const std::optional<std::filesystem::path>& app_data_dir, const AiSearchEnvironment& environment);
// The first candidate that exists and holds the executable, in canonical form.
std::optional<std::filesystem::path> find_ai_root(const std::optional<std::filesystem::path>& app_data_dir,
    const AiSearchEnvironment& environment = AiSearchEnvironment::current());
// The upscaler under a root: a regular file (no link) that this process may execute, in the root, in its
// bin/ folder or in one of its subfolders (one level, in listing order).
std::optional<std::filesystem::path> find_upscaler_exe(const std::filesystem::path& root);
// <root>/models, <root>/model, then <exe folder>/models: the first that is a folder (no link).
std::optional<std::filesystem::path> find_models_dir(
    const std::filesystem::path& root, const std::optional<std::filesystem::path>& exe);
// The model's required files that are not regular files in the folder, in catalogue order.
std::vector<std::string> missing_model_files(const AiModelInfo& model, const std::filesystem::path& models_dir);

// The whole search, with the Vulkan and adapter detection. Blocks while it reads the disk.
AiComponentStatus detect_ai_components(const std::optional<std::filesystem::path>& app_data_dir,
    const AiSearchEnvironment& environment = AiSearchEnvironment::current());

} // namespace vantrel::ai
