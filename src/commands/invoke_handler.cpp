#include "commands/invoke_handler.h"

#include <array>
#include <string_view>

namespace vantrel::commands {

namespace {

using CommandFn = void (*)(platform::IpcCall&);

struct Command {
    std::string_view name;
    CommandFn run;
};

// The command table; names are compared exactly, case included.
// FIXME: the page's commands.
constexpr std::array<Command, 0> COMMANDS {};

} // namespace

bool invoke_handler(platform::IpcCall& call)
{
    for (const auto& command : COMMANDS) {
        if (command.name == call.command()) {
            command.run(call);
            return true;
        }
    }
    return false;
}

} // namespace vantrel::commands
