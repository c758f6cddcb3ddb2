#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

// Blocking HTTP GETs on libcurl. Only http and https are spoken, redirects are followed to those schemes only
// and for at most `max_redirects` hops, and every request ends within its time limit. Bodies go to a sink
// chunk by chunk, so nothing larger than a chunk is held unless the caller keeps it. Certificates are checked
// against the system's store. Any thread may use a client; a transfer blocks its caller.
namespace vantrel::platform {

struct HttpClientOptions {
    // The whole request: connecting, the head and the body.
    std::chrono::seconds timeout { 120 };
    std::optional<std::string> user_agent;
    long max_redirects { 10 };
};

// Where a GET stopped.
enum class HttpStage {
    Done, // an answer came: see `status`; its body went to the sink only when the status is 2xx
    Request, // no answer: the address, the connection, TLS, a redirect or the time limit before the head
    Body, // the answer's body broke off (time limit included)
    TooLarge, // the body passed the caller's size cap
    Sink, // the sink refused a chunk
};

struct HttpOutcome {
    HttpStage stage { HttpStage::Request };
    int status { 0 }; // of the final answer, once one came
    std::string error; // libcurl's or the sink's description when the stage is not Done
    std::uint64_t body_bytes { 0 }; // handed to the sink

    bool success() const { return stage == HttpStage::Done && status >= 200 && status <= 299; }
};

// "404 Not Found"; a code without a standard reason phrase shows as "599 <unknown status code>".
std::string http_status_text(int status);

// Receives the body of a 2xx answer; an error stops the transfer (stage Sink).
using HttpBodySink = std::function<Result<void>(std::string_view chunk)>;

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});

    // GETs the address; the body of a 2xx answer goes to the sink, at most `max_body_bytes` of it (a larger
    // one ends with stage TooLarge). The body of any other answer is dropped unread.
    HttpOutcome get(const std::string& url, const HttpBodySink& sink, std::uint64_t max_body_bytes) const;
    // The body in memory, for small documents.
    HttpOutcome get_text(const std::string& url, std::string& body, std::uint64_t max_body_bytes) const;
    // Streams the body of a 2xx answer to "<destination>.part" (created exclusively, never through a link,
    // mode 0600) and renames it over `destination` once complete; on any other outcome the part file is
    // deleted and `destination` is untouched.
    HttpOutcome get_to_file(
        const std::string& url, const std::filesystem::path& destination, std::uint64_t max_body_bytes) const;

private:
    HttpClientOptions m_options;
};

// The digest published beside a download, at "<file_url>.sha256" (read by parse_published_sha256). `digest` is
// set only when the fetch succeeded and the body holds one.
struct PublishedDigest {
    std::string url;
    HttpOutcome outcome;
    std::optional<std::string> digest;
};
PublishedDigest fetch_published_sha256(const HttpClient&, const std::string& file_url);

// True for "http://127.0.0.1:<port>" with a port number and nothing after it.
bool is_loopback_http_base(std::string_view);

// The maker's web site in a release build.
inline constexpr std::string_view RELEASE_SITE_BASE = "https://www.orbenta.com";

// The maker's site base: RELEASE_SITE_BASE, or in test mode the value of VANTREL_TEST_SITE_BASE when that is a
// loopback base (see is_loopback_http_base); anything else there is ignored.
std::string site_base(bool test_mode);

} // namespace vantrel::platform
