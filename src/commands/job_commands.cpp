/*
 * Carries the page's job commands to the job manager. Most read a job id, call the manager or edit
 * its record list inside with_jobs, and answer null; TRY passes an error straight back as the
 * command's result. start_jobs and start_all_jobs keep their call instead, run a start loop from a
 * task and answer from its callback. remove_job and update_job_settings refuse an active job, and
 * they test the status and make the edit within one with_jobs call so that the two belong
 * together.
 */
#include "commands/job_commands.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/job_summary.h"
#include "commands/start_loop.h"
#include "core/log.h"
#include "engine/media/process_registry.h"
#include "platform/task_runtime.h"
#include "service/job_manager.h"
#include "service/output_naming.h"

namespace vantrel::commands {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::commands";

using service::JobRecord;

json::OrderedJson null_answer()
{
    return json::OrderedJson(nullptr);
}

// Runs a start loop for the call and answers it when the loop is done.
void answer_after_start_loop(
    const std::shared_ptr<platform::IpcCall>& call, StartScope scope, std::vector<std::string> ids)
{
    auto& state = call->app().state<AppState>();
    // The callback holds its own share of the call, which keeps the call alive until the loop
    // reports, even if the task that began it has ended.
    run_start_loop({ .jobs = state.job_manager, .preview = state.preview }, scope, std::move(ids),
        [call](const Result<void>& done) {
            if (done)
                call->resolve(null_answer());
            else
                call->reject(done.error().to_string());
        });
}

} // namespace

Result<json::OrderedJson> get_jobs(const CommandContext& context)
{
    // Taken once, so the speeds and remaining times of one list all refer to the same moment.
    auto now = std::chrono::system_clock::now();
    // Only the copying into summaries happens inside with_jobs; the JSON is built afterwards from
    // those copies, without access to the records.
    auto summaries = context.state().job_manager->with_jobs([&](const std::vector<JobRecord>& records) {
        std::vector<JobSummary> out;
        out.reserve(records.size());
        for (const auto& record : records)
            out.push_back(JobSummary::of(record.job, now));
        return out;
    });
    auto list = json::OrderedJson::array();
    // One summary that cannot be written fails the whole answer; no shortened list is returned.
    for (const auto& summary : summaries)
        list.push_back(TRY(summary.to_json()));
    return list;
}

Result<json::OrderedJson> get_job_detail(const CommandContext& context)
{
    auto id = TRY(context.args().required<std::string>("jobId"));
    auto job = context.state().job_manager->job(id);
    if (!job)
        return service::job_not_found(id);
    return job_detail_json(*job);
}

Result<json::OrderedJson> start_job(const CommandContext& context)
{
    auto id = TRY(context.args().required<std::string>("jobId"));
    auto& state = context.state();
    log::info(LOG_TARGET, "[start_job] Called with job_id: {}", id);
    // Comes before the start, so its effect stands even when start_job then refuses the job.
    unload_preview_before_start(state.preview.get());
    TRY(state.job_manager->start_job(id));
    return null_answer();
}

void start_jobs(std::shared_ptr<platform::IpcCall> call)
{
    platform::TaskRuntime::instance().spawn([call = std::move(call)] {
        // Deferred bodies get no CommandContext, so the reader is built by hand; the name given
        // here is the one that appears in the error text.
        auto ids = CommandArgs("start_jobs", call->args()).required<std::vector<std::string>>("jobIds");
        if (!ids) {
            // Nobody else answers a deferred call, so the bad argument has to be rejected here
            // before leaving the task.
            call->reject(ids.error().to_string());
            return;
        }
        answer_after_start_loop(call, StartScope::Listed, ids.take_value());
    });
}

void start_all_jobs(std::shared_ptr<platform::IpcCall> call)
{
    // The id list stays empty because the AllPending scope, not the page, says which jobs are
    // meant.
    platform::TaskRuntime::instance().spawn(
        [call = std::move(call)]() mutable { answer_after_start_loop(call, StartScope::AllPending, {}); });
}

Result<json::OrderedJson> pause_job(const CommandContext& context)
{
    auto id = TRY(context.args().required<std::string>("jobId"));
    TRY(context.state().job_manager->pause_job(id));
    return null_answer();
}

Result<json::OrderedJson> resume_job(const CommandContext& context)
{
    auto id = TRY(context.args().required<std::string>("jobId"));
    TRY(context.state().job_manager->resume_job(id));
    return null_answer();
}

Result<json::OrderedJson> cancel_job(const CommandContext& context)
{
    auto id = TRY(context.args().required<std::string>("jobId"));
    TRY(context.state().job_manager->cancel_job(id));
    return null_answer();
}

Result<json::OrderedJson> cancel_all_jobs(const CommandContext& context)
{
    context.state().job_manager->cancel_all_running();
    return null_answer();
}

Result<json::OrderedJson> clear_all_jobs(const CommandContext& context)
{
    auto& manager = *context.state().job_manager;
    // Cancelling and killing come first, and the records are dropped last. Unlike remove_job, this
    // empties the list whatever the status of its jobs.
    manager.cancel_all_running();
    context.state().runtime->processes.kill_all();
    manager.with_jobs([](std::vector<JobRecord>& records) { records.clear(); });
    log::info(service::JOB_MANAGER_TARGET, "[JobManager] All jobs cleared, FFmpeg processes killed");
    return null_answer();
}

Result<json::OrderedJson> clear_finished_jobs(const CommandContext& context)
{
    context.state().job_manager->with_jobs([](std::vector<JobRecord>& records) {
        std::erase_if(records, [](const JobRecord& record) { return is_finished(record.job.status); });
    });
    return null_answer();
}

Result<json::OrderedJson> remove_job(const CommandContext& context)
{
    auto id = TRY(context.args().required<std::string>("jobId"));
    return context.state().job_manager->with_jobs([&](std::vector<JobRecord>& records) -> Result<json::OrderedJson> {
        auto is_it = [&](const JobRecord& record) { return record.job.id == id; };
        auto first = std::find_if(records.begin(), records.end(), is_it);
        // An unknown id is no error: the test is skipped, the erase below finds nothing and the
        // answer is null. Removing an idle job twice therefore succeeds both times.
        if (first != records.end() && is_active(first->job.status))
            return AppError::job("Cannot remove a running job. Cancel it first.");
        std::erase_if(records, is_it);
        return null_answer();
    });
}

Result<json::OrderedJson> update_job_settings(const CommandContext& context)
{
    auto args = context.args();
    auto id = TRY(args.required<std::string>("jobId"));
    auto settings = TRY(args.required<ConvertSettings>("settings"));
    auto& state = context.state();
    // One hold from the lookup to the store, so a start of this job never sees half-updated settings.
    return state.job_manager->with_jobs([&](std::vector<JobRecord>& records) -> Result<json::OrderedJson> {
        auto found = std::find_if(
            records.begin(), records.end(), [&](const JobRecord& record) { return record.job.id == id; });
        if (found == records.end())
            return service::job_not_found(id);
        // Points into the vector, so it is good only while no record is added or removed.
        auto* job = &found->job;
        if (is_active(job->status))
            return AppError::job("Cannot change settings while a job is running");
        auto folder = service::output_folder(
            settings, state.settings->with([](const AppSettings& app) { return app.output_dir; }));
        // The folder and the format may both have changed, so the path is chosen anew from the new
        // settings. This must come before the move below, which empties the settings it reads.
        job->output_path
            = service::free_output_path(folder, job->swf_info.file_path, settings.output_format, records, job);
        job->settings = std::move(settings);
        return null_answer();
    });
}

} // namespace vantrel::commands
