/*
 * Drives the JobManager through adding, starting, pausing, cancelling and restarting jobs, mostly
 * with a scripted body in place of the real pipeline. A body that must stay in flight blocks on a
 * Gate: opening it lets the run finish, and a cancel on the control it was given makes the wait
 * return false. The tests then read back the job table, the worker handles and the log. What a
 * worker thread brings about is polled for, while what a manager call does itself is checked as
 * soon as the call returns.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/media/process_registry.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "support/job_fixture.h"
#include "support/log_capture.h"
#include "support/swf_writer.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using service::JobRecord;
using service::WorkerHandle;

// A run that ends at once and hands back its planned path, so the job completes without a file
// being written.
Result<fs::path> succeed(pipeline::PipelineJob& job)
{
    return job.output_path;
}

ConvertSettings with_format(OutputFormat format)
{
    ConvertSettings settings;
    settings.output_format = format;
    return settings;
}

TEST(AddJob, OutputNamesAreFreeInTheTableAndOnDisk)
{
    struct Case {
        const char* name;
        std::vector<std::string> inputs; // added in order, each with its own id
        OutputFormat format;
        // Made in the output folder before the first add; a trailing slash, as in "clip_png/",
        // asks for a folder instead of a file.
        std::vector<std::string> on_disk;
        std::vector<std::string> expected;
    };
    // The plain name is tried first, then _1, _2 and so on. No run is started here, so in the rows
    // with an empty on_disk the clash comes from other jobs in the table: three inputs called
    // clip.mp4 give clip.mp4, clip_1.mp4 and clip_2.mp4. For an image sequence the number follows
    // the whole folder name, as in clip_png_1.
    const Case cases[] = {
        { "three imports of one name", { "a/clip.mp4", "b/clip.mp4", "c/clip.mp4" }, OutputFormat::Mp4, {},
            { "clip.mp4", "clip_1.mp4", "clip_2.mp4" } },
        { "two jobs of one input", { "a/clip.mp4", "a/clip.mp4" }, OutputFormat::Mp4, {},
            { "clip.mp4", "clip_1.mp4" } },
        { "a file already on disk", { "a/clip.mp4" }, OutputFormat::Mp4, { "clip.mp4" }, { "clip_1.mp4" } },
        { "a folder already on disk", { "a/clip.mp4" }, OutputFormat::PngSeq, { "clip_png/" }, { "clip_png_1" } },
        { "image sequences", { "a/clip.mp4", "b/clip.mp4" }, OutputFormat::PngSeq, {}, { "clip_png", "clip_png_1" } },
        { "mpeg writes mpg", { "a/clip.mp4" }, OutputFormat::Mpeg, {}, { "clip.mpg" } },
        { "avi_alpha writes avi", { "a/clip.mp4" }, OutputFormat::AviAlpha, {}, { "clip.avi" } },
        { "no extension", { "a/clip" }, OutputFormat::Mp4, {}, { "clip.mp4" } },
        { "leading dot", { "a/.hidden" }, OutputFormat::Mp4, {}, { ".hidden.mp4" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps the names taken in one case from counting in the next.
        JobFixture fixture(succeed);
        auto out = fixture.folder.path() / "out";
        create_entries(out, c.on_disk);
        std::vector<std::string> outputs;
        for (const auto& input : c.inputs) {
            auto path = fixture.folder.path() / input;
            auto id = fixture.manager->add_job(path, file_info(path), with_format(c.format));
            auto job = fixture.job(id);
            EXPECT_EQ(job.output_path.parent_path(), out);
            outputs.push_back(job.output_path.filename().string());
        }
        EXPECT_EQ(outputs, c.expected);
    }
}

TEST(AddJob, OutputFolderOfTheJobWinsAndParallelAddsGetDistinctNames)
{
    JobFixture fixture(succeed);
    ConvertSettings settings;
    // The job's own folder replaces the manager's default, so the file lands directly in "mine"
    // and not below "out".
    settings.output_dir = (fixture.folder.path() / "mine").string();
    auto id = fixture.manager->add_job(fixture.folder.path() / "clip.mp4", file_info("clip.mp4"), settings);
    EXPECT_EQ(fixture.job(id).output_path, fixture.folder.path() / "mine" / "clip.mp4");

    // All eight threads add the same path. Choosing a free name and entering the job in the table
    // must be one step, or two threads could both find the same name free.
    std::vector<std::thread> adders;
    for (int i = 0; i < 8; ++i)
        adders.emplace_back([&] { fixture.manager->add_job("x/same.mp4", file_info("x/same.mp4"), {}); });
    for (auto& adder : adders)
        adder.join();
    std::set<fs::path> outputs;
    for (const auto& job : fixture.manager->jobs())
        outputs.insert(job.output_path);
    // Eight names from the threads and mine/clip.mp4 make nine. The set would swallow a duplicate
    // and come out smaller.
    EXPECT_EQ(outputs.size(), 9U);
    EXPECT_EQ(fixture.manager->workers().size(), 9U);
}

TEST(AddJob, CompatibilityFields)
{
    JobFixture fixture(succeed);
    // The smallest real movie the test needs, one empty frame without compression, so that the
    // analyzer has something it can read.
    SwfWriter movie;
    movie.show_frame();
    auto bytes = movie.finish(SwfCompression::None);
    write_text(fixture.folder.path() / "Movie.SWF", std::string(bytes.begin(), bytes.end()));
    write_text(fixture.folder.path() / "broken.exe", "not a movie");
    struct Case {
        const char* name;
        std::string content_type;
        std::string summary_start;
        std::uint8_t score;
        bool convertible;
    };
    // The first three names are never written to disk, so their fields are filled in without
    // reading a file. An extension nobody knows still counts as compatible at this point; it is
    // turned down when the job is started. Only broken.exe and Movie.SWF exist, and a failed
    // analysis gives score 0 and a job marked as not convertible.
    const Case cases[] = {
        { "intro.mkv", "Matroska (MKV)", "Compatible", 100, true },
        { "song.flac", "Audio", "Compatible", 100, true },
        { "clip.xyz", "Unknown", "Compatible", 100, true },
        { "broken.exe", "Unknown", "Analysis failed: ", 0, false },
        { "Movie.SWF", "Static Banner", "", 100, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = fixture.folder.path() / c.name;
        auto job = fixture.job(fixture.manager->add_job(path, file_info(path), {}));
        // The extension is in upper case, so this row also shows that a movie is recognised
        // whatever the case of its name.
        if (std::string_view(c.name) == "Movie.SWF") {
            // Analysed: the texts come from the analyzer, not the media defaults.
            EXPECT_NE(job.compat_summary, "Compatible");
            EXPECT_NE(job.content_type, "Unknown");
            EXPECT_TRUE(job.is_convertible);
            continue;
        }
        EXPECT_EQ(job.content_type, c.content_type);
        EXPECT_TRUE(job.compat_summary.starts_with(c.summary_start)) << job.compat_summary;
        EXPECT_EQ(job.compat_score, c.score);
        EXPECT_EQ(job.is_convertible, c.convertible);
        EXPECT_EQ(job.status, JobStatus::Pending);
        EXPECT_EQ(job.total_frames, 10U);
    }
}

TEST(AddJob, SameIdRearmsAFinishedJobOnly)
{
    // The gate is declared before the fixture, here and in the tests below, because locals are
    // destroyed in reverse order: the body holds a reference to the gate, which must still exist
    // while the fixture is torn down.
    Gate gate;
    JobFixture fixture([&](pipeline::PipelineJob& job) -> Result<fs::path> {
        if (!gate.wait(*job.control))
            return AppError::job("Cancelled by user");
        return AppError::encoder("broken");
    });
    auto path = fixture.folder.path() / "movie.swf";
    write_text(path, "FWS");
    // Each add below passes this same info, and with it the same job id. That is what makes the
    // later adds meet the existing entry; a fresh file_info for the same path would make a second
    // job.
    auto info = file_info(path);
    auto id = fixture.manager->add_job(path, info, {});
    ASSERT_TRUE(fixture.manager->start_job(id));
    EXPECT_EQ(fixture.manager->add_job(path, info, {}), id);
    EXPECT_EQ(fixture.job(id).status, JobStatus::Running); // untouched
    gate.open();
    ASSERT_TRUE(fixture.wait_for_status(id, JobStatus::Failed));
    // The job has ended by now, so this add puts it back to Pending and wipes the traces of the
    // failed run, still within the one table entry.
    fixture.manager->add_job(path, info, {});
    auto job = fixture.job(id);
    EXPECT_EQ(job.status, JobStatus::Pending);
    EXPECT_EQ(job.progress, 0U);
    EXPECT_FALSE(job.error || job.started_at || job.completed_at);
    EXPECT_EQ(fixture.manager->jobs().size(), 1U);
}

TEST(StartJob, ConcurrencyLimitOfZeroIsOne)
{
    Gate gate;
    // The 0 given as the limit is taken as 1, as the text of the refusal shows. The first job
    // holds that only slot, and the refusal leaves the second one Pending so that it can be
    // started later as it is.
    JobFixture fixture(
        [&](pipeline::PipelineJob& job) -> Result<fs::path> {
            gate.wait(*job.control);
            return job.output_path;
        },
        {}, 0);
    auto first = fixture.add_swf("a.swf");
    auto second = fixture.add_swf("b.swf");
    ASSERT_TRUE(fixture.manager->start_job(first));
    auto refused = fixture.manager->start_job(second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Job error: Max concurrent jobs (1) reached");
    EXPECT_EQ(fixture.job(second).status, JobStatus::Pending);
    gate.open();
    ASSERT_TRUE(fixture.wait_for_status(first, JobStatus::Completed));
    // The slot is free again once the first job is Completed, so the same call now succeeds.
    EXPECT_TRUE(fixture.manager->start_job(second));
}

TEST(StartJob, UnknownIdsAreJobErrors)
{
    JobFixture fixture(succeed);
    // The four calls have the same signature, so one loop can go through them by member pointer
    // and check that they give the same text for an id that is not in the table.
    for (auto call : { &service::JobManager::start_job, &service::JobManager::pause_job,
             &service::JobManager::resume_job, &service::JobManager::cancel_job }) {
        auto result = (fixture.manager.get()->*call)("nope");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "Job error: Job nope not found");
    }
}

TEST(StartJob, RestartResetsTheRunAndCountsAGeneration)
{
    std::atomic<int> runs { 0 };
    Gate gate;
    JobFixture fixture([&](pipeline::PipelineJob& job) -> Result<fs::path> {
        // fetch_add returns the count before the call: the first run sees 0 and finishes by itself
        // after frame 7 of 7, while the second sees 1 and is held at the gate so that its fresh
        // state can be looked at.
        if (runs.fetch_add(1) == 0) {
            job.report_progress(7, 7);
            return job.output_path;
        }
        gate.wait(*job.control);
        return job.output_path;
    });
    auto id = fixture.add_swf();
    ASSERT_TRUE(fixture.manager->start_job(id));
    ASSERT_TRUE(fixture.wait_for_status(id, JobStatus::Completed));
    auto done = fixture.job(id);
    EXPECT_EQ(done.progress, 100U);
    EXPECT_EQ(done.current_frame, 7U);
    EXPECT_TRUE(done.completed_at);
    EXPECT_EQ(fixture.manager->run_generation(id), 1U);
    // A run that succeeded leaves no error behind, so one is planted here to show that the restart
    // clears it.
    fixture.manager->with_jobs([](std::vector<JobRecord>& records) { records[0].job.error = "old"; });

    ASSERT_TRUE(fixture.manager->start_job(id));
    auto running = fixture.job(id);
    EXPECT_EQ(running.status, JobStatus::Running);
    EXPECT_EQ(running.progress, 0U);
    EXPECT_EQ(running.current_frame, 0U);
    EXPECT_FALSE(running.error);
    EXPECT_FALSE(running.completed_at);
    EXPECT_TRUE(running.started_at);
    // Completing did not change the generation, which was still 1 above; the second start raised
    // it to 2.
    EXPECT_EQ(fixture.manager->run_generation(id), 2U);
    gate.open();
    EXPECT_TRUE(fixture.wait_for_status(id, JobStatus::Completed));
}

TEST(RunWatcher, OutcomeTexts)
{
    struct Case {
        const char* name;
        // A null body stands for the manager's standard pipeline table.
        std::function<Result<fs::path>(pipeline::PipelineJob&)> body;
        JobStatus status;
        std::optional<std::string> error;
    };
    // An error's text decides between Cancelled and Failed, and the match is case sensitive:
    // "Cancelled by user" cancels the job, while "ffmpeg cancelled" fails it. An exception of
    // whatever type ends as the same fixed text, so neither "boom" nor 42 shows up in the job's
    // error.
    const Case cases[] = {
        { "success replaces the planned path",
            [](pipeline::PipelineJob&) -> Result<fs::path> { return fs::path("/elsewhere/done.mp4"); },
            JobStatus::Completed, std::nullopt },
        { "Cancelled in the text",
            [](pipeline::PipelineJob&) -> Result<fs::path> { return AppError::job("Cancelled by user"); },
            JobStatus::Cancelled, "Job error: Cancelled by user" },
        { "cancelled in lower case only",
            [](pipeline::PipelineJob&) -> Result<fs::path> { return AppError::encoder("ffmpeg cancelled"); },
            JobStatus::Failed, "Encoder error: ffmpeg cancelled" },
        { "an exception escapes the pipeline",
            [](pipeline::PipelineJob&) -> Result<fs::path> { throw std::runtime_error("boom"); }, JobStatus::Failed,
            "Pipeline error: Conversion thread panicked: Any { .. }" },
        { "a non-standard exception", [](pipeline::PipelineJob&) -> Result<fs::path> { throw 42; }, JobStatus::Failed,
            "Pipeline error: Conversion thread panicked: Any { .. }" },
        { "the built-in SWF road with a file that is no movie", nullptr, JobStatus::Failed,
            "SWF parse error: File too small to be a valid SWF" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture needs some body, so the null row borrows succeed; the manager that would use
        // it is replaced just below.
        JobFixture fixture(c.body ? c.body : succeed);
        if (!c.body) // the standard table
            fixture.manager = std::make_unique<service::JobManager>(fixture.settings);
        // The file holds just the three bytes "FWS". The scripted bodies never open it, but the
        // real SWF parser does and finds it too small.
        auto id = fixture.add_swf();
        ASSERT_TRUE(fixture.manager->start_job(id));
        // The poll waits for the run to end in whatever way, so a wrong outcome shows up in the
        // comparison below and not as a timeout.
        ASSERT_TRUE(wait_until([&] { return !is_active(fixture.job(id).status); }));
        auto job = fixture.job(id);
        EXPECT_EQ(job.status, c.status);
        EXPECT_EQ(job.error, c.error);
        EXPECT_TRUE(job.completed_at);
        if (c.status == JobStatus::Completed) {
            EXPECT_EQ(job.output_path, "/elsewhere/done.mp4");
            EXPECT_EQ(job.progress, 100U);
        }
    }
}

TEST(RunWatcher, StaleGenerationIsDropped)
{
    LogCapture log;
    Gate release;
    std::atomic<bool> saw_cancel { false };
    JobFixture fixture([&](pipeline::PipelineJob& job) -> Result<fs::path> {
        (void)wait_until([&] { return job.control->cancel.load(); });
        saw_cancel = true;
        // This control is a fresh one that nobody cancels, so only opening the gate ends the wait.
        // The body has seen the cancel by then and still returns a success, long after the job was
        // marked Cancelled.
        release.wait(pipeline::JobControl {}); // then a late success
        return job.output_path;
    });
    auto id = fixture.add_swf();
    ASSERT_TRUE(fixture.manager->start_job(id));
    ASSERT_TRUE(fixture.manager->cancel_job(id));
    auto cancelled = fixture.job(id);
    EXPECT_EQ(cancelled.status, JobStatus::Cancelled);
    // cancel_job writes this text without a prefix, whereas an error returned by a run reads "Job
    // error: Cancelled by user". The difference shows which of the two set the field.
    EXPECT_EQ(cancelled.error, "Cancelled by user");
    EXPECT_TRUE(wait_until([&] { return saw_cancel.load(); }));
    release.open();
    // The start made generation 1 and the cancel moved it on to 2, so a result that carries 1 is
    // dropped with this message. Waiting for the message makes sure the late result has been
    // handled before the job is checked again; without that the checks could pass too early.
    ASSERT_TRUE(
        wait_until([&] { return !log.messages("Ignoring stale run result for job " + id + " (gen 1 vs 2)").empty(); }));
    EXPECT_EQ(fixture.job(id).status, JobStatus::Cancelled);
    EXPECT_EQ(fixture.job(id).error, "Cancelled by user");
}

TEST(Control, PauseResumeCancelByStatus)
{
    Gate gate;
    JobFixture fixture([&](pipeline::PipelineJob& job) -> Result<fs::path> {
        if (!gate.wait(*job.control))
            return AppError::job("Cancelled by user");
        return job.output_path;
    });
    auto running = fixture.add_swf("running.swf");
    auto pending = fixture.add_swf("pending.swf");
    ASSERT_TRUE(fixture.manager->start_job(running));
    // The worker list follows the order of the job table, so entry 0 belongs to the job added
    // first. Holding on to its control lets the test read the flags after the cancel as well.
    auto control = fixture.manager->workers()[0].control;
    ASSERT_TRUE(control);

    ASSERT_TRUE(fixture.manager->pause_job(running));
    EXPECT_EQ(fixture.job(running).status, JobStatus::Paused);
    EXPECT_TRUE(control->pause.load());
    EXPECT_EQ(control->state(), pipeline::RunState::Paused);
    // Pausing a job that is not running is no error: the call succeeds and changes nothing.
    // Resuming it further down behaves the same way.
    ASSERT_TRUE(fixture.manager->pause_job(pending));
    EXPECT_EQ(fixture.job(pending).status, JobStatus::Pending);

    ASSERT_TRUE(fixture.manager->resume_job(running));
    EXPECT_EQ(fixture.job(running).status, JobStatus::Running);
    EXPECT_FALSE(control->pause.load());
    EXPECT_EQ(control->state(), pipeline::RunState::Running);
    ASSERT_TRUE(fixture.manager->resume_job(pending));
    EXPECT_EQ(fixture.job(pending).status, JobStatus::Pending);

    // Cancelling a paused run wakes it: cancel is set and pause cleared.
    ASSERT_TRUE(fixture.manager->pause_job(running));
    ASSERT_TRUE(fixture.manager->cancel_job(running));
    // A paused run waits on its pause flag, so a cancel that left the flag set could leave the run
    // asleep and never noticing.
    EXPECT_TRUE(control->cancel.load());
    EXPECT_FALSE(control->pause.load());
    EXPECT_EQ(fixture.job(running).status, JobStatus::Cancelled);
    EXPECT_EQ(fixture.job(running).error, "Cancelled by user");

    ASSERT_TRUE(fixture.manager->cancel_job(pending));
    EXPECT_EQ(fixture.job(pending).status, JobStatus::Cancelled);
    // This job was never started, so there is no worker behind it and cancelling it only changes
    // its status.
    EXPECT_EQ(fixture.manager->workers()[1].kind, WorkerHandle::Kind::None);

    // A finished job stays as it is.
    ASSERT_TRUE(fixture.manager->cancel_job(pending));
    EXPECT_EQ(fixture.job(pending).status, JobStatus::Cancelled);
}

TEST(Control, CancelAllTouchesOnlyRunningAndPausedJobs)
{
    LogCapture log;
    Gate gate;
    // The limit of 4 lets two jobs run at the same time, which this test needs for one Running and
    // one Paused.
    JobFixture fixture(
        [&](pipeline::PipelineJob& job) -> Result<fs::path> {
            if (!gate.wait(*job.control))
                return AppError::job("Cancelled by user");
            return job.output_path;
        },
        {}, 4);
    auto running = fixture.add_swf("r.swf");
    auto paused = fixture.add_swf("p.swf");
    auto pending = fixture.add_swf("q.swf");
    ASSERT_TRUE(fixture.manager->start_job(running));
    ASSERT_TRUE(fixture.manager->start_job(paused));
    ASSERT_TRUE(fixture.manager->pause_job(paused));
    fixture.manager->cancel_all_running();
    for (const auto& id : { running, paused }) {
        EXPECT_EQ(fixture.job(id).status, JobStatus::Cancelled);
        EXPECT_EQ(fixture.job(id).error, "Cancelled by user");
        EXPECT_TRUE(fixture.job(id).completed_at);
    }
    // Cancelling all runs does not empty the queue: a job that has not been started can still be
    // started later.
    EXPECT_EQ(fixture.job(pending).status, JobStatus::Pending);
    // One message for the whole call, not one for each job it stopped.
    EXPECT_EQ(log.messages("[JobManager] All running jobs cancelled").size(), 1U);
    EXPECT_TRUE(fixture.manager->workers()[0].control->cancel.load());
    // The runs find their jobs Cancelled and leave them so.
    fixture.manager.reset();
    fixture.manager = std::make_unique<service::JobManager>(fixture.settings);
    fixture.manager->cancel_all_running(); // nothing to cancel: still logged
    EXPECT_EQ(log.messages("[JobManager] All running jobs cancelled").size(), 2U);
}

// Starts a real process that would go on for 60 seconds, and enters it in the registry. The caller
// keeps the child and must wait for it; the way it ended then tells whether it was killed or ran
// out by itself.
platform::ChildProcess registered_sleeper(media::ProcessRegistry& registry)
{
    static const std::vector<std::string> args { "60" };
    auto child = MUST(platform::ChildProcess::spawn("sleep", args));
    media::register_child(registry, child);
    return child;
}

TEST(Control, WindowCloseWithFreeAndBusyTables)
{
    LogCapture log;
    Gate gate;
    service::JobManagerOptions options;
    // The registry belongs to the runtime that the options carry into the manager, so a child
    // registered here is among those the manager kills.
    auto& registry = options.runtime->processes;
    JobFixture fixture(
        [&](pipeline::PipelineJob& job) -> Result<fs::path> {
            if (!gate.wait(*job.control))
                return AppError::job("Cancelled by user");
            return job.output_path;
        },
        options);
    auto id = fixture.add_swf();
    ASSERT_TRUE(fixture.manager->start_job(id));

    // Busy: nothing is marked, the children are still killed.
    auto busy_child = registered_sleeper(registry);
    // The table stays locked for as long as the callback runs. The close comes from a second
    // thread that is joined inside the callback, so a close that waited for the table would hang
    // here for good.
    fixture.manager->with_jobs([&](std::vector<JobRecord>&) {
        std::thread closer([&] { fixture.manager->cancel_all_and_kill(); });
        closer.join();
    });
    // The close could not get at the table, so the job keeps its status; killing the children does
    // not depend on the table.
    EXPECT_EQ(fixture.job(id).status, JobStatus::Running);
    auto status = busy_child.wait();
    ASSERT_TRUE(status);
    // 9 is SIGKILL, so the child was killed and did not end by itself. The registry must be empty
    // afterwards, or a later close could signal a process id that the system has given to another
    // process.
    EXPECT_EQ(status->signal(), 9);
    EXPECT_TRUE(registry.pids().empty());
    EXPECT_EQ(log.messages("[JobManager] All jobs cancelled and FFmpeg processes killed").size(), 1U);

    // Free: the running job is marked Cancelled.
    auto free_child = registered_sleeper(registry);
    // With the table free, the same call marks the job as well as killing the child, and the count
    // of log messages goes from 1 to 2.
    fixture.manager->cancel_all_and_kill();
    EXPECT_EQ(fixture.job(id).status, JobStatus::Cancelled);
    EXPECT_EQ(fixture.job(id).error, "Cancelled by user");
    EXPECT_EQ(free_child.wait()->signal(), 9);
    EXPECT_EQ(log.messages("[JobManager] All jobs cancelled and FFmpeg processes killed").size(), 2U);
}

TEST(StartJob, WorkerThreadThatCannotStartFailsTheJob)
{
    std::atomic<bool> refuse { true };
    service::JobManagerOptions options;
    // Takes the place of the manager's own way of starting a worker. While refuse is set it fails
    // with EAGAIN, the code a system short of threads gives; afterwards it starts a real thread
    // with the usual worker stack.
    options.start_thread = [&](std::function<void()> body) -> Result<platform::JoinableThread> {
        if (refuse.load())
            return AppError::io_errno(EAGAIN);
        return platform::spawn_thread(service::WORKER_STACK_BYTES, std::move(body));
    };
    JobFixture fixture(succeed, std::move(options));
    auto id = fixture.add_swf();
    auto started = fixture.manager->start_job(id);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().to_string().starts_with("Job error: Failed to start the conversion thread: IO error: "))
        << started.error().to_string();
    auto job = fixture.job(id);
    EXPECT_EQ(job.status, JobStatus::Failed);
    // The caller and the job table get the same text, so a failed start can be explained from
    // either side.
    EXPECT_EQ(job.error, started.error().to_string());
    EXPECT_TRUE(job.completed_at);
    // Nothing is left awaited: the next start goes ahead at once.
    refuse = false;
    ASSERT_TRUE(fixture.manager->start_job(id));
    EXPECT_TRUE(fixture.wait_for_status(id, JobStatus::Completed));
}

TEST(StartJob, JobsAreFoundByIdAfterOthersLeaveTheTable)
{
    Gate gate;
    JobFixture fixture([&](pipeline::PipelineJob& job) -> Result<fs::path> {
        job.report_progress(1, 3);
        if (!gate.wait(*job.control))
            return AppError::job("Cancelled by user");
        return job.output_path;
    });
    auto first = fixture.add_swf("a.swf");
    auto second = fixture.add_swf("b.swf");
    auto third = fixture.add_swf("c.swf");
    ASSERT_TRUE(fixture.manager->start_job(second));
    ASSERT_TRUE(fixture.manager->start_job(third));
    // Index 2 is right only until the erase below, so the control is fetched while the table is
    // still whole.
    auto third_control = fixture.manager->workers()[2].control;
    // The first job leaves: every index after it shifts.
    fixture.manager->with_jobs([&](std::vector<JobRecord>& records) { records.erase(records.begin()); });
    // The third job now sits at index 1. The pause has to reach the control taken from index 2
    // before the shift, which works only if the job is looked up by its id.
    ASSERT_TRUE(fixture.manager->pause_job(third));
    EXPECT_TRUE(third_control->pause.load());
    EXPECT_EQ(fixture.job(third).status, JobStatus::Paused);
    EXPECT_EQ(fixture.job(second).status, JobStatus::Running);
    ASSERT_TRUE(fixture.manager->cancel_job(third));
    EXPECT_TRUE(third_control->cancel.load());
    // The second job has moved up to entry 0 and must not have received the cancel meant for the
    // third.
    EXPECT_FALSE(fixture.manager->workers()[0].control->cancel.load());

    // A job removed while it runs: its outcome changes nothing and the id is let go.
    fixture.manager->with_jobs([&](std::vector<JobRecord>& records) { records.erase(records.begin()); });
    gate.open();
    auto again
        = fixture.manager->add_job(fixture.folder.path() / "b.swf", file_info(fixture.folder.path() / "b.swf"), {});
    (void)first;
    ASSERT_TRUE(fixture.manager->start_job(again));
    EXPECT_TRUE(fixture.wait_for_status(again, JobStatus::Completed));
    // The cancelled third job and the newly added one make two. The outcome of the removed run did
    // not bring its entry back.
    EXPECT_EQ(fixture.manager->jobs().size(), 2U);
}

TEST(StartJob, OutputOverTheInputOrAnotherRunningOutputIsRefused)
{
    Gate gate;
    JobFixture fixture(
        [&](pipeline::PipelineJob& job) -> Result<fs::path> {
            // The body really writes to its output path, so a start that was let through by
            // mistake would replace the content of the input, which is compared further down.
            gate.wait(*job.control);
            write_text(job.output_path, "written");
            return job.output_path;
        },
        {}, 4);
    auto input = fixture.folder.path() / "movie.swf";
    auto link = fixture.folder.path() / "link.swf";
    auto own = fixture.add_swf("movie.swf");
    // The link and the input have different path texts but are one file, so comparing the paths as
    // strings would not catch this case.
    fs::create_symlink(input, link);
    auto linked = fixture.add_swf("other.swf");
    auto writer = fixture.add_swf("writer.swf");
    auto follower = fixture.add_swf("follower.swf");
    // add_job picks free names, so clashes like these have to be planted in the table. The first
    // job writes onto its own input, the second reaches its input through the link, and the fourth
    // shares the output of the third.
    fixture.manager->with_jobs([&](std::vector<JobRecord>& records) {
        records[0].job.output_path = input;
        records[1].job.output_path = link;
        records[1].job.swf_info.file_path = input;
        records[3].job.output_path = records[2].job.output_path;
    });
    // The writer has to be running first, since the follower is refused because of a running job
    // and not just because the two paths are equal.
    ASSERT_TRUE(fixture.manager->start_job(writer));
    struct Case {
        std::string id;
        std::string message;
    };
    const Case cases[] = {
        { own, "is the job's own input file" },
        { linked, "is the job's own input file" },
        { follower, "is being written by another running job" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto started = fixture.manager->start_job(c.id);
        ASSERT_FALSE(started);
        EXPECT_NE(started.error().to_string().find(c.message), std::string::npos) << started.error().to_string();
        // Such a refusal marks the job Failed, unlike one for lack of a slot, which leaves it
        // Pending.
        EXPECT_EQ(fixture.job(c.id).status, JobStatus::Failed);
    }
    EXPECT_EQ(read_text(input), "FWS");
    gate.open();
    ASSERT_TRUE(fixture.wait_for_status(writer, JobStatus::Completed));
    // Only the writer's body was ever entered; the three refused jobs never reached the pipeline.
    EXPECT_EQ(fixture.pipeline->runs.load(), 1);
}

TEST(StartJob, RestartWhileTheOldWorkerIgnoresCancelIsRefused)
{
    LogCapture log;
    Gate release;
    service::JobManagerOptions options;
    // start_job waits this long for the job's previous run to end. A short wait lets the refusal
    // below come quickly.
    options.previous_run_wait = std::chrono::milliseconds(100);
    std::atomic<int> workers_inside { 0 };
    std::atomic<int> most_inside { 0 };
    JobFixture fixture(
        [&](pipeline::PipelineJob& job) -> Result<fs::path> {
            // fetch_add returns the count before this body came in, so 1 is added to count the
            // body itself.
            int inside = workers_inside.fetch_add(1) + 1;
            most_inside.store(std::max(most_inside.load(), inside));
            release.wait(pipeline::JobControl {}); // deaf to cancel
            workers_inside.fetch_sub(1);
            return job.output_path;
        },
        std::move(options));
    auto id = fixture.add_swf();
    ASSERT_TRUE(fixture.manager->start_job(id));
    // A second start of the running job is refused and leaves its run alone.
    auto twice = fixture.manager->start_job(id);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().to_string(), "Job error: Job " + id + " is already running");
    EXPECT_FALSE(fixture.manager->workers()[0].control->cancel.load());

    ASSERT_TRUE(fixture.manager->cancel_job(id)); // the worker does not listen
    // Going by its status the job could start again, but the old body is still inside the
    // pipeline. start_job waits its 100 ms for it and then gives up, because a second run would
    // write to the same output as the first.
    auto refused = fixture.manager->start_job(id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
        "Job error: Job " + id + " is still stopping its previous run; try again when it has ended");
    EXPECT_EQ(fixture.job(id).status, JobStatus::Cancelled);
    // The start made it 1 and the cancel 2. Neither of the two refused starts counted.
    EXPECT_EQ(fixture.manager->run_generation(id), 2U);
    EXPECT_EQ(log.messages("[JobManager] Timed out waiting for job " + id + " to become inactive").size(), 1U);
    release.open();
    // Once the old run has been let go, the job starts again.
    ASSERT_TRUE(wait_until([&] { return static_cast<bool>(fixture.manager->start_job(id)); }));
    ASSERT_TRUE(fixture.wait_for_status(id, JobStatus::Completed));
    // A 2 here would mean that the restarted body was let in while the old one had not left.
    EXPECT_EQ(most_inside.load(), 1);
}

// Reports itself ready, but holds the start that asks it (an AI job's route) until the test lets it go.
class HeldAiService final : public pipeline::AiService {
public:
    EnhanceEnvironment detect_environment(const std::optional<fs::path>&) override
    {
        // exchange returns the old value, so only the first call signals; setting the same promise
        // a second time would throw.
        if (!m_asked.exchange(true))
            asked.set_value();
        // Holds the thread that is inside start_job, which gives the test a window between the job
        // being shown Running and its run being launched.
        released.get_future().wait();
        EnhanceEnvironment environment;
        environment.installed = true;
        environment.ready_for_smoke = true;
        return environment;
    }
    Result<fs::path> run_enhance(const std::string&, const EnhanceJobRequest&, const media::MediaTools&,
        const fs::path&, const std::atomic<bool>&, const pipeline::EnhanceProgressFn&) override
    {
        return AppError::pipeline("not used");
    }

    std::promise<void> asked;
    std::promise<void> released;

private:
    std::atomic<bool> m_asked { false };
};

// The job is already shown Running while its run is routed; what the user does then must reach the run.
TEST(StartJob, StopsWhileTheRunIsRoutedAreHonoured)
{
    struct Case {
        const char* name;
        // Called while start_job is still held in detect_environment.
        std::function<void(service::JobManager&, const std::string&)> act;
        std::optional<JobStatus> status; // none: the job is gone
        // How many bodies may have been entered by the end: 0 when the stop must win over the
        // launch, 1 when the run goes ahead.
        int runs;
    };
    const std::vector<Case> cases {
        { "cancel all", [](auto& manager, auto&) { manager.cancel_all_running(); }, JobStatus::Cancelled, 0 },
        { "cancel", [](auto& manager, auto& id) { ASSERT_TRUE(manager.cancel_job(id)); }, JobStatus::Cancelled, 0 },
        { "clear all",
            [](auto& manager, auto&) { manager.with_jobs([](std::vector<JobRecord>& records) { records.clear(); }); },
            std::nullopt, 0 },
        // The AI road has no pause: the run goes ahead and is shown Running.
        { "pause", [](auto& manager, auto& id) { ASSERT_TRUE(manager.pause_job(id)); }, JobStatus::Running, 1 },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto ai = std::make_shared<HeldAiService>();
        JobFixture fixture(
            [](pipeline::PipelineJob& job) -> Result<fs::path> {
                // An AI run is cancelled through enhance_control and not through control. The body
                // stays in flight until that flag is set, or for 5 seconds if it never is.
                wait_until([&] { return job.enhance_control->cancel.load(); }, std::chrono::seconds(5));
                return AppError::job("Cancelled by user");
            },
            {}, 2, ai);
        ConvertSettings enhance;
        enhance.ai_enhance = true;
        enhance.width = 64; // a target size, so the start needs no probe
        enhance.height = 64;
        auto path = fixture.folder.path() / "clip.mp4";
        auto id = fixture.manager->add_job(path, file_info(path), enhance);
        // start_job does not return until the AI service is let go, so it gets a thread of its own
        // and the test's thread stays free to act in the meantime.
        auto started = std::async(std::launch::async, [&] { return fixture.manager->start_job(id); });
        // Once asked is set, start_job is certain to be inside the routing step; acting earlier
        // could hit the job before it was Running.
        ASSERT_EQ(ai->asked.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        ASSERT_EQ(fixture.job(id).status, JobStatus::Running);
        // This has to return before released is set, so it would hang if start_job kept the table
        // locked while it routes.
        row.act(*fixture.manager, id);
        ai->released.set_value();
        // The start counts as a success in every row, even where the stop won and no run follows.
        EXPECT_TRUE(started.get());
        if (row.runs > 0) {
            EXPECT_TRUE(wait_until([&] { return fixture.pipeline->runs.load() == row.runs; }));
        }
        auto job = fixture.manager->job(id);
        // A job that is gone gives nullopt, which is what the "clear all" row expects.
        EXPECT_EQ(job ? std::optional(job->status) : std::nullopt, row.status);
        // A run that began after the stop would show here once its body gave up waiting.
        fixture.manager->cancel_all_running();
        fixture.manager.reset();
        EXPECT_EQ(fixture.pipeline->runs.load(), row.runs);
    }
}

TEST(StartJob, RoutingFailureLeavesTheJobFailed)
{
    JobFixture fixture(succeed);
    auto path = fixture.folder.path() / "clip.xyz";
    auto id = fixture.manager->add_job(path, file_info(path), {});
    // add_job took the unknown extension without complaint; the road is chosen only here, and
    // there is none for xyz. The job ends Failed with the same text the caller gets, and no worker
    // is attached to it.
    auto started = fixture.manager->start_job(id);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), "Job error: Unsupported input format: xyz");
    auto job = fixture.job(id);
    EXPECT_EQ(job.status, JobStatus::Failed);
    EXPECT_EQ(job.error, "Job error: Unsupported input format: xyz");
    EXPECT_TRUE(job.completed_at);
    EXPECT_EQ(fixture.manager->workers()[0].kind, WorkerHandle::Kind::None);
}

TEST(Progress, SinkWritesOnlyWhileTheJobRuns)
{
    Gate gate;
    // A copy of the pipeline's job, kept beyond the body so that the test can report progress
    // through it when the run has already been cancelled.
    std::shared_ptr<pipeline::PipelineJob> kept;
    std::mutex kept_mutex;
    JobFixture fixture([&](pipeline::PipelineJob& job) -> Result<fs::path> {
        job.report_progress(2, 3);
        {
            std::lock_guard lock(kept_mutex);
            kept = std::make_shared<pipeline::PipelineJob>(job);
        }
        if (!gate.wait(*job.control))
            return AppError::job("Cancelled by user");
        return job.output_path;
    });
    auto id = fixture.add_swf();
    ASSERT_TRUE(fixture.manager->start_job(id));
    // Frame 2 of 3 is 66.7 percent, and the fraction is cut off.
    ASSERT_TRUE(wait_until([&] { return fixture.job(id).progress == 66; }));
    EXPECT_EQ(fixture.job(id).current_frame, 2U);
    EXPECT_EQ(fixture.job(id).total_frames, 3U);
    ASSERT_TRUE(fixture.manager->cancel_job(id));
    std::lock_guard lock(kept_mutex);
    // 3 of 3 would show as 100, but the job is Cancelled by now, so the report is dropped and 66
    // stays.
    kept->report_progress(3, 3); // a late report from the stopped run
    EXPECT_EQ(fixture.job(id).progress, 66U);
    EXPECT_EQ(fixture.job(id).status, JobStatus::Cancelled);
}

} // namespace
} // namespace vantrel::test
