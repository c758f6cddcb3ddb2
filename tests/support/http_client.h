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

} // namespace vantrel::test
