#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/shared_settings.h"
#include "core/swf_info.h"
#include "engine/pipeline/conversion_router.h"
#include "platform/uuid.h"
#include "service/job_manager.h"
#include "support/temp_home.h"
#include "support/wait.h"

// Job manager tests run test bodies through the router's seam: every road's pipeline is a TestPipeline.
namespace vantrel::test {

using PipelineBody = std::function<Result<std::filesystem::path>(pipeline::PipelineJob&)>;

class TestPipeline final : public pipeline::ConversionPipeline {
public:
    explicit TestPipeline(PipelineBody body)
        : m_body(std::move(body))
    {
    }
    Result<std::filesystem::path> run(pipeline::PipelineJob job) override
    {
        runs.fetch_add(1);
        return m_body(job);
    }
    std::atomic<int> runs { 0 };

private:
    PipelineBody m_body;
};

// A gate that a test body waits on: it ends when opened or when its run is cancelled.
class Gate {
public:
    void open() { m_open.store(true); }
    // Returns false when the run was cancelled first.
    bool wait(const pipeline::JobControl& control) const
    {
        while (!m_open.load()) {
            if (control.cancel.load())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    std::atomic<bool> m_open { false };
};

// Creates each named entry in `folder`: a folder for a name that ends in '/', else a small file.
inline void create_entries(const std::filesystem::path& folder, const std::vector<std::string>& names)
{
    std::filesystem::create_directories(folder);
    for (const auto& name : names) {
        if (name.ends_with('/'))
            std::filesystem::create_directories(folder / name);
        else
            write_text(folder / name, "x");
    }
}

inline SwfInfo file_info(const std::filesystem::path& path, std::uint32_t total_frames = 10)
{
    SwfInfo info;
    info.id = platform::new_uuid_v4();
    info.file_path = path;
    info.file_name = path.filename().string();
    info.total_frames = total_frames;
    return info;
}

// A manager whose SWF, media and AI roads run the given body, in a fresh HOME whose out/ takes the outputs.
struct JobFixture {
    explicit JobFixture(PipelineBody body, service::JobManagerOptions options = {}, std::size_t limit = 2,
        std::shared_ptr<pipeline::AiService> ai = pipeline::unavailable_ai_service())
        : pipeline(std::make_shared<TestPipeline>(std::move(body)))
    {
        AppSettings app;
        app.output_dir = folder.path() / "out";
        app.max_concurrent_jobs = limit;
        settings = std::make_shared<SharedSettings>(app);
        pipeline::PipelineTable table { pipeline, pipeline, pipeline };
        options.router = std::make_shared<pipeline::ConversionRouter>(table, std::move(ai));
        runtime = options.runtime;
        manager = std::make_shared<service::JobManager>(settings, std::move(options));
    }
    ~JobFixture()
    {
        if (manager)
            manager->cancel_all_running();
        manager.reset(); // waits for the watchers
    }
    JobFixture(const JobFixture&) = delete;
    JobFixture& operator=(const JobFixture&) = delete;

    // A SWF input file (the SWF road only reads its bytes) and its job.
    std::string add_swf(const std::string& name = "movie.swf", ConvertSettings convert = {})
    {
        auto path = folder.path() / name;
        write_text(path, "FWS");
        return manager->add_job(path, file_info(path), std::move(convert));
    }
    service::ConversionJob job(const std::string& id) const { return *manager->job(id); }
    bool wait_for_status(const std::string& id, JobStatus status) const
    {
        return wait_until([&] {
            auto found = manager->job(id);
            return found && found->status == status;
        });
    }

    TempHome folder;
    std::shared_ptr<TestPipeline> pipeline;
    std::shared_ptr<SharedSettings> settings;
    std::shared_ptr<media::MediaRuntime> runtime; // the manager's
    std::shared_ptr<service::JobManager> manager;
};

} // namespace vantrel::test
