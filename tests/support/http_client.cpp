#include "support/http_client.h"

#include <stdexcept>

#include <fmt/format.h>

#include "core/text.h"

namespace vantrel::test {

std::optional<std::string> HttpReply::header(const std::string& lower_name) const
{
    for (const auto& [name, value] : headers)
        if (name == lower_name)
            return value;
    return std::nullopt;
}

namespace {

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
    if (!body.empty() || method == "POST")
        text += fmt::format("Content-Length: {}\r\n", body.size());
    text += "Connection: close\r\n\r\n";
    return text + body;
}

// Splits "HTTP/1.1 200 OK\r\nName: value\r\n..." into the status and the headers.
int parse_head(std::string_view head, std::vector<std::pair<std::string, std::string>>& headers)
{
    auto line_end = head.find("\r\n");
    auto status_line = head.substr(0, line_end);
    int status = std::stoi(std::string(status_line.substr(9, 3)));
    auto rest = line_end == std::string_view::npos ? std::string_view {} : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        auto line = rest.substr(0, end);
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
    std::string head;
    while (auto line = read_line()) {
        if (line->empty())
            break;
        head += *line + "\r\n";
    }
    std::vector<std::pair<std::string, std::string>> ignored;
    m_status = head.empty() ? 0 : parse_head(head, ignored);
}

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

std::optional<std::string> EventStream::next(const std::string& event)
{
    std::string name = "message";
    std::string data;
    while (auto line = read_line()) {
        if (line->empty()) {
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

} // namespace vantrel::test
