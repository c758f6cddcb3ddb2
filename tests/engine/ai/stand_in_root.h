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

// What the real upscaler writes to its standard error before any work on lavapipe.
inline constexpr std::string_view UPSCALER_BANNER
    = "\xf0\x9f\x9a\x80 Starting Upscayl - Copyright \xc2\xa9 2024\n"
      "\xe2\x9c\xa8 Detected scale x4\n"
      "\xe2\x9c\xa8 Using the default scale x4\n"
      "[0 llvmpipe (LLVM 15.0.6, 256 bits)]  queueC=0[1]  queueG=0[1]  queueT=0[1]\n"
      "[0 llvmpipe (LLVM 15.0.6, 256 bits)]  bugsbn1=0  bugbilz=32  bugcopc=0  bugihfa=0\n"
      "[0 llvmpipe (LLVM 15.0.6, 256 bits)]  fp16-p/s/a=1/1/1  int8-p/s/a=1/1/1\n"
      "[0 llvmpipe (LLVM 15.0.6, 256 bits)]  subgroup=8  basic=1  vote=1  ballot=1  shuffle=1\n";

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
