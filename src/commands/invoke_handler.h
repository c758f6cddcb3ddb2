#pragma once

#include "platform/web_shell.h"

namespace vantrel::commands {

// The shell's command handler: takes one call of the page. Returns true when the name is one of the program's
// commands (the call is then answered, now or by a task), false for any other name, which the shell rejects
// with "Command {} not found". Runs on the thread that delivers page calls and returns quickly.
bool invoke_handler(platform::IpcCall&);

} // namespace vantrel::commands
