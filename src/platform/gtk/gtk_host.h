#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/web_shell.h"

namespace vantrel::platform {

struct GtkHostOptions {
    // Where the web view keeps the page's local storage; none keeps it in memory only.
    std::optional<std::filesystem::path> data_dir;
};

// The desktop host: one GTK 3 window with a WebKitGTK view per configured window. The page comes only from the
// embedded assets through the "vantrel://app/" scheme, under the configured Content-Security-Policy;
// navigation anywhere else is refused. The page's calls arrive as script messages with a reply, events go
// back as script calls, dropped files become the drag events of web_shell.h. Large answers take the byte door:
// the page POSTs the same IPC message to "vantrel://app/ipc-bytes" and reads the body. Everything touches GTK on the
// thread that called build() and run(); other threads' requests are posted there.
class GtkHost final : public WebHost {
public:
    explicit GtkHost(GtkHostOptions = {});
    ~GtkHost() override;

    Result<void> build(ShellCore&) override;
    int run() override;
    void post(std::function<void()>) override;
    bool has_window(std::string_view label) override;
    void show_window(std::string_view label) override;
    void focus_window(std::string_view label) override;
    void minimize_window(std::string_view label) override;
    void close_window(std::string_view label) override;
    void start_dragging(std::string_view label) override;
    void set_title(std::string_view label, std::string title) override;
    void set_icon(std::string_view label, std::span<const std::uint8_t> rgba, int width, int height) override;
    void emit(std::string_view event, std::string payload_json) override;
    void exit(int code) override;
    void show_file_dialog(FileDialogRequest, FileDialogDone) override;
    void show_message_dialog(MessageDialogRequest, MessageDialogDone) override;
    Result<void> open_with_default_handler(std::string_view target) override;

    struct Window;

private:
    Window* find(std::string_view label);
    void window_destroyed(const std::string& label);

    GtkHostOptions m_options;
    ShellCore* m_core { nullptr };
    void* m_context { nullptr }; // WebKitWebContext
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows; // event-loop thread only
    std::vector<std::unique_ptr<Window>> m_closed_windows;
    std::mutex m_labels_mutex;
    std::set<std::string, std::less<>> m_labels;
    std::optional<int> m_exit_code;
    bool m_running { false };

    friend struct GtkCallbacks;
};

} // namespace vantrel::platform
