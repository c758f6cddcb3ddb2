#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "command_harness.h"
#include "commands/app_state.h"
#include "engine/pipeline/ai_service.h"
#include "support/job_fixture.h"

// The job commands over the command harness, with a real JobManager whose roads (the AI road too) run test
// bodies.
namespace vantrel::test {

// An AI component that reports itself ready; the AI road's pipeline is the fixture's test body.
class ReadyAiService final : public pipeline::AiService {
public:
    EnhanceEnvironment detect_environment(const std::optional<std::filesystem::path>&) override
    {
        EnhanceEnvironment environment;
        environment.installed = true;
        environment.ready_for_smoke = true;
        return environment;
    }
    Result<std::filesystem::path> run_enhance(const std::string&, const EnhanceJobRequest&, const media::MediaTools&,
        const std::filesystem::path&, const std::atomic<bool>&, const pipeline::EnhanceProgressFn&) override
    {
        return AppError::pipeline("not used");
    }
};

// The job fixture with the job commands in front of its manager; inputs go to in/ of its HOME.
struct JobCommandFixture : JobFixture {
    explicit JobCommandFixture(
        PipelineBody body, std::size_t limit = 2, const std::function<void(commands::AppState&)>& configure = {})
        : JobFixture(std::move(body), {}, limit, std::make_shared<ReadyAiService>())
        , harness(settings->copy(), {}, [&](commands::AppState& state) {
            state.settings = settings;
            state.runtime = runtime;
            state.enhance_job = std::make_shared<ai::EnhanceJobService>(runtime);
            state.job_manager = manager;
            if (configure)
                configure(state);
        })
    {
    }
    ~JobCommandFixture() { manager->cancel_all_running(); }

    // An input file under in/ and its job.
    std::string add(const std::string& name, ConvertSettings convert = {})
    {
        return add_swf("in/" + name, std::move(convert));
    }
    json::Json call(const std::string& cmd, const json::Json& args = json::Json::object())
    {
        return harness.call(cmd, args);
    }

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
