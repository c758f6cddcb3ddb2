#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/result.h"

// The desktop web-view application shell: windows built from a configuration, the embedded page served to
// them, IPC calls from the page, events to the page, the "shell" and "dialog" plugins and the event loop.
// The toolkit side is a WebHost (GTK + WebKitGTK window, or the loopback server of the headless host);
// everything else here is shared by both.
namespace vantrel::platform {

// ---- Configuration ----

struct WindowConfig {
    std::string label;
    std::string title;
    std::string page { "index.html" }; // an embedded asset
    int width { 800 };
    int height { 600 };
    int min_width { 0 };
    int min_height { 0 };
    bool visible { true };
    bool decorations { true };
    bool resizable { true };
    bool maximizable { true };
    bool minimizable { true };
    bool closable { true };
    bool fullscreen { false };
    bool maximized { false };
    bool always_on_top { false };
    bool transparent { false };
    bool focus { true };
    bool shadow { true };
    bool file_drop { true };
};

// One file of the page, compiled into the program.
struct EmbeddedAsset {
    std::string_view path; // "index.html", "styles.css", …
    std::string_view mime;
    std::string_view bytes;
};

enum class Plugin { Shell, Dialog };

// The shell operations a page may call beside the application's commands.
enum class Permission {
    WindowMinimize,
    WindowClose,
    WindowStartDragging,
    WindowSetTitle,
    DialogOpen,
    DialogSave,
    DialogMessage,
    DialogConfirm,
    ShellOpen,
};

struct Capability {
    std::string name;
    std::vector<std::string> windows; // window labels
    std::vector<Permission> permissions;
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<Capability> capabilities;
    std::span<const EmbeddedAsset> assets;
    std::string content_security_policy;
    // Dialogs take injected answers instead of asking anyone, and the test endpoints exist.
    bool test_mode { false };
};

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset>, std::string_view path);

// Events the shell itself sends to the page when files are dragged onto a window; enter and drop carry
// { "paths": [ … ] }, leave carries null.
inline constexpr std::string_view DRAG_ENTER_EVENT = "vantrel://drag-enter";
inline constexpr std::string_view DRAG_LEAVE_EVENT = "vantrel://drag-leave";
inline constexpr std::string_view DRAG_DROP_EVENT = "vantrel://drag-drop";

// ---- Dialogs ----

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot
};

enum class FileDialogKind { Open, Save };

struct FileDialogRequest {
    FileDialogKind kind { FileDialogKind::Open };
    std::string window_label;
    std::string title;
    bool multiple { false };
    bool directory { false };
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialogRequest {
    std::string window_label;
    std::string title;
    std::string message;
    MessageKind kind { MessageKind::Info };
    std::string ok_label;
    std::optional<std::string> cancel_label; // present: a two-button question
    // A modal dialog holds every other window of the program until it is answered.
    bool modal { true };
};

// The chosen paths, or nullopt when the user cancelled.
using FileDialogAnswer = std::optional<std::vector<std::string>>;
using FileDialogDone = std::function<void(Result<FileDialogAnswer>)>;
// True when the user pressed the OK button.
using MessageDialogDone = std::function<void(Result<bool>)>;

// ---- The toolkit side ----

enum class WindowEvent { CloseRequested, Destroyed };

class ShellCore;

// A host owns the windows and the event loop. Except for build() and run(), every operation may be called
// from any thread; the host carries it out on its event loop.
class WebHost {
public:
    virtual ~WebHost() = default;

    // Creates the configured windows. Called once, on the thread that then calls run().
    virtual Result<void> build(ShellCore&) = 0;
    // Runs the event loop until the last window has gone or exit() was asked; gives the exit code.
    virtual int run() = 0;

    virtual void post(std::function<void()>) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual void show_window(std::string_view label) = 0;
    virtual void focus_window(std::string_view label) = 0;
    virtual void minimize_window(std::string_view label) = 0;
    // As if the user closed it: the window-event hook sees the close request first.
    virtual void close_window(std::string_view label) = 0;
    virtual void start_dragging(std::string_view label) = 0;
    virtual void set_title(std::string_view label, std::string title) = 0;
    // 8-bit RGBA rows from the top, width × height × 4 bytes.
    virtual void set_icon(std::string_view label, std::span<const std::uint8_t> rgba, int width, int height) = 0;
    // Sends an event to the page of every window; payload is JSON text.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    virtual void exit(int code) = 0;
    // The answer callbacks run on the event loop.
    virtual void show_file_dialog(FileDialogRequest, FileDialogDone) = 0;
    virtual void show_message_dialog(MessageDialogRequest, MessageDialogDone) = 0;
    // Opens a path or link with the desktop's default handler (checked by the caller).
    virtual Result<void> open_with_default_handler(std::string_view target) = 0;
};

// ---- Handles ----

class WindowHandle;

// The application handle: cheap to copy, usable from any thread.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<ShellCore> core)
        : m_core(std::move(core))
    {
    }

    std::optional<WindowHandle> window(std::string_view label) const;
    void emit(std::string_view event, const json::OrderedJson& payload) const;
    // Ends the event loop with this exit code.
    void exit(int code) const;
    void post(std::function<void()>) const;
    // A message or question dialog for native code; `done` runs on the event loop.
    void show_message_dialog(MessageDialogRequest, MessageDialogDone) const;

    // The state registered with ShellBuilder::manage. Looking up a type never registered is a bug and ends
    // the process.
    template<typename T>
    T& state() const;

    ShellCore& core() const { return *m_core; }

private:
    std::shared_ptr<ShellCore> m_core;
};

class WindowHandle {
public:
    WindowHandle(AppHandle app, std::string label)
        : m_app(std::move(app))
        , m_label(std::move(label))
    {
    }

    const std::string& label() const { return m_label; }
    const AppHandle& app() const { return m_app; }
    void show() const;
    void set_focus() const;
    void minimize() const;
    void close() const;
    void set_icon(std::span<const std::uint8_t> rgba, int width, int height) const;

private:
    AppHandle m_app;
    std::string m_label;
};

// ---- IPC ----

// One call of the page: a command name, its JSON arguments and the means to answer it once. Move-only; it
// may be answered from any thread. A call dropped without an answer is rejected, so the page never waits
// forever.
class IpcCall {
public:
    // Receives the answer envelope: {"ok":true,"value":…} or {"ok":false,"error":…}.
    using Transport = std::function<void(std::string envelope)>;

    IpcCall(std::string command, json::Json args, std::string window_label, AppHandle app, Transport transport);
    // A moved-from call counts as answered: its answer is up to the new owner.
    IpcCall(IpcCall&&) noexcept;
    IpcCall& operator=(IpcCall&&) noexcept;
    IpcCall(const IpcCall&) = delete;
    IpcCall& operator=(const IpcCall&) = delete;
    ~IpcCall();

    const std::string& command() const { return m_command; }
    const json::Json& args() const { return m_args; }
    const std::string& window_label() const { return m_window_label; }
    const AppHandle& app() const { return m_app; }
    // True once answered or moved away.
    bool answered() const { return !m_transport; }

    void resolve(const json::OrderedJson& value);
    void resolve(const json::Json& value);

    // The byte door. A host sets this on a call the page made through it; a command with a byte form then
    // answers raw bytes (resolve_bytes) instead of a JSON value. Errors, and the answers of commands without a
    // byte form, still travel as the envelope.
    using BytesTransport = std::function<void(std::string bytes)>;
    void accept_bytes(BytesTransport transport) { m_bytes_transport = std::move(transport); }
    bool wants_bytes() const { return m_transport && m_bytes_transport; }
    // Only for a call that wants_bytes().
    void resolve_bytes(std::string bytes);
    // Rejects with the text as a JSON string.
    void reject(std::string_view message);
    void reject_value(const json::OrderedJson& value);

private:
    void answer(std::string envelope);

    std::string m_command;
    json::Json m_args;
    std::string m_window_label;
    AppHandle m_app;
    Transport m_transport;
    BytesTransport m_bytes_transport;
};

// Request JSON of either host may nest no deeper than this; deeper text is refused before any value is built.
inline constexpr std::size_t MAX_REQUEST_JSON_DEPTH = 256;

// Nor hold more values than this: a value costs the parser tens of bytes however few it takes in the text
// ("1," is two), so the count bounds what a request may cost. A list of 4 Mi bytes still fits.
inline constexpr std::size_t MAX_REQUEST_JSON_VALUES = 4u * 1024 * 1024 + 1024;

// Parses JSON text from the page, refusing nesting deeper than MAX_REQUEST_JSON_DEPTH and more values than
// MAX_REQUEST_JSON_VALUES.
Result<json::Json> parse_request_json(std::string_view text);

// One message of the page: {"cmd": string, "args": value}; args default to an empty object.
struct IpcMessage {
    std::string command;
    json::Json args;
};
Result<IpcMessage> parse_ipc_message(std::string_view text);

// ---- Hooks and the shell itself ----

using SetupHook = std::function<Result<void>(const AppHandle&)>;
// Returns true when it took the call (and then answers it), false when the name is none of its commands.
using CommandHandler = std::function<bool(IpcCall&)>;
using WindowEventHook = std::function<void(const WindowHandle&, WindowEvent)>;

// What both hosts share: the configuration, the hooks, the managed state, the dispatch of IPC calls with the
// capability check and the built-in plugin commands, and the test-mode dialog answers.
class ShellCore : public std::enable_shared_from_this<ShellCore> {
public:
    ShellCore(ShellConfig, std::unique_ptr<WebHost>);

    const ShellConfig& config() const { return m_config; }
    WebHost& host() { return *m_host; }
    AppHandle handle() { return AppHandle(shared_from_this()); }

    // Event-loop thread: hands one call of the page in `window_label` to the built-ins or the command
    // handler; an unknown name is rejected with "Command {} not found".
    void dispatch(IpcCall);
    // Event-loop thread: reports a window event to the hook.
    void window_event(std::string_view label, WindowEvent);
    // Event-loop thread, once the windows exist.
    Result<void> run_setup();

    void show_file_dialog(FileDialogRequest, FileDialogDone);
    void show_message_dialog(MessageDialogRequest, MessageDialogDone);

    // Test mode: the next dialog takes this answer (null or false = cancelled; a path or list of paths for
    // file dialogs; true for OK). Dialogs without a waiting answer are cancelled.
    void inject_dialog_answer(json::Json answer);
    // Test mode: files dragged onto and dropped on the window.
    void inject_drop(std::vector<std::string> paths);

    void* find_state(std::type_index) const;

private:
    friend class ShellBuilder;

    bool dispatch_builtin(IpcCall&);
    bool permitted(std::string_view window_label, Permission) const;
    std::optional<json::Json> take_test_answer();

    ShellConfig m_config;
    std::unique_ptr<WebHost> m_host;
    std::vector<Plugin> m_plugins;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
    SetupHook m_setup;
    CommandHandler m_command_handler;
    WindowEventHook m_window_event_hook;
    std::mutex m_test_mutex;
    std::vector<json::Json> m_test_answers;
};

// Assembles the shell in the order the program configures it, then builds it on the host.
class ShellBuilder {
public:
    ShellBuilder& plugin(Plugin);
    template<typename T>
    ShellBuilder& manage(std::shared_ptr<T> state)
    {
        m_states[std::type_index(typeid(T))] = std::move(state);
        return *this;
    }
    ShellBuilder& setup(SetupHook);
    ShellBuilder& invoke_handler(CommandHandler);
    ShellBuilder& on_window_event(WindowEventHook);

    // Creates the windows; fails with the host's error.
    Result<std::shared_ptr<ShellCore>> build(ShellConfig, std::unique_ptr<WebHost>);

private:
    std::vector<Plugin> m_plugins;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
    SetupHook m_setup;
    CommandHandler m_command_handler;
    WindowEventHook m_window_event_hook;
};

// Builds the shell's windows, runs the set-up hook and the event loop; gives the loop's exit code.
int run_shell(const std::shared_ptr<ShellCore>&);

[[noreturn]] void missing_state(const char* type_name);

template<typename T>
T& AppHandle::state() const
{
    void* found = m_core->find_state(std::type_index(typeid(T)));
    if (!found)
        missing_state(typeid(T).name());
    return *static_cast<T*>(found);
}

} // namespace vantrel::platform
