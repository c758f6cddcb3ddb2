#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ai_test_support.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/files.h"

// An AI root whose upscaler is the stand-in program (a copy: the search takes no links), with a log of the
// argument vectors it was started with.
namespace vantrel::test {

class StandInRoot {
public:
    explicit StandInRoot(const std::vector<std::string>& model_ids)
    {
        std::filesystem::create_directories(root());
        std::filesystem::copy_file(VANTREL_UPSCALER_STAND_IN, root() / "realesrgan-ncnn-vulkan");
        for (const auto& id : model_ids)
            write_model_files(root() / "models", model_files(id));
        m_env.set("UPSCALER_STAND_IN_LOG", log_path().string());
    }

    std::filesystem::path root() const { return m_dir.path() / "root"; }
    std::filesystem::path work() const { return m_dir.path() / "work"; }
    std::filesystem::path log_path() const { return m_dir.path() / "argv.log"; }
    const std::filesystem::path& path() const { return m_dir.path(); }

    AiComponentStatus status() const
    {
        return ai::detect_ai_components(std::nullopt, search_only(root(), m_dir.path() / "system"));
    }

    // The argument vectors of every run so far.
    std::vector<std::vector<std::string>> runs() const
    {
        std::vector<std::vector<std::string>> out;
        auto text = platform::read_file(log_path());
        if (!text)
            return out;
        std::size_t start = 0;
        for (auto end = text->find('\n'); end != std::string::npos; start = end + 1, end = text->find('\n', start))
            out.push_back(json::Json::parse(text->substr(start, end - start)).get<std::vector<std::string>>());
        return out;
    }

    void set(const std::string& name, const std::optional<std::string>& value) { m_env.set(name, value); }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};

} // namespace vantrel::test
