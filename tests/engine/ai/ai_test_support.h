#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "engine/ai/ai_components.h"
#include "support/temp_home.h"

// AI roots laid out in a temporary folder for the component search.
namespace vantrel::test {

// An executable file standing in for the upscaler (its content does not matter to the search).
inline void write_executable(const std::filesystem::path& path, mode_t mode = 0755)
{
    write_text(path, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), mode);
}

inline void write_model_files(const std::filesystem::path& models_dir, const std::vector<std::string>& names)
{
    std::filesystem::create_directories(models_dir);
    for (const auto& name : names)
        write_text(models_dir / name, "model");
}

// All files of one catalogue model.
inline std::vector<std::string> model_files(std::string_view id)
{
    for (const auto& model : ai::model_catalog())
        if (model.id == id)
            return model.required_files;
    return {};
}

// A search that sees only `root` as $ORBENTA_AI_ROOT and a fixture system tree with or without the loader.
inline ai::AiSearchEnvironment search_only(const std::filesystem::path& root, const std::filesystem::path& system_root)
{
    ai::AiSearchEnvironment environment;
    environment.ai_root_variable = root.string();
    environment.system_root = system_root;
    return environment;
}

inline void write_vulkan_loader(const std::filesystem::path& system_root)
{
    write_text(system_root / "usr/lib/x86_64-linux-gnu/libvulkan.so.1", "");
}

} // namespace vantrel::test
