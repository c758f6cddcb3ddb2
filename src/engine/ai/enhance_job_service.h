#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/app_settings.h"
#include "core/enhance_records.h"
#include "core/result.h"
#include "engine/media/media_runtime.h"
#include "engine/pipeline/conversion_pipeline.h"

// The standalone AI job: one video at a time, run by the AI enhancement pipeline on a worker thread that the
// service owns (a start joins the ended one; close and destruction cancel and join), every report stored as the latest
// status and then handed to the page's event. Any thread may call; the running and cancel flags are atomics and the
// latest status sits under a mutex that a publish holds only to replace it (the event is sent after), so the stored
// status is never behind the page.
namespace vantrel::ai {

inline constexpr std::string_view ENHANCE_PROGRESS_EVENT = "ai-enhance-progress";

// The run of one job: run_ai_enhance outside tests.
using EnhanceRunFn = std::function<Result<std::filesystem::path>(const std::string& job_id, const EnhanceJobRequest&,
    const media::MediaTools&, const std::filesystem::path& app_data_dir, const std::atomic<bool>& cancel,
    const pipeline::EnhanceProgressFn&)>;

class EnhanceJobService {
public:
    // Each job starts the tools of its settings, with `runtime` listing their children.
    explicit EnhanceJobService(std::shared_ptr<media::MediaRuntime> runtime, EnhanceRunFn run = {});
    // close().
    ~EnhanceJobService();
    EnhanceJobService(const EnhanceJobService&) = delete;
    EnhanceJobService& operator=(const EnhanceJobService&) = delete;

    // Claims the running flag (Job "An enhance job is already running" when taken), publishes the queued
    // report and starts the job thread; gives the new job id. `emit` sends one report to the page; it runs on
    // the calling thread for the queued report and on the job thread for the rest.
    Result<std::string> start(
        EnhanceJobRequest request, AppSettings settings, std::function<void(const EnhanceJobStatus&)> emit);
    // Asks the running job to stop; false when none runs.
    bool cancel();
    std::optional<EnhanceJobStatus> latest() const;
    bool running() const;
    // Cancels the running job and waits for its thread to end; a later start runs as usual.
    void close();

    struct State;

private:
    std::shared_ptr<media::MediaRuntime> m_runtime;
    std::shared_ptr<State> m_state;
    std::mutex m_worker_mutex; // guards m_worker
    std::thread m_worker;
};

// For the window close: cancels the standalone job, then kills every AI child of `children` (the standalone
// job's and those of AI-flagged conversion jobs) and every one started after, and removes this program's work
// folders. Never waits.
void cancel_ai_work_for_exit(EnhanceJobService& service, media::AiChildSet& children);

} // namespace vantrel::ai
