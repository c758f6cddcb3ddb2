/*
 * Answers the page's batch commands from the BatchQueue held in the application state. Each
 * command fetches the queue through batch_queue, makes one call on it and turns the result into
 * JSON, or answers null when there is nothing to report. add_batch_job is the one command here
 * that reads arguments and returns errors of its own. Paths are turned into valid UTF-8 before
 * they go into an answer.
 */
#include "commands/batch_commands.h"

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/files.h"
#include "service/batch_queue.h"

namespace vantrel::commands {

namespace {

std::string path_text(const std::filesystem::path& path)
{
    return text::to_valid_utf8(path.string());
}

service::BatchQueue& batch_queue(const CommandContext& context)
{
    // Dereferenced without a check, so the state must hold a queue before a batch command runs.
    return *context.state().batch_queue;
}

} // namespace

// The batch answers write their keys in ascending byte order.

Result<json::OrderedJson> add_batch_job(const CommandContext& context)
{
    auto args = context.args();
    auto path = TRY(args.required<std::string>("path"));
    auto settings = TRY(args.required<ConvertSettings>("settings"));
    // Tested after both arguments are read, so unreadable settings are reported ahead of a missing
    // file. Either error returns before the queue is touched.
    if (!platform::path_exists(path))
        return AppError::system(fmt::format("File not found: {}", path));
    return json::OrderedJson(batch_queue(context).add_job(path, std::move(settings)));
}

Result<json::OrderedJson> start_batch(const CommandContext& context)
{
    auto counts = batch_queue(context).counts();
    json::OrderedJson out = json::OrderedJson::object();
    out["message"] = "Batch processing started";
    out["pending_jobs"] = counts.pending_jobs;
    out["total_jobs"] = counts.total_jobs;
    return out;
}

Result<json::OrderedJson> cancel_batch(const CommandContext& context)
{
    batch_queue(context).set_cancel(true);
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson> get_batch_jobs(const CommandContext& context)
{
    auto list = json::OrderedJson::array();
    for (const auto& job : batch_queue(context).jobs()) {
        json::OrderedJson entry = json::OrderedJson::object();
        entry["id"] = job.id;
        // The key is written for every job; null stands for a job without an output path.
        entry["output_path"]
            = job.output_path ? json::OrderedJson(path_text(*job.output_path)) : json::OrderedJson(nullptr);
        entry["progress"] = job.progress;
        entry["status"] = job.status.debug_text();
        entry["swf_path"] = path_text(job.swf_path);
        list.push_back(std::move(entry));
    }
    return list;
}

Result<json::OrderedJson> get_batch_status(const CommandContext& context)
{
    auto counts = batch_queue(context).counts();
    // Keys come out in the order they are assigned, so a new one must go in at its sorted place,
    // as is_running stands between failed_jobs and pending_jobs.
    json::OrderedJson out = json::OrderedJson::object();
    out["completed_jobs"] = counts.completed_jobs;
    out["failed_jobs"] = counts.failed_jobs;
    out["is_running"] = counts.is_running;
    out["pending_jobs"] = counts.pending_jobs;
    out["total_jobs"] = counts.total_jobs;
    return out;
}

Result<json::OrderedJson> clear_batch_completed(const CommandContext& context)
{
    batch_queue(context).clear_completed();
    return json::OrderedJson(nullptr);
}

} // namespace vantrel::commands
