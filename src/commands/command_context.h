#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "commands/app_state.h"
#include "commands/command_args.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/web_shell.h"

namespace vantrel::commands {

// What a command body gets: its name, its arguments and the application. Lives for the body's run.
struct CommandContext {
    std::string_view name;
    const json::Json& args_json;
    const platform::AppHandle& app;

    CommandArgs args() const { return { name, args_json }; }
    AppState& state() const { return app.state<AppState>(); }
};

using CommandBody = Result<json::OrderedJson> (*)(const CommandContext&);
using CommandBytesBody = Result<std::string> (*)(const CommandContext&);
// A body that owns its call and answers it once, from any thread and possibly much later (after waiting on
// a timer). It runs on the delivering thread, so it only hands the work on.
using DeferredBody = void (*)(std::shared_ptr<platform::IpcCall>);

} // namespace vantrel::commands
