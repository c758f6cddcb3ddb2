/*
 * Runs a real HTTP server and talks to it through raw client connections, judging it by status,
 * body text and whether and when the connection closes. Each test starts its own server on port 0
 * and asks it for the port it got, then writes the request bytes by hand, so malformed, half-sent
 * and slow requests are possible. One fixture answers inside the handler call or hands over an
 * event stream; the other stores the reply objects, so the test decides when they are dropped. The
 * descriptor-limit test runs this same program as a child, so the lowered limit applies to that
 * child alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <sys/resource.h>

#include "platform/child_process.h"
#include "platform/http_server.h"
#include "support/http_client.h"
#include "support/temp_home.h"
#include "support/wait.h"

using namespace vantrel;
using namespace std::chrono_literals;
using platform::HttpEventStream;
using platform::HttpLimits;
using platform::HttpReply;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::HttpServer;

namespace {

// A server answering "ok <body bytes>" to everything, refusing /refuse on its head, and answering /stream
// with the stream it was given.
class TestServer {
public:
    explicit TestServer(HttpLimits limits = {}, std::shared_ptr<HttpEventStream> stream = {})
        : m_stream(std::move(stream))
    {
        // A request passes two stages. check_head decides before the body has arrived: a response
        // returned there is final, while nullopt lets the request go on to respond once its body
        // is complete.
        HttpServer::Handler handler {
            .check_head = [](const HttpRequest& request) -> std::optional<HttpResponse> {
                if (request.path == "/refuse")
                    return HttpResponse::text(403, "Forbidden\n");
                return std::nullopt;
            },
            .respond =
                [this](const HttpRequest& request, HttpReply reply) {
                    if (request.path == "/stream") {
                        HttpResponse response;
                        // The pointer is copied, so the test that holds the same stream can go on
                        // sending events after this call has returned.
                        response.stream = m_stream;
                        return reply.send(std::move(response));
                    }
                    reply.send(HttpResponse::text(200, fmt::format("ok {}", request.body.size())));
                },
        };
        m_server = MUST(HttpServer::start(0, std::move(handler), limits));
    }
    std::uint16_t port() const { return m_server->port(); }
    HttpServer& server() { return *m_server; }

private:
    // Declared before m_server and so destroyed after it, because the handler reads this member
    // through its captured `this`. For the same reason the object must stay at one address while
    // the server runs.
    std::shared_ptr<HttpEventStream> m_stream;
    std::unique_ptr<HttpServer> m_server;
};

// A complete request without a body. It does not ask to close, so the same text can be sent again
// on the same connection.
const std::string GET = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";

// A server that keeps every call unanswered, after `on_park` has seen its reply.
struct ParkingServer {
    explicit ParkingServer(std::function<void(HttpReply&)> on_park = {})
    {
        HttpServer::Handler handler {
            .check_head = [](const HttpRequest&) { return std::optional<HttpResponse> {}; },
            .respond =
                [this, on_park = std::move(on_park)](const HttpRequest&, HttpReply reply) {
                    // Called before the reply is stored and outside the lock. Once count()
                    // includes a call, whatever the callback registered on its reply is therefore
                    // in place.
                    if (on_park)
                        on_park(reply);
                    std::lock_guard lock(mutex);
                    parked.push_back(std::move(reply));
                },
        };
        server = MUST(HttpServer::start(0, std::move(handler)));
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return parked.size();
    }
    void clear()
    {
        // The replies are swapped out under the lock but destroyed after it is released, so
        // nothing that dropping a reply sets off runs while the mutex is held.
        std::vector<HttpReply> dropped;
        {
            std::lock_guard lock(mutex);
            dropped.swap(parked);
        }
    }
    std::mutex mutex;
    std::vector<HttpReply> parked;
    std::unique_ptr<HttpServer> server; // last: stopped before the replies go
};

} // namespace

TEST(HttpServer, AnswersOrRefusesByFraming)
{
    TestServer server;
    struct Case {
        const char* name;
        std::string request;
        int status;
        bool closes;
    };
    // A connection may stay open only if the server knows where the next request begins. With
    // lengths 1 and 2 before "ab", the next request could start at "b" or after it, so the
    // connection has to close. The request to /refuse declares 100000 bytes and sends none: its
    // 403 must come without waiting for them. The oversized head carries a single header value of
    // 70 * 1024 = 71680 bytes.
    const Case cases[] = {
        { "HTTP/1.1 stays open", GET, 200, false },
        { "HTTP/1.1 asking to close", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 200, true },
        { "HTTP/1.0 closes by default", "GET / HTTP/1.0\r\n\r\n", 200, true },
        { "body by length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nabcd", 200, false },
        { "chunked body", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, true },
        { "two lengths (smuggling)", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
            400, true },
        { "negative length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400, true },
        { "length over the limit", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 999999999999\r\n\r\n", 413, true },
        { "refused on its head, body never sent", "POST /refuse HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n",
            403, true },
        { "head over the limit", "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431,
            true },
        { "unknown version", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RawConnection connection(server.port());
        connection.send(c.request);
        auto response = connection.read_response(5s);
        EXPECT_EQ(response.status, c.status) << response.head;
        if (c.closes) {
            EXPECT_TRUE(connection.closed_within(5s));
        } else {
            // The second request also proves that the first was consumed exactly: if "abcd" were
            // left unread, it would be taken for the start of this one.
            connection.send(GET);
            EXPECT_EQ(connection.read_response(5s).status, 200);
        }
    }
}

TEST(HttpServer, TimesOutHalfSentRequestsWhileServingOthers)
{
    // The cap leaves room for the 1000 stalled connections and the ordinary client beside them, so
    // a failure here cannot come from the cap.
    TestServer server({ .max_connections = 1100, .read_timeout = 1s, .idle_timeout = 2s });
    std::vector<test::RawConnection> idle;
    idle.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        idle.emplace_back(server.port());
        // Odd connections stop before the blank line that ends the head; even ones finish the head
        // but send 3 of their 9 body bytes. Both kinds of waiting have to time out.
        idle.back().send(i % 2 ? "GET / HTTP/1.1\r\nHost: a\r\n" : "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc");
    }
    test::RawConnection client(server.port());
    client.send(GET);
    EXPECT_EQ(client.read_response(5s).status, 200);
    for (auto& connection : idle)
        ASSERT_TRUE(connection.closed_within(10s));
    // Served throughout, kept alive while it talks, closed once idle past the limit.
    client.send(GET);
    EXPECT_EQ(client.read_response(5s).status, 200);
    EXPECT_TRUE(client.closed_within(10s));
}

TEST(HttpServer, ClosesClientsThatTrickleTheirRequestPastItsDeadline)
{
    // Silence alone would never close them: each sends a byte far more often than the read timeout.
    TestServer server(
        { .read_timeout = 30s, .idle_timeout = 3s, .request_deadline = 1s, .min_body_bytes_per_second = 1000 });
    struct Case {
        const char* name;
        std::string opening;
    };
    // The third opening holds one whole request and the start of the next in a single write, so it
    // checks that a later request on a connection gets a deadline too.
    const Case cases[] = {
        { "head a byte at a time", "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: " },
        { "body a byte at a time", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2000\r\n\r\n" },
        { "second request of a kept-alive connection", GET + "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: " },
    };
    std::vector<test::RawConnection> slow;
    for (const auto& c : cases) {
        slow.emplace_back(server.port());
        slow.back().send(c.opening);
    }
    // Each has its deadline plus (the body) 2 s for its 2000 declared bytes, or (kept alive) 3 s of idle time.
    std::vector<bool> closed(slow.size(), false);
    auto give_up = std::chrono::steady_clock::now() + 50s;
    // Ends as soon as all have been closed; the 50 s bound only turns a server that never closes
    // them into a failure instead of a hang.
    while (
        std::chrono::steady_clock::now() < give_up && std::find(closed.begin(), closed.end(), false) != closed.end()) {
        // A failed send counts as closed as well. Three open connections wait up to 100 ms each,
        // so each sends about three bytes a second: far too often for the 30 s read timeout, far
        // too slowly for the 1000 bytes per second asked for.
        for (std::size_t i = 0; i < slow.size(); ++i)
            if (!closed[i])
                closed[i] = !slow[i].send("a") || slow[i].closed_within(100ms);
        // A new client in each round shows that the slow ones do not hold up anyone else.
        test::RawConnection honest(server.port());
        honest.send(GET);
        EXPECT_EQ(honest.read_response(5s).status, 200);
    }
    for (std::size_t i = 0; i < slow.size(); ++i)
        EXPECT_TRUE(closed[i]) << cases[i].name;
}

TEST(HttpServer, ABodyAtTheLeastRateGetsTheTimeItsLengthNeeds)
{
    TestServer server({ .read_timeout = 30s, .request_deadline = 1s, .min_body_bytes_per_second = 1000 });
    test::RawConnection client(server.port());
    // 3000 bytes at 1000 B/s may take 3 s past the head's deadline; they take about 2.
    client.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3000\r\n\r\n");
    // Four parts of 750 bytes make up the 3000 and go out at about 0.5, 1, 1.5 and 2 s. The last
    // ones fall after the 1 s deadline, so only the extra time earned by the declared length keeps
    // the connection open.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(client.send(std::string(750, 'b')));
    }
    EXPECT_EQ(client.read_response(5s).body, "ok 3000");
}

TEST(HttpServer, BodiesOfAllClientsTogetherStayWithinTheirBound)
{
    // One body of 800 bytes fits both limits, but two at once would make 1600 against the shared
    // 1000.
    TestServer server({ .max_body_bytes = 1000, .max_body_bytes_in_flight = 1000 });
    auto post = [](std::size_t length) {
        return fmt::format("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: {}\r\n\r\n", length);
    };
    test::RawConnection first(server.port());
    first.send(post(800));
    // Polled because the server may not have handled the first head yet. No body byte of the first
    // request has been sent, so it is the declared length that counts against the bound.
    ASSERT_TRUE(test::wait_until(
        [&] {
            // Refused on its head while the first body is still to come.
            test::RawConnection second(server.port());
            second.send(post(800));
            return second.read_response(5s).status == 503;
        },
        10s, 20ms));
    // The refusals must not have cost the first request its share: its body is still accepted
    // whole.
    first.send(std::string(800, 'b'));
    EXPECT_EQ(first.read_response(5s).body, "ok 800");
    // The same size that was refused before now fits, which shows that the 800 bytes are given
    // back once a request is done.
    test::RawConnection third(server.port());
    third.send(post(800) + std::string(800, 'b'));
    EXPECT_EQ(third.read_response(5s).body, "ok 800");
}

TEST(HttpServer, ACallWhoseClientLeftIsSeenGone)
{
    // Declared before the server so that it outlives the callback that writes to it, and atomic
    // because that callback need not run on the test's thread.
    std::atomic<int> gone { 0 };
    ParkingServer parking([&](HttpReply& reply) { reply.on_client_gone([&] { ++gone; }); });
    {
        test::RawConnection connection(parking.server->port());
        connection.send(GET);
        // Waiting for the parked reply ensures that the callback is registered before the
        // connection goes out of scope, which is how the client leaves.
        ASSERT_TRUE(test::wait_until([&] { return parking.count() == 1; }, 10s, 20ms));
        EXPECT_EQ(gone, 0);
    }
    EXPECT_TRUE(test::wait_until([&] { return gone == 1; }, 10s, 20ms));
    parking.clear(); // the answer reaches nobody, and is not counted as the client going twice
    EXPECT_EQ(gone, 1);
}

TEST(HttpServer, RefusesConnectionsPastTheCapAndAcceptsAgain)
{
    TestServer server({ .max_connections = 8 });
    // The rest of the test relies on exactly eight places, so a cap other than the one asked for
    // ends it here.
    ASSERT_EQ(server.server().connection_cap(), 8u);
    std::vector<test::RawConnection> held;
    for (int i = 0; i < 8; ++i) {
        held.emplace_back(server.port());
        held.back().send(GET);
        // Reading an answer on each connection makes sure it has been accepted and counted before
        // the ninth one arrives.
        ASSERT_EQ(held.back().read_response(5s).status, 200);
    }
    test::RawConnection refused(server.port());
    EXPECT_TRUE(refused.closed_within(2s)) << "a connection past the cap was not refused at once";
    // Turning the ninth away must leave the eight usable.
    for (auto& connection : held) {
        connection.send(GET);
        EXPECT_EQ(connection.read_response(5s).status, 200);
    }
    held.clear();
    // The server learns of the closed connections in its own time, so early attempts may still be
    // refused; each attempt uses a new connection.
    EXPECT_TRUE(test::wait_until(
        [&] {
            test::RawConnection again(server.port());
            again.send(GET);
            return again.read_response(1s).status == 200;
        },
        10s, 20ms));
}

TEST(HttpServer, StopAnswersCallsStillWaiting)
{
    ParkingServer parking;
    test::RawConnection connection(parking.server->port());
    connection.send(GET);
    // Without this wait the stop could come before the request has reached the handler, and no
    // call would be waiting.
    ASSERT_TRUE(test::wait_until([&] { return parking.count() == 1; }, 10s, 20ms));
    // The reply object is still parked, so the 503 the client reads comes from the server and not
    // from the handler.
    parking.server->stop();
    EXPECT_EQ(connection.read_response(5s).status, 503);
    parking.clear(); // answering after the stop reaches nobody
}

TEST(HttpServer, EventStreamsStayOpenWhileIdleAndDropClientsThatStopReading)
{
    {
        auto stream = std::make_shared<HttpEventStream>();
        // The keep-alive interval is a fifth of the idle timeout, so several comments fall within
        // each idle period.
        TestServer server({ .read_timeout = 1s, .idle_timeout = 1s, .stream_keepalive = 200ms }, stream);
        test::RawConnection client(server.port());
        client.send("GET /stream HTTP/1.1\r\nHost: a\r\n\r\n");
        // Only the head is read, as the body of a stream has no end until the stream is closed.
        auto head = client.read_head(5s);
        EXPECT_NE(head.find("200"), std::string::npos) << head;
        // Without chunk framing the events arrive as plain bytes, which is why the text can be
        // searched for directly below.
        EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
        // Three idle timeouts pass; keep-alive comments hold the stream open.
        auto quiet_until = std::chrono::steady_clock::now() + 3s;
        std::string received;
        while (std::chrono::steady_clock::now() < quiet_until)
            received += client.read_available(500ms);
        EXPECT_NE(received.find(": keep-alive\n\n"), std::string::npos);
        ASSERT_TRUE(stream->send("data: after the silence\n\n"));
        EXPECT_TRUE(test::wait_until(
            [&] {
                // Appending to what came before finds the event even if it is split between two
                // reads.
                received += client.read_available(100ms);
                return received.find("data: after the silence\n\n") != std::string::npos;
            },
            10s, 20ms));
        stream->close();
        EXPECT_TRUE(client.closed_within(5s));
    }
    auto stream = std::make_shared<HttpEventStream>(64 * 1024);
    TestServer server({}, stream);
    test::RawConnection client(server.port());
    client.send("GET /stream HTTP/1.1\r\nHost: a\r\n\r\n");
    client.read_head(5s);
    // The client reads no further: kernel buffers fill, then the queue, then the client is dropped.
    std::string event = "data: " + std::string(16 * 1024, 'x') + "\n\n";
    std::size_t sent = 0;
    // send() returning false is how the drop shows. The 1 GiB bound, about 65,500 events of 16392
    // bytes, makes a queue that grows without end fail the checks below instead of filling memory.
    while (stream->send(event) && sent < 1024 * 1024 * 1024)
        sent += event.size();
    EXPECT_FALSE(stream->is_open());
    EXPECT_LT(sent, 1024u * 1024 * 1024);
    EXPECT_TRUE(client.closed_within(10s));
}

// Run by DescriptorLimit below in a child process of this program: serves under a lowered descriptor limit.
TEST(HttpServerChild, DISABLED_ServeUnderDescriptorLimit)
{
    // The DISABLED_ prefix keeps this out of ordinary runs. The parent test enables it by flag and
    // sets the variable, so without the variable it fails at once.
    const char* mode = std::getenv("VANTREL_TEST_DESCRIPTOR_MODE");
    ASSERT_TRUE(mode);
    // Soft and hard limit are both lowered, which an unprivileged process cannot undo; hence the
    // separate process.
    rlimit limit { 256, 256 };
    // Set before the start, the limit is there for the server to see when it picks its cap. Set
    // afterwards, the cap is already chosen and the server meets the limit while accepting.
    if (std::string_view(mode) == "before-start") {
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    TestServer server;
    if (std::string_view(mode) == "after-start") {
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    std::printf("port %u cap %u\n", server.port(), server.server().connection_cap());
    // Output to a pipe is buffered in full, so without the flush the parent would wait for the
    // port forever.
    std::fflush(stdout);
    char byte = 0;
    // Serves until the parent closes this end of the pipe; the test then returns and the server is
    // destroyed.
    while (std::fread(&byte, 1, 1, stdin) == 1) { }
}

TEST(HttpServer, SurvivesTheDescriptorLimit)
{
    struct Case {
        const char* name;
        const char* mode;
        bool refused_at_once; // else they wait until descriptors are free again
    };
    for (const auto& c : { Case { "limit known at start", "before-start", true },
             Case { "limit lowered while serving", "after-start", false } }) {
        SCOPED_TRACE(c.name);
        // Must be set before the spawn, since the child takes its environment from this process.
        test::ScopedEnv env { { "VANTREL_TEST_DESCRIPTOR_MODE", c.mode } };
        std::vector<std::string> args { "--gtest_filter=HttpServerChild.*", "--gtest_also_run_disabled_tests" };
        auto child = MUST(platform::ChildProcess::spawn(
            "/proc/self/exe", args, { .stdin_mode = platform::Stdio::Pipe, .stdout_mode = platform::Stdio::Pipe }));
        auto out = *child.take_stdout();
        std::string text;
        // The test framework prints lines of its own first, and a read may end in the middle of a
        // number, as "cap 19" out of "cap 192". Only a newline after "cap" shows that the line is
        // complete.
        while (text.find("cap") == std::string::npos || text.find('\n', text.find("cap")) == std::string::npos) {
            std::byte chunk[256];
            auto count = out.read(chunk);
            // A count of zero means the child ended before it reported its port.
            ASSERT_TRUE(count && *count > 0) << text;
            text.append(reinterpret_cast<const char*>(chunk), *count);
        }
        auto at = text.find("port ");
        unsigned port = 0;
        unsigned cap = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "port %u cap %u", &port, &cap), 2) << text;
        if (c.refused_at_once) {
            EXPECT_LE(cap, 256u - 64u);
        }
        std::vector<test::RawConnection> held;
        int served = 0;
        int refused = 0;
        int waiting = 0;
        // 300 clients are more than the child's 256 descriptors can hold, so some must go unserved
        // in both modes.
        for (int i = 0; i < 300; ++i) {
            held.emplace_back(static_cast<std::uint16_t>(port));
            held.back().send(GET);
            // Where clients may be left waiting, a short limit keeps the loop to about 30 s at
            // worst.
            auto response = held.back().read_response(c.refused_at_once ? 2s : 100ms);
            if (response.status == 200)
                ++served;
            else if (response.closed)
                ++refused;
            else
                ++waiting;
        }
        std::printf("[%s] served %d, refused %d, waiting %d\n", c.mode, served, refused, waiting);
        EXPECT_GT(served, 100);
        // Each served connection holds a descriptor in the child, which also needs some for
        // itself.
        EXPECT_LT(served, 256);
        // With a cap known at the start, every client not served has to be closed, none left
        // waiting. With the limit lowered later, it is enough that some were not served.
        if (c.refused_at_once)
            EXPECT_EQ(refused, 300 - served);
        else
            EXPECT_GT(waiting + refused, 0);
        held.clear();
        EXPECT_TRUE(test::wait_until(
            [&] {
                test::RawConnection again(static_cast<std::uint16_t>(port));
                again.send(GET);
                return again.read_response(1s).status == 200;
            },
            10s, 20ms))
            << "no longer accepting once descriptors were free";
        // End of input lets the child finish, and its exit status then carries its own test
        // result.
        child.close_stdin();
        EXPECT_TRUE(MUST(child.wait()).success());
    }
}
