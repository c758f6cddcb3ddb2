/*
 * Builds the JSON of command calls, posts it with the curl program and splits the output into
 * status and body.
 */
#include "support/curl_ipc.h"

#include "platform/child_process.h"

namespace vantrel::test {

std::vector<std::string> curl_args(const std::string& url, const std::string& body, int max_seconds)
{
    return { "--silent", "--show-error", "--max-time", std::to_string(max_seconds), "--output", "-", "--write-out",
        "\n%{http_code}", "--header", "Content-Type: application/json", "--data-binary", body, url };
}

CurlReply parse_curl(const std::string& out)
{
    // The status follows the last line feed, so the body may hold others: "a\nb\n200" gives 200
    // and "a\nb".
    auto cut = out.rfind('\n');
    return { std::stoi(out.substr(cut + 1)), out.substr(0, cut) };
}

CurlReply curl_post(const std::string& url, const std::string& body, int max_seconds)
{
    auto args = curl_args(url, body, max_seconds);
    auto result = MUST(platform::run_to_completion("curl", args));
    return parse_curl(result.stdout_bytes);
}

std::string ipc(const std::string& cmd, const json::Json& args)
{
    return json::Json { { "cmd", cmd }, { "args", args } }.dump();
}

} // namespace vantrel::test
