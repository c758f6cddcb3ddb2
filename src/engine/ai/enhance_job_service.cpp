/*
 * Runs one enhancement at a time on a worker thread. start claims the running flag, publishes a
 * queued status and launches the thread; progress from the run goes through publish, which stores
 * the latest status and hands it to the caller's callback. Cancelling only sets a flag that the
 * run is given. The worker clears both flags as its last act, which lets the next job in.
 */
#include "engine/ai/enhance_job_service.h"

#include <thread>
#include <utility>

#include "engine/ai/ai_child.h"
#include "engine/ai/ai_environment.h"
#include "engine/ai/enhance_pipeline.h"
#include "engine/ai/work_folders.h"
#include "platform/uuid.h"

namespace vantrel::ai {

// Held through a shared pointer that the worker copies. The flags are atomic, while latest is read
// and written under mutex.
struct EnhanceJobService::State {
    EnhanceRunFn run;
    std::atomic<bool> running { false };
    std::atomic<bool> cancel { false };
    mutable std::mutex mutex;
    std::optional<EnhanceJobStatus> latest;
};

namespace {

using Emit = std::function<void(const EnhanceJobStatus&)>;

void publish(EnhanceJobService::State& state, const Emit& emit, const EnhanceJobStatus& status)
{
    {
        std::lock_guard lock(state.mutex);
        state.latest = status;
    }
    // Called after the lock is released, so the callback may call latest() without a deadlock, and
    // it will find a status already stored.
    if (emit)
        emit(status);
}

bool is_terminal(EnhancePhase phase)
{
    return phase == EnhancePhase::Done || phase == EnhancePhase::Failed || phase == EnhancePhase::Cancelled;
}

void run_job_thread(const std::shared_ptr<EnhanceJobService::State>& state, const EnhanceJobRequest& request,
    const media::MediaTools& tools, const std::string& job_id, const Emit& emit)
{
    pipeline::EnhanceProgressFn sink
        = [&state, &emit](const EnhanceJobStatus& status) { publish(*state, emit, status); };
    auto result = state->run(job_id, request, tools, ai_app_data_dir(), state->cancel, sink);
    if (!result) {
        auto shown = result.error().to_string();
        // A cancel is recognised by this word in the error text, so rewording that error would
        // make cancelled jobs show as failed.
        bool cancelled = shown.find("Cancelled") != std::string::npos;
        EnhanceJobStatus status;
        status.job_id = job_id;
        status.phase = cancelled ? EnhancePhase::Cancelled : EnhancePhase::Failed;
        status.message = shown;
        if (!cancelled)
            status.error = shown;
        bool reported = false;
        {
            std::lock_guard lock(state->mutex);
            // If the run already reported its own end, no second final status is sent. An earlier
            // job's end cannot be mistaken for it, because start has put the queued status in its
            // place.
            reported = state->latest && is_terminal(state->latest->phase);
        }
        if (!reported)
            publish(*state, emit, status);
    }
    // The cancel flag is cleared first: once running is false a new job may claim it.
    state->cancel.store(false);
    state->running.store(false);
}

} // namespace

EnhanceJobService::EnhanceJobService(std::shared_ptr<media::MediaRuntime> runtime, EnhanceRunFn run)
    : m_runtime(std::move(runtime))
    , m_state(std::make_shared<State>())
{
    m_state->run = run ? std::move(run) : EnhanceRunFn(run_ai_enhance);
}

Result<std::string> EnhanceJobService::start(EnhanceJobRequest request, AppSettings settings, Emit emit)
{
    bool expected = false;
    // Test and claim are one atomic step, so of two simultaneous starts only one goes on.
    if (!m_state->running.compare_exchange_strong(expected, true))
        return AppError::job("An enhance job is already running");
    // Drops a cancel that saw the previous job still running but set the flag after that job had
    // cleared it.
    m_state->cancel.store(false);
    auto job_id = platform::new_uuid_v4();
    EnhanceJobStatus queued;
    queued.job_id = job_id;
    queued.message = "Queued";
    publish(*m_state, emit, queued);
    // Shared with close(). The join has to precede the assignment below, because assigning to a
    // joinable std::thread terminates the program.
    std::lock_guard lock(m_worker_mutex);
    // The previous job has cleared the running flag: its thread is ending, if it has not ended.
    if (m_worker.joinable())
        m_worker.join();
    try {
        m_worker = std::thread(
            [state = m_state, request = std::move(request), tools = media::resolve_media_tools(settings, m_runtime),
                job_id, emit = std::move(emit)] { run_job_thread(state, request, tools, job_id, emit); });
    } catch (const std::system_error& error) {
        // Gives the claim back; otherwise later starts would be refused although no job runs.
        m_state->running.store(false);
        return AppError::system(std::string("Failed to start the AI job thread: ") + error.what());
    }
    return job_id;
}

EnhanceJobService::~EnhanceJobService()
{
    close();
}

// Waits until the run has reacted to the cancel. It must not be called from the status callback,
// where the worker would be joining itself. A second call finds nothing to join.
void EnhanceJobService::close()
{
    (void)cancel();
    std::lock_guard lock(m_worker_mutex);
    if (m_worker.joinable())
        m_worker.join();
}

bool EnhanceJobService::cancel()
{
    if (!m_state->running.load())
        return false;
    // Returning true means that the request was made, not that the job has stopped.
    m_state->cancel.store(true);
    return true;
}

std::optional<EnhanceJobStatus> EnhanceJobService::latest() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->latest;
}

bool EnhanceJobService::running() const
{
    return m_state->running.load();
}

// Unlike the service's close(), this does not join the worker thread.
void cancel_ai_work_for_exit(EnhanceJobService& service, media::AiChildSet& children)
{
    (void)service.cancel();
    children.close();
    // The runs' own clean-up may not get to it before the program ends; a start-up sweep takes what is left.
    remove_own_ai_work();
}

} // namespace vantrel::ai
