#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/result.h"

struct MHD_Connection;
struct MHD_Daemon;

// The loopback HTTP/1.1 server of the headless host, on libmicrohttpd: polling threads serve every
// connection, so a call waiting for its answer holds no thread; requests are checked on their head before
// any body byte is read; timeouts, a connection cap and a body limit bound what a client can hold.
namespace vantrel::platform {

struct HttpRequest {
    std::string method;
    std::string path; // as sent, without the query; not unescaped
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased, in order
    std::string body;

    // The value of a header sent once; nullopt when absent or sent more than once.
    std::optional<std::string_view> header(std::string_view lower_name) const;
    int header_count(std::string_view lower_name) const;
};

class HttpEventStream;

struct HttpResponse {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the head is sent without a length and the connection then carries what is sent on this
    // stream until it closes.
    std::shared_ptr<HttpEventStream> stream;

    static HttpResponse text(int status, std::string body);
};

// A long-lived response (server-sent events): a bounded queue drained by the connection as fast as the
// client reads. Any thread may send; sending never blocks. Text sent to many streams may be shared: each
// queue then holds a reference, not a copy.
class HttpEventStream {
public:
    explicit HttpEventStream(std::size_t max_queued_bytes = 1024 * 1024)
        : m_max_queued_bytes(max_queued_bytes)
    {
    }

    // Queues text for the client. False once the stream has ended; a client so far behind that the queue
    // would pass its bound is dropped, and the stream ends.
    bool send(std::string_view text);
    bool send(std::shared_ptr<const std::string> text);
    // Ends the stream once the queued text has gone out.
    void close();
    bool is_open() const;

private:
    friend class HttpServer;
    enum class State { Open, Closing, Dropped, Ended };

    std::size_t m_max_queued_bytes;
    mutable std::mutex m_mutex;
    State m_state { State::Open };
    std::deque<std::shared_ptr<const std::string>> m_queued;
    std::size_t m_queued_bytes { 0 }; // not yet handed to the connection
    std::size_t m_sent { 0 }; // bytes of the front text already handed to the connection
    MHD_Connection* m_connection { nullptr };
    bool m_suspended { false };
};

struct HttpLimits {
    std::size_t max_head_bytes { 64 * 1024 };
    std::size_t max_body_bytes { 256 * 1024 * 1024 };
    // Declared body bytes of every request being read or answered, all clients together (all of them share the
    // loopback address); a request past it is refused with 503 on its head.
    std::uint64_t max_body_bytes_in_flight { 256 * 1024 * 1024 };
    // Past it a new connection is closed at once. Never more than the descriptor limit leaves room for.
    unsigned max_connections { 512 };
    unsigned listen_backlog { 512 };
    // Silence allowed while a request is read, and on a kept-alive connection between requests.
    std::chrono::seconds read_timeout { 10 };
    std::chrono::seconds idle_timeout { 60 };
    // Time, not silence: a request's head must have arrived this long after the connection opened (after the
    // previous request ended plus idle_timeout on a kept-alive one), and its body by then plus its declared
    // length at min_body_bytes_per_second. A client past it is closed however steadily it trickles.
    std::chrono::milliseconds request_deadline { 10'000 };
    std::uint64_t min_body_bytes_per_second { 1024 * 1024 };
    // Event streams get a comment line this often, so idle ones stay open.
    std::chrono::milliseconds stream_keepalive { 15'000 };
    // Polling threads. Handlers never block, so one serves everything; a pool makes each parked call's
    // wake-up cost more than it gains.
    unsigned threads { 1 };
};

// Answers one request, once, from any thread. Dropped unanswered it answers 500.
class HttpReply {
public:
    HttpReply(HttpReply&&) noexcept = default;
    HttpReply& operator=(HttpReply&&) noexcept;
    HttpReply(const HttpReply&) = delete;
    HttpReply& operator=(const HttpReply&) = delete;
    ~HttpReply();

    void send(HttpResponse);
    // Runs once, on a server thread, when the client closes its connection before the answer is sent; at
    // once when it has already. The answer may still be sent: it reaches nobody.
    void on_client_gone(std::function<void()>);

    struct Pending;

private:
    friend class HttpServer;
    explicit HttpReply(std::shared_ptr<Pending> pending)
        : m_pending(std::move(pending))
    {
    }
    std::shared_ptr<Pending> m_pending;
};

class HttpServer {
public:
    struct Handler {
        // Runs on a server thread once the head has been read, before any byte of the body; a response
        // refuses the request, whose body is then never read. Must not block.
        std::function<std::optional<HttpResponse>(const HttpRequest&)> check_head;
        // Runs on a server thread with the whole request. Must not block: answer through the reply, at once
        // or later from another thread.
        std::function<void(HttpRequest, HttpReply)> respond;
    };

    // Listens on 127.0.0.1:port (0 picks one) and serves on threads of its own.
    static Result<std::unique_ptr<HttpServer>> start(std::uint16_t port, Handler, HttpLimits = {});
    ~HttpServer(); // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    unsigned connection_cap() const { return m_connection_cap; }
    // Stops accepting, answers 503 to calls still waiting, ends every stream and connection.
    void stop();

    struct Callbacks;
    struct Connection;

private:
    friend struct Callbacks;
    HttpServer(Handler, HttpLimits);
    void keep_streams_alive();
    // Closes connections past their deadline and ends the waiting calls whose clients have gone.
    void sweep();

    Handler m_handler;
    HttpLimits m_limits;
    unsigned m_connection_cap { 0 };
    std::uint16_t m_port { 0 };
    MHD_Daemon* m_daemon { nullptr };

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping { false };
    // Requests handed to the handler and streams being sent, until their request ends.
    std::unordered_set<std::shared_ptr<HttpReply::Pending>> m_pending;
    std::unordered_set<std::shared_ptr<HttpEventStream>> m_streams;
    std::unordered_set<Connection*> m_open; // every connection, from its start to its close
    std::thread m_keepalive_thread;
    std::atomic<unsigned> m_connections { 0 };
    std::atomic<std::uint64_t> m_body_bytes_in_flight { 0 };
};

} // namespace vantrel::platform
