#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace vantrel::platform {

// What the page may hand to the desktop's default handler.
enum class OpenTarget { LocalPath, WebUrl };

// Checks a target before anything is opened: an absolute path to an existing folder or non-executable file,
// or an http(s) URL without blanks or control characters. Executable files, scripts ("#!") and desktop
// launchers are refused, so opening never starts a program. Fails with AppError::system and the reason.
Result<OpenTarget> check_open_target(std::string_view target);

// Opens a checked target with the desktop's default handler (xdg-open on Linux, the counterpart of the
// Windows shell's "open" verb). Does not wait for the handler; fails when it cannot be started.
Result<void> open_with_default_handler(std::string_view target);

// Starts the desktop's opener with the target as its one argument, unchecked, and does not wait for it. The
// opener is xdg-open, or the program named by the environment variable VANTREL_OPENER (tests record with it).
// Fails with the spawn's AppError when it cannot be started.
Result<void> start_opener(std::string_view target);
// True when VANTREL_OPENER names the opener: every open and reveal then goes through it alone.
bool opener_overridden();

} // namespace vantrel::platform
