#include "platform/http_server.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"

namespace vantrel::platform {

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

namespace {

bool is_token_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool has_control(std::string_view text)
{
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
            return true;
    return false;
}

} // namespace

Result<std::optional<HttpRequest>> parse_http_request(
    std::string_view buffer, std::size_t& consumed, const HttpLimits& limits)
{
    auto head_end = buffer.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
        if (buffer.size() > limits.max_head_bytes)
            return AppError::io("request head too large");
        return std::optional<HttpRequest> {};
    }
    if (head_end > limits.max_head_bytes)
        return AppError::io("request head too large");
    auto head = buffer.substr(0, head_end);
    auto line_end = head.find("\r\n");
    auto request_line = head.substr(0, line_end);

    HttpRequest request;
    auto first_blank = request_line.find(' ');
    auto last_blank = request_line.rfind(' ');
    if (first_blank == std::string_view::npos || first_blank == last_blank)
        return AppError::io("malformed request line");
    request.method = request_line.substr(0, first_blank);
    request.target = request_line.substr(first_blank + 1, last_blank - first_blank - 1);
    auto version = request_line.substr(last_blank + 1);
    if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(), is_token_char))
        return AppError::io("malformed method");
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return AppError::io("unsupported HTTP version");
    if (request.target.empty() || request.target.front() != '/' || has_control(request.target)
        || request.target.find(' ') != std::string::npos)
        return AppError::io("malformed request target");
    auto query_start = request.target.find('?');
    request.path = request.target.substr(0, query_start);
    if (query_start != std::string::npos)
        request.query = request.target.substr(query_start + 1);

    auto rest = line_end == std::string_view::npos ? std::string_view {} : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return AppError::io("malformed header");
        auto name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), is_token_char))
            return AppError::io("malformed header name");
        auto value = text::trim_ascii(line.substr(colon + 1));
        if (has_control(value))
            return AppError::io("malformed header value");
        request.headers.emplace_back(text::ascii_lower(name), std::string(value));
    }

    if (request.header_count("transfer-encoding") > 0)
        return AppError::io("chunked request bodies are not supported");
    std::size_t body_length = 0;
    if (int count = request.header_count("content-length"); count > 1)
        return AppError::io("repeated Content-Length");
    else if (count == 1) {
        auto parsed = text::parse_unsigned(*request.header("content-length"));
        if (!parsed)
            return AppError::io("malformed Content-Length");
        if (*parsed > limits.max_body_bytes)
            return AppError::io("request body too large");
        body_length = static_cast<std::size_t>(*parsed);
    }
    auto body_start = head_end + 4;
    if (buffer.size() - body_start < body_length)
        return std::optional<HttpRequest> {};
    request.body = buffer.substr(body_start, body_length);
    consumed = body_start + body_length;
    return std::optional<HttpRequest>(std::move(request));
}

std::string_view http_reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

std::string serialize_http_response(const HttpResponse& response, bool keep_alive)
{
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, http_reason(response.status));
    for (const auto& [name, value] : response.headers)
        head += fmt::format("{}: {}\r\n", name, value);
    if (response.stream) {
        head += "Connection: close\r\n\r\n";
        return head;
    }
    head += fmt::format("Content-Length: {}\r\n", response.body.size());
    head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head + response.body;
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(std::uint16_t port, Handler handler, HttpLimits limits)
{
    auto listener = TRY(TcpListener::bind_loopback(port));
    std::unique_ptr<HttpServer> server(new HttpServer(std::move(listener), std::move(handler), limits));
    server->m_accept_thread = std::thread([raw = server.get()] { raw->accept_loop(); });
    return server;
}

HttpServer::HttpServer(TcpListener listener, Handler handler, HttpLimits limits)
    : m_listener(std::move(listener))
    , m_handler(std::move(handler))
    , m_limits(limits)
{
}

HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
        m_listener.close();
        for (auto& connection : m_connections)
            connection.stream.shutdown();
    }
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    for (auto& connection : m_connections)
        if (connection.thread.joinable())
            connection.thread.join();
    m_connections.clear();
}

void HttpServer::accept_loop()
{
    for (;;) {
        auto stream = m_listener.accept();
        std::lock_guard lock(m_mutex);
        if (m_stopping || !stream)
            return;
        // Reap connections that have ended.
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (it->done.load()) {
                it->thread.join();
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
        auto& connection = m_connections.emplace_back();
        connection.stream = stream.take_value();
        connection.thread = std::thread([this, &connection] {
            serve(connection.stream);
            connection.stream.shutdown();
            connection.done.store(true);
        });
    }
}

void HttpServer::serve(TcpStream& stream)
{
    std::string buffer;
    char chunk[16 * 1024];
    for (;;) {
        std::size_t consumed = 0;
        auto parsed = parse_http_request(buffer, consumed, m_limits);
        if (!parsed) {
            auto response
                = HttpResponse::text(parsed.error().message().find("too large") != std::string::npos ? 413 : 400,
                    parsed.error().message() + "\n");
            (void)stream.write_all(serialize_http_response(response, false));
            return;
        }
        if (!*parsed) {
            auto count = stream.read_some(chunk);
            if (!count || *count == 0)
                return;
            buffer.append(chunk, *count);
            continue;
        }
        HttpRequest request = parsed->value();
        buffer.erase(0, consumed);
        bool keep_alive = !text::starts_with_ascii_ci(request.header("connection").value_or(""), "close");
        HttpResponse response = m_handler(request);
        std::string bytes = serialize_http_response(response, keep_alive && !response.stream);
        if (request.method == "HEAD" && !response.stream)
            bytes.resize(bytes.size() - response.body.size()); // the head alone, with the body's length
        if (!stream.write_all(bytes))
            return;
        if (response.stream) {
            response.stream(stream);
            return;
        }
        if (!keep_alive)
            return;
    }
}

} // namespace vantrel::platform
