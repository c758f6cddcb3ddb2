/*
 * Answers HTTP requests from a table of prepared answers and records what was asked for. One mutex
 * guards both maps, as requests may be handled while the test adds answers or reads counts. The
 * table is looked up anew for each request, so an answer can be added or replaced while the server
 * runs.
 */
#include "support/download_server.h"

#include <fmt/format.h>

#include "core/result.h"

namespace vantrel::test {

DownloadServer::DownloadServer()
{
    platform::HttpServer::Handler handler {
        .check_head
        = [](const platform::HttpRequest&) -> std::optional<platform::HttpResponse> { return std::nullopt; },
        .respond =
            [this](const platform::HttpRequest& request, platform::HttpReply reply) {
                platform::HttpResponse response = platform::HttpResponse::text(404, "Not Found\n");
                {
                    std::lock_guard lock(m_mutex);
                    // Recorded before the lookup and the reply, so paths that end in 404 count
                    // too, and a client that has its answer is already counted.
                    m_requests[request.path].emplace_back(request.header("user-agent").value_or(""));
                    if (auto found = m_answers.find(request.path); found != m_answers.end()) {
                        response.status = found->second.status;
                        response.body = found->second.body;
                        response.headers = found->second.headers;
                    }
                }
                // Sent after the lock is released, from a copy, so a slow client does not hold up
                // the other calls.
                reply.send(std::move(response));
            },
    };
    // Port 0 lets the system pick a free port, which base() then reads back.
    m_server = MUST(platform::HttpServer::start(0, std::move(handler)));
}

void DownloadServer::serve(const std::string& path, Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers[path] = std::move(answer);
}

void DownloadServer::redirect(const std::string& path, const std::string& location, int status)
{
    // serve takes the mutex, which is not recursive, so it must not be held here.
    serve(path, Answer { status, {}, { { "Location", location } } });
}

std::string DownloadServer::base() const
{
    return fmt::format("http://127.0.0.1:{}", m_server->port());
}

int DownloadServer::hits(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_requests.find(path);
    return found == m_requests.end() ? 0 : static_cast<int>(found->second.size());
}

int DownloadServer::total_hits() const
{
    std::lock_guard lock(m_mutex);
    int total = 0;
    for (const auto& [path, agents] : m_requests)
        total += static_cast<int>(agents.size());
    return total;
}

std::vector<std::string> DownloadServer::user_agents(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_requests.find(path);
    return found == m_requests.end() ? std::vector<std::string> {} : found->second;
}

} // namespace vantrel::test
