#pragma once

#include "commands/command_context.h"

// The interface-language commands; both answer at once on the delivering thread and never fail.
namespace vantrel::commands {

Result<json::OrderedJson> get_preferred_locale(const CommandContext&);
Result<json::OrderedJson> take_pending_ui_locale(const CommandContext&);

} // namespace vantrel::commands
