#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http_server.h"
#include "platform/web_shell.h"

namespace vantrel::platform {

struct HeadlessOptions {
    std::uint16_t port { 0 }; // 0 picks a free one
    // No call of the page comes near these bodies; what a body costs once parsed is a few times its size.
    HttpLimits limits { .max_body_bytes = 64 * 1024 * 1024, .max_body_bytes_in_flight = 64 * 1024 * 1024 };
    // Events queued for a subscriber that reads no further; past it the subscriber is dropped. The texts are
    // shared by every subscriber, so this is what one refers to, not memory of its own; it holds any burst the
    // program emits while a subscriber that reads catches up.
    std::size_t max_queued_event_bytes { 16 * 1024 * 1024 };
    // Calls not yet answered; past it a call is refused with 503 at once, so a client cannot pile up work.
    std::size_t max_active_calls { 64 };
};

// Serves the page of each window and its IPC on 127.0.0.1, for machines without a display and for browser
// tests. Every request needs the launch's random 128-bit token as the first path segment, the bound address
// as Host and, when an Origin is sent, the server's own origin; anything else is answered 403.
//   GET  /<token>/             the window's page; other assets by path
//   POST /<token>/ipc          {"cmd": …, "args": …} → the answer envelope
//   POST /<token>/ipc-bytes    the same, answered application/octet-stream by a command with a byte form
//   GET  /<token>/events       server-sent events: "ready" once subscribed, then {"event", "payload"}
// With test_mode also POST /<token>/test/dialog-answer {"answer"}, /test/drop {"paths"}, /test/close and
// GET /test/window. The checks run on the request head: a refused request's body is never read.
class HeadlessHost final : public WebHost {
public:
    explicit HeadlessHost(HeadlessOptions = {});
    ~HeadlessHost() override;

    // Valid after build(): "http://127.0.0.1:<port>/<token>/".
    std::string address() const;
    std::uint16_t port() const;
    const std::string& token() const { return m_token; }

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

private:
    struct WindowState {
        const WindowConfig* config { nullptr };
        bool visible { false };
        bool focused { false };
        std::string title;
    };
    std::optional<HttpResponse> check_head(const HttpRequest&) const;
    void respond(HttpRequest, HttpReply);
    HttpResponse serve_asset(std::string_view path) const;
    enum class IpcAnswer { Json, Bytes };
    void serve_ipc(std::string body, HttpReply, IpcAnswer);
    void dispatch_ipc(IpcMessage, const std::shared_ptr<HttpReply>&, const std::shared_ptr<void>& slot, IpcAnswer);
    HttpResponse serve_events();
    HttpResponse serve_test(const HttpRequest&, std::string_view route);
    void close_now(const std::string& label);

    std::string m_token;
    HeadlessOptions m_options;
    ShellCore* m_core { nullptr };
    std::unique_ptr<HttpServer> m_server;
    std::atomic<std::uint16_t> m_port { 0 }; // read by the server's threads
    std::shared_ptr<std::atomic<std::size_t>> m_active_calls { std::make_shared<std::atomic<std::size_t>>(0) };
    // Lets work on other threads reach the host until it is destroyed.
    struct Life {
        std::mutex mutex;
        HeadlessHost* host { nullptr };
    };
    std::shared_ptr<Life> m_life { std::make_shared<Life>() };

    std::mutex m_loop_mutex;
    std::condition_variable m_loop_wake;
    std::deque<std::function<void()>> m_tasks;
    std::optional<int> m_exit_code;
    bool m_closed { false };

    mutable std::mutex m_window_mutex;
    std::map<std::string, WindowState, std::less<>> m_windows;

    std::mutex m_subscribers_mutex;
    std::vector<std::shared_ptr<HttpEventStream>> m_subscribers;
};

} // namespace vantrel::platform
