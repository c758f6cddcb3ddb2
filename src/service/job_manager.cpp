#include "service/job_manager.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/output_files.h"
#include "engine/media/process_registry.h"
#include "engine/media/tool_locator.h"
#include "engine/swf/swf_analyzer.h"
#include "platform/files.h"
#include "service/job_progress.h"
#include "service/output_naming.h"

namespace vantrel::service {

namespace {

// content_type of a non-SWF job, by InputFormat; the last entry is for an extension outside the list.
constexpr std::array<std::string_view, 13> INPUT_FORMAT_LABELS = {
    "SWF (Flash)",
    "FLV (Flash Video)",
    "AVI",
    "MP4",
    "WebM",
    "Matroska (MKV)",
    "MOV (QuickTime)",
    "WMV",
    "MPEG-TS",
    "MPEG",
    "3GP",
    "Audio",
    "Unknown",
};
static_assert(INPUT_FORMAT_LABELS.size() == INPUT_FORMATS.size() + 1);

std::string input_format_label(const std::filesystem::path& path)
{
    auto format = input_format_from_path(path);
    return std::string(INPUT_FORMAT_LABELS[format ? static_cast<std::size_t>(*format) : INPUT_FORMATS.size()]);
}

std::string path_text(const std::filesystem::path& path)
{
    return text::to_valid_utf8(path.string());
}

struct CompatFields {
    std::uint8_t score { 100 };
    bool is_convertible { true };
    std::string content_type;
    std::string summary { "Compatible" };
};

CompatFields compat_fields(const std::filesystem::path& path, const SwfInfo& info)
{
    auto extension = text::ascii_lower(info.file_path.extension().string());
    if (extension != ".swf" && extension != ".exe")
        return { .content_type = input_format_label(path) };
    auto analysis = swf::analyze_swf_file(path);
    if (!analysis) {
        const auto& reason = analysis.error().message();
        log::warn(JOB_MANAGER_TARGET, "[JobManager] Compatibility analysis failed for {}: {}", path_text(path), reason);
        return { .score = 0,
            .is_convertible = false,
            .content_type = "Unknown",
            .summary = fmt::format("Analysis failed: {}", reason) };
    }
    return { .score = analysis->score,
        .is_convertible = analysis->is_convertible,
        .content_type = std::string(display_text(analysis->content_type)),
        .summary = analysis->summary };
}

AppError limit_reached(std::size_t limit)
{
    return AppError::job(fmt::format("{}{}) reached", LIMIT_REACHED_PREFIX, limit));
}

std::size_t count_active(const std::vector<JobRecord>& records)
{
    return static_cast<std::size_t>(std::count_if(
        records.begin(), records.end(), [](const JobRecord& record) { return is_active(record.job.status); }));
}

// Under the lock: the record of the id while it is still the job that `serial` was given to.
JobRecord* find_same(JobTable& table, const std::string& id, std::uint64_t serial)
{
    auto* record = table.find(id);
    return record && record->serial == serial ? record : nullptr;
}

// Ends the job with the status and error text.
void finish(ConversionJob& job, JobStatus status, std::string error)
{
    job.status = status;
    job.error = std::move(error);
    job.completed_at = now_rfc3339();
}

// Lets go of a started run on every path; the job's next start waits for it.
class RunRelease {
public:
    RunRelease(std::shared_ptr<JobTable> table, std::string id, std::uint64_t serial)
        : m_table(std::move(table))
        , m_id(std::move(id))
        , m_serial(serial)
    {
    }
    RunRelease(const RunRelease&) = delete;
    RunRelease& operator=(const RunRelease&) = delete;
    ~RunRelease()
    {
        {
            std::lock_guard lock(m_table->mutex);
            if (auto* record = find_same(*m_table, m_id, m_serial))
                record->run_awaited = false;
        }
        m_table->run_released.notify_all();
    }

private:
    std::shared_ptr<JobTable> m_table;
    std::string m_id;
    std::uint64_t m_serial;
};

constexpr const char* WORKER_THREAD_NAME = "job-worker";

Result<platform::JoinableThread> start_worker_thread(std::function<void()> body)
{
    return platform::spawn_thread(WORKER_THREAD_NAME, WORKER_STACK_BYTES, std::move(body));
}

using RunResult = Result<std::filesystem::path>;

AppError panicked()
{
    return AppError::pipeline("Conversion thread panicked: Any { .. }");
}

// Writes a run's outcome into its job unless a cancel has ended the job already.
void write_outcome(ConversionJob& job, RunResult result)
{
    if (job.status == JobStatus::Cancelled)
        return;
    if (!result) {
        auto text = result.error().to_string();
        auto status = text.find("Cancelled") != std::string::npos ? JobStatus::Cancelled : JobStatus::Failed;
        finish(job, status, std::move(text));
        return;
    }
    job.status = JobStatus::Completed;
    job.progress = 100;
    job.output_path = result.take_value();
    job.completed_at = now_rfc3339();
}

// Writes a run's outcome unless the job has left the queue or the run has been superseded.
void record_outcome(
    JobTable& table, const std::string& id, std::uint64_t serial, std::uint64_t generation, RunResult result)
{
    std::uint64_t current = 0;
    {
        std::lock_guard lock(table.mutex);
        auto* record = find_same(table, id, serial);
        if (!record)
            return;
        current = record->generation;
        if (current == generation) {
            write_outcome(record->job, std::move(result));
            return;
        }
    }
    log::info(JOB_MANAGER_TARGET, "[JobManager] Ignoring stale run result for job {} (gen {} vs {})", id, generation,
        current);
}

// True when the job's output would write over its input or over the output of another running job.
std::optional<AppError> output_conflict(const std::vector<JobRecord>& records, const ConversionJob& job)
{
    if (platform::same_location(job.output_path, job.swf_info.file_path))
        return AppError::job(fmt::format("Output {} is the job's own input file", path_text(job.output_path)));
    for (const auto& other : records)
        if (&other.job != &job && is_active(other.job.status)
            && platform::same_location(other.job.output_path, job.output_path))
            return AppError::job(
                fmt::format("Output {} is being written by another running job", path_text(job.output_path)));
    return std::nullopt;
}

// Under the lock: refuses the start of a job that is unknown, that would pass the limit or that runs already.
Result<void> refuse_start(JobTable& table, const std::string& id, std::size_t limit)
{
    auto* record = table.find(id);
    if (!record)
        return job_not_found(id);
    if (count_active(table.records) >= limit)
        return limit_reached(limit);
    // Checked before the previous run is stopped: a second start must never cancel the run under way.
    if (is_active(record->job.status))
        return AppError::job(fmt::format("Job {} is already running", id));
    return {};
}

// Under the lock: marks a new run of the job, awaited until its watcher lets go. Returns its generation.
std::uint64_t mark_running(JobRecord& record)
{
    record.run_awaited = true;
    auto& job = record.job;
    job.status = JobStatus::Running;
    job.progress = 0;
    job.current_frame = 0;
    job.error.reset();
    job.notices.clear();
    job.started_at = now_rfc3339();
    job.completed_at.reset();
    return ++record.generation;
}

// Points the run's progress, notice and AI sinks at its job; returns the handle that controls the run.
WorkerHandle connect_run(const std::shared_ptr<JobTable>& table, const std::string& id, pipeline::ConversionRoad road,
    pipeline::PipelineJob& run)
{
    WorkerHandle handle;
    if (road == pipeline::ConversionRoad::Ai) {
        handle = { .kind = WorkerHandle::Kind::Enhance, .enhance = run.enhance_control };
        run.report_enhance_progress = [table, id, control = run.enhance_control](const EnhanceJobStatus& status) {
            report_ai_progress(*table, id, *control, status);
        };
    } else {
        handle = { .kind = road == pipeline::ConversionRoad::Swf ? WorkerHandle::Kind::Swf : WorkerHandle::Kind::Media,
            .control = run.control };
    }
    run.report_progress = [table, id](std::uint32_t current, std::uint32_t total) {
        report_frame_progress(*table, id, current, total);
    };
    run.report_notice = [table, id](const std::string& notice) {
        std::lock_guard lock(table->mutex);
        if (auto* record = table->find(id))
            record->job.notices.push_back(notice);
    };
    return handle;
}

// The worker's body: the road's pipeline with every child of the run in its group, so a cancel can end them
// whatever they wait for. Leaves the outcome in `outcome`.
std::function<void()> worker_body(std::shared_ptr<pipeline::ConversionRouter> router, pipeline::ConversionRoad road,
    std::shared_ptr<pipeline::PipelineJob> run, std::shared_ptr<std::optional<RunResult>> outcome)
{
    auto control = run->control;
    return [router = std::move(router), road, run = std::move(run), outcome = std::move(outcome), control] {
        media::ChildGroupScope children(control ? control->child_group : 0);
        try {
            *outcome = router->pipeline(road).run(std::move(*run));
        } catch (...) {
            outcome->emplace(panicked());
        }
        if (control)
            control->mark_ended();
    };
}

// Makes a finished job of the id Pending again. False when there is no job of the id.
bool rearm(JobTable& table, const std::string& id)
{
    std::lock_guard lock(table.mutex);
    auto* record = table.find(id);
    if (!record)
        return false;
    if (auto& job = record->job; is_finished(job.status)) {
        job.status = JobStatus::Pending;
        job.progress = 0;
        job.error.reset();
        job.started_at.reset();
        job.completed_at.reset();
    }
    return true;
}

// Under the lock: one field of every record, in queue order.
template<typename Field>
std::vector<Field> field_of_each(const std::vector<JobRecord>& records, Field JobRecord::*field)
{
    std::vector<Field> values;
    values.reserve(records.size());
    for (const auto& record : records)
        values.push_back(record.*field);
    return values;
}

// Under the lock. Returns the handles of the workers asked to stop.
std::vector<WorkerHandle> cancel_active_jobs(std::vector<JobRecord>& records)
{
    std::vector<WorkerHandle> cancelled;
    for (auto& record : records) {
        if (!is_active(record.job.status))
            continue;
        record.worker.request_cancel();
        cancelled.push_back(record.worker);
        finish(record.job, JobStatus::Cancelled, std::string(CANCELLED_BY_USER));
    }
    return cancelled;
}

} // namespace

struct JobManager::Reservation {
    std::string id {};
    std::uint64_t serial { 0 };
    std::uint64_t generation { 0 };
    pipeline::RouteRequest route {};
    std::shared_ptr<RunRelease> release {}; // shared with the run's watcher
};

JobManager::JobManager(std::shared_ptr<SharedSettings> settings, JobManagerOptions options)
    : m_settings(std::move(settings))
    , m_table(std::make_shared<JobTable>())
    , m_router(options.router ? std::move(options.router) : pipeline::ConversionRouter::standard())
    , m_previous_run_wait(options.previous_run_wait)
    , m_cancel_grace(options.cancel_grace)
    , m_start_thread(options.start_thread ? std::move(options.start_thread) : start_worker_thread)
    , m_runtime(std::move(options.runtime))
{
}

JobManager::~JobManager() = default;

std::size_t JobManager::concurrency_limit() const
{
    return std::max<std::size_t>(
        1, m_settings->with([](const AppSettings& settings) { return settings.max_concurrent_jobs; }));
}

std::string JobManager::add_job(const std::filesystem::path& path, SwfInfo info, ConvertSettings settings)
{
    if (rearm(*m_table, info.id))
        return info.id;
    std::filesystem::path folder
        = output_folder(settings, m_settings->with([](const AppSettings& app) { return app.output_dir; }));
    auto compat = compat_fields(path, info);
    auto total_frames = info.total_frames;
    auto id = info.id;
    JobRecord record { .job = {
                           .id = std::move(id),
                           .swf_info = std::move(info),
                           .settings = std::move(settings),
                           .total_frames = total_frames,
                           .compat_score = compat.score,
                           .is_convertible = compat.is_convertible,
                           .content_type = std::move(compat.content_type),
                           .compat_summary = std::move(compat.summary),
                       } };
    // The name is chosen in the hold that adds the job, so parallel adds see each other's names.
    std::lock_guard lock(m_table->mutex);
    if (m_table->find(record.job.id))
        return record.job.id; // added meanwhile by a parallel call
    auto& job = record.job;
    job.output_path = free_output_path(folder, path, job.settings.output_format, m_table->records, nullptr);
    record.serial = ++m_table->last_serial;
    m_table->records.push_back(std::move(record));
    return m_table->records.back().job.id;
}

bool is_limit_refusal(const AppError& error)
{
    return error.kind() == ErrorKind::Job && error.message().starts_with(LIMIT_REACHED_PREFIX);
}

AppError job_not_found(const std::string& id)
{
    return AppError::job(fmt::format("Job {} not found", id));
}

Result<void> JobManager::fail_start(const std::string& id, AppError error)
{
    std::lock_guard lock(m_table->mutex);
    if (auto* record = m_table->find(id))
        finish(record->job, JobStatus::Failed, error.to_string());
    return error;
}

Result<void> JobManager::start_job(const std::string& id)
{
    auto reserved = TRY(reserve_run(id));
    auto routed = route_run(std::move(reserved.route));
    if (!routed)
        return fail_start(id, routed.take_error()); // the run is let go after the job is marked
    return launch_run(reserved, routed.take_value());
}

Result<JobManager::Reservation> JobManager::reserve_run(const std::string& id)
{
    // A run of this job still going is asked to stop, and must have been let go before a new one counts. The
    // check and the ask share one hold, so a start that got in between is never the one asked.
    WorkerHandle previous;
    {
        std::lock_guard lock(m_table->mutex);
        TRY(refuse_start(*m_table, id, concurrency_limit()));
        previous = m_table->find(id)->worker;
        previous.request_cancel();
    }
    end_children_after_grace(previous);
    auto reserved = TRY(claim_run(id));
    reserved.release = std::make_shared<RunRelease>(m_table, id, reserved.serial);
    return reserved;
}

Result<JobManager::Reservation> JobManager::claim_run(const std::string& id)
{
    std::unique_lock lock(m_table->mutex);
    bool released = m_table->run_released.wait_for(lock, m_previous_run_wait, [&] {
        auto* record = m_table->find(id);
        return !record || !record->run_awaited;
    });
    if (!released) {
        lock.unlock();
        log::warn(JOB_MANAGER_TARGET, "[JobManager] Timed out waiting for job {} to become inactive", id);
        return AppError::job(fmt::format("Job {} is still stopping its previous run; try again when it has ended", id));
    }
    // Counted again in the hold that marks the job Running, so parallel starts cannot pass the limit.
    TRY(refuse_start(*m_table, id, concurrency_limit()));
    auto& record = *m_table->find(id);
    auto& job = record.job;
    if (auto conflict = output_conflict(m_table->records, job)) {
        finish(job, JobStatus::Failed, conflict->to_string());
        return *conflict;
    }
    auto generation = mark_running(record);
    return Reservation { .id = id,
        .serial = record.serial,
        .generation = generation,
        .route = { .job_id = id,
            .input_path = job.swf_info.file_path,
            .settings = job.settings,
            .output_path = job.output_path } };
}

Result<pipeline::RoutedJob> JobManager::route_run(pipeline::RouteRequest route) const
{
    route.app_settings = m_settings->copy();
    route.tools = media::resolve_media_tools(route.app_settings, m_runtime);
    return m_router->route(std::move(route));
}

Result<void> JobManager::launch_run(const Reservation& reserved, pipeline::RoutedJob routed)
{
    auto run = std::make_shared<pipeline::PipelineJob>(std::move(routed.job));
    if (!hand_over(reserved, connect_run(m_table, reserved.id, routed.road, *run)))
        return {};
    auto outcome = std::make_shared<std::optional<RunResult>>();
    auto thread = m_start_thread(worker_body(m_router, routed.road, run, outcome));
    if (!thread)
        return fail_start(reserved.id,
            AppError::job(fmt::format("Failed to start the conversion thread: {}", thread.error().to_string())));

    auto worker = std::make_shared<platform::JoinableThread>(thread.take_value());
    auto watcher = [release = reserved.release, worker, outcome, table = m_table, id = reserved.id,
                       serial = reserved.serial, generation = reserved.generation]() mutable {
        worker->join();
        if (!outcome->has_value())
            outcome->emplace(panicked());
        record_outcome(*table, id, serial, generation, std::move(**outcome));
        release.reset();
    };
    if (!m_watchers.spawn(watcher)) {
        // No thread for a watcher: this thread waits for the run instead.
        watcher();
    }
    return {};
}

bool JobManager::hand_over(const Reservation& reserved, const WorkerHandle& handle)
{
    {
        // The handle is in place before the worker runs, so a cancel from now on reaches this run. A cancel,
        // pause or removal since the job was marked Running found no handle of this run: it is honoured here.
        std::lock_guard lock(m_table->mutex);
        auto* record = find_same(*m_table, reserved.id, reserved.serial);
        if (record && record->generation == reserved.generation && is_active(record->job.status)) {
            if (auto& job = record->job; job.status == JobStatus::Paused) {
                if (handle.control) {
                    handle.control->set_paused(true);
                } else {
                    job.status = JobStatus::Running; // the AI road has no pause
                }
            }
            record->worker = handle;
            return true;
        }
    }
    log::info(JOB_MANAGER_TARGET, "[JobManager] Job {} was stopped before its run began", reserved.id);
    return false;
}

void JobManager::end_children_after_grace(const WorkerHandle& handle)
{
    if (!handle.control || handle.control->wait_ended_for(std::chrono::milliseconds(0)))
        return;
    auto task = [control = handle.control, grace = m_cancel_grace, runtime = m_runtime] {
        if (control->wait_ended_for(grace))
            return;
        auto killed = runtime->processes.kill_group(control->child_group);
        log::warn(JOB_MANAGER_TARGET, "[JobManager] A cancelled run was still busy after {} ms: {} child(ren) killed",
            grace.count(), killed);
    };
    if (!m_watchers.spawn(task))
        log::warn(JOB_MANAGER_TARGET, "[JobManager] No thread to end a cancelled run's children");
}

Result<void> JobManager::set_paused(const std::string& id, bool paused)
{
    std::lock_guard lock(m_table->mutex);
    auto* record = m_table->find(id);
    if (!record)
        return job_not_found(id);
    auto& job = record->job;
    // The AI pipeline has no pause: showing the job Paused would hide work that goes on.
    if (paused && record->worker.kind == WorkerHandle::Kind::Enhance && job.status == JobStatus::Running)
        return AppError::job(std::string(AI_CANNOT_PAUSE));
    if (const auto& control = record->worker.control)
        control->set_paused(paused);
    auto from = paused ? JobStatus::Running : JobStatus::Paused;
    if (job.status == from)
        job.status = paused ? JobStatus::Paused : JobStatus::Running;
    return {};
}

Result<void> JobManager::pause_job(const std::string& id)
{
    return set_paused(id, true);
}

Result<void> JobManager::resume_job(const std::string& id)
{
    return set_paused(id, false);
}

Result<void> JobManager::cancel_job(const std::string& id)
{
    WorkerHandle handle;
    {
        std::lock_guard lock(m_table->mutex);
        auto* record = m_table->find(id);
        if (!record)
            return job_not_found(id);
        // The run's result goes stale before the run is woken, so the cancel, not the run, writes the outcome.
        if (record->generation != 0)
            ++record->generation;
        handle = record->worker;
        handle.request_cancel();
        if (auto& job = record->job; job.status == JobStatus::Pending || is_active(job.status))
            finish(job, JobStatus::Cancelled, std::string(CANCELLED_BY_USER));
    }
    end_children_after_grace(handle);
    return {};
}

void JobManager::cancel_all_running()
{
    ++m_stop_epoch;
    std::vector<WorkerHandle> cancelled;
    {
        std::lock_guard lock(m_table->mutex);
        cancelled = cancel_active_jobs(m_table->records);
    }
    log::info(JOB_MANAGER_TARGET, "[JobManager] All running jobs cancelled");
    for (const auto& handle : cancelled)
        end_children_after_grace(handle);
}

void JobManager::cancel_all_and_kill()
{
    ++m_stop_epoch;
    if (std::unique_lock lock(m_table->mutex, std::try_to_lock); lock)
        cancel_active_jobs(m_table->records);
    m_runtime->processes.kill_all();
    log::info(JOB_MANAGER_TARGET, "[JobManager] All jobs cancelled and FFmpeg processes killed");
}

bool JobManager::has_free_slot() const
{
    std::size_t active = 0;
    {
        std::lock_guard lock(m_table->mutex);
        active = count_active(m_table->records);
    }
    return active < concurrency_limit();
}

std::vector<ConversionJob> JobManager::jobs() const
{
    std::lock_guard lock(m_table->mutex);
    return field_of_each(m_table->records, &JobRecord::job);
}

std::optional<ConversionJob> JobManager::job(const std::string& id) const
{
    std::lock_guard lock(m_table->mutex);
    if (auto* record = m_table->find(id))
        return record->job;
    return std::nullopt;
}

std::vector<WorkerHandle> JobManager::workers() const
{
    std::lock_guard lock(m_table->mutex);
    return field_of_each(m_table->records, &JobRecord::worker);
}

std::uint64_t JobManager::run_generation(const std::string& id) const
{
    std::lock_guard lock(m_table->mutex);
    auto* record = m_table->find(id);
    return record ? record->generation : 0;
}

} // namespace vantrel::service
