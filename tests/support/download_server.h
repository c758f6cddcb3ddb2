#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_server.h"

namespace vantrel::test {

// An HTTP server on 127.0.0.1 serving fixed answers by path (the query is ignored); any other path answers
// 404. Counts the requests of each path and keeps their User-Agent headers.
class DownloadServer {
public:
    struct Answer {
        int status { 200 };
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    DownloadServer();
    void serve(const std::string& path, Answer);
    void serve(const std::string& path, std::string body) { serve(path, Answer { 200, std::move(body), {} }); }
    // A redirect with this Location.
    void redirect(const std::string& path, const std::string& location, int status = 302);

    std::string base() const; // "http://127.0.0.1:<port>"
    std::string url(const std::string& path_and_query) const { return base() + path_and_query; }
    int hits(const std::string& path) const;
    int total_hits() const;
    std::vector<std::string> user_agents(const std::string& path) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, std::vector<std::string>> m_requests; // path -> user agents ("" when none)
    std::unique_ptr<platform::HttpServer> m_server;
};

} // namespace vantrel::test
