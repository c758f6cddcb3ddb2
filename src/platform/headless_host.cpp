/*
 * Runs the shell with no display by putting a loopback HTTP server where a web view would be. Each
 * request first passes check_head() and then respond(), which serves an asset, opens an event
 * stream or starts an IPC call. A call is parsed on a task, queued with post(), and dispatched to
 * the core by the thread in run(); its answer goes back through the HttpReply from whichever
 * thread completes it. Events travel the other way, from emit() into each subscriber's queue.
 * build() has to succeed before run(), because it sets the core and starts the server.
 */
#include "platform/headless_host.h"

#include <new>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/default_handler.h"
#include "platform/random.h"
#include "platform/task_runtime.h"

namespace vantrel::platform {

namespace {

constexpr std::size_t TOKEN_BYTES = 16; // 128 bits

// Folds the XOR of every byte pair into one value rather than stopping at the first mismatch, so
// the time taken does not tell how many leading characters were right. For "ab" and "ac" the XORs
// are 0 and 1, difference ends as 1 and the result is false.
bool equal_constant_time(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

HttpResponse json_response(std::string body)
{
    HttpResponse response;
    response.headers.emplace_back("Content-Type", "application/json");
    response.headers.emplace_back("Cache-Control", "no-store");
    response.body = std::move(body);
    return response;
}

// A byte answer of the byte door; its errors come as the JSON envelope.
HttpResponse bytes_response(std::string body)
{
    HttpResponse response;
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.body = std::move(body);
    return response;
}

// One of the calls in progress, counted until released (once) or dropped.
class CallSlot {
public:
    // Takes over a place the caller has already added to the counter; it does not add one itself.
    // The counter is shared, so a slot can still give its place back after the host is gone.
    explicit CallSlot(std::shared_ptr<std::atomic<std::size_t>> active)
        : m_active(std::move(active))
    {
    }
    CallSlot(const CallSlot&) = delete;
    CallSlot& operator=(const CallSlot&) = delete;
    ~CallSlot() { release(); }
    void release()
    {
        // The answer, a vanished client and the destructor may all get here, even at the same
        // time. exchange() hands the old false to just one of them, so the counter drops by one
        // and cannot wrap below zero.
        if (!m_released.exchange(true))
            m_active->fetch_sub(1);
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> m_active;
    std::atomic<bool> m_released { false };
};

// Answers a call, giving its place back before the answer is handed over, so a caller that has its answer never
// finds its own finished call still counted.
void answer(HttpReply& reply, const std::shared_ptr<void>& slot, HttpResponse response)
{
    // The slot travels as shared_ptr<void>, so whatever is passed here must have been created as a
    // CallSlot, as serve_ipc() does.
    static_cast<CallSlot*>(slot.get())->release();
    reply.send(std::move(response));
}

} // namespace

HeadlessHost::HeadlessHost(HeadlessOptions options)
    : m_token(random_hex(TOKEN_BYTES))
    , m_options(options)
{
    // Tasks that may outlive the host keep m_life instead of a bare pointer to it, and look the
    // host up under its mutex.
    m_life->host = this;
}

HeadlessHost::~HeadlessHost()
{
    {
        // Waits for a task that is inside dispatch_ipc() under this mutex. Tasks that come later
        // find null and answer 503.
        std::lock_guard lock(m_life->mutex);
        m_life->host = nullptr;
    }
    // Dropping the queued calls rejects them, which answers the connections waiting for them.
    std::deque<std::function<void()>> dropped;
    {
        // Setting m_closed and emptying the queue under one lock leaves no gap in which a task
        // could still be queued. The tasks are swapped out so that they are destroyed after the
        // lock is released; their destructors run callbacks that must not meet a held
        // m_loop_mutex.
        std::lock_guard lock(m_loop_mutex);
        m_closed = true;
        dropped.swap(m_tasks);
    }
    // Comes before the server stops, so the rejected calls hand over their answers while it is
    // still running.
    dropped.clear();
    if (m_server)
        m_server->stop();
}

std::uint16_t HeadlessHost::port() const
{
    return m_port.load();
}

std::string HeadlessHost::address() const
{
    return fmt::format("http://127.0.0.1:{}/{}/", port(), m_token);
}

Result<void> HeadlessHost::build(ShellCore& core)
{
    // The core and the window table are filled in before the server starts, because its handlers
    // read both as soon as a request arrives.
    m_core = &core;
    {
        std::lock_guard lock(m_window_mutex);
        // Each state keeps a pointer into the core's configuration, so that window list must stay
        // in place while the host is in use. A label that occurs twice keeps its last entry.
        for (const auto& window : core.config().windows)
            m_windows[window.label] = WindowState { &window, window.visible, false, window.title };
    }
    HttpServer::Handler handler {
        .check_head = [this](const HttpRequest& request) { return check_head(request); },
        .respond = [this](HttpRequest request, HttpReply reply) { respond(std::move(request), std::move(reply)); },
    };
    m_server = TRY(HttpServer::start(m_options.port, std::move(handler), m_options.limits));
    // Read back from the running server rather than from the options, since address() and the
    // checks in check_head() must name the port in use.
    m_port = m_server->port();
    return {};
}

// Runs tasks one at a time in the order they were posted. The exit code is looked at before the
// queue, so tasks still waiting when exit() is called are not run; the destructor drops them.
int HeadlessHost::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_loop_mutex);
            m_loop_wake.wait(lock, [&] { return m_exit_code || !m_tasks.empty(); });
            if (m_exit_code)
                return *m_exit_code;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs with the mutex released, so a task may itself call post() or exit().
        task();
    }
}

void HeadlessHost::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_loop_mutex);
        // After the destructor has closed the queue, a task is discarded instead of queued, and
        // nothing tells the caller.
        if (!m_closed)
            m_tasks.push_back(std::move(task));
    }
    m_loop_wake.notify_one();
}

void HeadlessHost::exit(int code)
{
    {
        std::lock_guard lock(m_loop_mutex);
        // The first code wins: after exit(2), a later exit(0) from closing the last window still
        // makes run() return 2.
        if (!m_exit_code)
            m_exit_code = code;
    }
    m_loop_wake.notify_one();
}

bool HeadlessHost::has_window(std::string_view label)
{
    std::lock_guard lock(m_window_mutex);
    return m_windows.find(label) != m_windows.end();
}

void HeadlessHost::show_window(std::string_view label)
{
    std::lock_guard lock(m_window_mutex);
    if (auto found = m_windows.find(label); found != m_windows.end())
        found->second.visible = true;
}

void HeadlessHost::focus_window(std::string_view label)
{
    std::lock_guard lock(m_window_mutex);
    // A hidden window cannot take the focus, so show_window() has to come first.
    if (auto found = m_windows.find(label); found != m_windows.end())
        found->second.focused = found->second.visible;
}

void HeadlessHost::minimize_window(std::string_view)
{
}

void HeadlessHost::start_dragging(std::string_view)
{
}

void HeadlessHost::set_title(std::string_view label, std::string title)
{
    std::lock_guard lock(m_window_mutex);
    if (auto found = m_windows.find(label); found != m_windows.end())
        found->second.title = std::move(title);
}

void HeadlessHost::set_icon(std::string_view, std::span<const std::uint8_t>, int, int)
{
}

void HeadlessHost::close_window(std::string_view label)
{
    // Closing is left to the event loop, so the window is still listed when this returns. That
    // also lets a caller holding m_window_mutex use it, as serve_test() does. The label is copied
    // because the view may not last until the task runs.
    post([this, label = std::string(label)] { close_now(label); });
}

// CloseRequested is sent while the window is still listed, Destroyed after it has been removed. A
// second close of the same label finds nothing and sends neither. The mutex is not held around the
// events, so the core can call back into the host.
void HeadlessHost::close_now(const std::string& label)
{
    if (!has_window(label))
        return;
    m_core->window_event(label, WindowEvent::CloseRequested);
    bool last = false;
    {
        std::lock_guard lock(m_window_mutex);
        m_windows.erase(label);
        last = m_windows.empty();
    }
    m_core->window_event(label, WindowEvent::Destroyed);
    if (last)
        exit(0);
}

// Event "tick" with payload {"n":1} goes out as data: {"event":"tick","payload":{"n":1}} and a
// blank line that ends the message. The payload is inserted as it stands, so it must be valid JSON
// on a single line; a raw line break would end the data field early.
void HeadlessHost::emit(std::string_view event, std::string payload_json)
{
    // One text shared by every subscriber's queue.
    auto message = std::make_shared<const std::string>(fmt::format(
        "data: {{\"event\":{},\"payload\":{}}}\n\n", json::dump(json::Json(std::string(event))), payload_json));
    // Queues only: a subscriber that stopped reading is dropped when its queue fills, never waited for.
    std::lock_guard lock(m_subscribers_mutex);
    std::erase_if(m_subscribers, [&](const auto& subscriber) { return !subscriber->send(message); });
}

void HeadlessHost::show_file_dialog(FileDialogRequest, FileDialogDone done)
{
    // The callback runs before this function returns, on the caller's own thread.
    done(AppError::system("No dialogs without a display; the headless host cannot show one"));
}

void HeadlessHost::show_message_dialog(MessageDialogRequest, MessageDialogDone done)
{
    done(AppError::system("No dialogs without a display; the headless host cannot show one"));
}

Result<void> HeadlessHost::open_with_default_handler(std::string_view target)
{
    return platform::open_with_default_handler(target);
}

// Returns the refusal to send, or nullopt to let the request go on to respond().
std::optional<HttpResponse> HeadlessHost::check_head(const HttpRequest& request) const
{
    auto forbidden = [] { return HttpResponse::text(403, "Forbidden\n"); };
    auto origin = fmt::format("127.0.0.1:{}", port());
    // The match is exact, so a missing Host or "localhost" with the right port is refused too. A
    // page reached through another name that resolves to this machine carries that name here and
    // fails.
    if (request.header("host") != std::optional<std::string_view>(origin))
        return forbidden();
    // An absent Origin is accepted, since browsers leave it out of ordinary page loads; one that
    // is present has to be this server's own.
    if (request.header_count("origin") > 0
        && request.header("origin") != std::optional<std::string_view>("http://" + origin))
        return forbidden();
    // Browsers mark requests made by other sites, including other ports of this machine.
    if (auto site = request.header("sec-fetch-site"); site && *site != "same-origin" && *site != "none")
        return forbidden();
    std::string_view path = request.path;
    // For "/ab12/ipc" the second slash is at 5, so the segment is the 4 characters "ab12" and the
    // route below is "/ipc". For "/ab12" there is no second slash and the segment is all the rest.
    auto segment_end = path.find('/', 1);
    auto segment = path.substr(1, segment_end == std::string_view::npos ? std::string_view::npos : segment_end - 1);
    if (!equal_constant_time(segment, m_token))
        return forbidden();
    // A JSON body cannot be sent across origins without a preflight, which this server never grants.
    auto route = path.substr(1 + m_token.size());
    if ((route == "/ipc" || route == "/ipc-bytes") && request.method == "POST"
        && !text::starts_with_ascii_ci(request.header("content-type").value_or(""), "application/json"))
        return forbidden();
    return std::nullopt;
}

void HeadlessHost::respond(HttpRequest request, HttpReply reply)
{
    // Cuts the token off without looking at it, which relies on check_head() having matched it.
    // The route is then either empty or starts with a slash.
    std::string_view route = std::string_view(request.path).substr(1 + m_token.size());
    // Without the closing slash the browser would resolve the page's relative links beside the
    // token instead of below it, and those requests would be refused.
    if (route.empty()) {
        HttpResponse response;
        response.status = 301;
        response.headers.emplace_back("Location", fmt::format("/{}/", m_token));
        return reply.send(std::move(response));
    }
    if (route == "/ipc" || route == "/ipc-bytes") {
        if (request.method != "POST")
            return reply.send(HttpResponse::text(405, "Method Not Allowed\n"));
        // Only the body is moved out; route is a view into request.path, which stays intact.
        return serve_ipc(
            std::move(request.body), std::move(reply), route == "/ipc-bytes" ? IpcAnswer::Bytes : IpcAnswer::Json);
    }
    if (route == "/events") {
        if (request.method != "GET")
            return reply.send(HttpResponse::text(405, "Method Not Allowed\n"));
        return reply.send(serve_events());
    }
    if (route.starts_with("/test/")) {
        if (!m_core->config().test_mode)
            return reply.send(HttpResponse::text(404, "Not Found\n"));
        return reply.send(serve_test(request, route.substr(6)));
    }
    if (request.method != "GET" && request.method != "HEAD")
        return reply.send(HttpResponse::text(405, "Method Not Allowed\n"));
    if (route == "/") {
        std::lock_guard lock(m_window_mutex);
        // The first entry supplies the page, and dispatch_ipc() names the same entry as the caller
        // of every IPC call.
        auto main = m_windows.begin();
        if (main == m_windows.end())
            return reply.send(HttpResponse::text(404, "Not Found\n"));
        return reply.send(serve_asset(main->second.config->page));
    }
    reply.send(serve_asset(route.substr(1)));
}

HttpResponse HeadlessHost::serve_asset(std::string_view path) const
{
    const auto* asset = find_asset(m_core->config().assets, path);
    if (!asset)
        return HttpResponse::text(404, "Not Found\n");
    HttpResponse response;
    // With nosniff the browser holds to the stated type, so a script or style sheet listed with a
    // wrong mime type will not load.
    response.headers = {
        { "Content-Type", std::string(asset->mime) },
        { "Content-Security-Policy", m_core->config().content_security_policy },
        { "X-Content-Type-Options", "nosniff" },
        { "X-Frame-Options", "DENY" },
        { "Referrer-Policy", "no-referrer" },
        { "Cross-Origin-Opener-Policy", "same-origin" },
        { "Cross-Origin-Resource-Policy", "same-origin" },
        { "Cache-Control", "no-store" },
    };
    response.body = asset->bytes;
    return response;
}

void HeadlessHost::serve_ipc(std::string body, HttpReply reply, IpcAnswer form)
{
    // Adding first and then judging the old value keeps two simultaneous requests from both taking
    // the last place. With a limit of 2, the third request sees 2, takes its addition back and
    // gets 503.
    if (m_active_calls->fetch_add(1) >= m_options.max_active_calls) {
        m_active_calls->fetch_sub(1);
        return reply.send(HttpResponse::text(503, "too many calls in progress\n"));
    }
    // Given back when the call answers, is dropped unanswered, or its client goes away (the call may still run,
    // but no longer counts against the callers that wait).
    auto slot = std::make_shared<CallSlot>(m_active_calls);
    reply.on_client_gone([slot] { slot->release(); });
    // The connection waits parked, holding no thread, until the call is answered on whatever thread.
    auto shared_reply = std::make_shared<HttpReply>(std::move(reply));
    // A large body takes a while to parse: never on the server's thread, which serves every other client.
    TaskRuntime::instance().spawn([life = m_life, body = std::move(body), shared_reply, slot, form]() mutable {
        // This error stays in place if parsing throws bad_alloc, and the client then gets it as a
        // 400.
        Result<IpcMessage> message = AppError::other("out of memory");
        try {
            message = parse_ipc_message(body);
        } catch (const std::bad_alloc&) {
            // The text alone fits the limits; what it parses to did not fit in memory.
        }
        body = std::string();
        if (!message) {
            return answer(*shared_reply, slot, HttpResponse::text(400, message.error().to_string() + "\n"));
        }
        // Held until dispatch_ipc() returns, so the host cannot be destroyed in the middle of it.
        // The command itself is only queued there, so the lock is not held while it runs.
        std::lock_guard lock(life->mutex);
        if (!life->host) {
            return answer(*shared_reply, slot, HttpResponse::text(503, "shutting down\n"));
        }
        life->host->dispatch_ipc(message.take_value(), shared_reply, slot, form);
    });
}

void HeadlessHost::dispatch_ipc(IpcMessage message, const std::shared_ptr<HttpReply>& shared_reply,
    const std::shared_ptr<void>& slot, IpcAnswer form)
{
    std::string label;
    {
        std::lock_guard lock(m_window_mutex);
        if (m_windows.empty()) {
            return answer(*shared_reply, slot, HttpResponse::text(503, "window closed\n"));
        }
        label = m_windows.begin()->first;
    }
    // The call is shared because std::function needs a closure it can copy. Its callbacks hold the
    // reply and the slot, so a call dropped unanswered still gives its place back once the last
    // reference goes.
    auto call = std::make_shared<IpcCall>(std::move(message.command), std::move(message.args), std::move(label),
        m_core->handle(), [shared_reply, slot](std::string envelope) {
            answer(*shared_reply, slot, json_response(std::move(envelope)));
        });
    if (form == IpcAnswer::Bytes)
        call->accept_bytes(
            [shared_reply, slot](std::string bytes) { answer(*shared_reply, slot, bytes_response(std::move(bytes))); });
    post([core = m_core, call] { core->dispatch(std::move(*call)); });
}

HttpResponse HeadlessHost::serve_events()
{
    auto stream = std::make_shared<HttpEventStream>(m_options.max_queued_event_bytes);
    {
        // emit() takes the same mutex, so no event can slip in between the ready message and the
        // registration; ready is the first thing in the stream.
        std::lock_guard lock(m_subscribers_mutex);
        // Queued once the subscriber is registered, so every event emitted after it reaches this one.
        (void)stream->send("retry: 1000\nevent: ready\ndata: {}\n\n");
        // Closed streams are also cleared out here, so clients that keep reconnecting do not pile
        // up while no event is emitted.
        std::erase_if(m_subscribers, [](const auto& subscriber) { return !subscriber->is_open(); });
        m_subscribers.push_back(stream);
    }
    HttpResponse response;
    response.headers = {
        { "Content-Type", "text/event-stream" },
        { "Cache-Control", "no-store" },
        { "X-Content-Type-Options", "nosniff" },
    };
    response.stream = std::move(stream);
    return response;
}

HttpResponse HeadlessHost::serve_test(const HttpRequest& request, std::string_view route)
{
    if (route == "window" && request.method == "GET") {
        std::lock_guard lock(m_window_mutex);
        json::OrderedJson windows = json::OrderedJson::object();
        for (const auto& [label, state] : m_windows)
            windows[label] = { { "visible", state.visible }, { "focused", state.focused }, { "title", state.title } };
        return json_response(json::dump(windows));
    }
    if (request.method != "POST")
        return HttpResponse::text(405, "Method Not Allowed\n");
    // An empty body counts as {}, so "close" can be posted without one.
    auto body = parse_request_json(request.body.empty() ? "{}" : request.body);
    if (!body || !body->is_object())
        return HttpResponse::text(400, "expected a JSON object\n");
    if (route == "dialog-answer") {
        auto answer = body->find("answer");
        // A missing "answer" is passed on as JSON null.
        m_core->inject_dialog_answer(answer == body->end() ? json::Json() : std::move(*answer));
        return json_response("null");
    }
    if (route == "drop") {
        std::vector<std::string> paths;
        if (!body->contains("paths") || !json::read_json((*body)["paths"], paths))
            return HttpResponse::text(400, "expected {\"paths\": [string]}\n");
        m_core->inject_drop(std::move(paths));
        return json_response("null");
    }
    if (route == "close") {
        std::lock_guard lock(m_window_mutex);
        // close_window() only queues the work, so the table does not change during this loop and
        // the held mutex is not locked again. The reply may go out before the windows are gone.
        for (const auto& [label, state] : m_windows)
            close_window(label);
        return json_response("null");
    }
    return HttpResponse::text(404, "Not Found\n");
}

} // namespace vantrel::platform
