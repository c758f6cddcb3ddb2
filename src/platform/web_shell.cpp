/*
 * Carries a web page's calls from JSON text to an answer and passes window, event and dialog
 * operations on to the WebHost. A request is parsed by parse_ipc_message, wrapped in an IpcCall
 * and given to ShellCore::dispatch, which sends names starting with "plugin:" to the built-in
 * table and other names to the application's handler. The IpcCall owns the right to answer: its
 * transport is emptied on the first answer or on a move, and a call destroyed while still holding
 * it rejects itself. ShellBuilder collects plugins, state and hooks, and build() moves them into
 * the core before the host creates its windows. run_shell then runs the set-up hook and enters the
 * event loop.
 */
#include "platform/web_shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "platform/default_handler.h"

namespace vantrel::platform {

// Compares whole paths exactly, so "/index.html" does not find "index.html". With duplicate paths
// the first wins. The result points into the caller's span and is valid only as long as that
// array.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path)
{
    for (const auto& asset : assets)
        if (asset.path == path)
            return &asset;
    return nullptr;
}

// Must not return: AppHandle::state() dereferences its pointer right after this call, relying on
// abort() to keep a null from getting there.
[[noreturn]] void missing_state(const char* type_name)
{
    std::fprintf(stderr, "state not managed: %s\n", type_name);
    std::abort();
}

// ---- Handles ----

std::optional<WindowHandle> AppHandle::window(std::string_view label) const
{
    // This checks only the present moment. The handle stores the label and not the window, so the
    // window may be gone by the time the handle is used.
    if (!m_core->host().has_window(label))
        return std::nullopt;
    return WindowHandle(*this, std::string(label));
}

// The payload becomes text before the host sees it, so the caller may change or drop it
// afterwards.
void AppHandle::emit(std::string_view event, const json::OrderedJson& payload) const
{
    m_core->host().emit(event, json::dump(payload));
}

void AppHandle::exit(int code) const
{
    m_core->host().exit(code);
}

void AppHandle::post(std::function<void()> task) const
{
    m_core->host().post(std::move(task));
}

void AppHandle::show_message_dialog(MessageDialogRequest request, MessageDialogDone done) const
{
    // The task gets its own shared_ptr, so the core is still there when the loop runs it, even if
    // this handle has been destroyed by then.
    auto core = m_core;
    // The lambda is mutable because it moves the request and callback out of its captures; it can
    // therefore do its work only once.
    m_core->host().post([core, request = std::move(request), done = std::move(done)]() mutable {
        core->show_message_dialog(std::move(request), std::move(done));
    });
}

void WindowHandle::show() const
{
    m_app.core().host().show_window(m_label);
}

void WindowHandle::set_focus() const
{
    m_app.core().host().focus_window(m_label);
}

void WindowHandle::minimize() const
{
    m_app.core().host().minimize_window(m_label);
}

void WindowHandle::close() const
{
    m_app.core().host().close_window(m_label);
}

void WindowHandle::set_icon(std::span<const std::uint8_t> rgba, int width, int height) const
{
    m_app.core().host().set_icon(m_label, rgba, width, height);
}

// ---- IPC ----

IpcCall::IpcCall(std::string command, json::Json args, std::string window_label, AppHandle app, Transport transport)
    : m_command(std::move(command))
    , m_args(std::move(args))
    , m_window_label(std::move(window_label))
    , m_app(std::move(app))
    , m_transport(std::move(transport))
{
}

// The transports are taken with exchange because a moved-from std::function need not be empty.
// Without the explicit nullptr, answered() could be false on the old object and its destructor
// could send a second answer.
IpcCall::IpcCall(IpcCall&& other) noexcept
    : m_command(std::move(other.m_command))
    , m_args(std::move(other.m_args))
    , m_window_label(std::move(other.m_window_label))
    , m_app(std::move(other.m_app))
    , m_transport(std::exchange(other.m_transport, nullptr))
    , m_bytes_transport(std::exchange(other.m_bytes_transport, nullptr))
{
}

IpcCall& IpcCall::operator=(IpcCall&& other) noexcept
{
    if (this != &other) {
        // The call held so far is about to be overwritten, so it is rejected first, as the
        // destructor would do. The self-assignment test above keeps a call from rejecting itself
        // here.
        if (m_transport)
            reject(fmt::format("Command {} ended without an answer", m_command));
        m_command = std::move(other.m_command);
        m_args = std::move(other.m_args);
        m_window_label = std::move(other.m_window_label);
        m_app = other.m_app;
        m_transport = std::exchange(other.m_transport, nullptr);
        m_bytes_transport = std::exchange(other.m_bytes_transport, nullptr);
    }
    return *this;
}

// Covers a handler that took the call and forgot it, as well as a dialog callback destroyed
// without being run. The transport is called from within a destructor here, so an exception
// leaving it would end the process.
IpcCall::~IpcCall()
{
    if (m_transport)
        reject(fmt::format("Command {} ended without an answer", m_command));
}

// Every envelope goes through here, and the first answer wins: later ones find no transport and do
// nothing. No lock guards the test, so a call may be handed to another thread but must not be
// answered from two at once.
void IpcCall::answer(std::string envelope)
{
    if (!m_transport)
        return;
    // Emptied before the transport runs, so answered() is already true if the transport comes back
    // to this call.
    auto transport = std::exchange(m_transport, nullptr);
    m_bytes_transport = nullptr;
    transport(std::move(envelope));
}

void IpcCall::resolve_bytes(std::string bytes)
{
    // On a call that was already answered, wants_bytes() is false too, and the reject then has no
    // effect.
    if (!wants_bytes())
        return reject(fmt::format("Command {} was not asked for bytes", m_command));
    // Clearing the envelope transport is what marks the call as answered; otherwise the destructor
    // would send a rejection after the bytes.
    m_transport = nullptr;
    auto transport = std::exchange(m_bytes_transport, nullptr);
    transport(std::move(bytes));
}

void IpcCall::resolve(const json::OrderedJson& value)
{
    json::OrderedJson envelope;
    envelope["ok"] = true;
    envelope["value"] = value;
    answer(json::dump(envelope));
}

// Writes the envelope around the dumped value, which avoids copying it into a second JSON object.
// The doubled braces are fmt's escape for single ones: the value 5 gives {"ok":true,"value":5}.
void IpcCall::resolve(const json::Json& value)
{
    answer(fmt::format("{{\"ok\":true,\"value\":{}}}", json::dump(value)));
}

// The text is wrapped as a JSON string, so quotes and line breaks in it are escaped when the
// envelope is dumped.
void IpcCall::reject(std::string_view message)
{
    reject_value(json::OrderedJson(std::string(message)));
}

void IpcCall::reject_value(const json::OrderedJson& value)
{
    json::OrderedJson envelope;
    envelope["ok"] = false;
    envelope["error"] = value;
    answer(json::dump(envelope));
}

namespace {

// What a scan of the raw text finds without building any value: the greatest nesting depth and a
// count of values that may be too high but not too low for well-formed text.
struct JsonShape {
    std::size_t deepest { 0 };
    std::size_t values { 0 }; // at least the values the text holds: one per container and per separator
};

// The shape of the text, stopping early once past either limit.
JsonShape json_shape(std::string_view text, std::size_t depth_limit, std::size_t value_limit)
{
    // The count starts at 1 for the outermost value. "[1,2]" gives 1, plus 1 for the bracket, plus
    // 1 for the comma, which is 3: the array and its two numbers. "[]" gives 2 although it holds
    // one value.
    JsonShape shape { 0, 1 };
    std::size_t depth = 0;
    bool in_string = false;
    // Both limits are tested on each step, so the scan ends at the first character that exceeds
    // one. With a depth limit of 256, the 257th open bracket stops it with deepest at 257.
    for (std::size_t i = 0; i < text.size() && shape.deepest <= depth_limit && shape.values <= value_limit; ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so the quote in \" does not end the string. Otherwise
            // brackets and commas later in the string would be counted as structure.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            shape.deepest = std::max(shape.deepest, ++depth);
            // An opening bracket adds one because a container's first element has no comma before
            // it to be counted by.
            ++shape.values;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth is unsigned, so a stray closing bracket at level zero must not lower it,
            // or it would wrap to a huge number. Mismatched brackets are not reported here; that
            // is left to json::parse.
            --depth;
        } else if (c == ',') {
            ++shape.values;
        }
    }
    return shape;
}

} // namespace

Result<json::Json> parse_request_json(std::string_view text)
{
    // The parser and every later walk of the value recurse once per level.
    auto shape = json_shape(text, MAX_REQUEST_JSON_DEPTH, MAX_REQUEST_JSON_VALUES);
    if (shape.deepest > MAX_REQUEST_JSON_DEPTH)
        return AppError::other(fmt::format("JSON nested deeper than {} levels", MAX_REQUEST_JSON_DEPTH));
    // A list of 4 Mi numbers counts 1 + 1 + 4194303 = 4194305, below the limit of 4195328. The
    // remainder leaves room for the message object around it.
    if (shape.values > MAX_REQUEST_JSON_VALUES)
        return AppError::other(fmt::format("JSON holding more than {} values", MAX_REQUEST_JSON_VALUES));
    return json::parse(text);
}

// Other members of the object are ignored. An explicit "args": null stays null and does not become
// the empty object; arg() copes with that by treating arguments that are not an object as having
// no members.
Result<IpcMessage> parse_ipc_message(std::string_view text)
{
    auto message = TRY(parse_request_json(text));
    if (!message.is_object())
        return AppError::other("expected {\"cmd\": string, \"args\": value}");
    auto command = message.find("cmd");
    if (command == message.end() || !command->is_string())
        return AppError::other("expected {\"cmd\": string, \"args\": value}");
    IpcMessage parsed { command->get<std::string>(), json::Json::object() };
    if (auto args = message.find("args"); args != message.end())
        parsed.args = std::move(*args); // moved, never copied: a copy recurses through the whole value
    return parsed;
}

// ---- Built-in commands of the shell and its plugins ----

namespace {

// Absent and null count as the same, so a page may send null for an option it leaves out. The
// pointer leads into the call's own arguments and must be used before the call is moved by
// share().
const json::Json* arg(const IpcCall& call, std::string_view key)
{
    if (!call.args().is_object())
        return nullptr;
    auto found = call.args().find(key);
    if (found == call.args().end() || found->is_null())
        return nullptr;
    return &*found;
}

// Separates three outcomes: no value gives nullopt, a string gives its text, and a value that
// read_json refuses gives an error and not a silent default.
Result<std::optional<std::string>> optional_string_arg(const IpcCall& call, std::string_view key)
{
    const auto* value = arg(call, key);
    if (!value)
        return std::optional<std::string> {};
    std::string text;
    TRY(json::read_json(*value, text));
    return std::optional<std::string>(std::move(text));
}

Result<bool> bool_arg(const IpcCall& call, std::string_view key)
{
    const auto* value = arg(call, key);
    bool flag = false;
    if (value)
        TRY(json::read_json(*value, flag));
    return flag;
}

// One bad entry fails the whole list. A filter without "name" or "extensions" keeps that field
// empty, but an explicit null there goes to read_json, unlike a null top-level argument.
Result<std::vector<DialogFilter>> filters_arg(const IpcCall& call)
{
    std::vector<DialogFilter> filters;
    const auto* value = arg(call, "filters");
    if (!value)
        return filters;
    if (!value->is_array())
        return json::invalid_type(*value, "a sequence");
    for (const auto& entry : *value) {
        if (!entry.is_object())
            return json::invalid_type(entry, "a filter");
        DialogFilter filter;
        if (auto name = entry.find("name"); name != entry.end())
            TRY(json::read_json(*name, filter.name));
        if (auto extensions = entry.find("extensions"); extensions != entry.end())
            TRY(json::read_json(*extensions, filter.extensions));
        filters.push_back(std::move(filter));
    }
    return filters;
}

// The match is case-sensitive: a missing kind means Info, while "Warning" is an error.
Result<MessageKind> message_kind_arg(const IpcCall& call)
{
    auto kind = TRY(optional_string_arg(call, "kind"));
    if (!kind || *kind == "info")
        return MessageKind::Info;
    if (*kind == "warning")
        return MessageKind::Warning;
    if (*kind == "error")
        return MessageKind::Error;
    return AppError::other(fmt::format("unknown dialog kind `{}`", *kind));
}

// Moves the call into a shared cell so that a copyable callback can answer it.
std::shared_ptr<IpcCall> share(IpcCall& call)
{
    return std::make_shared<IpcCall>(std::move(call));
}

void run_file_dialog(ShellCore& core, IpcCall& call, FileDialogKind kind)
{
    // All arguments are read inside a lambda so that TRY can leave early with an error. The call
    // is still unmoved at that point and can be rejected with one common message.
    auto request = [&]() -> Result<FileDialogRequest> {
        FileDialogRequest request;
        request.kind = kind;
        request.window_label = call.window_label();
        request.title = TRY(optional_string_arg(call, "title")).value_or("");
        request.default_path = TRY(optional_string_arg(call, "defaultPath"));
        request.filters = TRY(filters_arg(call));
        if (kind == FileDialogKind::Open) {
            request.multiple = TRY(bool_arg(call, "multiple"));
            request.directory = TRY(bool_arg(call, "directory"));
        }
        return request;
    }();
    if (!request) {
        call.reject(fmt::format("invalid args for command {}: {}", call.command(), request.error().to_string()));
        return;
    }
    // Copied out now because take_value() below gives the request away, while the callback needs
    // the flag later.
    bool multiple = request->multiple;
    // From here on `call` is empty and counts as answered. If the callback is dropped without
    // running, the last shared_ptr goes with it and the page gets a rejection.
    auto shared = share(call);
    core.show_file_dialog(request.take_value(), [shared, multiple](Result<FileDialogAnswer> answer) {
        if (!answer)
            return shared->reject(answer.error().to_string());
        // A cancelled dialog and an empty list both become null. Otherwise the shape follows
        // `multiple`: the paths /a and /b give ["/a","/b"] when it is set and just "/a" when it is
        // not. A save dialog leaves it false and so gives one string.
        if (!*answer || answer->value().empty())
            return shared->resolve(json::OrderedJson(nullptr));
        if (multiple)
            return shared->resolve(json::OrderedJson(**answer));
        shared->resolve(json::OrderedJson(answer->value().front()));
    });
}

// `question` decides two things: whether a cancel label, and so a second button, is requested, and
// whether the page receives true or false or merely null once the dialog closes.
void run_message_dialog(ShellCore& core, IpcCall& call, bool question)
{
    auto request = [&]() -> Result<MessageDialogRequest> {
        MessageDialogRequest request;
        request.window_label = call.window_label();
        request.message = TRY(optional_string_arg(call, "message")).value_or("");
        request.title = TRY(optional_string_arg(call, "title")).value_or(core.config().product_name);
        request.kind = TRY(message_kind_arg(call));
        request.ok_label = TRY(optional_string_arg(call, "okLabel")).value_or("OK");
        if (question)
            request.cancel_label = TRY(optional_string_arg(call, "cancelLabel")).value_or("Cancel");
        return request;
    }();
    if (!request) {
        call.reject(fmt::format("invalid args for command {}: {}", call.command(), request.error().to_string()));
        return;
    }
    auto shared = share(call);
    core.show_message_dialog(request.take_value(), [shared, question](Result<bool> answer) {
        if (!answer)
            return shared->reject(answer.error().to_string());
        shared->resolve(question ? json::OrderedJson(*answer) : json::OrderedJson(nullptr));
    });
}

// A `path` of the wrong type gets the same message as a missing one. The host is asked to open the
// target only after check_open_target has accepted it, since open_with_default_handler leaves that
// check to its caller.
void run_shell_open(ShellCore& core, IpcCall& call)
{
    auto target = optional_string_arg(call, "path");
    if (!target || !*target) {
        call.reject(fmt::format("invalid args for command {}: missing `path`", call.command()));
        return;
    }
    auto opened = check_open_target(**target);
    if (opened) {
        if (auto started = core.host().open_with_default_handler(**target); !started)
            return call.reject(started.error().to_string());
        return call.resolve(json::OrderedJson(nullptr));
    }
    call.reject(opened.error().to_string());
}

// One row of the table that dispatch_builtin searches. `run` is a plain function pointer, so the
// lambdas in the table can capture nothing and get what they need from the core and the call.
struct Builtin {
    std::string_view name;
    std::optional<Plugin> plugin; // none: a core window operation
    Permission permission;
    void (*run)(ShellCore&, IpcCall&);
};

constexpr Builtin BUILTINS[] = {
    { "plugin:window|minimize", std::nullopt, Permission::WindowMinimize,
        [](ShellCore& core, IpcCall& call) {
            core.host().minimize_window(call.window_label());
            call.resolve(json::OrderedJson(nullptr));
        } },
    { "plugin:window|close", std::nullopt, Permission::WindowClose,
        [](ShellCore& core, IpcCall& call) {
            // Answer first: the page may be gone once the window has closed.
            std::string label = call.window_label();
            call.resolve(json::OrderedJson(nullptr));
            core.host().close_window(label);
        } },
    { "plugin:window|start_dragging", std::nullopt, Permission::WindowStartDragging,
        [](ShellCore& core, IpcCall& call) {
            core.host().start_dragging(call.window_label());
            call.resolve(json::OrderedJson(nullptr));
        } },
    { "plugin:window|set_title", std::nullopt, Permission::WindowSetTitle,
        [](ShellCore& core, IpcCall& call) {
            auto title = optional_string_arg(call, "title");
            if (!title)
                return call.reject(title.error().to_string());
            core.host().set_title(call.window_label(), title->value_or(""));
            call.resolve(json::OrderedJson(nullptr));
        } },
    { "plugin:dialog|open", Plugin::Dialog, Permission::DialogOpen,
        [](ShellCore& core, IpcCall& call) { run_file_dialog(core, call, FileDialogKind::Open); } },
    { "plugin:dialog|save", Plugin::Dialog, Permission::DialogSave,
        [](ShellCore& core, IpcCall& call) { run_file_dialog(core, call, FileDialogKind::Save); } },
    { "plugin:dialog|message", Plugin::Dialog, Permission::DialogMessage,
        [](ShellCore& core, IpcCall& call) { run_message_dialog(core, call, false); } },
    { "plugin:dialog|confirm", Plugin::Dialog, Permission::DialogConfirm,
        [](ShellCore& core, IpcCall& call) { run_message_dialog(core, call, true); } },
    { "plugin:shell|open", Plugin::Shell, Permission::ShellOpen, run_shell_open },
};

} // namespace

// ---- ShellCore ----

ShellCore::ShellCore(ShellConfig config, std::unique_ptr<WebHost> host)
    : m_config(std::move(config))
    , m_host(std::move(host))
{
}

// Gives an untyped pointer, which state<T>() may cast back because manage<T>() stored it under the
// same typeid. The map is read without a lock; it is filled in ShellBuilder::build and not changed
// by the core afterwards.
void* ShellCore::find_state(std::type_index type) const
{
    auto found = m_states.find(type);
    return found == m_states.end() ? nullptr : found->second.get();
}

// Grants add up over all capabilities, but a single capability must name both the window and the
// permission. If one gives "main" DialogOpen and another gives "settings" ShellOpen, "main" still
// may not use ShellOpen. With no match the answer is no.
bool ShellCore::permitted(std::string_view window_label, Permission permission) const
{
    for (const auto& capability : m_config.capabilities) {
        bool for_window
            = std::find(capability.windows.begin(), capability.windows.end(), window_label) != capability.windows.end();
        if (for_window
            && std::find(capability.permissions.begin(), capability.permissions.end(), permission)
                != capability.permissions.end())
            return true;
    }
    return false;
}

bool ShellCore::dispatch_builtin(IpcCall& call)
{
    for (const auto& builtin : BUILTINS) {
        if (builtin.name != call.command())
            continue;
        // A plugin that was not registered makes its commands look unknown, so dispatch answers
        // "not found" and not "not allowed". Window commands have no plugin and skip this test,
        // but they still need their permission.
        if (builtin.plugin && std::find(m_plugins.begin(), m_plugins.end(), *builtin.plugin) == m_plugins.end())
            return false;
        if (!permitted(call.window_label(), builtin.permission)) {
            call.reject(fmt::format("Command {} not allowed on window {}", call.command(), call.window_label()));
            return true;
        }
        builtin.run(*this, call);
        return true;
    }
    return false;
}

void ShellCore::dispatch(IpcCall call)
{
    // The prefix is reserved: such a name does not reach the application's handler even when no
    // built-in matches.
    if (call.command().starts_with("plugin:")) {
        if (!dispatch_builtin(call) && !call.answered())
            call.reject(fmt::format("Command {} not found", call.command()));
        return;
    }
    // The handler may move the call out to answer it later; the local object then counts as
    // answered and its destruction sends nothing. If the handler returns true but neither answers
    // nor moves the call, the destructor rejects it on return.
    bool taken = m_command_handler && m_command_handler(call);
    if (!taken && !call.answered())
        call.reject(fmt::format("Command {} not found", call.command()));
}

void ShellCore::window_event(std::string_view label, WindowEvent event)
{
    if (m_window_event_hook)
        m_window_event_hook(WindowHandle(handle(), std::string(label)), event);
}

Result<void> ShellCore::run_setup()
{
    if (!m_setup)
        return {};
    return m_setup(handle());
}

// Answers leave in the order they were injected, and file and message dialogs draw from the same
// queue, so a test must inject them in the order the dialogs will open. The mutex lets injection
// happen on another thread.
std::optional<json::Json> ShellCore::take_test_answer()
{
    std::lock_guard lock(m_test_mutex);
    if (m_test_answers.empty())
        return std::nullopt;
    auto answer = std::move(m_test_answers.front());
    m_test_answers.erase(m_test_answers.begin());
    return answer;
}

void ShellCore::show_file_dialog(FileDialogRequest request, FileDialogDone done)
{
    // In test mode `done` runs before this function returns, on the caller's thread; otherwise the
    // host runs it later on its event loop.
    if (!m_config.test_mode)
        return m_host->show_file_dialog(std::move(request), std::move(done));
    auto answer = take_test_answer();
    FileDialogAnswer paths;
    if (answer && answer->is_string())
        paths = std::vector<std::string> { answer->get<std::string>() };
    else if (answer && answer->is_array()) {
        // Read into a separate list so that a failed read leaves `paths` empty. An answer of the
        // wrong type is used up all the same and counts as cancelled.
        std::vector<std::string> list;
        if (json::read_json(*answer, list))
            paths = std::move(list);
    }
    done(std::move(paths));
}

void ShellCore::show_message_dialog(MessageDialogRequest request, MessageDialogDone done)
{
    if (!m_config.test_mode)
        return m_host->show_message_dialog(std::move(request), std::move(done));
    auto answer = take_test_answer();
    // Only a JSON true counts as OK; false, null, another type or an empty queue all give false.
    done(answer && answer->is_boolean() && answer->get<bool>());
}

void ShellCore::inject_dialog_answer(json::Json answer)
{
    std::lock_guard lock(m_test_mutex);
    m_test_answers.push_back(std::move(answer));
}

// Sends enter and then drop with the same payload, the order a page sees in a real drag. Both go
// through emit, so they reach the page of every window.
void ShellCore::inject_drop(std::vector<std::string> paths)
{
    json::OrderedJson payload;
    payload["paths"] = std::move(paths);
    auto text = json::dump(payload);
    m_host->emit(DRAG_ENTER_EVENT, text);
    m_host->emit(DRAG_DROP_EVENT, text);
}

// ---- ShellBuilder ----

ShellBuilder& ShellBuilder::plugin(Plugin plugin)
{
    m_plugins.push_back(plugin);
    return *this;
}

// Each of the three hooks has a single slot: calling its setter again replaces the earlier one.
// Plugins, in contrast, accumulate.
ShellBuilder& ShellBuilder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler)
{
    m_command_handler = std::move(handler);
    return *this;
}

ShellBuilder& ShellBuilder::on_window_event(WindowEventHook hook)
{
    m_window_event_hook = std::move(hook);
    return *this;
}

// Moves the builder's contents out, so one builder serves for one shell.
Result<std::shared_ptr<ShellCore>> ShellBuilder::build(ShellConfig config, std::unique_ptr<WebHost> host)
{
    auto core = std::make_shared<ShellCore>(std::move(config), std::move(host));
    core->m_plugins = std::move(m_plugins);
    core->m_states = std::move(m_states);
    core->m_setup = std::move(m_setup);
    core->m_command_handler = std::move(m_command_handler);
    core->m_window_event_hook = std::move(m_window_event_hook);
    // Comes last because the host receives a reference to the core and may use it while creating
    // windows: plugins, state and hooks must be in place, and handle() needs the shared_ptr to
    // exist already. On failure the core and its host are destroyed on return.
    TRY(core->host().build(*core));
    return core;
}

// Expects a core from ShellBuilder::build, whose windows already exist. The set-up hook runs
// before the loop starts, so it must not wait for work it has posted to the loop. If it fails, the
// loop is not entered and the exit code is 1.
int run_shell(const std::shared_ptr<ShellCore>& core)
{
    if (auto setup = core->run_setup(); !setup) {
        std::fprintf(stderr, "set-up hook failed: %s\n", setup.error().to_string().c_str());
        return 1;
    }
    return core->host().run();
}

} // namespace vantrel::platform
