/*
 * Drives a real shell with the headless host over HTTP on the loopback address, as a page in a
 * browser would. Harness builds the shell, runs its loop on a thread and offers commands that
 * answer at once, later or not until told to. The tests reach it through paths that begin with the
 * launch token: two call doors, an event stream and, in test mode, endpoints that stand in for the
 * user. Several tests open raw connections to play clients that leave or never read, and measure
 * time or resident memory. parse_request_json is also tested directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "platform/headless_host.h"
#include "support/http_client.h"
#include "support/wait.h"

using namespace vantrel;
using namespace std::chrono_literals;
using platform::Permission;

namespace {

// The page's length matters: the HEAD test expects exactly its 31 bytes.
constexpr platform::EmbeddedAsset ASSETS[] = {
    { "index.html", "text/html; charset=utf-8", "<!DOCTYPE html><title>t</title>" },
    { "app.js", "text/javascript; charset=utf-8", "console.log(1);" },
};

// Larger than what the kernel's socket buffers take in for a client that does not read.
constexpr std::size_t FRAME_BYTES = 16u * 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer holds on to freed blocks for a while, so a fall in resident memory after a free
// can't be observed under it.
constexpr bool RESIDENT_MEMORY_IS_THE_PROGRAMS = false;
#else
constexpr bool RESIDENT_MEMORY_IS_THE_PROGRAMS = true;
#endif

// The field is a complete sscanf format with one %ld, for example "VmRSS: %ld kB". Lines that
// don't match leave the number alone, so reading on after the match does no harm. The result is 0
// if the file can't be opened or no line matches.
long resident_kib(const char* field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kilobytes = 0;
    while (status && std::fgets(line, sizeof line, status))
        std::sscanf(line, field, &kilobytes);
    if (status)
        std::fclose(status);
    return kilobytes;
}

// The defaults describe a shell in which the window "main" has its permissions and both plugins
// are present. A test changes one field to take one of these away.
struct HarnessOptions {
    bool test_mode { false };
    platform::HeadlessOptions host {};
    std::vector<std::string> capability_windows { "main" };
    std::vector<platform::Plugin> plugins { platform::Plugin::Shell, platform::Plugin::Dialog };
};

// A shell with the headless host running its loop on a thread, and a command handler with "echo" (answers
// its arguments and emits them as "pong"), "later" (answered from another thread), "frame" (FRAME_BYTES through
// the byte door) and "park" (kept unanswered until release_parked).
class Harness {
public:
    // Tests ask for port() and token() as soon as this returns, so both have to be usable by then.
    explicit Harness(HarnessOptions options = {})
    {
        platform::ShellConfig config;
        config.product_name = "Test";
        config.windows = { platform::WindowConfig { .label = "main", .title = "Test", .page = "index.html" } };
        config.capabilities = { platform::Capability { "default", options.capability_windows,
            { Permission::WindowMinimize, Permission::WindowClose, Permission::DialogOpen, Permission::ShellOpen } } };
        config.assets = ASSETS;
        config.content_security_policy = "default-src 'self'";
        config.test_mode = options.test_mode;
        auto host = std::make_unique<platform::HeadlessHost>(options.host);
        // The plain pointer is taken before the host moves into the shell. It stays usable for as
        // long as m_core keeps the host alive.
        m_host = host.get();
        platform::ShellBuilder builder;
        for (auto plugin : options.plugins)
            builder.plugin(plugin);
        builder
            .invoke_handler([this](platform::IpcCall& call) {
                if (call.command() == "echo") {
                    // Emitted before the call is answered, so a caller that has its answer knows
                    // that the event was already handed over.
                    call.app().emit("pong", json::OrderedJson(call.args()));
                    call.resolve(call.args());
                    return true;
                }
                if (call.command() == "bytes") {
                    if (call.wants_bytes())
                        call.resolve_bytes(std::string("\0\x01\xFF", 3));
                    else
                        call.resolve(json::OrderedJson("as JSON"));
                    return true;
                }
                if (call.command() == "frame") {
                    // Answers bytes without asking wants_bytes(), so tests send this command
                    // through the byte door only.
                    call.resolve_bytes(std::string(FRAME_BYTES, 'f'));
                    return true;
                }
                if (call.command() == "park") {
                    std::lock_guard lock(m_mutex);
                    // Moving the call out keeps it open after the handler has returned, so waiting
                    // for the answer blocks neither the loop nor a server thread. Returning true
                    // claims the command; false would answer "not found".
                    m_parked.push_back(std::move(call));
                    return true;
                }
                if (call.command() == "later") {
                    // The thread owns the moved call and may answer after this handler is gone,
                    // which is the case that "later" is there to test.
                    std::thread([call = std::move(call)]() mutable {
                        call.resolve(json::OrderedJson("late"));
                    }).detach();
                    return true;
                }
                return false;
            })
            .on_window_event([this](const platform::WindowHandle& window, platform::WindowEvent event) {
                std::lock_guard lock(m_mutex);
                // Written as label and enum number, for example "main:0". The lock is needed
                // because events() reads the list from the test's thread.
                m_events.push_back(fmt::format("{}:{}", window.label(), static_cast<int>(event)));
            });
        m_core = MUST(builder.build(std::move(config), std::move(host)));
        // run_shell blocks until the loop ends. The loop thread writes m_exit_code without a lock,
        // so it may be read only after a join.
        m_loop = std::thread([this] { m_exit_code = platform::run_shell(m_core); });
    }
    ~Harness()
    {
        // The order matters: parked calls are answered while the host still runs, then the loop is
        // told to end, and the join makes sure that no handler touches this object once its
        // members go. A test that has already joined the loop makes joinable() false.
        release_parked();
        m_core->host().exit(0);
        if (m_loop.joinable())
            m_loop.join();
    }

    std::uint16_t port() const { return m_host->port(); }
    std::string base() const { return "/" + m_host->token() + "/"; }
    // Blocks until the answer is there. A command that fails still has HTTP status 200 and says so
    // in its envelope; other statuses mean that the request was refused before it became a
    // command.
    test::HttpReply call(const std::string& cmd, const json::Json& args = json::Json::object())
    {
        json::Json body { { "cmd", cmd }, { "args", args } };
        return test::http_request(port(), "POST", base() + "ipc", test::page_headers(port(), true), body.dump());
    }
    // A whole call request as sent on a connection, to one of the two doors.
    std::string raw_call(std::string_view door, const std::string& body) const
    {
        return fmt::format("POST {}{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                           "Content-Length: {}\r\n\r\n{}",
            base(), door, port(), body.size(), body);
    }
    std::vector<std::string> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::size_t parked()
    {
        std::lock_guard lock(m_mutex);
        return m_parked.size();
    }
    void release_parked()
    {
        std::vector<platform::IpcCall> parked;
        {
            std::lock_guard lock(m_mutex);
            // The calls are taken out under the lock and answered outside it, so a handler that
            // parks another call meanwhile is not held up. Such a late call goes into the emptied
            // list and waits for the next release.
            parked.swap(m_parked);
        }
        for (auto& call : parked)
            call.resolve(json::OrderedJson("released"));
    }
    // Returns only once something else has ended the loop, and may be called once: joining a
    // second time throws.
    void join_loop() { m_loop.join(); }
    // Stays at -1 until the loop has returned; call join_loop first.
    int exit_code() const { return m_exit_code; }
    platform::HeadlessHost& host() { return *m_host; }

private:
    // Not owned here; the shell has the host.
    platform::HeadlessHost* m_host { nullptr };
    std::shared_ptr<platform::ShellCore> m_core;
    std::thread m_loop;
    int m_exit_code { -1 };
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<platform::IpcCall> m_parked;
};

// Uses EXPECT because ASSERT works only in functions that return void. After a wrong status the
// parse still runs, so a body that is not JSON may end the test with an exception on top of the
// failure.
json::Json envelope(const test::HttpReply& reply)
{
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::Json::parse(reply.body);
}

} // namespace

// Each row differs from a valid request in one respect, and all get the same 403, whether or not
// the path would exist behind the right token.
TEST(HeadlessHost, RefusesEveryRequestWithoutTheLaunchCredentials)
{
    Harness harness;
    auto port = harness.port();
    auto host = fmt::format("127.0.0.1:{}", port);
    auto token = harness.host().token();
    EXPECT_EQ(token.size(), 32u); // 128 bits
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The headers are listed in full because the rows depend on what is absent or doubled. The
    // request helper must therefore not add a Host of its own.
    struct Case {
        const char* name;
        std::string target;
        Headers headers;
    };
    const Case cases[] = {
        { "no token", "/", { { "Host", host } } },
        { "no token, asset path", "/index.html", { { "Host", host } } },
        { "wrong token", "/0123456789abcdef0123456789abcdef/", { { "Host", host } } },
        { "token cut short", "/" + token.substr(0, 31) + "/", { { "Host", host } } },
        { "token in the query only", "/ipc?token=" + token, { { "Host", host } } },
        { "no Host", "/" + token + "/", {} },
        { "Host by name (DNS rebinding)", "/" + token + "/", { { "Host", fmt::format("evil.example:{}", port) } } },
        { "Host localhost", "/" + token + "/", { { "Host", fmt::format("localhost:{}", port) } } },
        { "two Host headers", "/" + token + "/", { { "Host", host }, { "Host", host } } },
        { "foreign Origin", "/" + token + "/", { { "Host", host }, { "Origin", "http://evil.example" } } },
        { "other port's Origin", "/" + token + "/", { { "Host", host }, { "Origin", "http://127.0.0.1:1" } } },
        { "opaque Origin", "/" + token + "/", { { "Host", host }, { "Origin", "null" } } },
        { "cross-site fetch", "/" + token + "/", { { "Host", host }, { "Sec-Fetch-Site", "cross-site" } } },
        { "same-site fetch (other port)", "/" + token + "/", { { "Host", host }, { "Sec-Fetch-Site", "same-site" } } },
        { "events without token", "/events", { { "Host", host } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::http_request(port, "GET", c.target, c.headers).status, 403);
    }
    // A call with a foreign Origin never reaches the handler.
    auto headers = test::page_headers(port, true);
    headers.emplace_back("Origin", "http://evil.example");
    // The body is a valid call with the right token, so the Origin header alone has to cause the
    // refusal.
    EXPECT_EQ(test::http_request(port, "POST", "/" + token + "/ipc", headers, R"({"cmd":"echo"})").status, 403);
}

TEST(HeadlessHost, ServesTheEmbeddedPageUnderItsPolicy)
{
    Harness harness;
    auto port = harness.port();
    auto headers = test::page_headers(port);
    headers.emplace_back("Origin", fmt::format("http://127.0.0.1:{}", port)); // its own origin is fine
    // The bare token path, with nothing after its slash, serves index.html.
    auto page = test::http_request(port, "GET", harness.base(), headers);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<!DOCTYPE html><title>t</title>");
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("content-security-policy"), "default-src 'self'");
    EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(test::http_request(port, "GET", harness.base() + "app.js", headers).body, "console.log(1);");
    auto head = test::http_request(port, "HEAD", harness.base(), headers);
    EXPECT_EQ(head.status, 200);
    // HEAD reports the length that GET would send, 15 bytes of doctype and 16 of title, with an
    // empty body.
    EXPECT_EQ(head.header("content-length"), "31");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(test::http_request(port, "GET", harness.base() + "missing.js", headers).status, 404);
    // A path that climbs out of the token's directory finds nothing, even though index.html exists
    // one level further in.
    EXPECT_EQ(test::http_request(port, "GET", harness.base() + "../index.html", headers).status, 404);
    // The base path without its last slash. The redirect matters because a page loaded from there
    // would resolve relative names such as app.js outside the token path.
    auto bare = test::http_request(port, "GET", harness.base().substr(0, harness.base().size() - 1), headers);
    EXPECT_EQ(bare.status, 301);
    EXPECT_EQ(bare.header("location"), harness.base());
}

TEST(HeadlessHost, CommandsRoundTrip)
{
    Harness harness;
    auto echoed = envelope(harness.call("echo", { { "jobId", "a" }, { "n", 2 } }));
    EXPECT_EQ(echoed, json::Json::parse(R"({"ok":true,"value":{"jobId":"a","n":2}})"));
    // The handler has returned long before or just before this answer comes; the request has to
    // stay open in between.
    EXPECT_EQ(envelope(harness.call("later")), json::Json::parse(R"({"ok":true,"value":"late"})"));
    struct Case {
        const char* name;
        std::string command;
    };
    // Names are compared exactly: case and trailing blanks count. The error repeats the name as it
    // was sent, so the empty name gives "Command  not found" with two blanks.
    for (const auto& c :
        { Case { "unknown", "nope" }, Case { "case differs", "Echo" }, Case { "trailing blank", "echo " },
            Case { "empty", "" }, Case { "unknown plugin command", "plugin:shell|execute" } }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(envelope(harness.call(c.command)),
            json::Json({ { "ok", false }, { "error", fmt::format("Command {} not found", c.command) } }));
    }
    auto port = harness.port();
    // Both doors must apply the same checks: 403 for a wrong content type, 400 for broken JSON and
    // 405 for a GET.
    for (const char* route : { "ipc", "ipc-bytes" }) {
        SCOPED_TRACE(route);
        // Bodies that a cross-site form could send without a preflight are refused.
        EXPECT_EQ(test::http_request(port, "POST", harness.base() + route,
                      { { "Host", fmt::format("127.0.0.1:{}", port) }, { "Content-Type", "text/plain" } },
                      R"({"cmd":"echo"})")
                      .status,
            403);
        EXPECT_EQ(
            test::http_request(port, "POST", harness.base() + route, test::page_headers(port, true), "{").status, 400);
        EXPECT_EQ(test::http_request(port, "GET", harness.base() + route, test::page_headers(port)).status, 405);
    }
}

TEST(HeadlessHost, ByteDoorAnswersBytesOrTheEnvelope)
{
    Harness harness;
    auto port = harness.port();
    auto post = [&](const char* route, const char* body) {
        return test::http_request(port, "POST", harness.base() + route, test::page_headers(port, true), body);
    };
    auto bytes = post("ipc-bytes", R"({"cmd":"bytes"})");
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.header("content-type"), "application/octet-stream");
    // Compared with an explicit length, since the zero byte in front would otherwise leave an
    // empty string to compare with.
    EXPECT_EQ(bytes.body, std::string("\0\x01\xFF", 3));
    // The JSON door never answers bytes, even to a command that has them.
    EXPECT_EQ(envelope(post("ipc", R"({"cmd":"bytes"})")), json::Json::parse(R"({"ok":true,"value":"as JSON"})"));
    // A command that answers with JSON does so on the byte door as well. The content type tells
    // the client which of the two forms it has received.
    auto echoed = post("ipc-bytes", R"({"cmd":"echo","args":{"a":1}})");
    EXPECT_EQ(echoed.header("content-type"), "application/json");
    EXPECT_EQ(envelope(echoed), json::Json::parse(R"({"ok":true,"value":{"a":1}})"));
}

TEST(HeadlessHost, EventsReachEverySubscriber)
{
    Harness harness;
    auto port = harness.port();
    test::EventStream first(port, harness.base() + "events", test::page_headers(port));
    test::EventStream second(port, harness.base() + "events", test::page_headers(port));
    ASSERT_EQ(first.status(), 200);
    // Both streams must have reported ready before the call below, or the event could be sent
    // before the second subscriber is registered and be missed.
    ASSERT_TRUE(first.next("ready"));
    ASSERT_TRUE(second.next("ready"));
    envelope(harness.call("echo", { { "n", 1 } }));
    auto expected = json::Json::parse(R"({"event":"pong","payload":{"n":1}})");
    // A stream that gives nothing turns into JSON null here, so the comparison fails cleanly where
    // parsing an empty optional could not.
    EXPECT_EQ(json::Json::parse(first.next().value_or("null")), expected);
    EXPECT_EQ(json::Json::parse(second.next().value_or("null")), expected);
    test::EventStream refused(port, harness.base() + "events",
        { { "Host", fmt::format("127.0.0.1:{}", port) }, { "Origin", "http://evil.example" } });
    EXPECT_EQ(refused.status(), 403);
}

TEST(HeadlessHost, TestEndpointsExistOnlyInTestMode)
{
    {
        // The inner block ends this shell before the second one, in test mode, is started.
        Harness harness;
        auto port = harness.port();
        // The token is right, so 404 shows that these routes don't exist here, as opposed to being
        // refused.
        for (const char* route : { "test/drop", "test/dialog-answer", "test/close" })
            EXPECT_EQ(
                test::http_request(port, "POST", harness.base() + route, test::page_headers(port, true), "{}").status,
                404)
                << route;
        EXPECT_EQ(
            test::http_request(port, "GET", harness.base() + "test/window", test::page_headers(port)).status, 404);
        // Without a display there is no dialog to show.
        auto answer = envelope(harness.call("plugin:dialog|open", json::Json::object()));
        EXPECT_EQ(answer["ok"], false);
    }
    Harness harness({ .test_mode = true });
    auto port = harness.port();
    auto post = [&](const std::string& route, const std::string& body) {
        return test::http_request(port, "POST", harness.base() + route, test::page_headers(port, true), body);
    };
    // The answer is queued before the dialog is opened. The first open uses it up, which is why
    // the second one finds none and yields null.
    EXPECT_EQ(post("test/dialog-answer", R"({"answer":["/tmp/a.mp4","/tmp/b.mkv"]})").status, 200);
    EXPECT_EQ(envelope(harness.call("plugin:dialog|open", { { "multiple", true } })),
        json::Json::parse(R"({"ok":true,"value":["/tmp/a.mp4","/tmp/b.mkv"]})"));
    // No answer waiting: the dialog counts as cancelled.
    EXPECT_EQ(envelope(harness.call("plugin:dialog|open")), json::Json::parse(R"({"ok":true,"value":null})"));

    test::EventStream events(port, harness.base() + "events", test::page_headers(port));
    ASSERT_TRUE(events.next("ready"));
    // One drop request must give two events in this order, enter and then drop, with the same
    // paths.
    EXPECT_EQ(post("test/drop", R"({"paths":["/v/a.mkv"]})").status, 200);
    EXPECT_EQ(json::Json::parse(events.next().value_or("null")),
        json::Json::parse(R"({"event":"vantrel://drag-enter","payload":{"paths":["/v/a.mkv"]}})"));
    EXPECT_EQ(json::Json::parse(events.next().value_or("null")),
        json::Json::parse(R"({"event":"vantrel://drag-drop","payload":{"paths":["/v/a.mkv"]}})"));

    EXPECT_EQ(post("test/close", "{}").status, 200);
    // Closing the only window ends the loop. The events are read after the join, so the final one
    // is already recorded.
    harness.join_loop();
    EXPECT_EQ(harness.exit_code(), 0);
    EXPECT_EQ(harness.events(), (std::vector<std::string> { "main:0", "main:1" })); // close request, then gone
}

TEST(HeadlessHost, ShellOperationsFollowTheCapability)
{
    {
        // The capability now names a window that doesn't exist, so "main" is left without
        // permissions. The command is known but not allowed, and the message differs from "not
        // found".
        Harness harness({ .capability_windows = { "other" } });
        auto answer = envelope(harness.call("plugin:window|minimize"));
        EXPECT_EQ(answer["error"], "Command plugin:window|minimize not allowed on window main");
    }
    {
        // The permission for opening is still granted here; without the plugin the command counts
        // as unknown all the same.
        Harness harness({ .plugins = {} });
        auto answer = envelope(harness.call("plugin:shell|open", { { "path", "https://example.com" } }));
        EXPECT_EQ(answer["error"], "Command plugin:shell|open not found");
    }
    Harness harness;
    auto answer = envelope(harness.call("plugin:shell|open", { { "path", "/bin/sh" } }));
    EXPECT_EQ(answer["error"], "System error: Refusing to open a program: /bin/sh");
    // The path is missing altogether, and the answer must still be an ordinary failed envelope.
    answer = envelope(harness.call("plugin:shell|open", json::Json::object()));
    EXPECT_EQ(answer["ok"], false);
}

TEST(ParseRequestJson, RefusesDeepNestingAndTooManyValuesBeforeParsing)
{
    auto repeat = [](std::string_view text, std::size_t count) {
        std::string out;
        out.reserve(text.size() * count);
        for (std::size_t i = 0; i < count; ++i)
            out += text;
        return out;
    };
    // Writes all openings and then all closings, so nested(2, "[", "]") gives "[[]]".
    auto nested = [](int depth, std::string_view open, std::string_view close) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open;
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        bool parses;
    };
    // The rows come in pairs around each limit: 256 levels pass and 257 fail. For values the outer
    // array counts too: with a limit of 5, "[0" and three times ",0" make one array and four
    // zeros, exactly 5, and one more zero is too many. The string rows hold far more brackets or
    // commas than allowed, so they pass only if the scan follows quotes and escapes.
    const Case cases[] = {
        { "arrays at the limit", nested(256, "[", "]"), true },
        { "arrays past the limit", nested(257, "[", "]"), false },
        { "objects past the limit", nested(257, "{\"a\":", "}").replace(0, 0, ""), false },
        { "brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\"]", true },
        { "an escaped quote does not end the string", "[\"\\\"" + std::string(1000, '[') + "\"]", true },
        { "300,000 levels", nested(300'000, "[", "]"), false },
        { "values at the limit", "[0" + repeat(",0", platform::MAX_REQUEST_JSON_VALUES - 2) + "]", true },
        { "values past the limit", "[0" + repeat(",0", platform::MAX_REQUEST_JSON_VALUES - 1) + "]", false },
        { "objects count as values", "[{}" + repeat(",{}", platform::MAX_REQUEST_JSON_VALUES / 2) + "]", false },
        { "commas inside strings do not count", "[\"" + std::string(platform::MAX_REQUEST_JSON_VALUES, ',') + "\"]",
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<bool>(platform::parse_request_json(c.text)), c.parses);
    }
}

TEST(HeadlessHost, RefusesDeeplyNestedRequestsAndLives)
{
    Harness harness({ .test_mode = true });
    auto port = harness.port();
    // 600,000 characters are small as a body but deep as a structure: code that recurses once per
    // level could run out of stack on it.
    std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
    EXPECT_EQ(test::http_request(port, "POST", harness.base() + "ipc", test::page_headers(port, true),
                  R"({"cmd":"echo","args":)" + deep + "}")
                  .status,
        400);
    // The test endpoint parses its bodies apart from the call door, so it gets the same input.
    EXPECT_EQ(test::http_request(port, "POST", harness.base() + "test/dialog-answer", test::page_headers(port, true),
                  R"({"answer":)" + deep + "}")
                  .status,
        400);
    // An ordinary call afterwards shows that the process and its server are still running.
    EXPECT_EQ(envelope(harness.call("echo", { { "n", 1 } }))["value"], json::Json({ { "n", 1 } }));
}

TEST(HeadlessHost, RefusesBodiesWithoutTheTokenOnTheirHead)
{
    Harness harness;
    auto port = harness.port();
    // Reads the peak of resident memory, not the current value. The peak doesn't fall again, so a
    // body that was buffered briefly and then freed would still be seen.
    auto resident = [] {
        std::FILE* status = std::fopen("/proc/self/status", "r");
        char line[256];
        long kilobytes = 0;
        while (status && std::fgets(line, sizeof line, status))
            std::sscanf(line, "VmHWM: %ld kB", &kilobytes);
        if (status)
            std::fclose(status);
        return kilobytes;
    };
    long peak_before = resident();
    // 256 MiB for each of the four senders, 1 GiB together, against an allowed growth of 50 MB.
    constexpr std::size_t BODY = 256u * 1024 * 1024;
    std::vector<std::thread> senders;
    std::atomic<int> refused_on_head { 0 };
    std::atomic<std::size_t> body_bytes_taken { 0 };
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&] {
            // The head carries a token of the right length but the wrong value and announces a
            // body that is not sent yet. A server that waited for the body before it checked the
            // token would not answer within the five seconds.
            test::RawConnection connection(port);
            connection.send(fmt::format("POST /{}/ipc HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: "
                                        "application/json\r\nContent-Length: {}\r\n\r\n",
                std::string(32, '0'), port, BODY));
            // The answer comes before a byte of the body has been sent.
            if (connection.read_response(std::chrono::seconds(5)).status == 403)
                ++refused_on_head;
            std::string chunk(1024 * 1024, '[');
            // Sending goes on after the refusal until the connection breaks. What counts here is
            // what the kernel accepted, which can be more than the server read.
            for (std::size_t sent = 0; sent < BODY && connection.send(chunk); sent += chunk.size())
                body_bytes_taken += chunk.size();
        });
    for (auto& sender : senders)
        sender.join();
    long growth_mb = (resident() - peak_before) / 1024;
    std::printf("peak resident growth %ld MB; body bytes the kernel took before the close %zu MB\n", growth_mb,
        body_bytes_taken.load() / (1024 * 1024));
    EXPECT_EQ(refused_on_head, 4);
    EXPECT_LT(growth_mb, 50);
    // Equality would mean that every sender got rid of its whole body, so no connection had been
    // closed early.
    EXPECT_LT(body_bytes_taken.load(), 4 * BODY);
}

TEST(HeadlessHost, ParkedCallsLeaveTheServerFree)
{
    platform::HeadlessOptions options;
    // With a single server thread, one call that blocked it would be enough to stop everything
    // else.
    options.limits.threads = 1;
    Harness harness({ .host = options });
    std::vector<std::thread> callers;
    std::atomic<int> released { 0 };
    // Each caller needs a thread of its own because call() blocks until its answer arrives.
    for (int i = 0; i < 60; ++i)
        callers.emplace_back([&] {
            if (envelope(harness.call("park"))["value"] == "released")
                ++released;
        });
    // Without this wait the echo below could run before the calls are parked and would prove
    // nothing.
    ASSERT_TRUE(test::wait_until([&] { return harness.parked() == 60; }, 10s, 20ms));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(envelope(harness.call("echo", { { "n", 1 } }))["ok"], true);
    std::printf("a call answered in %.2f ms with 60 calls parked on one server thread\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    // Must come before the joins: the callers are waiting for just these answers.
    harness.release_parked();
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(released, 60);
}

TEST(HeadlessHost, CallsPastTheLimitAreRefusedUntilOthersAreAnswered)
{
    platform::HeadlessOptions options;
    options.max_active_calls = 3;
    Harness harness({ .host = options });
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&] { (void)harness.call("park"); });
    ASSERT_TRUE(test::wait_until([&] { return harness.parked() == 3; }, 10s, 20ms));
    // Three parked calls fill the limit of 3, so the fourth gets 503 and doesn't reach the
    // handler.
    EXPECT_EQ(harness.call("echo", { { "n", 1 } }).status, 503);
    harness.release_parked();
    for (auto& caller : callers)
        caller.join();
    // Answered calls give their places back, dropped ones included.
    EXPECT_EQ(envelope(harness.call("echo", { { "n", 2 } }))["ok"], true);
    // Ten calls to an unknown command, one after another, against a limit of 3: if each one kept
    // its place, the fourth would already get 503.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(harness.call("nope").status, 200);
    EXPECT_EQ(envelope(harness.call("echo", { { "n", 3 } }))["ok"], true);
}

TEST(HeadlessHost, CallsWhoseClientsLeftGiveTheirPlacesBack)
{
    platform::HeadlessOptions options;
    options.max_active_calls = 3;
    Harness harness({ .host = options });
    auto port = harness.port();
    {
        // The connections close at the end of this block, without having read an answer.
        std::vector<test::RawConnection> leaving;
        std::string body = R"({"cmd":"park","args":{}})";
        for (int i = 0; i < 3; ++i) {
            leaving.emplace_back(port);
            leaving.back().send(harness.raw_call("ipc", body));
        }
        ASSERT_TRUE(test::wait_until([&] { return harness.parked() == 3; }, 10s, 20ms));
        EXPECT_EQ(harness.call("echo", { { "n", 1 } }).status, 503);
    }
    // The parked calls still run, but their callers are gone.
    EXPECT_TRUE(test::wait_until([&] { return harness.call("echo", { { "n", 2 } }).status == 200; }, 10s, 20ms));
    // Still three: the places came back because the clients went, not because the calls were
    // answered.
    EXPECT_EQ(harness.parked(), 3u);
}

TEST(HeadlessHost, ASubscriberThatStopsReadingDelaysNobodyAndIsDropped)
{
    platform::HeadlessOptions options;
    // Each event below carries 16 KiB of padding, so about sixteen waiting events fill this queue,
    // while 400 events come to more than 6 MB.
    options.max_queued_event_bytes = 256 * 1024;
    Harness harness({ .host = options });
    auto port = harness.port();
    test::RawConnection stalled(port);
    stalled.send(fmt::format("GET {}events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", harness.base(), port));
    // Reading the head proves that the subscription stands; from here on this client reads nothing
    // more.
    ASSERT_FALSE(stalled.read_head(std::chrono::seconds(5)).empty());
    constexpr int READERS = 10;
    constexpr int EVENTS = 400;
    std::vector<std::unique_ptr<test::EventStream>> streams;
    for (int i = 0; i < READERS; ++i) {
        streams.push_back(
            std::make_unique<test::EventStream>(port, harness.base() + "events", test::page_headers(port)));
        ASSERT_TRUE(streams.back()->next("ready"));
    }
    using Clock = std::chrono::steady_clock;
    // Entry i is written before event i is sent and read by a reader only after that event has
    // arrived. Each reader also has its own slot in worst_ms, so neither list needs a lock.
    std::vector<Clock::time_point> emitted(EVENTS);
    std::vector<double> worst_ms(READERS, 0);
    std::vector<std::atomic<int>> received(READERS);
    std::vector<std::thread> readers;
    for (int r = 0; r < READERS; ++r)
        readers.emplace_back([&, r] {
            for (int i = 0; i < EVENTS; ++i) {
                auto data = streams[r]->next();
                // A reader that gets nothing stops counting. The sending loop then waits in vain
                // for it, breaks off, and the check of the counts names the reader.
                if (!data)
                    return;
                auto index = json::Json::parse(*data)["payload"]["i"].get<int>();
                worst_ms[r] = std::max(
                    worst_ms[r], std::chrono::duration<double, std::milli>(Clock::now() - emitted[index]).count());
                ++received[r];
            }
        });
    std::string padding(16 * 1024, 'x');
    // The readers may lag a few events (well inside their queue), however slow this machine is right now.
    constexpr int LAG = 8;
    // Before event 20 is sent, each reader must have at least 12. At most 8 events of some 16 KiB,
    // about 128 KiB, are then waiting for any reader, half of the allowed queue. For the first
    // events the bound is zero or less and holds at once.
    auto readers_within_lag = [&](int i) {
        return std::all_of(received.begin(), received.end(), [&](const auto& count) { return count >= i - LAG; });
    };
    for (int i = 0; i < EVENTS; ++i) {
        // The stalled subscriber is left out of this condition, so its lag cannot slow the loop;
        // only the host's own handling of it could.
        if (!test::wait_until([&] { return readers_within_lag(i); }, std::chrono::seconds(60), 20ms))
            break;
        emitted[i] = Clock::now();
        harness.host().emit("tick", json::dump(json::OrderedJson { { "i", i }, { "padding", padding } }));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& reader : readers)
        reader.join();
    double worst = *std::max_element(worst_ms.begin(), worst_ms.end());
    std::printf("worst delay of an event to the %d readers: %.2f ms\n", READERS, worst);
    for (int r = 0; r < READERS; ++r)
        EXPECT_EQ(received[r], EVENTS) << "reader " << r;
    // Checked last, after all events were sent, when its queue must have gone over the limit.
    EXPECT_TRUE(stalled.closed_within(std::chrono::seconds(10))) << "the stalled subscriber was not dropped";
}

// At the real intervals (a comment every 15 s, 60 s idle timeout); run by hand with
// --gtest_also_run_disabled_tests, as it takes 90 s.
TEST(HeadlessHost, DISABLED_EventStreamIdleForNinetySecondsGetsTheNextEvent)
{
    Harness harness;
    auto port = harness.port();
    test::EventStream stream(port, harness.base() + "events", test::page_headers(port));
    ASSERT_TRUE(stream.next("ready"));
    // Longer than the idle timeout, so the stream lives through it only if the regular comments
    // count as activity.
    std::this_thread::sleep_for(std::chrono::seconds(90));
    envelope(harness.call("echo", { { "n", 90 } }));
    EXPECT_EQ(
        json::Json::parse(stream.next().value_or("null")), json::Json::parse(R"({"event":"pong","payload":{"n":90}})"));
}

TEST(HeadlessHost, AReadingSubscriberKeepsUpWithABurstBesideSubscribersThatNeverRead)
{
    Harness harness;
    auto port = harness.port();
    std::vector<test::RawConnection> stalled;
    for (int i = 0; i < 200; ++i) {
        // These clients don't even read the response head; the server must cope with all 200
        // without waiting for one of them.
        stalled.emplace_back(port);
        stalled.back().send(fmt::format("GET {}events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", harness.base(), port));
    }
    test::EventStream reader(port, harness.base() + "events", test::page_headers(port));
    ASSERT_TRUE(reader.next("ready"));
    constexpr int EVENTS = 200;
    std::atomic<int> received { 0 };
    std::thread reading([&] {
        // next() comes back empty if the stream ends or gives nothing, so the thread finishes even
        // when events are lost, and the count below shows it.
        while (received < EVENTS && reader.next())
            ++received;
    });
    // Taken after all subscribers have connected, so the cost of the connections themselves is not
    // counted as growth.
    long before = resident_kib("VmRSS: %ld kB");
    std::string padding(60 * 1024, 'x');
    for (int i = 0; i < EVENTS; ++i)
        harness.host().emit("burst", json::dump(json::OrderedJson { { "i", i }, { "padding", padding } }));
    // Measured before the join, right after the burst, when events for the stalled subscribers may
    // still be queued. One copy is 200 x 60 KiB, about 12 MB, and a copy for each subscriber would
    // be over 2 GB; the bound of 200 MB lies clearly between.
    long growth_mb = (resident_kib("VmRSS: %ld kB") - before) / 1024;
    reading.join();
    std::printf("a burst of %d x 60 KB beside 200 subscribers that never read: resident +%ld MB\n", EVENTS, growth_mb);
    EXPECT_EQ(received, EVENTS);
    // One copy of the burst, shared, not one per subscriber (200 x 12 MB).
    EXPECT_LT(growth_mb, 200);
}

TEST(HeadlessHost, ByteAnswersNobodyReadsAreFreedWithTheirConnections)
{
    platform::HeadlessOptions options;
    // Well above the 30 calls below, so none of them is turned away for lack of a place.
    options.max_active_calls = 128;
    Harness harness({ .host = options });
    auto port = harness.port();
    if (!RESIDENT_MEMORY_IS_THE_PROGRAMS)
        GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
    long before = resident_kib("VmRSS: %ld kB");
    long held_mb = 0;
    {
        std::vector<test::RawConnection> unread;
        std::string body = R"({"cmd":"frame","args":{}})";
        for (int i = 0; i < 30; ++i) {
            // The connections stay open in this list and are closed together when the block ends.
            unread.emplace_back(port);
            unread.back().send(harness.raw_call("ipc-bytes", body));
        }
        // Answered, but never read: the answers wait in the server and the kernel. Then the clients go.
        test::wait_until(
            [&] {
                // Keeps the highest value seen, for the printed line; it is not checked. The wait
                // ends above 100 MB, which is reached once about seven answers of 16 MB are held.
                held_mb = std::max(held_mb, (resident_kib("VmRSS: %ld kB") - before) / 1024);
                return held_mb > 100;
            },
            10s, 20ms);
    }
    long left_mb = 0;
    EXPECT_TRUE(test::wait_until(
        [&] {
            // Polled, as the server frees an answer only after it has noticed that the client is
            // gone. Less than 50 MB of growth leaves room for three answers at the most, out of
            // 30.
            left_mb = (resident_kib("VmRSS: %ld kB") - before) / 1024;
            return left_mb < 50;
        },
        10s, 20ms))
        << "still held: " << left_mb << " MB";
    std::printf(
        "30 unread answers of 16 MB: resident +%ld MB while held, +%ld MB once their clients left\n", held_mb, left_mb);
}
