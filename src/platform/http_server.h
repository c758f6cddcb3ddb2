#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/tcp.h"

// A small HTTP/1.1 server for the loopback host: one thread per connection, keep-alive, Content-Length
// bodies only, and responses that can hand the connection over to a long-lived stream (server-sent events).
namespace vantrel::platform {

struct HttpRequest {
    std::string method;
    std::string target; // as sent: path and query
    std::string path; // without the query
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased, in order
    std::string body;

    // The value of a header sent once; nullopt when absent or sent more than once.
    std::optional<std::string_view> header(std::string_view lower_name) const;
    int header_count(std::string_view lower_name) const;
};

struct HttpResponse {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the response head is sent without a length and the connection is handed to this function on
    // the connection's thread; the connection is closed when it returns.
    std::function<void(TcpStream&)> stream;

    static HttpResponse text(int status, std::string body);
};

struct HttpLimits {
    std::size_t max_head_bytes { 64 * 1024 };
    std::size_t max_body_bytes { 256 * 1024 * 1024 };
};

// Parses one request at the start of `buffer`. Gives nullopt while the request is incomplete; on success
// `consumed` is its length. Fails on a malformed or oversized request (the text says why).
Result<std::optional<HttpRequest>> parse_http_request(
    std::string_view buffer, std::size_t& consumed, const HttpLimits& = {});

std::string_view http_reason(int status);
// The response head and body as sent.
std::string serialize_http_response(const HttpResponse&, bool keep_alive);

class HttpServer {
public:
    // Called on the connection's thread; may block.
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // Listens on 127.0.0.1:port (0 picks one) and serves on a thread of its own.
    static Result<std::unique_ptr<HttpServer>> start(std::uint16_t port, Handler, HttpLimits = {});
    ~HttpServer(); // stops

    std::uint16_t port() const { return m_listener.port(); }
    // Stops accepting, ends every connection (streams included) and joins their threads.
    void stop();

private:
    HttpServer(TcpListener, Handler, HttpLimits);
    void accept_loop();
    void serve(TcpStream&);

    struct Connection {
        TcpStream stream;
        std::thread thread;
        std::atomic<bool> done { false };
    };

    TcpListener m_listener;
    Handler m_handler;
    HttpLimits m_limits;
    std::thread m_accept_thread;
    std::mutex m_mutex;
    std::list<Connection> m_connections;
    bool m_stopping { false };
};

} // namespace vantrel::platform
