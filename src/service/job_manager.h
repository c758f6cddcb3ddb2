#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert_settings.h"
#include "core/result.h"
#include "core/shared_settings.h"
#include "core/swf_info.h"
#include "engine/media/media_runtime.h"
#include "engine/pipeline/conversion_router.h"
#include "platform/blocking_pool.h"
#include "platform/thread.h"
#include "service/conversion_job.h"

// The program's one queue of conversion jobs: the job table (one record per job: the job, its worker entry and
// the bookkeeping of its runs), and the start, outcome and control of every run.
//
// Threads: every operation may be called from any thread. start_job blocks (it reads or probes the input,
// and waits for the previous run of the same job to be let go); the others take the job table for short
// holds. The table's one lock is never held while a thread or child starts or a run's body is called; where
// the settings are read under it, the table lock comes first. Every run has one worker thread and one run
// watcher on the manager's blocking pool; destroying the manager waits for the watchers, so cancel the
// running jobs first.
namespace vantrel::service {

// The refusal of a start when every slot is taken: "Max concurrent jobs (<limit>) reached".
inline constexpr std::string_view LIMIT_REACHED_PREFIX = "Max concurrent jobs (";
// The refusal of pause_job for a running AI-enhanced job.
inline constexpr std::string_view AI_CANNOT_PAUSE = "AI enhancement cannot be paused";

// True for the refusal of a start because the concurrency limit was reached.
bool is_limit_refusal(const AppError&);
// Job "Job {id} not found".
AppError job_not_found(const std::string& id);

// The default JobManagerOptions::cancel_grace.
inline constexpr std::chrono::milliseconds CANCEL_GRACE { 3000 };

// The worker thread's stack.
inline constexpr std::size_t WORKER_STACK_BYTES = 2 * 1024 * 1024;

// Starts a worker thread running the body.
using WorkerThreadStarter = std::function<Result<platform::JoinableThread>(std::function<void()> body)>;

struct JobManagerOptions {
    // The roads; the built-in ones when unset.
    std::shared_ptr<pipeline::ConversionRouter> router;
    // How long a start waits for the previous run of the same job to end after asking it to stop.
    std::chrono::milliseconds previous_run_wait { std::chrono::seconds(30) };
    // How long a cancelled SWF or media run may take to stop before its child processes are killed, whatever
    // state they are in (a stopped encoder, a child waiting on a FIFO).
    std::chrono::milliseconds cancel_grace { CANCEL_GRACE };
    // The 2 MiB worker thread named "job-worker" when unset.
    WorkerThreadStarter start_thread;
    // Handed to every run with its tools: the children that cancels and kill-all reach, and the probes.
    std::shared_ptr<media::MediaRuntime> runtime { media::new_media_runtime() };
};

class JobManager {
public:
    explicit JobManager(std::shared_ptr<SharedSettings> settings, JobManagerOptions options = {});
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;
    ~JobManager();

    // Appends a Pending job with a free output name and its compatibility fields, or re-arms the finished job
    // with the same id. Returns the id. Parallel calls get distinct output names.
    std::string add_job(const std::filesystem::path& path, SwfInfo info, ConvertSettings settings);

    // Starts one run of the job on a worker thread and returns without waiting for it. Errors: "Job {} not
    // found", "Max concurrent jobs ({}) reached", "Job {} is already running", "Job {} is still stopping its
    // previous run" (the job keeps its status), and the failures to start, which leave the job Failed.
    Result<void> start_job(const std::string& id);

    // Fail with "Job {} not found" for an unknown id; pause_job also with AI_CANNOT_PAUSE for a running AI job.
    Result<void> pause_job(const std::string& id);
    Result<void> resume_job(const std::string& id);
    Result<void> cancel_job(const std::string& id);

    // Cancels every Running or Paused job and ends the start loops under way (see stop_epoch).
    void cancel_all_running();
    // For the window close: never waits. Cancels the running jobs when the job table is free, then kills every
    // registered ffmpeg child.
    void cancel_all_and_kill();

    // True while fewer jobs are Running or Paused than max_concurrent_jobs (at least 1) allows; counts under
    // the job-table lock, then reads the limit under the settings lock.
    bool has_free_slot() const;

    std::vector<ConversionJob> jobs() const;
    std::optional<ConversionJob> job(const std::string& id) const;
    std::vector<WorkerHandle> workers() const;

    // Runs `body(records)` under the job-table lock: one record per job, in queue order. A body may edit, add,
    // remove and reorder records; it must not call back into the manager.
    template<typename Body>
    decltype(auto) with_jobs(Body&& body)
    {
        std::lock_guard lock(m_table->mutex);
        return body(m_table->records);
    }

    // Counts the cancel-all requests; a start loop that began before the latest one starts nothing more.
    std::uint64_t stop_epoch() const { return m_stop_epoch.load(); }

    // The current run counter of the job id (0 when it has never been started or has left the queue).
    std::uint64_t run_generation(const std::string& id) const;

private:
    struct Reservation; // a run marked in the table: its generation, its route, its release

    std::size_t concurrency_limit() const;
    // The three steps of a start: mark the run in the job's record, pick its road, start its worker.
    Result<Reservation> reserve_run(const std::string& id);
    // Waits for the job's last run to be let go, then marks the new run in the same hold: a second start
    // either sees the job Running or waits for this run, so one job never has two counted runs.
    Result<Reservation> claim_run(const std::string& id);
    Result<pipeline::RoutedJob> route_run(pipeline::RouteRequest route) const;
    Result<void> launch_run(const Reservation&, pipeline::RoutedJob routed);
    // Puts the run's handle into the record unless the run was stopped since it was reserved.
    bool hand_over(const Reservation&, const WorkerHandle&);
    Result<void> set_paused(const std::string& id, bool paused);
    Result<void> fail_start(const std::string& id, AppError error);
    // After a cancel: ends the run's children once it has had cancel_grace to stop by itself.
    void end_children_after_grace(const WorkerHandle&);

    std::shared_ptr<SharedSettings> m_settings;
    std::shared_ptr<JobTable> m_table;
    std::shared_ptr<pipeline::ConversionRouter> m_router;
    std::chrono::milliseconds m_previous_run_wait;
    std::chrono::milliseconds m_cancel_grace;
    WorkerThreadStarter m_start_thread;
    std::shared_ptr<media::MediaRuntime> m_runtime;
    std::atomic<std::uint64_t> m_stop_epoch { 0 };
    // Run watchers, never waiting for a free thread; last: destroyed first, so the watchers end before the table
    // they use.
    platform::BlockingPool m_watchers { "run watcher" };
};

} // namespace vantrel::service
