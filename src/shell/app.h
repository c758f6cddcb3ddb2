#pragma once

#include <span>

#include "core/app_settings.h"
#include "core/result.h"
#include "engine/media/tool_locator.h"
#include "platform/web_shell.h"

namespace vantrel::commands {
struct AppState;
}

namespace vantrel::shell {

struct AppOptions {
    // Serve the window on 127.0.0.1 instead of opening it; also chosen when there is no display.
    bool headless { false };
    // Dialogs take injected answers, the headless host's test endpoints exist, and the process ids listed in
    // VANTREL_TEST_REGISTER_PIDS are entered in the process registry at start-up.
    bool test_mode { false };
    // The window shows a check page that calls one command through the bridge and closes the window when the
    // answer is right; the program ends with status 1 when that has not happened within 30 s.
    bool self_test { false };
};

// "--headless", "--test-mode", "--self-test"; anything else fails with a usage text.
Result<AppOptions> parse_app_options(std::span<char* const> arguments);

// The program: start-up, the window's event loop, shutdown. Never returns: when the loop ends the log is
// complete and the process ends with the loop's exit code. A failure before the window exists writes its
// text to standard error and ends the process with status 101.
[[noreturn]] void run(int argc, char** argv);

// The shell's set-up hook: starts the start-up threads and sets the window icon. Never fails.
Result<void> setup_app(const platform::AppHandle&);
// The window-event hook: on a close request, cancels the jobs, kills every registered ffmpeg and sweeps the
// stale temporary files, then lets the close go ahead.
void on_window_event(const platform::WindowHandle&, platform::WindowEvent);
// The close itself, on the event-loop thread: never waits for a lock. Cancels the running jobs when the job
// tables are free, kills every registered ffmpeg child and deletes the stale temporary files.
void close_main_window(commands::AppState&);

// Start-up work, run on the task runtime.
void warm_up_hw_encoders(const media::MediaTools& tools);
void show_main_window(platform::AppHandle);
// Registers the shared upscaler, or offers to install it on the runtime's blocking pool.
void check_shared_tools_at_startup(platform::AppHandle);

} // namespace vantrel::shell
