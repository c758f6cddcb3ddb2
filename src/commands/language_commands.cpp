/*
 * Answers two locale questions straight from the shell service in the application state,
 * converting its reply to JSON and keeping nothing here.
 */
#include "commands/language_commands.h"

#include "commands/shell_services.h"

namespace vantrel::commands {

Result<json::OrderedJson> get_preferred_locale(const CommandContext& context)
{
    return json::OrderedJson(context.state().shell->preferred_ui_locale());
}

Result<json::OrderedJson> take_pending_ui_locale(const CommandContext& context)
{
    return json::nullable(context.state().shell->take_pending_ui_locale());
}

} // namespace vantrel::commands
