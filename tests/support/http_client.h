#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tcp.h"

namespace vantrel::test {

struct HttpReply {
    int status { 0 };
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    std::string body;
    std::optional<std::string> header(const std::string& lower_name) const;
};

// One HTTP/1.1 request to 127.0.0.1:port on a fresh connection, sent exactly as given: `headers` holds every
// header line except Content-Length (added when there is a body). Throws on a connection failure.
HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body = {});

// The usual headers of the page's own requests: Host 127.0.0.1:port and, for calls, the JSON content type.
std::vector<std::pair<std::string, std::string>> page_headers(std::uint16_t port, bool json_body = false);

// A server-sent event stream, read on the caller's thread.
class EventStream {
public:
    EventStream(
        std::uint16_t port, const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers);
    int status() const { return m_status; }
    // The data of the next event with this name ("message" for unnamed ones), or nullopt when the stream ends.
    std::optional<std::string> next(const std::string& event = "message");
    void close() { m_stream.shutdown(); }

private:
    std::optional<std::string> read_line();
    platform::TcpStream m_stream;
    std::string m_buffer;
    int m_status { 0 };
};

// A connection for requests sent in pieces, kept alive or never finished. Reads give up after their timeout.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);
    struct Response {
        int status { 0 }; // 0: none arrived
        bool closed { false }; // the server ended the connection instead
        std::string head;
        std::string body;
    };
    // False when the server has closed the connection already.
    bool send(std::string_view bytes);
    // One response with a Content-Length body, or the status 0 with the reason it did not come.
    Response read_response(std::chrono::milliseconds timeout);
    // The response head, up to its blank line; empty when none came in time.
    std::string read_head(std::chrono::milliseconds timeout);
    // What arrives within the timeout, at most one read's worth.
    std::string read_available(std::chrono::milliseconds timeout);
    // True when the server ends the connection within the timeout; what it sends before is skipped.
    bool closed_within(std::chrono::milliseconds timeout);

private:
    enum class Read { Data, Closed, TimedOut };
    Read read_more(std::chrono::milliseconds timeout);
    platform::TcpStream m_stream;
    std::string m_buffer;
};

} // namespace vantrel::test
