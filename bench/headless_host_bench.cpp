// Headless host: one IPC call over a kept-alive connection (also with 60 slow calls parked) against fetching a
// small page asset on it; a call with the token on a new connection while 500 clients without it trickle their
// requests; the resident memory the costliest request bodies under the limits take.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/resource.h>

#include "platform/headless_host.h"
#include "platform/tcp.h"

namespace {

using namespace vantrel;

// Runs the headless host inside the benchmark process and talks to it over loopback sockets with
// hand-written HTTP. Shell starts the host on its own thread and gives out the port and token that
// the request builders put into each request. round_trip() sends a request and reads its response,
// and run_requests() repeats that on one connection for the latency figures. The remaining
// benchmarks put load beside such calls: parked calls, hundreds of slow clients, or very large
// bodies whose effect on the process's memory is sampled.
constexpr platform::EmbeddedAsset ASSETS[] = {
    { "index.html", "text/html; charset=utf-8", "<!DOCTYPE html><title>t</title>" },
};

// A shell whose loop runs on a thread, with "park" kept unanswered until the shell ends, "drop" answered null
// and every other command answered with its arguments on the loop.
class Shell {
public:
    Shell()
    {
        platform::ShellConfig config;
        config.windows = { platform::WindowConfig { .label = "main", .title = "t", .page = "index.html" } };
        config.assets = ASSETS;
        auto host = std::make_unique<platform::HeadlessHost>();
        // The raw pointer is taken before ownership moves into the builder. It is used for the
        // port and token while the shell lives.
        m_host = host.get();
        platform::ShellBuilder builder;
        builder.invoke_handler([this](platform::IpcCall& call) {
            if (call.command() == "park") {
                // The handler and the benchmark thread both reach the parked list, hence the lock.
                // Moving the call into the list keeps it alive, and unanswered, after the handler
                // returns.
                std::lock_guard lock(m_mutex);
                m_parked.push_back(std::move(call));
                return true;
            }
            if (call.command() == "drop") {
                // A null answer keeps the response small however large the arguments were, so the
                // memory benchmark measures the request side.
                call.resolve(json::OrderedJson());
                return true;
            }
            call.resolve(call.args());
            return true;
        });
        auto built = builder.build(std::move(config), std::move(host));
        if (!built)
            std::abort();
        m_core = built.take_value();
        // Started last, when the core and all other members the handler uses are ready.
        m_loop = std::thread([this] { platform::run_shell(m_core); });
    }
    // The parked calls are released while the host still exists, then the loop is told to exit,
    // and then its thread is joined. Destroying a thread that was not joined would terminate the
    // program.
    ~Shell()
    {
        {
            std::lock_guard lock(m_mutex);
            m_parked.clear();
        }
        m_core->host().exit(0);
        m_loop.join();
    }
    std::uint16_t port() const { return m_host->port(); }
    const std::string& token() const { return m_host->token(); }
    // Lets a benchmark wait until its parked calls have really reached the handler.
    std::size_t parked()
    {
        std::lock_guard lock(m_mutex);
        return m_parked.size();
    }

private:
    platform::HeadlessHost* m_host { nullptr };
    std::shared_ptr<platform::ShellCore> m_core;
    std::thread m_loop;
    std::mutex m_mutex;
    std::vector<platform::IpcCall> m_parked;
};

// The doubled braces are format escapes, so get_jobs becomes {"cmd":"get_jobs","args":{}}, 28
// bytes long. The command is inserted without JSON escaping and must not contain quotes or
// backslashes.
std::string ipc_request(const Shell& shell, std::string_view command)
{
    auto body = fmt::format(R"({{"cmd":"{}","args":{{}}}})", command);
    return fmt::format("POST /{}/ipc HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                       "Content-Length: {}\r\n\r\n{}",
        shell.token(), shell.port(), body.size(), body);
}

// Sends one request on a kept-alive connection and reads exactly one response.
bool round_trip(platform::TcpStream& stream, const std::string& request, std::string& buffer)
{
    if (!stream.write_all(request))
        return false;
    char chunk[16 * 1024];
    for (;;) {
        // The buffer is searched before each read, because one read may bring only part of a
        // response, or its head and body together.
        auto head_end = buffer.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            // The search is case-sensitive, and a match after the blank line lies in the body, so
            // it is refused.
            auto length_at = buffer.find("Content-Length: ");
            if (length_at == std::string::npos || length_at > head_end)
                return false;
            auto length = std::stoul(buffer.substr(length_at + 16));
            // The 4 is the blank line that ends the head. With the head ending at 100 and a length
            // of 28, the response is complete at 132 bytes.
            if (buffer.size() >= head_end + 4 + length) {
                // Removes just this response; any bytes beyond it stay for the next call with the
                // same buffer.
                buffer.erase(0, head_end + 4 + length);
                return true;
            }
        }
        auto count = stream.read_some(chunk);
        // A read error, or a close by the host before the response is complete, is a failure.
        if (!count || *count == 0)
            return false;
        buffer.append(chunk, *count);
    }
}

// Connects before the loop, so the measured time is the request and its response without the
// connection setup.
void run_requests(benchmark::State& state, const std::string& request, std::uint16_t port)
{
    auto stream = platform::TcpStream::connect_loopback(port);
    if (!stream) {
        state.SkipWithError("connect failed");
        return;
    }
    std::string buffer;
    for (auto _ : state)
        if (!round_trip(*stream, request, buffer)) {
            state.SkipWithError("request failed");
            return;
        }
}

void BM_IpcCallKeptAlive(benchmark::State& state)
{
    Shell shell;
    // The handler has no branch for get_jobs, so it takes the echo path: this measures transport
    // and dispatch, not the listing of jobs.
    run_requests(state, ipc_request(shell, "get_jobs"), shell.port());
}
// The five repetitions are reduced to summary values such as the median, which smooths out single
// disturbed runs.
BENCHMARK(BM_IpcCallKeptAlive)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

void BM_IpcCallWhile60Parked(benchmark::State& state)
{
    Shell shell;
    // Holds the client ends open during the measurement. Declared after the shell, so the sockets
    // close before the shell shuts down.
    std::vector<platform::TcpStream> parked;
    // Each parked call needs its own connection, since no response comes that would free it for
    // another request.
    for (int i = 0; i < 60; ++i) {
        auto stream = platform::TcpStream::connect_loopback(shell.port());
        if (!stream || !stream->write_all(ipc_request(shell, "park"))) {
            state.SkipWithError("connect failed");
            return;
        }
        parked.push_back(stream.take_value());
    }
    // A finished write only means that the bytes left the client. Timing starts once the handler
    // holds all 60 calls.
    while (shell.parked() < 60)
        std::this_thread::yield();
    run_requests(state, ipc_request(shell, "get_jobs"), shell.port());
}
BENCHMARK(BM_IpcCallWhile60Parked)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_AssetKeptAlive(benchmark::State& state)
{
    // Goes through the same request loop as the IPC benchmarks, so the difference between them is
    // the host's handling of the two kinds of request.
    Shell shell;
    auto request
        = fmt::format("GET /{}/index.html HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", shell.token(), shell.port());
    run_requests(state, request, shell.port());
}
BENCHMARK(BM_AssetKeptAlive)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

// 500 clients without the token: half send a request head one byte at a time, half a body; each closed one
// connects again at once, as an attacker would.
class Tricklers {
public:
    Tricklers(std::uint16_t port, std::size_t count)
        : m_port(port)
    {
        // Even slots send a slow head and odd ones a slow body, so 500 clients split into 250 of
        // each. The list is filled before the thread starts and then used by that thread alone, so
        // it needs no lock.
        for (std::size_t i = 0; i < count; ++i)
            m_slots.emplace_back(i % 2 == 0);
        m_thread = std::thread([this] { run(); });
    }
    ~Tricklers()
    {
        // The flag is checked between short sleeps, so the join does not have to wait for a whole
        // one-second pause.
        m_stop = true;
        m_thread.join();
    }
    // The count from the last complete pass over the slots, not a live figure.
    std::size_t connected() const { return m_connected; }
    // Counts every opening that succeeded, including the first one of each slot.
    std::size_t reconnects() const { return m_reconnects; }

private:
    struct Slot {
        explicit Slot(bool head)
            : slow_head(head)
        {
        }
        bool slow_head;
        platform::TcpStream stream;
    };
    // The head variant stops inside a header value, so each later byte only makes that value
    // longer. The body variant sends a complete head that promises 1,000,000 bytes; at about one
    // byte a second that would take more than eleven days.
    std::string opening(const Slot& slot) const
    {
        if (slot.slow_head)
            return fmt::format("GET /{}/ HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Slow: ", std::string(32, '0'), m_port);
        return fmt::format("POST /{}/ipc HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                           "Content-Length: 1000000\r\n\r\n",
            std::string(32, '0'), m_port);
    }
    void run()
    {
        while (!m_stop) {
            std::size_t connected = 0;
            for (auto& slot : m_slots) {
                // A failed write shows that the host has closed the connection. The slot is
                // emptied and reconnected in the same pass; if connecting fails, it stays closed
                // and is tried again in the next one.
                if (slot.stream.is_open() && !slot.stream.write_all("a"))
                    slot.stream = platform::TcpStream();
                if (!slot.stream.is_open()) {
                    auto stream = platform::TcpStream::connect_loopback(m_port);
                    if (stream && stream->write_all(opening(slot))) {
                        slot.stream = stream.take_value();
                        ++m_reconnects;
                    }
                }
                connected += slot.stream.is_open();
            }
            m_connected = connected;
            // Ten sleeps of 100 ms give each client about one byte a second while still noticing
            // the stop flag early.
            for (int i = 0; i < 10 && !m_stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::uint16_t m_port;
    std::vector<Slot> m_slots;
    std::atomic<bool> m_stop { false };
    std::atomic<std::size_t> m_connected { 0 };
    std::atomic<std::size_t> m_reconnects { 0 };
    std::thread m_thread;
};

// Room for 500 client sockets beside the server's own.
void raise_descriptor_limit()
{
    // Client and host sockets live in this one process, so 500 connections take about 1000
    // descriptors. The soft limit may be raised up to the hard one: from 1024 with a hard limit of
    // 4096 it becomes 4096, and with a much higher hard limit 8192.
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void BM_CallWithTokenBeside500Tricklers(benchmark::State& state)
{
    raise_descriptor_limit();
    Shell shell;
    Tricklers tricklers(shell.port(), 500);
    // Measuring starts only when one pass has found all 500 clients connected.
    while (tricklers.connected() < 500)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto request = ipc_request(shell, "get_jobs");
    double worst_ms = 0;
    std::size_t least_connected = 500;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        // Each call opens a new connection, so it has to be accepted while the slow clients hold
        // theirs.
        auto stream = platform::TcpStream::connect_loopback(shell.port());
        std::string buffer;
        // The timeout turns a call that is never served into a reported failure instead of a hang.
        if (!stream || !stream->set_read_timeout(std::chrono::seconds(30)) || !round_trip(*stream, request, buffer)) {
            state.SkipWithError("the call with the token was not served");
            return;
        }
        // Taken before the sleep below, so it covers the connection and the call alone.
        worst_ms = std::max(
            worst_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        least_connected = std::min(least_connected, tricklers.connected());
        // Calls spread over 15 s: the tricklers pass their deadlines and connect again meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    state.counters["worst_ms"] = worst_ms;
    state.counters["tricklers_connected_least"] = static_cast<double>(least_connected);
    state.counters["trickler_reconnects"] = static_cast<double>(tricklers.reconnects());
}
BENCHMARK(BM_CallWithTokenBeside500Tricklers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(150);

// Scans the process status for its resident size. sscanf leaves the number untouched on lines that
// do not match, so the loop can simply run to the end. If the file cannot be opened the result is
// 0.
long resident_kib()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kilobytes = 0;
    while (status && std::fgets(line, sizeof line, status))
        std::sscanf(line, "VmRSS: %ld kB", &kilobytes);
    if (status)
        std::fclose(status);
    return kilobytes;
}

// A body of `values` JSON values of `each` text: numbers, long strings, or objects with a long key.
std::string costly_body(std::string_view each, std::size_t values)
{
    // With "0" and three values the body is {"cmd":"drop","args":[0,0,0]}. Each piece is inserted
    // as it stands and must be valid JSON already. The reserve counts one comma per value and the
    // two closing characters, which avoids regrowing a large string.
    std::string body = R"({"cmd":"drop","args":[)";
    body.reserve(body.size() + values * (each.size() + 1) + 2);
    for (std::size_t i = 0; i < values; ++i) {
        if (i > 0)
            body += ',';
        body += each;
    }
    body += "]}";
    return body;
}

void BM_ResidentGrowthOfTheCostliestBody(benchmark::State& state)
{
    Shell shell;
    // Each as large as the host's limits let it be.
    const std::size_t cap = platform::HeadlessOptions {}.limits.max_body_bytes - 64;
    // The margin of 8 leaves room for the values of the surrounding request, such as the command.
    const std::size_t values = platform::MAX_REQUEST_JSON_VALUES - 8;
    const std::string key(58, 'k');
    const std::string text(60, 's');
    std::string body;
    switch (state.range(0)) {
    case 0:
        body = costly_body("0", values);
        state.SetLabel("values at the limit, numbers");
        break;
    case 1:
        // A string takes 60 characters, two quotes and a comma, hence size + 3 = 63 bytes each.
        // The smaller of the count limit and the size limit applies.
        body = costly_body("\"" + text + "\"", std::min(values, cap / (text.size() + 3) - 1));
        state.SetLabel("strings of 60");
        break;
    case 2:
        // Each object is budgeted as two values, itself and the number inside, so the count is
        // halved. In bytes it takes the 58-character key, six characters of syntax and a comma:
        // 65.
        body = costly_body("{\"" + key + "\":0}", std::min(values / 2, cap / (key.size() + 7)));
        state.SetLabel("objects of one long key");
        break;
    default:
        // The text around the string is 24 bytes, so with 32 subtracted the body ends 8 bytes
        // below the cap.
        body = R"({"cmd":"drop","args":")" + std::string(cap - 32, 'x') + "\"}";
        state.SetLabel("one string");
        break;
    }
    auto request = fmt::format("POST /{}/ipc HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                               "Content-Length: {}\r\n\r\n",
                       shell.token(), shell.port(), body.size())
        + body;
    // The request already contains the body, so this separate copy is dropped before the baseline
    // is read.
    body = std::string();
    long before = resident_kib();
    std::atomic<long> most { before };
    std::atomic<bool> done { false };
    // The peak may last only while the host reads and parses the body, so it is sampled every 2 ms
    // during the call. Only this thread writes the maximum, so the separate load and store cannot
    // lose an update.
    std::thread sampler([&] {
        while (!done) {
            most = std::max(most.load(), resident_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (auto _ : state) {
        auto stream = platform::TcpStream::connect_loopback(shell.port());
        std::string buffer;
        if (!stream || !round_trip(*stream, request, buffer)) {
            state.SkipWithError("request failed");
            // Leaves the loop instead of returning, because the sampler still has to be stopped
            // and joined below.
            break;
        }
    }
    done = true;
    // After the join the maximum no longer changes and can be read.
    sampler.join();
    state.counters["body_MB"] = static_cast<double>(request.size()) / (1024 * 1024);
    // Both readings are in KiB, so a growth of 20480 is reported as 20. The host runs in this
    // process, so its memory is included.
    state.counters["resident_growth_MB"] = static_cast<double>(most - before) / 1024;
}
// The arguments 0 to 3 select the four body shapes. Each runs with its own shell and sends a
// single request.
BENCHMARK(BM_ResidentGrowthOfTheCostliestBody)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
