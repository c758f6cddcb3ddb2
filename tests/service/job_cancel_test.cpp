// Cancelling real media runs through the job manager, with real ffmpeg children.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/shared_settings.h"
#include "engine/media/media_probe.h"
#include "service/job_manager.h"
#include "service/media_preview.h"
#include "support/child_processes.h"
#include "support/job_fixture.h"
#include "support/media_fixtures.h"
#include "support/temp_home.h"

namespace vantrel::service {
namespace {

namespace fs = std::filesystem;

// This process's ffmpeg children.
std::vector<test::ChildInfo> ffmpeg_children()
{
    // The match is on the whole command line, so a child with ffmpeg in its path or in an argument
    // counts as well.
    auto children = test::children_of_this_process();
    std::erase_if(children, [](const auto& child) { return child.command_line.find("ffmpeg") == std::string::npos; });
    return children;
}

std::vector<std::string> files_in(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(JobCancel, EndsTheChildrenOfAWedgedRun)
{
    test::TempHome home;
    auto tmpdir = home.path() / "tmp";
    fs::create_directories(tmpdir);
    // Temporary files go below the test's own home, so a WAV found there at the end was left by
    // these runs and not by another process.
    test::ScopedEnv env { { "TMPDIR", tmpdir.string() } };
    auto input = home.path() / "long.mkv";
    // 60 seconds at 25 frames a second are 1500 frames, which leaves time to stop the encoder in
    // mid-run.
    bool made = test::make_media(input,
        { "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=60", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=60", "-shortest" });
    VANTREL_NEED_MEDIA(made, "a 60 s clip with sound");
    auto info = media::probe_media(input, media::MediaTools {});
    ASSERT_TRUE(info) << info.error().to_string();

    AppSettings app;
    app.output_dir = home.path() / "out";
    JobManagerOptions options;
    JobManager manager(std::make_shared<SharedSettings>(app), options);
    ConvertSettings settings;
    settings.output_format = OutputFormat::Avi;
    auto id = manager.add_job(input, swf_info_from_probe(*info), settings);
    ASSERT_TRUE(manager.start_job(id));

    // The encoder stopped by someone else: it takes no more frames, and the run stays stuck on it.
    pid_t encoder = 0;
    ASSERT_TRUE(test::wait_until(
        [&] {
            // The output folder in the command line tells the encoder from the other ffmpeg
            // children. A frame count above 5 shows that frames were already flowing before the
            // stop.
            for (const auto& child : ffmpeg_children())
                if (child.command_line.find(app.output_dir.string()) != std::string::npos)
                    encoder = child.pid;
            return encoder != 0 && manager.job(id)->current_frame > 5;
        },
        std::chrono::seconds(120)));
    // A stopped process does not act on SIGTERM until it is continued, while SIGKILL still ends
    // it, so a polite request alone would leave this child behind.
    ASSERT_EQ(kill(encoder, SIGSTOP), 0);
    ASSERT_TRUE(manager.cancel_job(id));
    // The job shows Cancelled as soon as cancel_job returns. That says nothing yet about the
    // child, which the restart and the polls below check.
    EXPECT_EQ(manager.job(id)->status, JobStatus::Cancelled);

    // The run lets go within the manager's own wait for a previous run, so the job starts again.
    auto started = manager.start_job(id);
    ASSERT_TRUE(started) << started.error().to_string();
    ASSERT_TRUE(manager.cancel_job(id));
    // This covers both runs, the wedged one and the one cancelled right after its start. The
    // children end on their own time after the cancel, hence the poll.
    EXPECT_TRUE(test::wait_until([&] { return ffmpeg_children().empty(); }, options.previous_run_wait));
    std::vector<std::string> wavs;
    EXPECT_TRUE(test::wait_until(
        [&] {
            // The list is rebuilt on each poll, so a file deleted since then drops out and the
            // failure message counts what the last look found.
            wavs.clear();
            for (const auto& name : files_in(tmpdir))
                if (name.ends_with(".wav"))
                    wavs.push_back(name);
            return wavs.empty();
        },
        options.previous_run_wait))
        << wavs.size() << " temporary WAV file(s) left";
}

} // namespace
} // namespace vantrel::service
