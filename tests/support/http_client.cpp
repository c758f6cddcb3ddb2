/*
 * Talks HTTP/1.1 to a server on the loopback interface over plain TCP, building requests and
 * taking replies apart by hand. A one-shot request reads until the connection ends, an event
 * stream parses the head once and then hands out events, and a raw connection sends whatever bytes
 * it is given. They share the helpers that connect and parse heads. Both connection classes keep
 * received but unused bytes in m_buffer, so each read continues where the last one stopped.
 */
#include "support/http_client.h"

#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include "core/text.h"

namespace vantrel::test {

// The comparison is exact and parse_head stores names in lower case, so "Content-Type" finds
// nothing while "content-type" does. Of repeated headers the first wins.
std::optional<std::string> HttpReply::header(const std::string& lower_name) const
{
    for (const auto& [name, value] : headers)
        if (name == lower_name)
            return value;
    return std::nullopt;
}

namespace {

// Throws instead of returning an error, so the constructors that call it in their initialiser
// lists never hold an unconnected stream.
platform::TcpStream connect(std::uint16_t port)
{
    auto stream = platform::TcpStream::connect_loopback(port);
    if (!stream)
        throw std::runtime_error("connect failed: " + stream.error().to_string());
    return stream.take_value();
}

std::string request_text(const std::string& method, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body)
{
    std::string text = fmt::format("{} {} HTTP/1.1\r\n", method, target);
    for (const auto& [name, value] : headers)
        text += fmt::format("{}: {}\r\n", name, value);
    // A POST with an empty body still announces "Content-Length: 0"; a GET without a body gets no
    // length line.
    if (!body.empty() || method == "POST")
        text += fmt::format("Content-Length: {}\r\n", body.size());
    // Asks the server to close after its reply, which is what ends the read loop in http_request.
    text += "Connection: close\r\n\r\n";
    return text + body;
}

// Splits "HTTP/1.1 200 OK\r\nName: value\r\n..." into the status and the headers.
int parse_head(std::string_view head, std::vector<std::pair<std::string, std::string>>& headers)
{
    auto line_end = head.find("\r\n");
    auto status_line = head.substr(0, line_end);
    // In "HTTP/1.1 200 OK" the first nine characters are skipped and the next three give 200. A
    // shorter line or one without digits there makes substr or stoi throw.
    int status = std::stoi(std::string(status_line.substr(9, 3)));
    auto rest = line_end == std::string_view::npos ? std::string_view {} : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        auto line = rest.substr(0, end);
        // Callers may cut the head before its blank line, so the last header can lack a line
        // break; it then leaves nothing to parse and the loop ends.
        rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 2);
        auto colon = line.find(':');
        headers.emplace_back(
            text::ascii_lower(line.substr(0, colon)), std::string(text::trim_ascii(line.substr(colon + 1))));
    }
    return status;
}

} // namespace

HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body)
{
    auto stream = connect(port);
    if (!stream.write_all(request_text(method, target, headers, body)))
        throw std::runtime_error("write failed");
    std::string received;
    char buffer[16 * 1024];
    // A read error ends the loop just like the end of the stream; what came before it is still
    // parsed.
    for (;;) {
        auto count = stream.read_some(buffer);
        if (!count || *count == 0)
            break;
        received.append(buffer, *count);
    }
    auto head_end = received.find("\r\n\r\n");
    if (head_end == std::string::npos)
        throw std::runtime_error("no response head");
    HttpReply reply;
    reply.status = parse_head(std::string_view(received).substr(0, head_end), reply.headers);
    // The body is everything after the blank line, neither cut to Content-Length nor decoded from
    // chunks.
    reply.body = received.substr(head_end + 4);
    return reply;
}

std::vector<std::pair<std::string, std::string>> page_headers(std::uint16_t port, bool json_body)
{
    std::vector<std::pair<std::string, std::string>> headers { { "Host", fmt::format("127.0.0.1:{}", port) } };
    if (json_body)
        headers.emplace_back("Content-Type", "application/json");
    return headers;
}

EventStream::EventStream(
    std::uint16_t port, const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers)
    : m_stream(connect(port))
{
    if (!m_stream.write_all(request_text("GET", target, headers, {})))
        throw std::runtime_error("write failed");
    // read_line strips the line breaks, so they are put back for parse_head. Events that arrived
    // together with the head stay in m_buffer for next().
    std::string head;
    while (auto line = read_line()) {
        if (line->empty())
            break;
        head += *line + "\r\n";
    }
    std::vector<std::pair<std::string, std::string>> ignored;
    // Status 0 means that the stream ended before any head line came.
    m_status = head.empty() ? 0 : parse_head(head, ignored);
}

// Blocks until a whole line is buffered. A blank line comes back as an empty string, which callers
// must tell apart from nullopt, the end of the stream.
std::optional<std::string> EventStream::read_line()
{
    for (;;) {
        auto end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        char buffer[4096];
        auto count = m_stream.read_some(buffer);
        if (!count || *count == 0)
            return std::nullopt;
        m_buffer.append(buffer, *count);
    }
}

// Events with another name are consumed on the way, so a later call cannot find them.
std::optional<std::string> EventStream::next(const std::string& event)
{
    std::string name = "message";
    std::string data;
    while (auto line = read_line()) {
        if (line->empty()) {
            // A blank line ends an event; one without data is passed over even when its name
            // matches.
            if (name == event && !data.empty())
                return data;
            name = "message";
            data.clear();
        } else if (line->starts_with("event: ")) {
            name = line->substr(7);
        } else if (line->starts_with("data: ")) {
            data += line->substr(6);
        }
    }
    return std::nullopt;
}

RawConnection::RawConnection(std::uint16_t port)
    : m_stream(connect(port))
{
}

bool RawConnection::send(std::string_view bytes)
{
    return static_cast<bool>(m_stream.write_all(bytes));
}

RawConnection::Read RawConnection::read_more(std::chrono::milliseconds timeout)
{
    (void)m_stream.set_read_timeout(timeout);
    char buffer[64 * 1024];
    auto count = m_stream.read_some(buffer);
    // Without its first letter the text matches both "Connection reset" and "connection reset".
    if (!count) {
        // A timed-out read reports EAGAIN; a reset peer has closed the connection.
        return count.error().to_string().find("onnection reset") != std::string::npos ? Read::Closed : Read::TimedOut;
    }
    if (*count == 0)
        return Read::Closed;
    m_buffer.append(buffer, *count);
    return Read::Data;
}

// The timeout covers the whole head, not one read: of 500 ms with 200 ms spent, the next read gets
// 300 ms. A partial head stays in m_buffer when time runs out.
std::string RawConnection::read_head(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_buffer.find("\r\n\r\n") == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || read_more(std::max(left, std::chrono::milliseconds(1))) != Read::Data)
            return {};
    }
    auto end = m_buffer.find("\r\n\r\n") + 4;
    std::string head = m_buffer.substr(0, end);
    m_buffer.erase(0, end);
    return head;
}

RawConnection::Response RawConnection::read_response(std::chrono::milliseconds timeout)
{
    Response response;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Never less than 1 ms, so a read started right at the deadline still gets a positive timeout.
    auto left = [&] {
        return std::max(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
            std::chrono::milliseconds(1));
    };
    while (m_buffer.find("\r\n\r\n") == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return response;
        auto read = read_more(left());
        if (read == Read::Closed && m_buffer.find("\r\n\r\n") == std::string::npos) {
            response.closed = true;
            return response;
        }
        if (read == Read::TimedOut)
            return response;
    }
    // The head is already buffered here, so this only cuts it off and does not read.
    response.head = read_head(left());
    std::vector<std::pair<std::string, std::string>> headers;
    // The four characters dropped are the line break and blank line that end the head.
    response.status = parse_head(response.head.substr(0, response.head.size() - 4), headers);
    // Without a Content-Length the body stays empty, and bytes after the head remain buffered.
    std::size_t length = 0;
    for (const auto& [name, value] : headers)
        if (name == "content-length")
            length = std::stoul(value);
    while (m_buffer.size() < length)
        if (read_more(left()) != Read::Data)
            break;
    response.body = m_buffer.substr(0, length);
    // Only this body is removed: with a length of 5 and 8 bytes buffered, 3 stay as the start of
    // the next response.
    m_buffer.erase(0, std::min(length, m_buffer.size()));
    return response;
}

std::string RawConnection::read_available(std::chrono::milliseconds timeout)
{
    // The result is ignored because bytes left over from earlier calls are returned even when
    // nothing new arrives.
    read_more(timeout);
    return std::exchange(m_buffer, {});
}

bool RawConnection::closed_within(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Dropping what came in keeps the buffer small while waiting, but also loses bytes that
        // earlier calls left unread.
        m_buffer.clear();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        switch (read_more(left)) {
        case Read::Closed:
            return true;
        case Read::TimedOut:
            return false;
        case Read::Data:
            break;
        }
    }
}

} // namespace vantrel::test
