#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "commands/app_state.h"
#include "core/json.h"
#include "core/shared_settings.h"
#include "platform/headless_host.h"
#include "support/http_client.h"

namespace vantrel::test {

class TempHome;

// Default settings whose output folder lies in the test's HOME.
AppSettings settings_in(const TempHome&);

// The program's command handler behind a headless host on a thread of its own, with an AppState whose
// settings and language files are `shell` (the real files in the test's HOME unless a test gives its own).
// `configure` may fill in the rest of the state (the job manager, the preview, …) before the shell starts.
class CommandHarness {
public:
    explicit CommandHarness(AppSettings settings, std::shared_ptr<commands::ShellServices> shell = {},
        const std::function<void(commands::AppState&)>& configure = {});
    ~CommandHarness();

    // The answer envelope of one call: {"ok":…,"value"|"error":…}.
    json::Json call(const std::string& cmd, const json::Json& args = json::Json::object());
    json::Json call_raw(const std::string& body);
    // The same call on a thread of its own, for calls that answer late.
    std::future<json::Json> call_async(const std::string& cmd, const json::Json& args = json::Json::object());
    // A call handed to the shell's dispatch on its event loop, past the host's limit on calls in progress.
    std::future<json::Json> dispatch(const std::string& cmd, const json::Json& args = json::Json::object());
    // The envelope's text as sent, for key-order checks.
    std::string call_text(const std::string& cmd, const json::Json& args = json::Json::object());
    // One call through the byte door: raw bytes, or the envelope for an error.
    HttpReply call_bytes(const std::string& cmd, const json::Json& args = json::Json::object());
    commands::AppState& state() { return *m_state; }
    std::uint16_t port() const { return m_host->port(); }
    // The events the program sends the page: "ready" once subscribed, then {"event","payload"} messages.
    EventStream events() const { return EventStream(port(), "/" + m_host->token() + "/events", page_headers(port())); }

private:
    std::shared_ptr<commands::AppState> m_state;
    platform::HeadlessHost* m_host { nullptr };
    std::shared_ptr<platform::ShellCore> m_core;
    std::thread m_loop;
};

// The text of a successful answer's value, cut from the envelope as sent.
std::string value_text(const std::string& envelope);

} // namespace vantrel::test
