#pragma once

#include <memory>

#include "commands/command_context.h"

// The job queue commands: the list and the detail, starting, steering and removing jobs, and the settings
// update that chooses a job's output path.
namespace vantrel::commands {

Result<json::OrderedJson> get_jobs(const CommandContext&);
Result<json::OrderedJson> get_job_detail(const CommandContext&);
// Blocks: the start reads or probes the input.
Result<json::OrderedJson> start_job(const CommandContext&);
// Answer when the last job has been started or refused; they wait for free slots without holding a thread.
void start_jobs(std::shared_ptr<platform::IpcCall>);
void start_all_jobs(std::shared_ptr<platform::IpcCall>);
Result<json::OrderedJson> pause_job(const CommandContext&);
Result<json::OrderedJson> resume_job(const CommandContext&);
Result<json::OrderedJson> cancel_job(const CommandContext&);
Result<json::OrderedJson> cancel_all_jobs(const CommandContext&);
Result<json::OrderedJson> clear_all_jobs(const CommandContext&);
Result<json::OrderedJson> clear_finished_jobs(const CommandContext&);
Result<json::OrderedJson> remove_job(const CommandContext&);
Result<json::OrderedJson> update_job_settings(const CommandContext&);

} // namespace vantrel::commands
