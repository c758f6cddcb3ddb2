#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/shared_settings.h"
#include "engine/ai/enhance_ai_service.h"
#include "platform/uuid.h"
#include "service/job_manager.h"

// A job manager with the real AI road, its output in one folder, for AI-flagged conversions.
namespace vantrel::test {

class AiQueue {
public:
    explicit AiQueue(const std::filesystem::path& output_dir)
        : m_output_dir(output_dir)
        , m_manager(std::make_shared<SharedSettings>(app_settings(output_dir)), options())
    {
    }

    // Adds the clip as an AI-flagged job with these settings (the output folder filled in) and starts it.
    Result<std::string> start(const std::filesystem::path& clip, ConvertSettings settings)
    {
        settings.ai_enhance = true;
        settings.output_dir = m_output_dir.string();
        SwfInfo info;
        info.id = platform::new_uuid_v4();
        info.file_path = clip;
        info.file_name = clip.filename().string();
        auto id = m_manager.add_job(clip, info, settings);
        TRY(m_manager.start_job(id));
        return id;
    }

    service::JobManager& manager() { return m_manager; }

private:
    static AppSettings app_settings(const std::filesystem::path& output_dir)
    {
        AppSettings settings;
        settings.output_dir = output_dir.string();
        return settings;
    }
    static service::JobManagerOptions options()
    {
        service::JobManagerOptions options;
        options.router = pipeline::ConversionRouter::standard(ai::make_ai_service());
        return options;
    }

    std::filesystem::path m_output_dir;
    service::JobManager m_manager;
};

} // namespace vantrel::test
