#include "engine/ai/ai_child.h"

#include <utility>

namespace vantrel::ai {

namespace {

// Takes the child out of the set on every path out of the run, before it is reaped by the owner's drop.
class Listed {
public:
    Listed(media::AiChildSet& set, platform::ChildSignaller child)
        : m_set(set)
        , m_ticket(set.add(std::move(child)))
    {
    }
    ~Listed() { m_set.remove(m_ticket); }
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;

private:
    media::AiChildSet& m_set;
    std::uint64_t m_ticket;
};

} // namespace

Result<AiChildRun> run_ai_child(media::AiChildSet& children, const std::filesystem::path& program,
    std::span<const std::string> args, const std::atomic<bool>& cancel)
{
    platform::SpawnOptions options {
        .stdin_mode = platform::Stdio::Null, .stdout_mode = platform::Stdio::Pipe, .stderr_mode = platform::Stdio::Pipe
    };
    auto child = TRY(platform::ChildProcess::spawn(program, args, options));
    Listed listed(children, child.signaller());
    auto out = TRY(platform::PipeDrain::start(*child.take_stdout()));
    auto err = TRY(platform::PipeDrain::start(*child.take_stderr()));

    AiChildRun run;
    while (!cancel.load()) {
        auto ended = child.wait_for(AI_CANCEL_POLL);
        if (!ended) {
            (void)child.kill();
            return ended.take_error();
        }
        if (*ended) {
            run.status = **ended;
            break;
        }
    }
    if (cancel.load()) {
        // A cancel seen as the child ends counts as well: the run stops here either way.
        (void)child.kill();
        auto status = TRY(child.wait());
        run.status = status;
        run.cancelled = true;
    }
    run.stdout_bytes = out.join();
    run.stderr_bytes = err.join();
    return run;
}

} // namespace vantrel::ai
