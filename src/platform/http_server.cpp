/*
 * Serves HTTP on the loopback address through libmicrohttpd, whose threads read requests and write
 * answers while handlers may answer later from other threads. A request passes the handler's head
 * check, the framing check and the budget for bodies in flight; once its body is in, the handler
 * gets it with an HttpReply, and the connection is parked until an answer is stored. An event
 * stream's connection is parked likewise whenever its queue is empty. A second thread sends
 * keep-alives, shuts connections past their deadline and notices clients that left while parked.
 * Locks nest in one order, the server's mutex before that of a pending reply or a stream, and
 * on_client_gone callbacks run with none of them held.
 */
#include "platform/http_server.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/thread.h"

namespace vantrel::platform {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::platform::http_server";
constexpr std::size_t STREAM_BLOCK_BYTES = 16 * 1024;
// Charged per queued text on top of its bytes, so a 14-byte keep-alive entering an empty queue
// counts as 270.
constexpr std::size_t QUEUED_TEXT_COST = 256;
constexpr int LARGE_ALLOCATION_BYTES = 1024 * 1024;
// A line that starts with a colon is a comment in server-sent events: clients ignore it, but its
// bytes keep the connection from counting as idle.
constexpr std::string_view KEEPALIVE_COMMENT = ": keep-alive\n\n";
// The longest stop() waits for woken connections to finish before it stops the library regardless.
constexpr auto STOP_GRACE = std::chrono::seconds(2);
// How often deadlines and waiting calls are checked.
constexpr auto SWEEP_PERIOD = std::chrono::milliseconds(250);
// Later than any clock reading, so the sweep never expires it; extend_deadline leaves it alone
// because adding to it would overflow.
constexpr auto NO_DEADLINE = std::chrono::steady_clock::time_point::max();

} // namespace

// Names are stored in lower case, so the argument must be too. A repeated header gives nullopt
// just like a missing one; header_count tells the two apart.
std::optional<std::string_view> HttpRequest::header(std::string_view lower_name) const
{
    std::optional<std::string_view> found;
    for (const auto& [name, value] : headers) {
        if (name != lower_name)
            continue;
        if (found)
            return std::nullopt;
        found = value;
    }
    return found;
}

int HttpRequest::header_count(std::string_view lower_name) const
{
    int count = 0;
    for (const auto& entry : headers)
        count += entry.first == lower_name;
    return count;
}

HttpResponse HttpResponse::text(int status, std::string body)
{
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

// ---- Event streams ----

namespace {

// Lets the connection's polling thread pick the stream up again; call with the stream's lock held.
void wake(MHD_Connection* connection, bool& suspended)
{
    // The flag is cleared together with the resume, so of several wakes only the first resumes.
    // The connection is null before a stream is attached and after its request has ended.
    if (suspended && connection) {
        suspended = false;
        MHD_resume_connection(connection);
    }
}

} // namespace

// Copies the text for this stream alone; the shared overload lets several streams queue one
// string.
bool HttpEventStream::send(std::string_view text)
{
    return send(std::make_shared<const std::string>(text));
}

// Queues a text for read_stream and wakes the connection. False means the stream takes no more: it
// is closing, ended, or was dropped by this very call.
bool HttpEventStream::send(std::shared_ptr<const std::string> text)
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::Open)
        return false;
    // Each queued text also counts what its place in the queue costs, so a flood of tiny ones is bounded too.
    if (m_queued_bytes + (m_queued.size() + 1) * QUEUED_TEXT_COST + text->size() > m_max_queued_bytes) {
        // A reader this far behind loses the whole stream, not single events: the queue is freed
        // at once and the woken read_stream ends the connection with an error.
        m_state = State::Dropped;
        m_queued.clear();
        wake(m_connection, m_suspended);
        return false;
    }
    m_queued_bytes += text->size();
    // An empty text is not queued: alone in the queue it would make read_stream return 0 bytes
    // without parking the connection.
    if (!text->empty())
        m_queued.push_back(std::move(text));
    wake(m_connection, m_suspended);
    return true;
}

// Refuses further texts but lets those already queued go out; read_stream ends the stream once the
// queue is empty.
void HttpEventStream::close()
{
    std::lock_guard lock(m_mutex);
    if (m_state == State::Open)
        m_state = State::Closing;
    wake(m_connection, m_suspended);
}

bool HttpEventStream::is_open() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::Open;
}

// ---- Replies ----

struct HttpReply::Pending {
    // Guards the fields below once the request is shared between the connection's thread, the
    // answering thread and the sweep.
    std::mutex mutex;
    MHD_Connection* connection { nullptr }; // null once the request has ended
    int fd { -1 }; // the connection's socket, valid while `connection` is set
    bool suspended { false };
    // Set by stop(); on_request then answers 503 instead of parking, unless an answer is already
    // stored.
    bool stopping { false };
    bool answered { false };
    // Set by the sweep when a parked client has closed its side.
    bool client_gone { false };
    std::optional<HttpResponse> answer;
    // Taken out with std::exchange before it is called, so it runs at most once.
    std::function<void()> on_gone;
};

// The deadline of one open connection; guarded by the server's mutex.
struct HttpServer::Connection {
    int fd { -1 };
    std::chrono::steady_clock::time_point deadline { NO_DEADLINE };
    // A shut connection stays listed until the library closes it; this keeps the sweep from
    // shutting and counting it again.
    bool shut { false };
};

// A call this object still owes is answered 500 before the other's is taken over; otherwise its
// connection would stay parked.
HttpReply& HttpReply::operator=(HttpReply&& other) noexcept
{
    if (this != &other) {
        if (m_pending)
            send(HttpResponse::text(500, "no answer\n"));
        m_pending = std::move(other.m_pending);
    }
    return *this;
}

// Dropping the handle unanswered sends a 500, so a handler that loses its reply does not leave the
// client waiting.
HttpReply::~HttpReply()
{
    if (m_pending)
        send(HttpResponse::text(500, "no answer\n"));
}

// The handle gives up its request here, so a second send, or the destructor after a send, does
// nothing. When called inside the handler the connection is not parked yet: the answer is only
// stored, and on_request picks it up once respond returns.
void HttpReply::send(HttpResponse response)
{
    auto pending = std::exchange(m_pending, nullptr);
    if (!pending)
        return;
    std::lock_guard lock(pending->mutex);
    pending->answered = true;
    pending->on_gone = nullptr;
    if (!pending->connection)
        return;
    pending->answer = std::move(response);
    wake(pending->connection, pending->suspended);
}

// The callback must not be empty. It runs at once on the caller's thread if the client has already
// left, otherwise from the sweep or from on_completed; once the reply is sent it is discarded. A
// second registration replaces the first.
void HttpReply::on_client_gone(std::function<void()> gone)
{
    if (!m_pending)
        return;
    {
        std::lock_guard lock(m_pending->mutex);
        if (m_pending->connection && !m_pending->client_gone) {
            m_pending->on_gone = std::move(gone);
            return;
        }
    }
    // Called outside the lock, because the callback may send through this reply, which takes the
    // same mutex.
    gone();
}

// ---- The server ----

namespace {

// What the server keeps for one request while it is read and answered.
struct RequestState {
    HttpRequest request;
    bool body_too_large { false };
    // Given back in on_completed; stays 0 for a request refused on its head.
    std::uint64_t charged_body_bytes { 0 }; // counted in the server's bytes in flight
    std::shared_ptr<HttpReply::Pending> pending; // once handed to the handler
    std::shared_ptr<HttpEventStream> stream; // once answered with one; the connection reads it
};

// Lower-cases names, which header() and header_count() rely on, and keeps repeated headers as
// separate entries so they can be counted.
MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    headers->emplace_back(text::ascii_lower(key ? key : ""), value ? value : "");
    return MHD_YES;
}

// Framing the server refuses outright: bodies it would have to guess the end of, or too large to take.
std::optional<HttpResponse> check_framing(const HttpRequest& request, const HttpLimits& limits)
{
    // With every Transfer-Encoding refused, Content-Length alone gives the body's size before any
    // of it is read.
    if (request.header_count("transfer-encoding") > 0)
        return HttpResponse::text(400, "chunked request bodies are not supported\n");
    int lengths = request.header_count("content-length");
    if (lengths > 1)
        return HttpResponse::text(400, "repeated Content-Length\n");
    if (lengths == 1) {
        // Exactly one such header exists here, so header() has a value to dereference.
        auto length = text::parse_unsigned(*request.header("content-length"));
        if (!length)
            return HttpResponse::text(400, "malformed Content-Length\n");
        if (*length > limits.max_body_bytes)
            return HttpResponse::text(413, "request body too large\n");
    }
    return std::nullopt;
}

// The library's inactivity timeout in whole seconds, where 0 turns it off. It restarts whenever
// bytes move, which is why the separate deadlines exist for clients that trickle.
void set_timeout(MHD_Connection* connection, std::chrono::seconds timeout)
{
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, static_cast<unsigned>(timeout.count()));
}

int connection_fd(MHD_Connection* connection)
{
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

// The time a body of `length` bytes may take at the slowest rate allowed.
std::chrono::milliseconds body_allowance(std::uint64_t length, std::uint64_t bytes_per_second)
{
    // A rate of 0 counts as 1, which avoids a division by zero.
    auto rate = std::max<std::uint64_t>(1, bytes_per_second);
    // Whole seconds and the remainder are converted apart to keep fractions of a second: 2500
    // bytes at 1000 a second give 2000 + 500 = 2500 ms.
    auto milliseconds = length / rate * 1000 + length % rate * 1000 / rate;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(milliseconds, INT64_MAX / 2)));
}

} // namespace

struct HttpServer::Callbacks {
    static MHD_Result accept_policy(void* cls, const sockaddr*, socklen_t)
    {
        auto* server = static_cast<HttpServer*>(cls);
        if (server->m_connections.load() < server->m_connection_cap)
            return MHD_YES;
        static std::atomic<unsigned> refused { 0 };
        // fetch_add returns the count before this refusal, so the 1st, 1001st and 2001st are
        // logged and a flood of connections does not flood the log.
        if (refused.fetch_add(1) % 1000 == 0)
            log::warn(LOG_TARGET, "[Http] {} connections open; refusing new ones", server->m_connection_cap);
        return MHD_NO;
    }

    // Owns the Connection record: created when a connection opens, listed in m_open for the sweep,
    // deleted when it closes. The library's socket context carries it in between.
    static void notify_connection(
        void* cls, MHD_Connection* connection, void** socket_context, MHD_ConnectionNotificationCode code)
    {
        auto* server = static_cast<HttpServer*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            server->m_connections.fetch_add(1);
            auto* open = new Connection;
            open->fd = connection_fd(connection);
            // Runs from the opening of the connection, however steadily bytes trickle in; a
            // declared body later earns extra time.
            open->deadline = std::chrono::steady_clock::now() + server->m_limits.request_deadline;
            *socket_context = open;
            {
                std::lock_guard lock(server->m_mutex);
                server->m_open.insert(open);
            }
            // Answers go out at once rather than waiting to fill a segment.
            int one = 1;
            setsockopt(open->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        } else {
            // Called before the library closes the socket: the sweep never shuts a descriptor reused since.
            auto* open = static_cast<Connection*>(*socket_context);
            if (open) {
                // Unlisted under the mutex before it is deleted, so the sweep cannot reach a freed
                // record.
                std::lock_guard lock(server->m_mutex);
                server->m_open.erase(open);
            }
            delete open;
            *socket_context = nullptr;
            server->m_connections.fetch_sub(1);
        }
    }

    static void set_deadline(HttpServer& server, MHD_Connection* connection, std::chrono::steady_clock::time_point when)
    {
        const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (!info || !info->socket_context)
            return;
        std::lock_guard lock(server.m_mutex);
        static_cast<Connection*>(info->socket_context)->deadline = when;
    }

    // Adds to the deadline already running instead of starting afresh, so time spent on the head
    // is not given back.
    static void extend_deadline(HttpServer& server, MHD_Connection* connection, std::chrono::milliseconds by)
    {
        const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (!info || !info->socket_context)
            return;
        std::lock_guard lock(server.m_mutex);
        auto& deadline = static_cast<Connection*>(info->socket_context)->deadline;
        if (deadline != NO_DEADLINE)
            deadline += by;
    }

    static void log_message(void*, const char* format, va_list arguments)
    {
        char text[512];
        // Messages longer than 511 characters are cut; the result is always null-terminated.
        std::vsnprintf(text, sizeof text, format, arguments);
        std::string_view line(text);
        while (line.ends_with('\n'))
            line.remove_suffix(1);
        log::warn(LOG_TARGET, "[Http] {}", line);
    }

    // Paths reach the handler as sent; the token and asset names are compared byte for byte.
    static std::size_t keep_escapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

    // The library calls this whenever it can take more of a stream's body; it fills the buffer,
    // parks the connection or ends the stream.
    static ssize_t read_stream(void* cls, std::uint64_t, char* buffer, std::size_t capacity)
    {
        auto* stream = static_cast<HttpEventStream*>(cls);
        std::lock_guard lock(stream->m_mutex);
        // Tested before the queue, because stop() drops streams without clearing their texts.
        if (stream->m_state == HttpEventStream::State::Dropped || stream->m_state == HttpEventStream::State::Ended) {
            stream->m_state = HttpEventStream::State::Ended;
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        if (stream->m_queued.empty()) {
            if (stream->m_state == HttpEventStream::State::Closing) {
                stream->m_state = HttpEventStream::State::Ended;
                return MHD_CONTENT_READER_END_OF_STREAM;
            }
            // Nothing to send: park the connection until the next send wakes it.
            stream->m_suspended = true;
            // The flag and the suspension change under the stream's lock, so a send from another
            // thread either queued its text before the check above or finds the flag set and
            // resumes.
            MHD_suspend_connection(stream->m_connection);
            return 0;
        }
        std::size_t count = 0;
        // Packs as many texts as fit, with m_sent marking the place in a split one. With room for
        // 100 bytes, texts of 60 and 70 go out as 60 + 40; m_sent is then 40 and 30 bytes stay
        // counted as queued.
        while (count < capacity && !stream->m_queued.empty()) {
            const auto& front = *stream->m_queued.front();
            auto part = std::min(front.size() - stream->m_sent, capacity - count);
            std::copy_n(front.data() + stream->m_sent, part, buffer + count);
            count += part;
            stream->m_sent += part;
            if (stream->m_sent == front.size()) {
                stream->m_queued.pop_front();
                stream->m_sent = 0;
            }
        }
        stream->m_queued_bytes -= count;
        return static_cast<ssize_t>(count);
    }

    // Builds the library's response and queues it. Call it without holding a pending reply's lock,
    // since a stream takes the server's mutex here.
    static MHD_Result queue(HttpServer& server, MHD_Connection* connection, RequestState& state, HttpResponse response)
    {
        MHD_Response* reply = nullptr;
        if (response.stream) {
            // The library gets a bare pointer to the stream; the reference kept in the request's
            // state holds it until on_completed.
            reply = MHD_create_response_from_callback(
                MHD_SIZE_UNKNOWN, STREAM_BLOCK_BYTES, read_stream, response.stream.get(), nullptr);
            state.stream = response.stream;
            {
                // Texts sent before this point are already queued: with no connection to wake,
                // they wait for the first read.
                std::lock_guard lock(state.stream->m_mutex);
                state.stream->m_connection = connection;
            }
            std::lock_guard lock(server.m_mutex);
            // stop() walks m_streams only once, so a stream that arrives after that must be closed
            // here, under the same mutex.
            if (server.m_stopping)
                state.stream->close();
            server.m_streams.insert(state.stream);
        } else {
            // Handed over, not copied: the body is freed as soon as the library is done with it.
            auto* body = new std::string(std::move(response.body));
            reply = MHD_create_response_from_buffer_with_free_callback_cls(
                body->size(), body->data(), [](void* owned) { delete static_cast<std::string*>(owned); }, body);
            // Without a response the library never runs the free callback, so the body is freed
            // here.
            if (!reply)
                delete body;
        }
        if (!reply)
            return MHD_NO;
        for (const auto& [name, value] : response.headers)
            MHD_add_response_header(reply, name.c_str(), value.c_str());
        if (response.stream) // sent as is until the connection closes, never chunked
            MHD_set_response_options(reply, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
        // A stream may stay quiet; an answer must be read as steadily as a request is sent.
        set_timeout(connection, response.stream ? server.m_limits.idle_timeout : server.m_limits.read_timeout);
        auto queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
        // Gives up only this function's reference; a queued response is kept by the library until
        // it has been sent.
        MHD_destroy_response(reply);
        return queued;
    }

    // A refused request ends its connection: a client refused once gets no second request's time.
    static MHD_Result refuse(HttpServer& server, MHD_Connection* connection, RequestState& state, HttpResponse response)
    {
        response.headers.emplace_back("Connection", "close");
        return queue(server, connection, state, std::move(response));
    }

    // Runs several times for one request: with the head, with each piece of the body, with no data
    // once the request is complete, and again after a resume. The request's state is null on the
    // first call and carries everything between them.
    static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
        const char*, const char* upload_data, std::size_t* upload_data_size, void** request_cls)
    {
        auto& server = *static_cast<HttpServer*>(cls);
        auto* state = static_cast<RequestState*>(*request_cls);
        if (!state) {
            // The head has been read, and nothing after it.
            state = new RequestState;
            *request_cls = state;
            state->request.method = method;
            state->request.path = url;
            MHD_get_connection_values(connection, MHD_HEADER_KIND, collect_header, &state->request.headers);
            // A client without the right to call learns nothing of the limits.
            if (auto refusal = server.m_handler.check_head(state->request))
                return refuse(server, connection, *state, std::move(*refusal));
            if (auto refusal = check_framing(state->request, server.m_limits))
                return refuse(server, connection, *state, std::move(*refusal));
            if (auto length = state->request.header("content-length")) {
                auto declared = text::parse_unsigned(*length).value_or(0);
                // Adds first and tests the new total, so two threads cannot both take the last
                // room. With a limit of 100 and 70 in flight, a body of 40 makes 110 and is taken
                // off again before the 503.
                if (server.m_body_bytes_in_flight.fetch_add(declared) + declared
                    > server.m_limits.max_body_bytes_in_flight) {
                    server.m_body_bytes_in_flight.fetch_sub(declared);
                    return refuse(
                        server, connection, *state, HttpResponse::text(503, "too many request bodies in progress\n"));
                }
                state->charged_body_bytes = declared;
                // The declared length is allocated whole, so the charge matches memory held from
                // here on, not bytes received so far.
                state->request.body.reserve(declared);
                extend_deadline(
                    server, connection, body_allowance(declared, server.m_limits.min_body_bytes_per_second));
            }
            set_timeout(connection, server.m_limits.read_timeout);
            // Returning without a queued response lets the library go on to the body.
            return MHD_YES;
        }
        // Setting the size to 0 tells the library the piece was consumed. An oversized body is
        // read to its end without being stored, and its 413 follows on the last call.
        if (*upload_data_size != 0) {
            auto& body = state->request.body;
            if (body.size() + *upload_data_size > server.m_limits.max_body_bytes)
                state->body_too_large = true;
            else
                body.append(upload_data, *upload_data_size);
            *upload_data_size = 0;
            return MHD_YES;
        }
        if (state->body_too_large)
            return refuse(server, connection, *state, HttpResponse::text(413, "request body too large\n"));
        // Entered once per request; a call after a resume finds the pending reply and goes
        // straight to the checks below.
        if (!state->pending) {
            // The request is in: the wait for its answer has no deadline of the client's making.
            set_deadline(server, connection, NO_DEADLINE);
            state->pending = std::make_shared<HttpReply::Pending>();
            state->pending->connection = connection;
            state->pending->fd = connection_fd(connection);
            {
                // Reading m_stopping and joining m_pending under one lock leaves no gap: either
                // stop() finds this request in the set or the request sees that stopping has
                // begun.
                std::lock_guard lock(server.m_mutex);
                state->pending->stopping = server.m_stopping;
                server.m_pending.insert(state->pending);
            }
            // The handler runs on the library's thread with no lock held, and may answer before it
            // returns. While stopping it is not called at all.
            if (!state->pending->stopping)
                server.m_handler.respond(std::move(state->request), HttpReply(state->pending));
        }
        std::unique_lock lock(state->pending->mutex);
        // Looked at before the stopping flag, so an answer that arrived in time still goes out
        // during shutdown.
        if (state->pending->answer) {
            auto answer = std::move(*state->pending->answer);
            state->pending->answer.reset();
            // queue() may take the server's mutex, which stop() and sweep() lock before this one;
            // keeping this lock could deadlock.
            lock.unlock();
            return queue(server, connection, *state, std::move(answer));
        }
        if (state->pending->stopping) {
            lock.unlock();
            return queue(server, connection, *state, HttpResponse::text(503, "shutting down\n"));
        }
        // MHD_NO closes the connection without an answer, and on_completed then cleans up.
        if (state->pending->client_gone)
            return MHD_NO;
        // The answer comes later: park the connection, holding no thread, until it does.
        state->pending->suspended = true;
        // Flag and suspension change under the lock, so an answer from another thread is either
        // seen by the check above or finds the connection parked and resumes it.
        MHD_suspend_connection(connection);
        return MHD_YES;
    }

    // Runs when a request ends, answered or broken off, and undoes what on_request set up. Replies
    // and streams still held elsewhere outlive it; their null connection says nobody is left to
    // send to.
    static void on_completed(void* cls, MHD_Connection* connection, void** request_cls, MHD_RequestTerminationCode)
    {
        auto& server = *static_cast<HttpServer*>(cls);
        // A kept-alive connection may stay silent for the idle timeout, then has the time of a first request.
        set_deadline(server, connection,
            std::chrono::steady_clock::now() + server.m_limits.idle_timeout + server.m_limits.request_deadline);
        set_timeout(connection, server.m_limits.idle_timeout);
        auto* state = static_cast<RequestState*>(*request_cls);
        if (!state)
            return;
        server.m_body_bytes_in_flight.fetch_sub(state->charged_body_bytes);
        if (state->stream) {
            std::lock_guard lock(state->stream->m_mutex);
            state->stream->m_state = HttpEventStream::State::Ended;
            state->stream->m_connection = nullptr;
            state->stream->m_queued.clear();
            state->stream->m_queued_bytes = 0;
        }
        std::function<void()> gone;
        if (state->pending) {
            std::lock_guard lock(state->pending->mutex);
            state->pending->connection = nullptr;
            // A call that ends unanswered reports the departure here, unless the sweep has already
            // taken the callback.
            if (!state->pending->answered)
                gone = std::exchange(state->pending->on_gone, nullptr);
        }
        if (gone)
            gone();
        {
            std::lock_guard lock(server.m_mutex);
            if (state->stream)
                server.m_streams.erase(state->stream);
            if (state->pending)
                server.m_pending.erase(state->pending);
        }
        // stop() waits on this condition for both sets to become empty.
        server.m_wake.notify_all();
        delete state;
        *request_cls = nullptr;
    }
};

namespace {

// Leaves room below the descriptor limit for the program's files, pipes and children.
unsigned connections_within_descriptor_limit(unsigned wanted)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    auto descriptors = static_cast<std::uint64_t>(limit.rlim_cur);
    // A quarter of the limit, at least 64, is held back: 1024 descriptors leave 768 for
    // connections, 100 leave 36. Where 8 or fewer would remain, the cap is 8.
    auto reserve = std::max<std::uint64_t>(64, descriptors / 4);
    if (descriptors <= reserve + 8)
        return 8;
    return static_cast<unsigned>(std::min<std::uint64_t>(wanted, descriptors - reserve));
}

} // namespace

HttpServer::HttpServer(Handler handler, HttpLimits limits)
    : m_handler(std::move(handler))
    , m_limits(limits)
    , m_connection_cap(connections_within_descriptor_limit(limits.max_connections))
{
}

// The handler must be ready before this call, as requests can arrive once the daemon runs. Port 0
// lets the system choose one. If the daemon does not start, the server is destroyed and its stop()
// returns early on the null daemon.
Result<std::unique_ptr<HttpServer>> HttpServer::start(std::uint16_t port, Handler handler, HttpLimits limits)
{
    // Answers of megabytes come and go with their connections: mapped on their own, their memory goes back to
    // the system when they are freed instead of staying in the heap.
    mallopt(M_MMAP_THRESHOLD, LARGE_ALLOCATION_BYTES);
    // Created before the daemon because the callbacks keep its address.
    std::unique_ptr<HttpServer> server(new HttpServer(std::move(handler), limits));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // At least one thread is used. A cap of 768 with 4 threads gives the library a limit of 1540,
    // or 385 a thread, so an uneven spread does not refuse connections below the cap.
    auto threads = std::max(1u, limits.threads);
    // The library splits its own connection limit across its threads; the cap proper is the accept policy's.
    auto library_limit = server->m_connection_cap * 2 + threads;
    // Parking calls and streams needs MHD_ALLOW_SUSPEND_RESUME. A pool size is passed only from
    // two threads up.
    server->m_daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0,
        &Callbacks::accept_policy, server.get(), &Callbacks::on_request, server.get(), MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&address), MHD_OPTION_THREAD_POOL_SIZE, threads > 1 ? threads : 0u,
        MHD_OPTION_CONNECTION_LIMIT, library_limit, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(limits.read_timeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.max_head_bytes,
        MHD_OPTION_LISTEN_BACKLOG_SIZE, limits.listen_backlog, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::on_completed,
        server.get(), MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::notify_connection, server.get(),
        MHD_OPTION_UNESCAPE_CALLBACK, &Callbacks::keep_escapes, server.get(), MHD_OPTION_EXTERNAL_LOGGER,
        &Callbacks::log_message, server.get(), MHD_OPTION_END);
    if (!server->m_daemon)
        return AppError::io(fmt::format("cannot serve on 127.0.0.1:{}", port));
    const auto* info = MHD_get_daemon_info(server->m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    server->m_port = info ? info->port : port;
    // Started last, so a failed start leaves no thread to join. The raw pointer holds because
    // stop() joins the thread before the server is gone.
    server->m_keepalive_thread = std::thread([raw = server.get()] {
        name_current_thread("http keepalive");
        raw->keep_streams_alive();
    });
    return server;
}

HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::keep_streams_alive()
{
    auto next_keepalive = std::chrono::steady_clock::now() + m_limits.stream_keepalive;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // Wakes for whichever is due first, the keep-alive or the next sweep, so many wakes
            // send nothing.
            auto until = std::min(next_keepalive, std::chrono::steady_clock::now() + SWEEP_PERIOD);
            if (m_wake.wait_until(lock, until, [&] { return m_stopping; }))
                return;
            if (std::chrono::steady_clock::now() >= next_keepalive) {
                next_keepalive = std::chrono::steady_clock::now() + m_limits.stream_keepalive;
                // The comment goes through send() like other texts, so a stream without room for
                // it is dropped.
                for (const auto& stream : m_streams)
                    (void)stream->send(KEEPALIVE_COMMENT);
            }
        }
        // Called after the mutex is released, because sweep() locks it itself.
        sweep();
    }
}

void HttpServer::sweep()
{
    std::vector<std::function<void()>> gone;
    unsigned expired = 0;
    {
        std::lock_guard lock(m_mutex);
        auto now = std::chrono::steady_clock::now();
        // The library then sees the socket end and closes the connection on its own thread.
        for (auto* open : m_open)
            if (!open->shut && open->deadline <= now) {
                ::shutdown(open->fd, SHUT_RDWR);
                open->shut = true;
                ++expired;
            }
        // A parked call's connection is not watched by the library: a client that closed it is seen here.
        std::vector<pollfd> sockets;
        // Plain pointers suffice: requests leave m_pending only under the server's mutex, which is
        // held to the end of this block.
        std::vector<HttpReply::Pending*> owners;
        for (const auto& pending : m_pending) {
            std::lock_guard pending_lock(pending->mutex);
            if (pending->connection && pending->suspended && !pending->client_gone && pending->fd >= 0) {
                // POLLRDHUP also fires when the client has closed only its sending side, so that
                // counts as leaving.
                sockets.push_back({ pending->fd, POLLRDHUP, 0 });
                owners.push_back(pending.get());
            }
        }
        // The timeout of 0 only looks and never waits, since connection threads need the mutex
        // held here.
        if (!sockets.empty() && ::poll(sockets.data(), sockets.size(), 0) > 0) {
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                if ((sockets[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0)
                    continue;
                auto& pending = *owners[i];
                std::lock_guard pending_lock(pending.mutex);
                pending.client_gone = true;
                // Moved out under the lock and run after both are released; on_completed then
                // finds nothing left to call.
                if (auto callback = std::exchange(pending.on_gone, nullptr))
                    gone.push_back(std::move(callback));
                wake(pending.connection, pending.suspended);
            }
        }
    }
    if (expired > 0)
        log::debug(LOG_TARGET, "[Http] closed {} connections past their request deadline", expired);
    for (auto& callback : gone)
        callback();
}

// Does its work once; later calls, the destructor's included, return at the check. It must not be
// called from an on_client_gone callback: the sweep runs those on the keep-alive thread, which
// would then join itself.
void HttpServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !m_daemon)
            return;
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_keepalive_thread.joinable())
        m_keepalive_thread.join();
    // The library must not be stopped with parked connections: wake each one to end it, and let the calls
    // still waiting get their 503 out.
    {
        std::unique_lock lock(m_mutex);
        for (const auto& pending : m_pending) {
            std::lock_guard pending_lock(pending->mutex);
            pending->stopping = true;
            wake(pending->connection, pending->suspended);
        }
        for (const auto& stream : m_streams) {
            // Dropped rather than Closing: queued texts are abandoned, so a slow reader does not
            // hold up the shutdown.
            std::lock_guard stream_lock(stream->m_mutex);
            if (stream->m_state != HttpEventStream::State::Ended)
                stream->m_state = HttpEventStream::State::Dropped;
            wake(stream->m_connection, stream->m_suspended);
        }
        // The wait releases the mutex, which on_completed needs to take its request out of the
        // sets.
        m_wake.wait_for(lock, STOP_GRACE, [&] { return m_pending.empty() && m_streams.empty(); });
    }
    // The library's threads have ended when this returns, so no callback uses the server
    // afterwards.
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
}

} // namespace vantrel::platform
