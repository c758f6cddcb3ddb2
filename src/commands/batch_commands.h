#pragma once

#include "commands/command_context.h"

// The batch list commands. The list only records entries: nothing converts them, so they stay Pending.
namespace vantrel::commands {

Result<json::OrderedJson> add_batch_job(const CommandContext&);
Result<json::OrderedJson> start_batch(const CommandContext&);
Result<json::OrderedJson> cancel_batch(const CommandContext&);
Result<json::OrderedJson> get_batch_jobs(const CommandContext&);
Result<json::OrderedJson> get_batch_status(const CommandContext&);
Result<json::OrderedJson> clear_batch_completed(const CommandContext&);

} // namespace vantrel::commands
