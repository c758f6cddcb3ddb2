// Headless host: one IPC call over a kept-alive connection (also with 60 slow calls parked) against fetching a
// small page asset on it.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/headless_host.h"
#include "platform/tcp.h"

namespace {

using namespace vantrel;

constexpr platform::EmbeddedAsset ASSETS[] = {
    { "index.html", "text/html; charset=utf-8", "<!DOCTYPE html><title>t</title>" },
};

// A shell whose loop runs on a thread, with "park" kept unanswered until the shell ends and every other
// command answered on the loop.
class Shell {
public:
    Shell()
    {
        platform::ShellConfig config;
        config.windows = { platform::WindowConfig { .label = "main", .title = "t", .page = "index.html" } };
        config.assets = ASSETS;
        auto host = std::make_unique<platform::HeadlessHost>();
        m_host = host.get();
        platform::ShellBuilder builder;
        builder.invoke_handler([this](platform::IpcCall& call) {
            if (call.command() == "park") {
                std::lock_guard lock(m_mutex);
                m_parked.push_back(std::move(call));
                return true;
            }
            call.resolve(call.args());
            return true;
        });
        auto built = builder.build(std::move(config), std::move(host));
        if (!built)
            std::abort();
        m_core = built.take_value();
        m_loop = std::thread([this] { platform::run_shell(m_core); });
    }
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
        auto head_end = buffer.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            auto length_at = buffer.find("Content-Length: ");
            if (length_at == std::string::npos || length_at > head_end)
                return false;
            auto length = std::stoul(buffer.substr(length_at + 16));
            if (buffer.size() >= head_end + 4 + length) {
                buffer.erase(0, head_end + 4 + length);
                return true;
            }
        }
        auto count = stream.read_some(chunk);
        if (!count || *count == 0)
            return false;
        buffer.append(chunk, *count);
    }
}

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
    run_requests(state, ipc_request(shell, "get_jobs"), shell.port());
}
BENCHMARK(BM_IpcCallKeptAlive)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

void BM_IpcCallWhile60Parked(benchmark::State& state)
{
    Shell shell;
    std::vector<platform::TcpStream> parked;
    for (int i = 0; i < 60; ++i) {
        auto stream = platform::TcpStream::connect_loopback(shell.port());
        if (!stream || !stream->write_all(ipc_request(shell, "park"))) {
            state.SkipWithError("connect failed");
            return;
        }
        parked.push_back(stream.take_value());
    }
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
    Shell shell;
    auto request
        = fmt::format("GET /{}/index.html HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", shell.token(), shell.port());
    run_requests(state, request, shell.port());
}
BENCHMARK(BM_AssetKeptAlive)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

} // namespace

BENCHMARK_MAIN();
