#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "command_harness.h"
#include "commands/app_state.h"
#include "engine/pipeline/ai_service.h"
#include "service/job_test_support.h"
#include "support/temp_home.h"

// The job commands over the command harness, with a real JobManager whose roads (the AI road too) run test
// bodies.
namespace vantrel::test {

// An AI component that reports itself ready; the AI road's pipeline is the bench's test body.
class ReadyAiService final : public pipeline::AiService {
public:
    EnhanceEnvironment detect_environment(const std::optional<std::filesystem::path>&) override
    {
        EnhanceEnvironment environment;
        environment.installed = true;
        environment.ready_for_smoke = true;
        return environment;
    }
    Result<std::filesystem::path> run_enhance(const std::string&, const EnhanceJobRequest&, const AppSettings&,
        const std::filesystem::path&, const std::atomic<bool>&, const pipeline::EnhanceProgressFn&) override
    {
        return AppError::pipeline("not used");
    }
};

struct JobCommandBench {
    explicit JobCommandBench(
        PipelineBody body, std::size_t limit = 2, const std::function<void(commands::AppState&)>& configure = {})
        : pipeline(std::make_shared<TestPipeline>(std::move(body)))
        , settings(std::make_shared<SharedSettings>(app_settings(home, limit)))
        , manager(make_manager(pipeline, settings))
        , harness(settings->copy(), {}, [&](commands::AppState& state) {
            state.settings = settings;
            state.job_manager = manager;
            if (configure)
                configure(state);
        })
    {
    }
    ~JobCommandBench() { manager->cancel_all_running(); }

    static AppSettings app_settings(const TempHome& home, std::size_t limit)
    {
        AppSettings app;
        app.output_dir = home.path() / "out";
        app.max_concurrent_jobs = limit;
        return app;
    }
    static std::shared_ptr<service::JobManager> make_manager(
        const std::shared_ptr<TestPipeline>& body, const std::shared_ptr<SharedSettings>& settings)
    {
        pipeline::PipelineTable table { body, body, body };
        service::JobManagerOptions options;
        options.router = std::make_shared<pipeline::ConversionRouter>(table, std::make_shared<ReadyAiService>());
        return std::make_shared<service::JobManager>(settings, std::move(options));
    }

    // An input file under in/ and its job.
    std::string add(const std::string& name, ConvertSettings convert = {})
    {
        auto path = home.path() / "in" / name;
        write_text(path, "FWS");
        return manager->add_job(path, file_info(path), std::move(convert));
    }
    json::Json call(const std::string& cmd, const json::Json& args = json::Json::object())
    {
        return harness.call(cmd, args);
    }
    service::ConversionJob job(const std::string& id) const { return *manager->job(id); }
    bool wait_for_status(const std::string& id, JobStatus status) const
    {
        return wait_until([&] {
            auto found = manager->job(id);
            return found && found->status == status;
        });
    }

    TempHome home;
    std::shared_ptr<TestPipeline> pipeline;
    std::shared_ptr<SharedSettings> settings;
    std::shared_ptr<service::JobManager> manager;
    CommandHarness harness;
};

inline json::Json ok_value(const json::Json& envelope)
{
    EXPECT_EQ(envelope["ok"], true) << envelope.dump();
    return envelope.value("value", json::Json());
}

inline std::string error_text(const json::Json& envelope)
{
    EXPECT_EQ(envelope["ok"], false) << envelope.dump();
    return envelope.value("error", std::string());
}

} // namespace vantrel::test
