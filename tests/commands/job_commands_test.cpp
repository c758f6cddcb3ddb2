// The job queue commands over the real dispatch path, with a real JobManager running test bodies.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "engine/media/process_registry.h"
#include "job_command_fixture.h"
#include "platform/child_process.h"
#include "platform/task_runtime.h"
#include "service/preview.h"
#include "support/log_capture.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives the job commands through the command harness and checks their replies against the
// manager's records, its workers and the log. A test builds a JobCommandFixture around a pipeline
// body, adds inputs and then calls commands. The body decides when its run ends: at once, when a
// Gate opens, or when it sees a flag in its control. State that a body captures by reference is
// declared before the fixture, so it is still there while the fixture's destructor cancels the
// runs.
Result<fs::path> succeed(pipeline::PipelineJob& job)
{
    return job.output_path;
}

// Waits for the run's cancel, whichever road it is on.
Result<fs::path> until_cancelled(pipeline::PipelineJob& job)
{
    // A run has either control or enhance_control; the second is read only when the first is null,
    // which is the case on the AI road.
    while (!(job.control ? job.control->cancel.load() : job.enhance_control->cancel.load()))
        std::this_thread::sleep_for(1ms);
    return AppError::job("Cancelled by user");
}

// Arguments for the commands that act on one job; start_jobs takes a jobIds list instead.
json::Json id_args(const std::string& id)
{
    return { { "jobId", id } };
}

// Running and Paused both count as active, so a paused job still weighs against the limit in the
// checks. The statuses Completed, Running, Paused, Pending, Pending give 2.
std::size_t active_in(const json::Json& jobs)
{
    std::size_t active = 0;
    for (const auto& job : jobs)
        active += job["status"] == "Running" || job["status"] == "Paused" ? 1 : 0;
    return active;
}

// A zero wait only polls and leaves the result in the future, so get() can still fetch it later.
bool ready(std::future<json::Json>& answer)
{
    return answer.wait_for(0ms) == std::future_status::ready;
}

// With two slots, jobs 0 and 1 start at once, and the other three each need an earlier job to
// finish. After gates 0, 1 and 2 have opened, job 4 can start and the call may answer, even with
// jobs 3 and 4 still held at their gates.
TEST(StartJobs, LimitTwoOfFiveAnswersAfterTheFifthStart)
{
    std::array<Gate, 5> gates;
    std::vector<std::string> ids;
    std::mutex ids_mutex;
    JobCommandFixture fixture(
        [&](pipeline::PipelineJob& job) -> Result<fs::path> {
            std::size_t index = 0;
            {
                std::lock_guard lock(ids_mutex);
                // The position of the id in ids picks the gate. An unknown id gives ids.size(),
                // here 5, and gates.at(5) throws instead of letting the body wait at the gate of
                // another job.
                index = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), job.job_id) - ids.begin());
            }
            if (!gates.at(index).wait(*job.control))
                return AppError::job("Cancelled by user");
            return job.output_path;
        },
        2);
    {
        // Taken for the whole fill because the bodies look up ids under the same mutex from other
        // threads.
        std::lock_guard lock(ids_mutex);
        for (int i = 0; i < 5; ++i)
            ids.push_back(fixture.add(fmt::format("m{}.swf", i)));
    }
    auto answer = fixture.harness.call_async("start_jobs", { { "jobIds", ids } });
    std::size_t opened = 0;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ready(answer) && std::chrono::steady_clock::now() < deadline) {
        // Sampled before the job list is fetched. An answer seen here is older than the list, so
        // job 4 must already have left Pending in it; in the other order the call could answer
        // just after an older list was taken.
        bool answered = ready(answer);
        auto jobs = ok_value(fixture.call("get_jobs"));
        ASSERT_LE(active_in(jobs), 2u);
        // The call answers only once the fifth job has started.
        EXPECT_TRUE(!answered || jobs[4]["status"] != "Pending");
        // A gate opens only while both slots are in use and its own job runs, so the limit is put
        // to the test before a slot is freed. The opened < 5 check comes before jobs[opened] and
        // keeps the index inside the list.
        if (active_in(jobs) == 2 && opened < 5 && jobs[opened]["status"] == "Running")
            gates[opened++].open();
        std::this_thread::sleep_for(5ms);
    }
    // Without this check a call that never answers would block in get() past the deadline.
    ASSERT_TRUE(ready(answer)) << "start_jobs did not answer";
    EXPECT_EQ(ok_value(answer.get()), nullptr);
    EXPECT_NE(fixture.job(ids[4]).status, JobStatus::Pending);
    // The loop stops as soon as the call answers, which can leave the gates of the last jobs shut;
    // their runs could not complete without this.
    for (auto& gate : gates)
        gate.open();
    for (const auto& id : ids)
        EXPECT_TRUE(fixture.wait_for_status(id, JobStatus::Completed)) << id;
}

// The body ends only on a cancel and there is one slot, so job 0 keeps it and the start loop has
// to wait with jobs 1 and 2. Cancelling job 0 frees the slot, and a loop that missed the cancel
// would then start job 1.
TEST(StartJobs, CancelAllEndsTheStartLoopsUnderWay)
{
    JobCommandFixture fixture(until_cancelled, 1);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(fixture.add(fmt::format("c{}.swf", i)));
    auto answer = fixture.harness.call_async("start_all_jobs", json::Json::object());
    // The cancel must come while the loop is under way, and job 0 being Running shows that it is.
    ASSERT_TRUE(fixture.wait_for_status(ids[0], JobStatus::Running));
    EXPECT_EQ(ok_value(fixture.call("cancel_all_jobs")), nullptr);
    // The loop answers once it has seen the cancel; nothing starts after that.
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "start_all_jobs did not answer";
    EXPECT_EQ(ok_value(answer.get()), nullptr);
    EXPECT_TRUE(fixture.wait_for_status(ids[0], JobStatus::Cancelled));
    // Jobs that had not started keep Pending; they are not marked Cancelled.
    EXPECT_EQ(fixture.job(ids[1]).status, JobStatus::Pending);
    EXPECT_EQ(fixture.job(ids[2]).status, JobStatus::Pending);
}

// One bad entry does not end a batch: the first id starts, the unknown id is passed over without a
// log line, and the repeated id is refused and logged.
TEST(StartJobs, IdTwiceUnknownIdAndEmptyList)
{
    Gate gate;
    JobCommandFixture fixture([&](pipeline::PipelineJob& job) -> Result<fs::path> {
        gate.wait(*job.control);
        return job.output_path;
    });
    auto id = fixture.add("a.swf");
    LogCapture log;
    // The limit of 2 leaves a slot free after the first start, so the repeated id gets as far as a
    // refused start instead of waiting for a slot. The gate keeps the job Running until then.
    EXPECT_EQ(ok_value(fixture.call("start_jobs", { { "jobIds", { id, "nope", id } } })), nullptr);
    EXPECT_EQ(fixture.job(id).status, JobStatus::Running);
    EXPECT_EQ(log.messages("Failed to start job"),
        std::vector<std::string> { fmt::format(
            "[JobManager] Failed to start job {0} (continuing batch): Job error: Job {0} is already running", id) });
    EXPECT_EQ(ok_value(fixture.call("start_jobs", { { "jobIds", json::Json::array() } })), nullptr);
    // A plain string in place of the list is an argument error that names the key.
    EXPECT_NE(
        error_text(fixture.call("start_jobs", { { "jobIds", "a" } })).find("invalid args `jobIds`"), std::string::npos);
    gate.open();
}

// A preview thread run by the test: counts the unloads and answers each.
class CountingPreview {
public:
    CountingPreview()
    {
        // The handle gets the sending end and the thread owns the receiving end, so the loop below
        // ends once the senders are gone.
        auto [sender, receiver] = make_channel<service::PreviewCommand>(service::PREVIEW_QUEUE_CAPACITY);
        // The long limit keeps a slow machine from turning an unload into a timeout while the test
        // is still counting.
        handle = std::make_shared<service::PreviewHandle>(sender, service::PreviewTimeLimits { .unload = 60s });
        m_thread = std::thread([this, requests = std::move(receiver)]() mutable {
            while (auto request = requests.receive()) {
                if (auto* unload = std::get_if<service::UnloadRequest>(&*request)) {
                    // The reply goes out before the count rises, so an unload that has been
                    // counted has also been answered. Requests of other kinds are taken off the
                    // queue and dropped.
                    unload->reply.send(Result<void> {});
                    unloads.fetch_add(1);
                }
            }
        });
    }
    ~CountingPreview()
    {
        // The handle goes first because the thread leaves its loop only when the channel closes;
        // joining before that would block for good.
        handle.reset();
        m_thread.join();
    }

    std::shared_ptr<service::PreviewHandle> handle;
    // Written by the preview thread and read by the test thread.
    std::atomic<std::size_t> unloads { 0 };

private:
    std::thread m_thread;
};

// Calls waiting for a slot hold no thread: more of them than the blocking pool has threads still leave it free
// for other commands.
TEST(StartJobs, WaitingCallsHoldNoThread)
{
    // More calls than the pool has threads: a pool of 16 would get 24. If a waiting call held a
    // thread, the pool would be used up and the later start_job could not run.
    const std::size_t waiting = platform::TaskRuntime::instance().blocking_limit() + 8;
    Gate holder;
    // Declared before the fixture and so destroyed after it. The command state shares the handle,
    // and the preview thread can end only when both references are gone.
    auto preview = std::make_unique<CountingPreview>();
    // Filled in before any job starts, so the bodies read it without a lock. Only the holder waits
    // at the gate; the other runs return at once.
    std::string holder_id;
    JobCommandFixture fixture(
        [&](pipeline::PipelineJob& job) -> Result<fs::path> {
            if (job.job_id == holder_id)
                holder.wait(*job.control);
            return job.output_path;
        },
        1, [&](commands::AppState& state) { state.preview = preview->handle; });
    holder_id = fixture.add("holder.swf");
    EXPECT_EQ(ok_value(fixture.call("start_job", id_args(holder_id))), nullptr);

    std::vector<std::string> ids;
    std::vector<std::future<json::Json>> answers;
    for (std::size_t i = 0; i < waiting; ++i) {
        ids.push_back(fixture.add(fmt::format("w{}.swf", i)));
        answers.push_back(fixture.harness.dispatch("start_jobs", { { "jobIds", json::Json::array({ ids.back() }) } }));
    }
    // Every call has unloaded the preview and found the slot taken.
    ASSERT_TRUE(wait_until([&] { return preview->unloads.load() >= waiting + 1; }, 20s)) << preview->unloads.load();

    // A blocking command is still served at once.
    auto refused = fixture.harness.dispatch("start_job", id_args(ids.front()));
    // start_job does not queue for a slot as start_jobs does: it answers with the limit error,
    // even for a job that another call is waiting to start.
    ASSERT_EQ(refused.wait_for(10s), std::future_status::ready) << "the blocking pool is held by waiting calls";
    EXPECT_EQ(error_text(refused.get()), "Job error: Max concurrent jobs (1) reached");
    for (auto& answer : answers)
        EXPECT_FALSE(ready(answer));

    // The limit is raised before the holder is let go, so there is a slot for every waiting job
    // and for the holder as well, and the calls need not take turns.
    fixture.settings->with([&](AppSettings& app) { app.max_concurrent_jobs = waiting + 1; });
    holder.open();
    for (auto& answer : answers)
        EXPECT_EQ(ok_value(answer.get()), nullptr);
    for (const auto& id : ids)
        EXPECT_TRUE(fixture.wait_for_status(id, JobStatus::Completed)) << id;
}

// Loops that race for the last slot: the loser of a start waits for the next slot instead of leaving its job
// Pending.
TEST(StartJobs, LoserOfTheLastSlotWaitsAgain)
{
    // One slot and twelve separate calls of one job each, so the loops compete with each other and
    // not only with the running job.
    JobCommandFixture fixture(
        [](pipeline::PipelineJob& job) -> Result<fs::path> {
            std::this_thread::sleep_for(20ms); // a short conversion
            return job.output_path;
        },
        1);
    LogCapture log;
    std::vector<std::string> ids;
    std::vector<std::future<json::Json>> answers;
    for (int i = 0; i < 12; ++i)
        ids.push_back(fixture.add(fmt::format("r{}.swf", i)));
    // Handed in back to back, so the loops count the free slot at the same moments.
    for (const auto& id : ids)
        answers.push_back(fixture.harness.dispatch("start_jobs", { { "jobIds", json::Json::array({ id }) } }));
    for (auto& answer : answers)
        EXPECT_EQ(ok_value(answer.get()), nullptr);
    // The status may be Running or Completed by now; what counts is that no call answered with its
    // job unstarted.
    for (const auto& id : ids)
        EXPECT_NE(fixture.job(id).status, JobStatus::Pending) << id;
    // Losing the race is not a failed start, so nothing may be logged for it.
    EXPECT_EQ(log.messages("Failed to start job"), std::vector<std::string> {});
}

// The starting commands unload the preview first, but a failed unload is only logged. Two kinds of
// failure times three commands give six passes, each with its own fixture and log.
TEST(StartJobs, PreviewThatFailsOrHangsDoesNotStopTheStart)
{
    using service::PreviewTimeLimits;
    struct Case {
        const char* name;
        bool thread_gone;
        std::string reason;
    };
    const Case cases[] = {
        { "preview thread gone", true, "SWF runtime error: Preview thread unavailable" },
        { "preview never answers", false, "SWF runtime error: Preview thread did not respond" },
    };
    for (const auto& c : cases) {
        for (const char* command : { "start_job", "start_jobs", "start_all_jobs" }) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, command));
            auto [sender, receiver] = make_channel<service::PreviewCommand>(service::PREVIEW_QUEUE_CAPACITY);
            // Holding the receiver here keeps the channel open with nobody reading it, so a
            // request is queued and never answered.
            std::optional<ChannelReceiver<service::PreviewCommand>> kept;
            if (!c.thread_gone) {
                kept.emplace(std::move(receiver));
            } else {
                // Moving the receiver into a local that dies with this block closes the channel,
                // so the unload fails for want of a receiver.
                auto dropped = std::move(receiver);
            }
            // Short, because the pass without an answer has to sit out the whole limit, once for
            // each of the three commands.
            auto preview = std::make_shared<service::PreviewHandle>(sender, PreviewTimeLimits { .unload = 200ms });
            JobCommandFixture fixture(succeed, 2, [&](commands::AppState& state) { state.preview = preview; });
            auto id = fixture.add("a.swf");
            LogCapture log;
            // Each command takes its own argument form: one id, a list of ids, or an empty object.
            json::Json args = std::string_view(command) == "start_job" ? id_args(id)
                : std::string_view(command) == "start_jobs" ? json::Json { { "jobIds", json::Json::array({ id }) } }
                                                            : json::Json::object();
            EXPECT_EQ(ok_value(fixture.call(command, args)), nullptr);
            EXPECT_TRUE(fixture.wait_for_status(id, JobStatus::Completed));
            // Exactly one line: the unload is tried once for the command and not repeated.
            EXPECT_EQ(log.messages("Unload before starting"),
                std::vector<std::string> {
                    "[Preview] Unload before starting jobs failed, starting anyway: " + c.reason });
        }
    }
}

TEST(StartAllJobs, RequeuesFinishedJobsAndStartsEveryPendingOne)
{
    JobCommandFixture fixture(succeed, 1);
    auto done = fixture.add("done.swf");
    auto waiting = fixture.add("waiting.swf");
    EXPECT_EQ(ok_value(fixture.call("start_job", id_args(done))), nullptr);
    ASSERT_TRUE(fixture.wait_for_status(done, JobStatus::Completed));
    // Cancelling a Pending job makes it Cancelled without a run, so the pipeline's run count stays
    // at 1 here.
    fixture.call("cancel_job", id_args(waiting));
    ASSERT_EQ(fixture.job(waiting).status, JobStatus::Cancelled);
    EXPECT_EQ(ok_value(fixture.call("start_all_jobs")), nullptr);
    for (const auto& id : { done, waiting }) {
        EXPECT_TRUE(fixture.wait_for_status(id, JobStatus::Completed)) << id;
        // The new run must leave no error behind from the job's earlier end.
        EXPECT_EQ(fixture.job(id).error, std::nullopt);
    }
    // One run from start_job and two from start_all_jobs: the finished job is run again, and the
    // cancelled one for the first time.
    EXPECT_EQ(fixture.pipeline->runs.load(), 3);
}

// The body sees the cancel but holds its result back until finish is set, so the test can read the
// cancelled record first and compare it after the late success has come in.
TEST(CancelJob, LateResultOfTheCancelledRunIsDropped)
{
    std::atomic<bool> finish { false };
    std::atomic<bool> cancel_seen { false };
    JobCommandFixture fixture([&](pipeline::PipelineJob& job) -> Result<fs::path> {
        while (!job.control->cancel.load())
            std::this_thread::sleep_for(1ms);
        cancel_seen.store(true);
        while (!finish.load())
            std::this_thread::sleep_for(1ms);
        return job.output_path; // a success that arrives after the cancel
    });
    auto id = fixture.add("a.swf");
    LogCapture log;
    EXPECT_EQ(ok_value(fixture.call("start_job", id_args(id))), nullptr);
    ASSERT_TRUE(fixture.wait_for_status(id, JobStatus::Running));
    EXPECT_EQ(ok_value(fixture.call("cancel_job", id_args(id))), nullptr);
    ASSERT_TRUE(wait_until([&] { return cancel_seen.load(); }));
    // Taken before the result is released, to show below that completed_at does not move.
    auto cancelled = fixture.job(id);
    finish.store(true);
    // Waiting for the log line proves that the late result has reached the manager. Reading the
    // record sooner could pass merely because nothing had arrived yet.
    ASSERT_TRUE(wait_until([&] { return !log.messages("Ignoring stale run result").empty(); }));
    auto after = fixture.job(id);
    EXPECT_EQ(after.status, JobStatus::Cancelled);
    EXPECT_EQ(after.error, std::optional<std::string>("Cancelled by user"));
    EXPECT_EQ(after.completed_at, cancelled.completed_at);
    EXPECT_EQ(error_text(fixture.call("cancel_job", id_args("nope"))), "Job error: Job nope not found");
}

// Clearing the finished first job moves the second to the front of the list. The body reports the
// flags it sees, so a command sent to the wrong worker shows up even when the job's status looks
// right.
TEST(ClearFinishedJobs, PauseAndCancelStillReachTheRightWorker)
{
    std::string finished_id;
    std::atomic<bool> pause_seen { false };
    std::atomic<bool> stopped { false };
    JobCommandFixture fixture([&](pipeline::PipelineJob& job) -> Result<fs::path> {
        // finished_id is set before the first start, so the bodies can compare it without a lock.
        if (job.job_id == finished_id)
            return job.output_path;
        while (!job.control->cancel.load()) {
            if (job.control->pause.load())
                pause_seen.store(true);
            std::this_thread::sleep_for(1ms);
        }
        stopped.store(true);
        return AppError::job("Cancelled by user");
    });
    finished_id = fixture.add("first.swf");
    auto running = fixture.add("second.swf");
    fixture.call("start_job", id_args(finished_id));
    ASSERT_TRUE(fixture.wait_for_status(finished_id, JobStatus::Completed));
    fixture.call("start_job", id_args(running));
    ASSERT_TRUE(fixture.wait_for_status(running, JobStatus::Running));

    EXPECT_EQ(ok_value(fixture.call("clear_finished_jobs")), nullptr);
    auto jobs = ok_value(fixture.call("get_jobs"));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["job_id"], running);
    // One record and one worker are left, and the commands below must bring the two together.
    EXPECT_EQ(fixture.manager->workers().size(), 1u);

    EXPECT_EQ(ok_value(fixture.call("pause_job", id_args(running))), nullptr);
    EXPECT_EQ(fixture.job(running).status, JobStatus::Paused);
    EXPECT_TRUE(wait_until([&] { return pause_seen.load(); })) << "the pause went to another worker";
    EXPECT_EQ(ok_value(fixture.call("cancel_job", id_args(running))), nullptr);
    EXPECT_TRUE(wait_until([&] { return stopped.load(); })) << "the cancel went to another worker";
    EXPECT_EQ(fixture.job(running).status, JobStatus::Cancelled);
}

// A paused job counts as active and cannot be removed. The body ignores the pause flag and ends
// only on a cancel, so the run lasts through the pause, the refusal and the resume.
TEST(RemoveJob, ActiveJobsStayUntilCancelled)
{
    JobCommandFixture fixture(until_cancelled);
    auto before = fixture.add("before.swf");
    auto paused = fixture.add("paused.swf");
    fixture.call("start_job", id_args(paused));
    ASSERT_TRUE(fixture.wait_for_status(paused, JobStatus::Running));
    fixture.call("pause_job", id_args(paused));
    ASSERT_EQ(fixture.job(paused).status, JobStatus::Paused);

    EXPECT_EQ(error_text(fixture.call("remove_job", id_args(paused))),
        "Job error: Cannot remove a running job. Cancel it first.");
    EXPECT_EQ(fixture.manager->jobs().size(), 2u);
    // Removing an unknown id succeeds, whereas pausing or cancelling one is an error.
    EXPECT_EQ(ok_value(fixture.call("remove_job", id_args("nope"))), nullptr);
    // Removing the Pending job before it keeps the tables side by side: the resume still reaches the run.
    EXPECT_EQ(ok_value(fixture.call("remove_job", id_args(before))), nullptr);
    fixture.call("resume_job", id_args(paused));
    ASSERT_EQ(fixture.manager->workers().size(), 1u);
    // Reads the flag of the one remaining worker, to see that the resume reached the run and did
    // not just change the status.
    EXPECT_FALSE(fixture.manager->workers()[0].control->pause.load());

    fixture.call("cancel_job", id_args(paused));
    EXPECT_EQ(ok_value(fixture.call("remove_job", id_args(paused))), nullptr);
    EXPECT_EQ(ok_value(fixture.call("get_jobs")), json::Json::array());
    EXPECT_TRUE(fixture.manager->workers().empty());
}

// Each run holds a real child process that would last a minute, so an empty registry right after
// the call means that the clear dealt with the children. With the default limit of 2, the third
// job stays Pending and has to go too.
TEST(ClearAllJobs, WhileRunningLeavesNoJobAndNoRegisteredProcess)
{
    std::vector<std::uint32_t> pids;
    std::mutex pids_mutex;
    JobCommandFixture fixture([&](pipeline::PipelineJob& job) -> Result<fs::path> {
        std::vector<std::string> args { "60" };
        auto child = TRY(platform::ChildProcess::spawn("sleep", args));
        media::register_child(job.tools.runtime->processes, child);
        {
            // Two runs add their pids from different threads.
            std::lock_guard lock(pids_mutex);
            pids.push_back(child.pid());
        }
        while (!job.control->cancel.load())
            std::this_thread::sleep_for(1ms);
        media::wait_child_and_unregister(job.tools.runtime->processes, child);
        return AppError::job("Cancelled by user");
    });
    auto first = fixture.add("a.swf");
    auto second = fixture.add("b.swf");
    fixture.add("c.swf");
    for (const auto& id : { first, second })
        fixture.call("start_job", id_args(id));
    // A pid is added only after its child is registered, so two pids mean that both children are
    // in the registry before the clear.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(pids_mutex);
        return pids.size() == 2;
    }));
    LogCapture log;
    EXPECT_EQ(ok_value(fixture.call("clear_all_jobs")), nullptr);
    EXPECT_EQ(ok_value(fixture.call("get_jobs")), json::Json::array());
    EXPECT_TRUE(fixture.manager->workers().empty());
    // Checked without waiting: the registry has to be empty by the time the command answers.
    EXPECT_EQ(fixture.runtime->processes.pids(), std::vector<std::uint32_t> {});
    EXPECT_EQ(log.messages("All jobs cleared").size(), 1u);
}

// One job on each road, side by side under the limit of 2. until_cancelled suits both because it
// reads whichever control the run has.
TEST(PauseJob, AiJobIsRefusedAndOthersPause)
{
    JobCommandFixture fixture(until_cancelled);
    ConvertSettings ai;
    ai.ai_enhance = true;
    ai.width = 64; // a target size, so the start needs no probe
    ai.height = 64;
    auto enhanced = fixture.add("clip.mp4", ai);
    auto plain = fixture.add("movie.swf");
    for (const auto& id : { enhanced, plain }) {
        fixture.call("start_job", id_args(id));
        ASSERT_TRUE(fixture.wait_for_status(id, JobStatus::Running)) << fixture.job(id).error.value_or("");
    }
    EXPECT_EQ(error_text(fixture.call("pause_job", id_args(enhanced))), "Job error: AI enhancement cannot be paused");
    EXPECT_EQ(fixture.job(enhanced).status, JobStatus::Running);
    // Resuming a job that is not paused succeeds and changes nothing.
    EXPECT_EQ(ok_value(fixture.call("resume_job", id_args(enhanced))), nullptr);
    EXPECT_EQ(fixture.job(enhanced).status, JobStatus::Running);

    EXPECT_EQ(ok_value(fixture.call("pause_job", id_args(plain))), nullptr);
    EXPECT_EQ(fixture.job(plain).status, JobStatus::Paused);
    EXPECT_EQ(error_text(fixture.call("pause_job", id_args("nope"))), "Job error: Job nope not found");
    // With no arguments the call fails on the missing key, before there is an id to look up.
    EXPECT_NE(
        error_text(fixture.call("pause_job")).find("command pause_job missing required key jobId"), std::string::npos);
}

} // namespace
} // namespace vantrel::test
