/*
 * Runs three conversion jobs with live ffmpeg children, closes the main window and checks that no
 * running job, child process or temporary file is left. BodyPipeline puts test code in place of
 * the conversions, and each body reaches ffmpeg and the shared process registry through its job's
 * tools. The registry and the files on disk show when all three children are at work, which must
 * come before the close. Afterwards the job manager is released before the last checks, so they
 * see the state once the runs have ended.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <unistd.h>

#include "commands/app_state.h"
#include "engine/media/media_runtime.h"
#include "engine/media/tool_locator.h"
#include "platform/child_process.h"
#include "platform/instance_dir.h"
#include "service/job_manager.h"
#include "shell/app.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Chooses the body by the stem of the job's output path, so one instance can stand for every
// route. The stems must match the map's keys, as `at` throws for an unknown one. The map is only
// read after construction, so jobs may look it up at the same time without a lock.
class BodyPipeline final : public pipeline::ConversionPipeline {
public:
    using Body = std::function<Result<fs::path>(pipeline::PipelineJob&)>;
    explicit BodyPipeline(std::map<std::string, Body> bodies)
        : m_bodies(std::move(bodies))
    {
    }
    Result<fs::path> run(pipeline::PipelineJob job) override
    {
        return m_bodies.at(job.output_path.stem().string())(job);
    }

private:
    std::map<std::string, Body> m_bodies;
};

std::vector<std::string> ffmpeg_args(const fs::path& output)
{
    // -re reads the source at its natural speed, so the 60-second tone keeps the child busy for
    // about a minute instead of ending at once.
    return { "-hide_banner", "-loglevel", "error", "-y", "-re", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "60",
        "-f", "wav", output.string() };
}

// The ids of this process's child processes.
std::vector<int> child_pids()
{
    // A child that has ended but was not waited for still has its entry in /proc and is listed
    // too, so an empty result means the children were also reaped.
    std::vector<int> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read.
        if (!std::getline(stat, line))
            continue;
        // The name in brackets may itself hold spaces or brackets, so the fields are read after
        // the last one: "7 (a) b) S 45" gives state S and parent 45.
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        int parent = 0;
        fields >> state >> parent;
        if (parent == ::getpid())
            children.push_back(std::stoi(name));
    }
    return children;
}

std::vector<fs::path> temp_files(const fs::path& folder)
{
    std::vector<fs::path> found;
    // A folder that is gone counts as holding no files.
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("vantrel_"))
                found.push_back(entry.path());
    return found;
}

// Closing the window with three jobs whose ffmpeg children run: an encoder-like child the job stops itself, a
// sound-extraction-like run that only the shutdown kill reaches, and an encoder-like child whose partial file
// only the temporary-file sweep removes.
TEST(WindowClose, EndsRunningJobsTheirChildrenAndTheirTemporaryFiles)
{
    TempDir temp;
    ScopedEnv env { { "TMPDIR", temp.path().string() } };
    auto folder = MUST(platform::instance_temp_dir());

    auto encoder_like = [](bool remove_own_file) {
        // The flag is captured by value, because the job runs after the outer call has returned.
        return [remove_own_file](pipeline::PipelineJob& job) -> Result<fs::path> {
            auto output = TRY(media::temp_file_path("wav"));
            auto args = ffmpeg_args(output);
            auto child = TRY(platform::ChildProcess::spawn(job.tools.ffmpeg, args));
            // From here the test's wait can count the child and the shutdown can find it.
            media::register_child(job.tools.runtime->processes, child);
            // Each pass waits at most 10 ms for the child, so a cancel is noticed soon after it is
            // set.
            while (!job.control->cancel.load()) {
                if (TRY(child.wait_for(10ms)))
                    break; // ended from outside
            }
            media::wait_child_and_unregister(job.tools.runtime->processes, child);
            if (remove_own_file)
                fs::remove(output);
            return AppError::job("Cancelled by user");
        };
    };
    auto sound_extraction_like = [](pipeline::PipelineJob& job) -> Result<fs::path> {
        auto output = TRY(media::temp_file_path("wav"));
        // This body does not look at the cancel flag: it blocks until ffmpeg ends, which without a
        // kill would take the full minute.
        auto run = TRY(
            media::run_registered_to_completion(job.tools.runtime->processes, job.tools.ffmpeg, ffmpeg_args(output)));
        fs::remove(output);
        // The job is still expected to end as "Cancelled by user", so the cancel must win over
        // this error.
        return AppError::audio(fmt::format("FFmpeg audio extraction failed: {}", run.status.to_string()));
    };
    auto roads = std::make_shared<BodyPipeline>(std::map<std::string, BodyPipeline::Body> {
        { "encoder", encoder_like(true) },
        { "extraction", sound_extraction_like },
        { "partial", encoder_like(false) },
    });

    AppSettings app;
    app.output_dir = temp.path() / "out";
    // With fewer than three slots a job would stay queued, and the wait for three children would
    // time out.
    app.max_concurrent_jobs = 3;
    commands::AppState state;
    state.settings = std::make_shared<SharedSettings>(app);
    service::JobManagerOptions options;
    options.router = std::make_shared<pipeline::ConversionRouter>(
        pipeline::PipelineTable { roads, roads, roads }, pipeline::unavailable_ai_service());
    // The jobs must register their children in the same runtime that the window close and the
    // checks below use.
    options.runtime = state.runtime;
    state.job_manager = std::make_shared<service::JobManager>(state.settings, std::move(options));

    std::vector<std::string> ids;
    for (const char* name : { "encoder", "extraction", "partial" }) {
        auto input = temp.path() / (std::string(name) + ".swf");
        // "FWS" is the signature of an uncompressed SWF; the bodies do not read the input.
        write_text(input, "FWS");
        SwfInfo info;
        info.id = name;
        info.file_path = input;
        ids.push_back(state.job_manager->add_job(input, info, {}));
        ASSERT_TRUE(state.job_manager->start_job(ids.back()));
    }
    // A registered child shows only that it was spawned; a file with content shows that ffmpeg has
    // begun to write.
    ASSERT_TRUE(wait_until([&] {
        auto files = temp_files(folder);
        return state.runtime->processes.pids().size() == 3 && files.size() == 3
            && std::all_of(files.begin(), files.end(), [](const fs::path& file) { return fs::file_size(file) > 0; });
    })) << state.runtime->processes.pids().size()
        << " children, " << temp_files(folder).size() << " files";

    shell::close_main_window(state);

    // Read straight after the close with no wait, so the jobs must already be marked cancelled
    // when it returns.
    for (const auto& id : ids) {
        auto job = state.job_manager->job(id);
        EXPECT_EQ(job->status, JobStatus::Cancelled) << id;
        EXPECT_EQ(job->error, "Cancelled by user") << id;
    }
    state.job_manager.reset(); // waits for every run to end
    EXPECT_TRUE(child_pids().empty());
    EXPECT_TRUE(state.runtime->processes.pids().empty());
    EXPECT_TRUE(temp_files(folder).empty());
}

} // namespace
} // namespace vantrel::test
