/*
 * Looks for the upscaler in a fixed list of folders, checks which catalogue models have their
 * files on disk, and turns the findings into flags and messages for the user. detect_ai_components
 * drives the search: find_ai_root settles the root, find_models_dir looks under it and beside the
 * executable, and missing_model_files decides whether a model is present. Filesystem errors land
 * in local error codes and count as "not there", so an unreadable folder does not stop the search.
 * The surroundings arrive through AiSearchEnvironment, so the search can run against made-up
 * folders.
 */
#include "engine/ai/ai_components.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "engine/ai/upscaler_command.h"
#include "engine/ai/vulkan_detection.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace vantrel::ai {

namespace {

namespace fs = std::filesystem;

// The content codes stored in a model's content_types. auto_config.cpp has its own ANIME and
// GENERAL with the same values, so a change here must be made there too.
constexpr std::uint8_t ANIME = 0;
constexpr std::uint8_t PHOTO = 1;
constexpr std::uint8_t GENERAL = 2;

// The output scales the upscaler accepts after -s.
constexpr std::uint8_t MIN_OUTPUT_SCALE = 2;
// output_scales stops here even for a model with a larger native scale.
constexpr std::uint8_t MAX_OUTPUT_SCALE = 4;

// The folder names a root may have under each data folder, and the products whose folders are searched.
constexpr std::array ROOT_NAMES = { "ai-enhance", "realesrgan-ncnn-vulkan" };
// The order of both arrays is search order, and suggested_root puts the first entry of each into
// its message, so reordering them also changes the folder the user is told to fill.
constexpr std::array PRODUCT_FOLDERS = { "vantrel", "clipmill" };

// symlink_status does not follow a link, so a link to a folder is refused. On an error the type is
// not directory, which gives false as well.
bool is_real_folder(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// A regular file itself (not reached through a link) that may be started: a file without the execute bit
// could never run, so it does not count as installed.
bool is_upscaler_file(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::regular && platform::is_executable_file(path);
}

// Resolves links in the path of the root. When that fails the candidate comes back as it was, so a
// root that has been found is not lost here.
fs::path canonical_root(const fs::path& candidate)
{
    std::error_code error;
    auto canonical = fs::canonical(candidate, error);
    return error ? candidate : strip_verbatim_prefix(canonical);
}

// The folder the not-installed message names: the user's data folder, where the shared upscaler is linked too.
fs::path suggested_root(const std::optional<fs::path>& app_data_dir, const AiSearchEnvironment& environment)
{
    // The data folder is preferred to the caller's folder, unlike in the search order, but each of
    // these first three suggestions is also a candidate in ai_root_candidates, so files put there
    // will be found.
    if (environment.local_app_data)
        return *environment.local_app_data / PRODUCT_FOLDERS[0] / ROOT_NAMES[0];
    if (app_data_dir)
        return *app_data_dir / ROOT_NAMES[0];
    if (environment.executable)
        return environment.executable->parent_path() / ROOT_NAMES[0];
    return fs::path(ROOT_NAMES[0]);
}

} // namespace

AiSearchEnvironment AiSearchEnvironment::current()
{
    AiSearchEnvironment environment;
    // A value that is not valid UTF-8 is treated like an unset variable, and the search goes on
    // with the standard folders.
    if (const char* value = std::getenv(std::string(AI_ROOT_VARIABLE).c_str()); value && text::is_valid_utf8(value))
        environment.ai_root_variable = std::string(value);
    environment.roaming_app_data = platform::roaming_app_data_dir();
    environment.local_app_data = platform::local_app_data_dir();
    environment.executable = platform::current_exe_path();
    return environment;
}

std::vector<AiModelInfo> model_catalog()
{
    // The initialisers are positional and follow the member order of AiModelInfo. The order of the
    // models matters too: messages follow it, and pick_model falls back to the first match in it.
    // The video model needs a .bin and .param pair for each of its three scales, hence six files;
    // the x4 models need one pair.
    return {
        AiModelInfo { "realesr-animevideov3", "Anime Video (v3)", "realesr-animevideov3", 4, { 2, 3, 4 },
            { ANIME, GENERAL }, 1024,
            { "realesr-animevideov3-x2.bin", "realesr-animevideov3-x2.param", "realesr-animevideov3-x3.bin",
                "realesr-animevideov3-x3.param", "realesr-animevideov3-x4.bin", "realesr-animevideov3-x4.param" },
            false },
        AiModelInfo { "realesrgan-x4plus", "General x4+", "realesrgan-x4plus", 4, { 4 }, { PHOTO, GENERAL }, 2048,
            { "realesrgan-x4plus.bin", "realesrgan-x4plus.param" }, false },
        AiModelInfo { "realesrgan-x4plus-anime", "Anime / Illustration x4+", "realesrgan-x4plus-anime", 4, { 4 },
            { ANIME }, 1536, { "realesrgan-x4plus-anime.bin", "realesrgan-x4plus-anime.param" }, false },
    };
}

std::vector<std::uint8_t> output_scales(const AiModelInfo& model)
{
    // The model's own scales are kept even if they lie outside the 2 to 4 range; the loop only
    // adds to them.
    std::vector<std::uint8_t> scales = model.supported_scales;
    for (auto scale = MIN_OUTPUT_SCALE; scale <= std::min(model.native_scale, MAX_OUTPUT_SCALE); ++scale)
        scales.push_back(scale);
    // unique removes neighbouring repeats only, so the sort must come first. For realesrgan-x4plus
    // the list is 4, 2, 3, 4, then 2, 3, 4, 4, and ends as 2, 3, 4.
    std::ranges::sort(scales);
    auto repeated = std::ranges::unique(scales);
    scales.erase(repeated.begin(), repeated.end());
    return scales;
}

bool serves_scale(const AiModelInfo& model, std::uint8_t scale)
{
    // Wider than the model's own supported_scales: an x4-only model passes for 2 and 3 as well.
    // auto_configure uses this test for a scale the user asked for.
    auto scales = output_scales(model);
    return std::ranges::find(scales, scale) != scales.end();
}

std::vector<fs::path> ai_root_candidates(
    const std::optional<fs::path>& app_data_dir, const AiSearchEnvironment& environment)
{
    // Repeats are not removed. With <Roaming>/vantrel as the application data folder, its two
    // candidates appear again in the Roaming part, which costs a second look and changes nothing
    // in the result.
    std::vector<fs::path> candidates;
    if (environment.ai_root_variable)
        candidates.emplace_back(*environment.ai_root_variable);
    if (app_data_dir)
        for (const char* name : ROOT_NAMES)
            candidates.push_back(*app_data_dir / name);
    for (const auto& data_dir : { environment.roaming_app_data, environment.local_app_data })
        if (data_dir)
            for (const char* product : PRODUCT_FOLDERS)
                for (const char* name : ROOT_NAMES)
                    candidates.push_back(*data_dir / product / name);
    if (environment.executable) {
        auto folder = environment.executable->parent_path();
        for (const char* name : ROOT_NAMES)
            candidates.push_back(folder / name);
        candidates.push_back(folder / "third_party" / UPSCALER_FILE_NAME);
    }
    return candidates;
}

std::optional<fs::path> find_ai_root(
    const std::optional<fs::path>& app_data_dir, const AiSearchEnvironment& environment)
{
    for (const auto& candidate : ai_root_candidates(app_data_dir, environment)) {
        std::error_code error;
        // Existence alone is not enough: a folder without the executable is passed over, so an
        // empty or half-filled one early in the list does not hide a complete one further on.
        if (fs::exists(candidate, error) && find_upscaler_exe(candidate))
            return canonical_root(candidate);
    }
    return std::nullopt;
}

std::optional<fs::path> find_upscaler_exe(const fs::path& root)
{
    for (const auto& candidate : { root / UPSCALER_FILE_NAME, root / "bin" / UPSCALER_FILE_NAME })
        if (is_upscaler_file(candidate))
            return candidate;
    std::error_code error;
    // If the root cannot be opened the iterator starts at its end, and a failed increment stops
    // the loop through the error check. Listing order is up to the filesystem, so with the
    // executable in two subfolders either may win.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code entry_error;
        // Linked subfolders are skipped, so the search does not leave the root through them.
        if (it->symlink_status(entry_error).type() != fs::file_type::directory)
            continue;
        if (auto candidate = it->path() / UPSCALER_FILE_NAME; is_upscaler_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_models_dir(const fs::path& root, const std::optional<fs::path>& exe)
{
    std::vector<fs::path> candidates { root / "models", root / "model" };
    // Matters when the executable sits in bin/ or another subfolder; directly in the root it only
    // repeats the first candidate.
    if (exe)
        candidates.push_back(exe->parent_path() / "models");
    for (const auto& candidate : candidates)
        if (is_real_folder(candidate))
            return candidate;
    return std::nullopt;
}

std::vector<std::string> missing_model_files(const AiModelInfo& model, const fs::path& models_dir)
{
    std::vector<std::string> missing;
    for (const auto& name : model.required_files) {
        std::error_code error;
        // Unlike the check on the executable, this follows links, so a linked model file counts as
        // present. A file that cannot be examined counts as missing.
        if (!fs::is_regular_file(models_dir / name, error))
            missing.push_back(name);
    }
    return missing;
}

AiComponentStatus detect_ai_components(
    const std::optional<fs::path>& app_data_dir, const AiSearchEnvironment& environment)
{
    AiComponentStatus status;
    status.backend_id = std::string(BACKEND_ID);
    status.vulkan = detect_vulkan_and_gpus(environment.system_root);
    status.gpus = status.vulkan.gpus;
    // The flags start out false and stay so unless both a root and a models folder are found.
    status.models = model_catalog();

    if (auto root = find_ai_root(app_data_dir, environment)) {
        status.messages.push_back("AI root: " + root->string());
        auto exe = find_upscaler_exe(*root);
        if (exe)
            status.exe_path = exe->string();
        else
            status.messages.emplace_back("realesrgan-ncnn-vulkan executable not found under AI root.");
        if (auto models_dir = find_models_dir(*root, exe)) {
            status.models_dir = models_dir->string();
            std::size_t present = 0;
            std::vector<std::string> all_missing;
            std::vector<std::string> partly_missing;
            // Taken by reference, because the present flag is written into the status itself.
            for (auto& model : status.models) {
                auto missing = missing_model_files(model, *models_dir);
                model.present = missing.empty();
                present += model.present ? 1 : 0;
                if (missing.empty())
                    continue;
                auto line = fmt::format("{} needs {} in {}.", model.id, fmt::join(missing, ", "), models_dir->string());
                // Fewer missing than required means that some files are there, which suggests an
                // incomplete copy: with only the .bin of realesrgan-x4plus the line names the
                // .param. The line is copied here before the next statement moves it away.
                if (missing.size() < model.required_files.size())
                    partly_missing.push_back(line);
                all_missing.push_back(std::move(line));
            }
            status.messages.push_back(fmt::format("{}/{} catalog models present.", present, status.models.size()));
            // Without any model each one is named; otherwise only those that have some of their files there.
            for (auto& line : present == 0 ? all_missing : partly_missing)
                status.messages.push_back(std::move(line));
        } else {
            status.messages.push_back(
                fmt::format("models/ directory not found: put the model files in {}/.", (*root / "models").string()));
        }
        // One complete model is enough, but the executable is needed too.
        status.installed = exe && std::ranges::any_of(status.models, &AiModelInfo::present);
    } else {
        status.messages.push_back(fmt::format("AI component not installed. Put realesrgan-ncnn-vulkan with its models/ "
                                              "folder in {}/, or set ORBENTA_AI_ROOT to the folder that holds them.",
            suggested_root(app_data_dir, environment).string()));
    }

    for (const auto& note : status.vulkan.notes)
        status.messages.push_back(note);
    if (!status.vulkan.runtime_found)
        status.messages.emplace_back("Vulkan runtime required for GPU upscale.");
    // Installed files alone do not make the component ready: the Vulkan runtime must have been
    // found as well.
    status.ready_for_smoke = status.installed && status.vulkan.runtime_found;
    return status;
}

} // namespace vantrel::ai
