#include "service/job_manager.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <set>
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

struct JobManager::ActiveRuns {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> ids;
};

struct JobManager::RunGenerations {
    mutable std::mutex mutex;
    std::map<std::string, std::uint64_t> counters;
};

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

std::size_t count_active(const std::vector<ConversionJob>& jobs)
{
    return static_cast<std::size_t>(
        std::count_if(jobs.begin(), jobs.end(), [](const ConversionJob& job) { return is_active(job.status); }));
}

// Removes the id from the awaited runs when the watcher lets go of its run, on every path.
class ActiveRunGuard {
public:
    ActiveRunGuard(std::shared_ptr<JobManager::ActiveRuns> runs, std::string id)
        : m_runs(std::move(runs))
        , m_id(std::move(id))
    {
    }
    ActiveRunGuard(const ActiveRunGuard&) = delete;
    ActiveRunGuard& operator=(const ActiveRunGuard&) = delete;
    ~ActiveRunGuard()
    {
        {
            std::lock_guard lock(m_runs->mutex);
            m_runs->ids.erase(m_id);
        }
        m_runs->changed.notify_all();
    }

private:
    std::shared_ptr<JobManager::ActiveRuns> m_runs;
    std::string m_id;
};

Result<platform::JoinableThread> start_worker_thread(std::function<void()> body)
{
    return platform::spawn_thread(WORKER_STACK_BYTES, std::move(body));
}

using RunResult = Result<std::filesystem::path>;

AppError panicked()
{
    return AppError::pipeline("Conversion thread panicked: Any { .. }");
}

// Writes a run's outcome unless the run has been superseded or the job has left Running or Paused by a cancel.
void record_outcome(JobTable& table, JobManager::RunGenerations& generations, const std::string& id,
    std::uint64_t generation, RunResult result)
{
    std::uint64_t current = 0;
    {
        std::lock_guard lock(generations.mutex);
        if (auto found = generations.counters.find(id); found != generations.counters.end())
            current = found->second;
    }
    if (current != generation) {
        log::info(JOB_MANAGER_TARGET, "[JobManager] Ignoring stale run result for job {} (gen {} vs {})", id,
            generation, current);
        return;
    }
    std::lock_guard lock(table.mutex);
    auto* job = table.find(id);
    if (!job || job->status == JobStatus::Cancelled)
        return;
    if (result) {
        job->status = JobStatus::Completed;
        job->progress = 100;
        job->output_path = result.take_value();
    } else {
        auto text = result.error().to_string();
        job->status = text.find("Cancelled") != std::string::npos ? JobStatus::Cancelled : JobStatus::Failed;
        job->error = std::move(text);
    }
    job->completed_at = now_rfc3339();
}

// True when `output` would write over the job's input or over the output of another running job.
std::optional<AppError> output_conflict(
    const std::vector<ConversionJob>& jobs, const ConversionJob& job, const std::filesystem::path& input)
{
    if (platform::same_location(job.output_path, input))
        return AppError::job(fmt::format("Output {} is the job's own input file", path_text(job.output_path)));
    for (const auto& other : jobs)
        if (&other != &job && is_active(other.status) && platform::same_location(other.output_path, job.output_path))
            return AppError::job(
                fmt::format("Output {} is being written by another running job", path_text(job.output_path)));
    return std::nullopt;
}

} // namespace

JobManager::JobManager(std::shared_ptr<SharedSettings> settings, JobManagerOptions options)
    : m_settings(std::move(settings))
    , m_jobs(std::make_shared<JobTable>())
    , m_workers(std::make_shared<WorkerTable>())
    , m_active_runs(std::make_shared<ActiveRuns>())
    , m_generations(std::make_shared<RunGenerations>())
    , m_router(options.router ? std::move(options.router) : pipeline::ConversionRouter::standard())
    , m_previous_run_wait(options.previous_run_wait)
    , m_cancel_grace(options.cancel_grace)
    , m_start_thread(options.start_thread ? std::move(options.start_thread) : start_worker_thread)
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
    {
        std::lock_guard lock(m_jobs->mutex);
        if (auto* existing = m_jobs->find(info.id)) {
            if (existing->status == JobStatus::Completed || existing->status == JobStatus::Failed
                || existing->status == JobStatus::Cancelled) {
                existing->status = JobStatus::Pending;
                existing->progress = 0;
                existing->error.reset();
                existing->started_at.reset();
                existing->completed_at.reset();
            }
            return info.id;
        }
    }

    // One add at a time from here on, so the free-name search sees every job added before.
    std::lock_guard serial(m_add_mutex);
    std::filesystem::path folder
        = output_folder(settings, m_settings->with([](const AppSettings& app) { return app.output_dir; }));
    std::filesystem::path output;
    {
        std::lock_guard lock(m_jobs->mutex);
        output = free_output_path(folder, path, settings.output_format, m_jobs->jobs, nullptr);
    }

    auto compat = compat_fields(path, info);
    auto total_frames = info.total_frames;
    auto id = info.id;
    ConversionJob job {
        .id = std::move(id),
        .swf_info = std::move(info),
        .settings = std::move(settings),
        .output_path = std::move(output),
        .total_frames = total_frames,
        .compat_score = compat.score,
        .is_convertible = compat.is_convertible,
        .content_type = std::move(compat.content_type),
        .compat_summary = std::move(compat.summary),
    };
    std::lock_guard workers_lock(m_workers->mutex);
    std::lock_guard jobs_lock(m_jobs->mutex);
    m_jobs->jobs.push_back(std::move(job));
    m_workers->workers.emplace_back();
    return m_jobs->jobs.back().id;
}

bool is_limit_refusal(const AppError& error)
{
    return error.kind() == ErrorKind::Job && error.message().starts_with(LIMIT_REACHED_PREFIX);
}

Result<void> JobManager::fail_start(const std::string& id, AppError error)
{
    std::lock_guard lock(m_jobs->mutex);
    if (auto* job = m_jobs->find(id)) {
        job->status = JobStatus::Failed;
        job->error = error.to_string();
        job->completed_at = now_rfc3339();
    }
    return error;
}

bool JobManager::wait_until_inactive(const std::string& id)
{
    std::unique_lock lock(m_active_runs->mutex);
    return m_active_runs->changed.wait_for(lock, m_previous_run_wait, [&] { return !m_active_runs->ids.contains(id); });
}

Result<void> JobManager::start_job(const std::string& id)
{
    std::filesystem::path input;
    {
        std::lock_guard lock(m_jobs->mutex);
        auto* job = m_jobs->find(id);
        if (!job)
            return AppError::job(fmt::format("Job {} not found", id));
        auto limit = concurrency_limit();
        if (count_active(m_jobs->jobs) >= limit)
            return limit_reached(limit);
        // Checked before the previous run is stopped: a second start must never cancel the run under way.
        if (is_active(job->status))
            return AppError::job(fmt::format("Job {} is already running", id));
        input = job->swf_info.file_path;
    }

    // A run of this job still going is asked to stop, and must have been let go before a new one counts.
    signal_cancel(id);
    if (!wait_until_inactive(id)) {
        log::warn(JOB_MANAGER_TARGET, "[JobManager] Timed out waiting for job {} to become inactive", id);
        return AppError::job(fmt::format("Job {} is still stopping its previous run; try again when it has ended", id));
    }

    std::uint64_t generation = 0;
    pipeline::RouteRequest route { .job_id = id };
    {
        std::lock_guard lock(m_jobs->mutex);
        auto* job = m_jobs->find(id);
        if (!job)
            return AppError::job(fmt::format("Job {} not found", id));
        if (is_active(job->status))
            return AppError::job(fmt::format("Job {} is already running", id));
        // Counted again in the hold that marks the job Running, so parallel starts cannot pass the limit.
        auto limit = concurrency_limit();
        if (count_active(m_jobs->jobs) >= limit)
            return limit_reached(limit);
        if (auto conflict = output_conflict(m_jobs->jobs, *job, input)) {
            job->status = JobStatus::Failed;
            job->error = conflict->to_string();
            job->completed_at = now_rfc3339();
            return *conflict;
        }
        // The new generation and the awaited mark are taken in this same hold, so a second start either sees
        // the job Running here or waits for this run to be let go: one job never has two counted runs.
        {
            std::lock_guard generations_lock(m_generations->mutex);
            generation = ++m_generations->counters[id];
        }
        {
            std::lock_guard runs_lock(m_active_runs->mutex);
            m_active_runs->ids.insert(id);
        }
        job->status = JobStatus::Running;
        job->progress = 0;
        job->current_frame = 0;
        job->error.reset();
        job->notices.clear();
        job->started_at = now_rfc3339();
        job->completed_at.reset();
        route.input_path = input;
        route.settings = job->settings;
        route.output_path = job->output_path;
    }
    auto guard = std::make_shared<ActiveRunGuard>(m_active_runs, id);
    route.app_settings = m_settings->copy();
    route.tools = media::resolve_media_tools(route.app_settings);

    auto routed = m_router->route(std::move(route));
    if (!routed)
        return fail_start(id, routed.take_error()); // the guard lets go after the job is marked
    auto road = routed->road;
    auto run = std::make_shared<pipeline::PipelineJob>(std::move(routed->job));
    WorkerHandle handle;
    if (road == pipeline::ConversionRoad::Ai) {
        handle = { .kind = WorkerHandle::Kind::Enhance, .enhance = run->enhance_control };
        run->report_enhance_progress
            = [jobs = m_jobs, id, control = run->enhance_control](
                  const EnhanceJobStatus& status) { report_ai_progress(*jobs, id, *control, status); };
    } else {
        handle = { .kind = road == pipeline::ConversionRoad::Swf ? WorkerHandle::Kind::Swf : WorkerHandle::Kind::Media,
            .control = run->control };
    }
    run->report_progress = [jobs = m_jobs, id](std::uint32_t current, std::uint32_t total) {
        report_frame_progress(*jobs, id, current, total);
    };
    run->report_notice = [jobs = m_jobs, id](const std::string& notice) {
        std::lock_guard lock(jobs->mutex);
        if (auto* job = jobs->find(id))
            job->notices.push_back(notice);
    };

    // The handle is in place before the worker runs, so a cancel from now on reaches this run. A cancel, pause
    // or removal since the job was marked Running found no handle of this run: it is honoured here.
    {
        std::lock_guard workers_lock(m_workers->mutex);
        std::lock_guard jobs_lock(m_jobs->mutex);
        auto index = m_jobs->index_of(id);
        if (!index || *index >= m_workers->workers.size() || run_generation(id) != generation
            || !is_active(m_jobs->jobs[*index].status)) {
            log::info(JOB_MANAGER_TARGET, "[JobManager] Job {} was stopped before its run began", id);
            return {};
        }
        if (auto& job = m_jobs->jobs[*index]; job.status == JobStatus::Paused) {
            if (handle.control) {
                handle.control->set_paused(true);
            } else {
                job.status = JobStatus::Running; // the AI road has no pause
            }
        }
        m_workers->workers[*index] = handle;
    }

    auto outcome = std::make_shared<std::optional<RunResult>>();
    auto body = [router = m_router, road, run, outcome, control = run->control] {
        // Every child of the run is in its group, so a cancel can end them whatever they wait for.
        media::ChildGroupScope children(control ? control->child_group : 0);
        try {
            *outcome = router->pipeline(road).run(std::move(*run));
        } catch (...) {
            outcome->emplace(panicked());
        }
        if (control)
            control->mark_ended();
    };
    auto thread = m_start_thread(std::move(body));
    if (!thread)
        return fail_start(
            id, AppError::job(fmt::format("Failed to start the conversion thread: {}", thread.error().to_string())));

    auto worker = std::make_shared<platform::JoinableThread>(thread.take_value());
    auto watcher = [guard, worker, outcome, jobs = m_jobs, generations = m_generations, id, generation]() mutable {
        worker->join();
        if (!outcome->has_value())
            outcome->emplace(panicked());
        record_outcome(*jobs, *generations, id, generation, std::move(**outcome));
        guard.reset();
    };
    if (!m_watchers.spawn(watcher)) {
        // No thread for a watcher: this thread waits for the run instead.
        watcher();
    }
    return {};
}

void JobManager::signal_cancel(const std::string& id)
{
    WorkerHandle handle;
    {
        std::lock_guard workers_lock(m_workers->mutex);
        std::lock_guard jobs_lock(m_jobs->mutex);
        if (auto index = m_jobs->index_of(id); index && *index < m_workers->workers.size()) {
            handle = m_workers->workers[*index];
            handle.request_cancel();
        }
    }
    end_children_after_grace(handle);
}

void JobManager::end_children_after_grace(const WorkerHandle& handle)
{
    if (!handle.control || handle.control->wait_ended_for(std::chrono::milliseconds(0)))
        return;
    auto task = [control = handle.control, grace = m_cancel_grace] {
        if (control->wait_ended_for(grace))
            return;
        auto killed = media::kill_child_group(control->child_group);
        log::warn(JOB_MANAGER_TARGET, "[JobManager] A cancelled run was still busy after {} ms: {} child(ren) killed",
            grace.count(), killed);
    };
    if (!m_watchers.spawn(task))
        log::warn(JOB_MANAGER_TARGET, "[JobManager] No thread to end a cancelled run's children");
}

Result<void> JobManager::set_paused(const std::string& id, bool paused)
{
    std::lock_guard workers_lock(m_workers->mutex);
    std::lock_guard jobs_lock(m_jobs->mutex);
    auto index = m_jobs->index_of(id);
    if (!index)
        return AppError::job(fmt::format("Job {} not found", id));
    auto& job = m_jobs->jobs[*index];
    if (*index < m_workers->workers.size()) {
        const auto& worker = m_workers->workers[*index];
        // The AI pipeline has no pause: showing the job Paused would hide work that goes on.
        if (paused && worker.kind == WorkerHandle::Kind::Enhance && job.status == JobStatus::Running)
            return AppError::job(std::string(AI_CANNOT_PAUSE));
        if (const auto& control = worker.control)
            control->set_paused(paused);
    }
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
    {
        std::lock_guard lock(m_jobs->mutex);
        if (!m_jobs->find(id))
            return AppError::job(fmt::format("Job {} not found", id));
    }
    // The run's result goes stale before the run is woken, so the cancel, not the run, writes the outcome.
    {
        std::lock_guard lock(m_generations->mutex);
        if (auto found = m_generations->counters.find(id); found != m_generations->counters.end())
            ++found->second;
    }
    signal_cancel(id);
    std::lock_guard lock(m_jobs->mutex);
    if (auto* job = m_jobs->find(id); job && (job->status == JobStatus::Pending || is_active(job->status))) {
        job->status = JobStatus::Cancelled;
        job->error = std::string(CANCELLED_BY_USER);
        job->completed_at = now_rfc3339();
    }
    return {};
}

namespace {

// Under both locks. Returns the handles of the workers asked to stop.
std::vector<WorkerHandle> cancel_active_jobs(std::vector<WorkerHandle>& workers, std::vector<ConversionJob>& jobs)
{
    std::vector<WorkerHandle> cancelled;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        auto& job = jobs[i];
        if (!is_active(job.status))
            continue;
        if (i < workers.size()) {
            workers[i].request_cancel();
            cancelled.push_back(workers[i]);
        }
        job.status = JobStatus::Cancelled;
        job.error = std::string(CANCELLED_BY_USER);
        job.completed_at = now_rfc3339();
    }
    return cancelled;
}

} // namespace

void JobManager::cancel_all_running()
{
    ++m_stop_epoch;
    std::vector<WorkerHandle> cancelled;
    {
        std::lock_guard workers_lock(m_workers->mutex);
        std::lock_guard jobs_lock(m_jobs->mutex);
        cancelled = cancel_active_jobs(m_workers->workers, m_jobs->jobs);
        log::info(JOB_MANAGER_TARGET, "[JobManager] All running jobs cancelled");
    }
    for (const auto& handle : cancelled)
        end_children_after_grace(handle);
}

void JobManager::cancel_all_and_kill()
{
    ++m_stop_epoch;
    if (std::unique_lock workers_lock(m_workers->mutex, std::try_to_lock); workers_lock)
        if (std::unique_lock jobs_lock(m_jobs->mutex, std::try_to_lock); jobs_lock)
            cancel_active_jobs(m_workers->workers, m_jobs->jobs);
    media::kill_all_ffmpeg();
    log::info(JOB_MANAGER_TARGET, "[JobManager] All jobs cancelled and FFmpeg processes killed");
}

bool JobManager::has_free_slot() const
{
    std::size_t active = 0;
    {
        std::lock_guard lock(m_jobs->mutex);
        active = count_active(m_jobs->jobs);
    }
    return active < concurrency_limit();
}

std::vector<ConversionJob> JobManager::jobs() const
{
    std::lock_guard lock(m_jobs->mutex);
    return m_jobs->jobs;
}

std::optional<ConversionJob> JobManager::job(const std::string& id) const
{
    std::lock_guard lock(m_jobs->mutex);
    if (auto* found = m_jobs->find(id))
        return *found;
    return std::nullopt;
}

std::vector<WorkerHandle> JobManager::workers() const
{
    std::lock_guard lock(m_workers->mutex);
    return m_workers->workers;
}

std::uint64_t JobManager::run_generation(const std::string& id) const
{
    std::lock_guard lock(m_generations->mutex);
    auto found = m_generations->counters.find(id);
    return found == m_generations->counters.end() ? 0 : found->second;
}

} // namespace vantrel::service
