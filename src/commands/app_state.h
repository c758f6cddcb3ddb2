#pragma once

#include <memory>

#include "core/shared_settings.h"
#include "engine/ai/enhance_job_service.h"
#include "engine/media/media_runtime.h"

namespace vantrel::service {
// Added by the conversion services: service/job_manager.h, service/preview.h, service/batch_queue.h.
class JobManager;
class PreviewHandle;
class BatchQueue;
} // namespace vantrel::service

namespace vantrel::commands {

class ShellServices;

// The one state object of the application, built once at start-up and registered with the shell before the
// window exists; every command and hook finds it through the application handle. Never replaced; lives until
// the process ends.
struct AppState {
    // The sending end of the preview thread's request channel.
    std::shared_ptr<service::PreviewHandle> preview;
    // The job manager, built on `settings`.
    std::shared_ptr<service::JobManager> job_manager;
    // The user's settings; the same object the job manager holds.
    std::shared_ptr<SharedSettings> settings;
    // The batch list of the batch commands (guards itself).
    std::shared_ptr<service::BatchQueue> batch_queue;
    // The settings and language files, kept by the shell.
    std::shared_ptr<ShellServices> shell;
    // The children and probes of every job, preview and command; the one the job manager holds.
    std::shared_ptr<media::MediaRuntime> runtime { media::new_media_runtime() };
    // The standalone AI job, on `runtime` (a test that replaces the runtime replaces this with it).
    std::shared_ptr<ai::EnhanceJobService> enhance_job { std::make_shared<ai::EnhanceJobService>(runtime) };
};

} // namespace vantrel::commands
