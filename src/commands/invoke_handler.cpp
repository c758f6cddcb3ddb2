/*
 * Maps the name of a page call to a row of a constant table and runs that row's body on the thread
 * its class asks for. invoke_handler looks up the row, then either runs the call in place or moves
 * it into shared ownership for a task. run_command builds the context, runs the body and turns its
 * result, error or exception into the answer. Deferred rows bypass run_command and answer for
 * themselves.
 */
#include "commands/invoke_handler.h"

#include <array>
#include <exception>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "commands/ai_commands.h"
#include "commands/app_update.h"
#include "commands/batch_commands.h"
#include "commands/command_context.h"
#include "commands/job_commands.h"
#include "commands/language_commands.h"
#include "commands/media_intake.h"
#include "commands/media_poster.h"
#include "commands/preview_commands.h"
#include "commands/query_commands.h"
#include "commands/settings_commands.h"
#include "commands/url_import.h"
#include "core/log.h"
#include "engine/media/hw_encoder_probe.h"
#include "engine/media/tool_locator.h"
#include "platform/task_runtime.h"

namespace vantrel::commands {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::commands";

// Inline: answered on the delivering thread. Task: a task on the runtime's task threads. Blocking: the body
// waits on children, files or the network, so it runs on the blocking pool. Deferred: the body takes the call
// and answers it when its work is done.
enum class CommandClass { Inline, Task, Blocking, Deferred };

// How a blocking body that ended abnormally is reported.
enum class JoinFailure { System, Job, Bare };

// One row of COMMANDS. Most rows are written by position, so the member order is part of the
// table: a new member belongs at the end, or the values of existing rows land in the wrong place.
struct Command {
    std::string_view name;
    CommandClass kind;
    CommandBody body; // none for a Deferred command
    // Goes directly in front of the exception text, so it must bring its own colon and blank.
    std::string_view join_failure_prefix {};
    JoinFailure join_failure { JoinFailure::System };
    // The answer as raw bytes, for a call made through the hosts' byte door.
    CommandBytesBody bytes_body { nullptr };
    DeferredBody deferred {}; // Deferred only
};

// The tools are resolved from the current settings on each call, and the encoders are then looked
// up for exactly those tools. Both steps run inside the body, which is why its row is Blocking.
Result<json::OrderedJson> get_hw_encoders(const CommandContext& context)
{
    const auto& state = context.state();
    auto encoders = media::available_hw_encoders(media::resolve_media_tools(state.settings->copy(), state.runtime));
    return json::OrderedJson(encoders);
}

using enum CommandClass;

// Every command of the page, compared exactly (case and blanks included).
constexpr std::array COMMANDS = {
    Command { "add_files", Task, add_files },
    Command { "add_folder", Task, add_folder },
    Command { "add_media_from_url", Blocking, add_media_from_url, "Download task failed: ", JoinFailure::Job },
    Command { "get_jobs", Task, get_jobs },
    Command { "get_job_detail", Task, get_job_detail },
    Command { "start_job", Blocking, start_job },
    Command { .name = "start_jobs", .kind = Deferred, .body = nullptr, .deferred = start_jobs },
    Command { .name = "start_all_jobs", .kind = Deferred, .body = nullptr, .deferred = start_all_jobs },
    Command { "pause_job", Task, pause_job },
    Command { "resume_job", Task, resume_job },
    Command { "cancel_job", Task, cancel_job },
    Command { "cancel_all_jobs", Task, cancel_all_jobs },
    Command { "clear_all_jobs", Task, clear_all_jobs },
    Command { "clear_finished_jobs", Task, clear_finished_jobs },
    Command { "remove_job", Task, remove_job },
    Command { "update_job_settings", Task, update_job_settings },
    Command { "add_batch_job", Task, add_batch_job },
    Command { "start_batch", Task, start_batch },
    Command { "cancel_batch", Task, cancel_batch },
    Command { "get_batch_jobs", Task, get_batch_jobs },
    Command { "get_batch_status", Task, get_batch_status },
    Command { "clear_batch_completed", Task, clear_batch_completed },
    // The SWF queries read and decompress whole files: the blocking pool, not a task thread.
    Command { "analyze_swf", Blocking, analyze_swf, "analyze_swf join error: " },
    Command { "analyze_swf_bytes", Blocking, analyze_swf_bytes, "analyze_swf_bytes join error: " },
    Command { "get_swf_info", Blocking, get_swf_info, "get_swf_info join error: " },
    Command { "analyze_media", Blocking, analyze_media, "analyze_media join error: " },
    Command { "estimate_output", Blocking, estimate_output, "estimate_output join error: " },
    Command { "get_media_poster", Blocking, get_media_poster, "Poster task failed: " },
    Command { "get_hw_encoders", Blocking, get_hw_encoders, "get_hw_encoders join error: " },
    Command { "get_output_formats", Task, get_output_formats },
    Command { "load_preview", Blocking, load_preview, "Preview load failed: " },
    Command { "unload_preview", Task, unload_preview },
    Command { "get_preview_info", Blocking, get_preview_info, "Preview info failed: " },
    Command { "seek_preview", Blocking, seek_preview, "Preview seek failed: " },
    Command { "advance_preview_frame", Blocking, advance_preview_frame, "Preview advance failed: ", JoinFailure::System,
        advance_preview_frame_bytes },
    Command { "get_preview_frame", Blocking, get_preview_frame, "Preview frame failed: ", JoinFailure::System,
        get_preview_frame_bytes },
    Command { "get_settings", Task, get_settings },
    Command { "save_settings", Task, save_settings },
    Command { "get_swf_import_dir", Task, get_swf_import_dir },
    Command { "open_output_folder", Task, open_output_folder },
    Command { "reveal_in_folder", Task, reveal_in_folder },
    Command { "open_path", Task, open_path },
    Command { "classify_job_error", Task, classify_job_error },
    Command { "get_preferred_locale", Inline, get_preferred_locale },
    Command { "take_pending_ui_locale", Inline, take_pending_ui_locale },
    Command { "get_app_version", Inline, get_app_version },
    Command { "check_app_update_cmd", Blocking, check_app_update_cmd, "", JoinFailure::Bare },
    Command { "install_app_update", Blocking, install_app_update, "", JoinFailure::Bare },
    Command { "start_ai_enhance_job", Task, start_ai_enhance_job },
    Command { "get_ai_enhance_job", Inline, get_ai_enhance_job },
    Command { "cancel_ai_enhance_job", Inline, cancel_ai_enhance_job },
    Command { "detect_ai_enhance", Blocking, detect_ai_enhance, "detect_ai_enhance join error: " },
    Command { "run_ai_enhance_smoke", Blocking, run_ai_enhance_smoke, "run_ai_enhance_smoke join error: " },
};

// Compared in place, by length first; nothing is allocated.
const Command* find_command(std::string_view name)
{
    // The scan stops at the first match, so a second row with the same name would never run. The
    // pointer it returns leads into the static table and stays valid for tasks that run much
    // later.
    for (const auto& command : COMMANDS)
        if (command.name.size() == name.size() && command.name == name)
            return &command;
    return nullptr;
}

// Words the rejection for a body that threw. If analyze_swf throws "bad data", the message is
// "analyze_swf join error: bad data", passed through AppError::system. check_app_update_cmd has an
// empty prefix and is Bare, so the same exception gives just "bad data".
std::string join_failure_text(const Command& command, std::string_view description)
{
    auto message = fmt::format("{}{}", command.join_failure_prefix, description);
    switch (command.join_failure) {
    case JoinFailure::System:
        return AppError::system(std::move(message)).to_string();
    case JoinFailure::Job:
        return AppError::job(std::move(message)).to_string();
    case JoinFailure::Bare:
        break;
    }
    // Reached for Bare only; the other kinds have moved the message away and returned.
    return message;
}

// Runs the body and answers the call once.
void run_command(const Command& command, platform::IpcCall& call)
{
    CommandContext context { command.name, call.args(), call.app() };
    // A placeholder that lets the answer outlive the try block. It is never sent: each way through
    // the block either assigns a real answer or returns.
    Result<json::OrderedJson> answer = AppError::other({});
    try {
        // Both must hold: the row offers a bytes body and the call asks for bytes. A call that
        // wants bytes from a row without such a body still gets the JSON answer.
        if (command.bytes_body && call.wants_bytes()) {
            auto bytes = command.bytes_body(context);
            if (bytes)
                call.resolve_bytes(bytes.take_value());
            else
                call.reject(bytes.error().to_string());
            // The call has been answered by now, so the JSON body must not run as well.
            return;
        }
        answer = command.body(context);
    } catch (const std::exception& failure) {
        // Errors a body returns in its Result are passed to the page without a log line here. An
        // exception is logged and worded by the row's join failure, for Inline and Task rows too,
        // which then use the defaults: no prefix and a system error.
        log::error(LOG_TARGET, "[Commands] {} failed: {}", command.name, failure.what());
        call.reject(join_failure_text(command, failure.what()));
        return;
    }
    if (answer)
        call.resolve(*answer);
    else
        call.reject(answer.error().to_string());
}

} // namespace

bool invoke_handler(platform::IpcCall& call)
{
    const Command* command = find_command(call.command());
    // The call has not been moved or answered yet, so the shell can still reject it.
    if (!command)
        return false;
    switch (command->kind) {
    case CommandClass::Inline:
        // No hand-over here: the body is finished and the call answered before this function
        // returns, so an Inline body holds up the delivering thread for as long as it runs.
        run_command(*command, call);
        break;
    case CommandClass::Task:
        // The task may outlive this function, so the call is moved into storage the task owns, and
        // the caller must not answer through its own object afterwards. The row is captured as a
        // plain pointer, which the static table allows.
        platform::TaskRuntime::instance().spawn(
            [command, owned = std::make_shared<platform::IpcCall>(std::move(call))] { run_command(*command, *owned); });
        break;
    case CommandClass::Blocking:
        platform::TaskRuntime::instance().spawn_blocking(
            [command, owned = std::make_shared<platform::IpcCall>(std::move(call))] { run_command(*command, *owned); });
        break;
    case CommandClass::Deferred:
        // Called through the pointer without a check, so each Deferred row must set it. Such a row
        // has a null body and must never reach run_command.
        command->deferred(std::make_shared<platform::IpcCall>(std::move(call)));
        break;
    }
    // Means the name was known, not that the command succeeded: a rejected call also ends here.
    return true;
}

} // namespace vantrel::commands
