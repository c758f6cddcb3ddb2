/*
 * Runs the program's command handler inside the test process, on a headless host whose event loop
 * has its own thread. Most calls travel as HTTP posts to that host's port, under a path that
 * begins with its token; dispatch skips HTTP and posts to the loop directly. State has to be
 * complete before the loop starts, and the loop has to end before the harness goes away.
 */
#include "command_harness.h"

#include <gtest/gtest.h>

#include "commands/invoke_handler.h"
#include "shell/shell_files.h"
#include "support/temp_home.h"

namespace vantrel::test {

namespace {

constexpr platform::EmbeddedAsset ASSETS[] = {
    { "index.html", "text/html; charset=utf-8", "<!DOCTYPE html><title>t</title>" },
};

} // namespace

AppSettings settings_in(const TempHome& home)
{
    AppSettings settings;
    settings.output_dir = home.path() / "out";
    return settings;
}

CommandHarness::CommandHarness(AppSettings settings, std::shared_ptr<commands::ShellServices> shell,
    const std::function<void(commands::AppState&)>& configure)
    : m_state(std::make_shared<commands::AppState>())
{
    m_state->settings = std::make_shared<SharedSettings>(std::move(settings));
    m_state->shell = shell ? std::move(shell) : std::make_shared<shell::ShellFiles>();
    // Runs after the defaults are set, so a test can replace the settings or the shell services as
    // well as add to them.
    if (configure)
        configure(*m_state);
    platform::ShellConfig config;
    config.product_name = "Test";
    config.windows = { platform::WindowConfig { .label = "main", .title = "Test", .page = "index.html" } };
    config.assets = ASSETS;
    auto host = std::make_unique<platform::HeadlessHost>();
    // The plain pointer is taken before ownership moves into the builder; afterwards the harness
    // needs it for the port and the token.
    m_host = host.get();
    platform::ShellBuilder builder;
    builder.manage(m_state).invoke_handler(commands::invoke_handler);
    m_core = MUST(builder.build(std::move(config), std::move(host)));
    // Started last, because the thread reads m_core through this.
    m_loop = std::thread([this] { (void)platform::run_shell(m_core); });
}

CommandHarness::~CommandHarness()
{
    // The loop is told to exit before the join, which would otherwise wait forever. Leaving the
    // thread unjoined would terminate the process when it is destroyed.
    m_core->host().exit(0);
    m_loop.join();
}

json::Json CommandHarness::call_raw(const std::string& body)
{
    auto base = "/" + m_host->token() + "/";
    auto reply = http_request(port(), "POST", base + "ipc", page_headers(port(), true), body);
    return json::Json::parse(reply.body);
}

std::string CommandHarness::call_text(const std::string& cmd, const json::Json& args)
{
    // Returns the body unparsed, so that the text stays exactly as it was sent.
    auto base = "/" + m_host->token() + "/";
    auto body = json::Json { { "cmd", cmd }, { "args", args } }.dump();
    return http_request(port(), "POST", base + "ipc", page_headers(port(), true), body).body;
}

std::future<json::Json> CommandHarness::call_async(const std::string& cmd, const json::Json& args)
{
    // The command and arguments are copied because the caller's may be gone before the thread
    // runs. The harness itself is not copied and must outlive the call.
    return std::async(std::launch::async, [this, cmd, args] { return call(cmd, args); });
}

std::future<json::Json> CommandHarness::dispatch(const std::string& cmd, const json::Json& args)
{
    // Held by shared pointer so that the callback can be copied, which a promise cannot. It can be
    // set only once, so a second answer would throw.
    auto answer = std::make_shared<std::promise<json::Json>>();
    auto future = answer->get_future();
    auto call = std::make_shared<platform::IpcCall>(cmd, args, "main", m_core->handle(),
        [answer](std::string envelope) { answer->set_value(json::Json::parse(envelope)); });
    m_core->host().post([core = m_core, call] { core->dispatch(std::move(*call)); });
    return future;
}

HttpReply CommandHarness::call_bytes(const std::string& cmd, const json::Json& args)
{
    auto base = "/" + m_host->token() + "/";
    auto body = json::Json { { "cmd", cmd }, { "args", args } }.dump();
    return http_request(port(), "POST", base + "ipc-bytes", page_headers(port(), true), body);
}

json::Json CommandHarness::call(const std::string& cmd, const json::Json& args)
{
    return call_raw(json::Json { { "cmd", cmd }, { "args", args } }.dump());
}

std::string value_text(const std::string& envelope)
{
    // The head is 19 characters long. For {"ok":true,"value":3}, which has 21, the cut starts at
    // 19 and takes 21 - 19 - 1 = 1 character, giving "3". Any other envelope fails the test, and
    // one without this head returns an empty text.
    const std::string head = R"({"ok":true,"value":)";
    EXPECT_TRUE(envelope.starts_with(head) && envelope.ends_with('}')) << envelope;
    if (!envelope.starts_with(head) || envelope.size() <= head.size())
        return {};
    return envelope.substr(head.size(), envelope.size() - head.size() - 1);
}

} // namespace vantrel::test
