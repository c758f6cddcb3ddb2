#pragma once

#include <string>
#include <vector>

#include "core/json.h"

// Page calls to the real program's headless host, sent with curl.
namespace vantrel::test {

struct CurlReply {
    int status { 0 };
    std::string body;
};

// The arguments of one curl POST of a JSON body that prints the answer and then, on a line of its own, the
// HTTP status.
std::vector<std::string> curl_args(const std::string& url, const std::string& body, int max_seconds = 60);
CurlReply parse_curl(const std::string& out);
// One POST with curl, waited for.
CurlReply curl_post(const std::string& url, const std::string& body, int max_seconds = 60);
// The body of one command call: {"cmd": …, "args": …}.
std::string ipc(const std::string& cmd, const json::Json& args = json::Json::object());

} // namespace vantrel::test
