/*
 * Downloads over HTTP with libcurl, handing the body to a sink chunk by chunk under a size limit.
 * Every download goes through HttpClient::get, which makes a new handle per call; the text, file
 * and digest fetches wrap it with their own sinks. While a transfer runs, write_body notes in a
 * Transfer record why it stopped, and get turns that record and libcurl's code into an outcome
 * with a stage. An answer outside 2xx is a finished exchange and not a transport failure, so
 * callers have to check success() or the status.
 */
#include "platform/http_client.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/text.h"
#include "platform/posix/fd.h"
#include "platform/sha256.h"

namespace vantrel::platform {

namespace {

struct StatusPhrase {
    int code;
    std::string_view phrase;
};

// The standard reason phrases.
constexpr std::array STATUS_PHRASES = {
    StatusPhrase { 100, "Continue" },
    StatusPhrase { 101, "Switching Protocols" },
    StatusPhrase { 102, "Processing" },
    StatusPhrase { 103, "Early Hints" },
    StatusPhrase { 200, "OK" },
    StatusPhrase { 201, "Created" },
    StatusPhrase { 202, "Accepted" },
    StatusPhrase { 203, "Non Authoritative Information" },
    StatusPhrase { 204, "No Content" },
    StatusPhrase { 205, "Reset Content" },
    StatusPhrase { 206, "Partial Content" },
    StatusPhrase { 207, "Multi-Status" },
    StatusPhrase { 208, "Already Reported" },
    StatusPhrase { 226, "IM Used" },
    StatusPhrase { 300, "Multiple Choices" },
    StatusPhrase { 301, "Moved Permanently" },
    StatusPhrase { 302, "Found" },
    StatusPhrase { 303, "See Other" },
    StatusPhrase { 304, "Not Modified" },
    StatusPhrase { 305, "Use Proxy" },
    StatusPhrase { 307, "Temporary Redirect" },
    StatusPhrase { 308, "Permanent Redirect" },
    StatusPhrase { 400, "Bad Request" },
    StatusPhrase { 401, "Unauthorized" },
    StatusPhrase { 402, "Payment Required" },
    StatusPhrase { 403, "Forbidden" },
    StatusPhrase { 404, "Not Found" },
    StatusPhrase { 405, "Method Not Allowed" },
    StatusPhrase { 406, "Not Acceptable" },
    StatusPhrase { 407, "Proxy Authentication Required" },
    StatusPhrase { 408, "Request Timeout" },
    StatusPhrase { 409, "Conflict" },
    StatusPhrase { 410, "Gone" },
    StatusPhrase { 411, "Length Required" },
    StatusPhrase { 412, "Precondition Failed" },
    StatusPhrase { 413, "Payload Too Large" },
    StatusPhrase { 414, "URI Too Long" },
    StatusPhrase { 415, "Unsupported Media Type" },
    StatusPhrase { 416, "Range Not Satisfiable" },
    StatusPhrase { 417, "Expectation Failed" },
    StatusPhrase { 418, "I'm a teapot" },
    StatusPhrase { 421, "Misdirected Request" },
    StatusPhrase { 422, "Unprocessable Entity" },
    StatusPhrase { 423, "Locked" },
    StatusPhrase { 424, "Failed Dependency" },
    StatusPhrase { 426, "Upgrade Required" },
    StatusPhrase { 428, "Precondition Required" },
    StatusPhrase { 429, "Too Many Requests" },
    StatusPhrase { 431, "Request Header Fields Too Large" },
    StatusPhrase { 451, "Unavailable For Legal Reasons" },
    StatusPhrase { 500, "Internal Server Error" },
    StatusPhrase { 501, "Not Implemented" },
    StatusPhrase { 502, "Bad Gateway" },
    StatusPhrase { 503, "Service Unavailable" },
    StatusPhrase { 504, "Gateway Timeout" },
    StatusPhrase { 505, "HTTP Version Not Supported" },
    StatusPhrase { 506, "Variant Also Negotiates" },
    StatusPhrase { 507, "Insufficient Storage" },
    StatusPhrase { 508, "Loop Detected" },
    StatusPhrase { 510, "Not Extended" },
    StatusPhrase { 511, "Network Authentication Required" },
};

// Applies to the first URL and to redirects alike, so a server cannot redirect to file: or another
// scheme. It is passed to C as a plain pointer, which works because the view covers a whole string
// literal.
constexpr std::string_view ALLOWED_PROTOCOLS = "http,https";

// libcurl's global setup has to come before the first handle. The HttpClient constructor calls
// this, and clients made at the same time on several threads wait for the one run.
void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            std::abort();
    });
}

// Frees the handle on every way out of get.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// What the write callback sees of one transfer.
struct Transfer {
    // Borrowed, like the sink: both outlive the transfer, which begins and ends inside one call of
    // get.
    CURL* easy { nullptr };
    const HttpBodySink* sink { nullptr };
    std::uint64_t max_body_bytes { 0 };
    // Bytes the sink has accepted. This never exceeds max_body_bytes, so the subtraction in
    // write_body cannot wrap.
    std::uint64_t received { 0 };
    // Also tells get whether a failure came before the body (Request) or during it (Body).
    bool body_started { false };
    bool status_refused { false }; // a non-2xx answer: its body is not wanted
    std::optional<HttpStage> stopped; // TooLarge or Sink
    std::string stop_error;
};

// libcurl calls this for each chunk. Returning fewer bytes than it was given makes libcurl abort
// the transfer with a write error, so the reason is stored in the Transfer first.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (!transfer.body_started) {
        long status = 0;
        // The headers are complete by the first chunk, so the status is known here and one check
        // is enough for the whole body.
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        transfer.body_started = true;
        if (status < 200 || status > 299) {
            transfer.status_refused = true;
            return 0;
        }
    }
    // Comparing with the room left avoids the overflow that adding the lengths could bring. With a
    // limit of 4096 and 4000 received, a chunk of 96 passes and one of 97 stops the transfer, with
    // none of it reaching the sink.
    if (length > transfer.max_body_bytes - transfer.received) {
        transfer.stopped = HttpStage::TooLarge;
        transfer.stop_error = fmt::format("the body is larger than {} bytes", transfer.max_body_bytes);
        return 0;
    }
    if (auto taken = (*transfer.sink)(std::string_view(data, length)); !taken) {
        transfer.stopped = HttpStage::Sink;
        transfer.stop_error = taken.error().message();
        return 0;
    }
    // Counted only once the sink has taken the chunk, so body_bytes leaves out a chunk that was
    // refused.
    transfer.received += length;
    return length;
}

using detail::Fd;
using detail::write_all;

} // namespace

// The digest is expected beside the file, at its URL with ".sha256" added. The body is parsed only
// after a successful fetch; otherwise the outcome tells what went wrong.
PublishedDigest fetch_published_sha256(const HttpClient& client, const std::string& file_url)
{
    // A digest file is tiny; anything longer than this ends as TooLarge instead of being collected
    // in memory.
    constexpr std::uint64_t MAX_DIGEST_BYTES = 4096;
    PublishedDigest published;
    published.url = file_url + ".sha256";
    std::string body;
    published.outcome = client.get_text(published.url, body, MAX_DIGEST_BYTES);
    if (published.outcome.success())
        published.digest = parse_published_sha256(body);
    return published;
}

// 404 gives "404 Not Found"; a code missing from the table, such as 299, gives "299 <unknown
// status code>".
std::string http_status_text(int status)
{
    for (const auto& entry : STATUS_PHRASES)
        if (entry.code == status)
            return fmt::format("{} {}", status, entry.phrase);
    return fmt::format("{} <unknown status code>", status);
}

HttpClient::HttpClient(HttpClientOptions options)
    : m_options(std::move(options))
{
    init_curl_once();
}

// Blocks until the transfer ends. The sink runs on the calling thread, between the start and the
// end of curl_easy_perform.
HttpOutcome HttpClient::get(const std::string& url, const HttpBodySink& sink, std::uint64_t max_body_bytes) const
{
    HttpOutcome outcome;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        outcome.error = "could not create a transfer";
        return outcome;
    }
    // Zeroed so that an empty first character later means libcurl left no message of its own.
    std::array<char, CURL_ERROR_SIZE> error_buffer {};
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.sink = &sink;
    transfer.max_body_bytes = max_body_bytes;
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.data());
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS.data());
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS.data());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, m_options.max_redirects);
    // The count is scaled by 1000 for libcurl: 30 becomes 30000 ms. The limit covers the whole
    // transfer, redirects and body included.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.timeout.count() * 1000));
    // Refuses a body whose announced length is over the limit before any of it arrives. A body
    // with no announced length is caught by the count in write_body.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_bytes));
    if (m_options.user_agent)
        curl_easy_setopt(handle, CURLOPT_USERAGENT, m_options.user_agent->c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(handle);
    long status = 0;
    // The status stays 0 when no answer arrived at all.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    outcome.status = static_cast<int>(status);
    outcome.body_bytes = transfer.received;
    // Looked at before libcurl's code, which would show only a write error for both an oversized
    // body and a failing sink.
    if (transfer.stopped) {
        outcome.stage = *transfer.stopped;
        outcome.error = std::move(transfer.stop_error);
        return outcome;
    }
    // An answer that is no success counts as that answer, whatever its announced length.
    bool refused_by_length = code == CURLE_FILESIZE_EXCEEDED && status > 0 && (status < 200 || status > 299);
    // When write_body turns down the body of a non-2xx answer, libcurl reports an error, yet the
    // exchange itself went as planned. A 404 therefore ends as Done with status 404.
    if (code == CURLE_OK || transfer.status_refused || refused_by_length) {
        outcome.stage = HttpStage::Done;
        return outcome;
    }
    // The buffer's text is more specific than the general text for the code, so the latter is only
    // the fallback.
    outcome.error = error_buffer[0] ? std::string(text::trim_ascii(error_buffer.data())) : curl_easy_strerror(code);
    if (code == CURLE_FILESIZE_EXCEEDED)
        outcome.stage = HttpStage::TooLarge;
    else
        outcome.stage = transfer.body_started ? HttpStage::Body : HttpStage::Request;
    return outcome;
}

// The text is cleared before the transfer and again after a failure, so a caller sees either the
// whole body or an empty string.
HttpOutcome HttpClient::get_text(const std::string& url, std::string& body, std::uint64_t max_body_bytes) const
{
    body.clear();
    auto outcome = get(
        url,
        [&body](std::string_view chunk) -> Result<void> {
            body.append(chunk);
            return {};
        },
        max_body_bytes);
    if (!outcome.success())
        body.clear();
    return outcome;
}

// The body goes to a ".part" file in the same folder and is renamed only when complete. The
// destination thus keeps its old content, if it had some, until the new file replaces it in one
// step.
HttpOutcome HttpClient::get_to_file(
    const std::string& url, const std::filesystem::path& destination, std::uint64_t max_body_bytes) const
{
    auto part = destination;
    part += ".part";
    HttpOutcome outcome;
    // O_EXCL makes this fail when the part file exists, so two downloads to one destination never
    // write into the same file. The early return below leaves that existing file alone, as it is
    // not this call's.
    Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        outcome.stage = HttpStage::Sink;
        outcome.error = AppError::io_errno(errno).message();
        return outcome;
    }
    outcome = get(
        url, [&fd](std::string_view chunk) { return write_all(fd.get(), chunk); }, max_body_bytes);
    // Closing can bring up a write error that was delayed until now, so it comes before the
    // rename. Its error is reported only if the transfer went well, to keep the first cause.
    auto closed = fd.close();
    if (outcome.success() && !closed) {
        outcome.stage = HttpStage::Sink;
        outcome.error = closed.error().message();
    }
    if (outcome.success() && ::rename(part.c_str(), destination.c_str()) != 0) {
        outcome.stage = HttpStage::Sink;
        outcome.error = AppError::io_errno(errno).message();
    }
    // From here on the part file is this call's own, so any failure removes it; after a successful
    // rename the name no longer exists.
    if (!outcome.success())
        ::unlink(part.c_str());
    return outcome;
}

bool is_loopback_http_base(std::string_view base)
{
    constexpr std::string_view PREFIX = "http://127.0.0.1:";
    if (!base.starts_with(PREFIX))
        return false;
    auto port = text::parse_unsigned(base.substr(PREFIX.size()));
    return port && *port > 0 && *port <= 65535;
}

// The environment variable counts only in test mode and only with a loopback address; any other
// value is ignored without notice and the release site is used.
std::string site_base(bool test_mode)
{
    if (test_mode)
        if (const char* value = std::getenv("VANTREL_TEST_SITE_BASE"); value && is_loopback_http_base(value))
            return value;
    return std::string(RELEASE_SITE_BASE);
}

} // namespace vantrel::platform
