#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace vantrel::service {
class JobManager;
class PreviewHandle;
} // namespace vantrel::service

// The start of several jobs under the concurrency limit (start_jobs, start_all_jobs).
namespace vantrel::commands {

// How long a start waits before it counts the free slots again.
inline constexpr std::chrono::milliseconds SLOT_RECHECK_DELAY { 500 };

enum class StartScope {
    Listed, // the given ids, in order; ids not in the table are skipped
    AllPending, // finished jobs back to Pending first, then every Pending job in table order
};

struct StartLoopServices {
    std::shared_ptr<service::JobManager> jobs;
    std::shared_ptr<service::PreviewHandle> preview; // unloaded first; may be null
    std::chrono::milliseconds recheck_delay { SLOT_RECHECK_DELAY };
};

// Called once when every job has been started or has failed to start for a reason other than a full queue;
// an error only when a step ended abnormally.
using StartDone = std::function<void(const Result<void>&)>;

// Returns at once. The steps (the preview unload, the starts, which read or probe the inputs) run on the
// runtime's blocking pool; while every slot is taken, the loop waits on the runtime's timer and holds no
// thread. A start that loses the last slot to another start waits again. Other start failures are logged
// and the loop goes on.
void run_start_loop(StartLoopServices, StartScope, std::vector<std::string> ids, StartDone done);

// Frees the preview for a conversion. A preview that fails or does not answer in time is logged and the start
// goes on, so a stuck preview never blocks conversions. Blocks up to the preview's unload limit.
void unload_preview_before_start(const service::PreviewHandle*);

} // namespace vantrel::commands
