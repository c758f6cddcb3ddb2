// Three real clips converted one at a time through the job commands over the headless host, with real ffmpeg.
#include <gtest/gtest.h>

#include <thread>

#include "command_harness.h"
#include "engine/media/media_probe.h"
#include "engine/media/tool_locator.h"
#include "service/job_manager.h"
#include "service/media_preview.h"
#include "support/media_tools.h"
#include "support/temp_home.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(JobsEndToEnd, ThreeClipsConvertOneAtATime)
{
    TempHome home;
    AppSettings app;
    app.output_dir = home.path() / "out";
    app.max_concurrent_jobs = 1;
    auto settings = std::make_shared<SharedSettings>(app);
    auto manager = std::make_shared<service::JobManager>(settings);
    CommandHarness harness(app, {}, [&](commands::AppState& state) {
        state.settings = settings;
        state.job_manager = manager;
    });

    // FIXME: add the clips with add_files over the host once the import commands exist.
    fs::create_directories(home.path() / "in");
    auto tools = media::resolve_media_tools(app);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        auto clip = home.path() / "in" / fmt::format("clip{}.mp4", i);
        run_ffmpeg({ "-f", "lavfi", "-i", fmt::format("testsrc=size=160x120:rate=10:duration={}", i + 1), "-f", "lavfi",
            "-i", "sine=frequency=440:duration=1", "-shortest", "-pix_fmt", "yuv420p", clip.string() });
        auto info = media::probe_media(clip, tools);
        ASSERT_TRUE(info) << info.error().to_string();
        ids.push_back(manager->add_job(clip, service::swf_info_from_probe(*info), {}));
    }
    ConvertSettings mkv;
    mkv.output_format = OutputFormat::Mkv;
    for (const auto& id : ids) {
        auto updated
            = harness.call("update_job_settings", { { "jobId", id }, { "settings", json::sorted(mkv.to_json()) } });
        ASSERT_EQ(updated["ok"], true) << updated.dump();
    }

    auto started = harness.call("start_all_jobs");
    ASSERT_EQ(started["ok"], true) << started.dump();
    json::Json jobs;
    auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
        jobs = harness.call("get_jobs")["value"];
        ASSERT_EQ(jobs.size(), 3u);
        std::size_t active = 0;
        std::size_t completed = 0;
        for (const auto& job : jobs) {
            ASSERT_NE(job["status"], "Failed") << job.dump();
            active += job["status"] == "Running" || job["status"] == "Paused" ? 1 : 0;
            completed += job["status"] == "Completed" ? 1 : 0;
        }
        ASSERT_LE(active, 1u);
        if (completed == 3)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << jobs.dump();
        std::this_thread::sleep_for(100ms);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(jobs[i]["progress"], 100);
        fs::path output = jobs[i]["output_path"].get<std::string>();
        EXPECT_EQ(output, home.path() / "out" / fmt::format("clip{}.mkv", i));
        auto streams
            = run_ffprobe({ "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", output.string() });
        EXPECT_NE(streams.find("video"), std::string::npos) << streams;
        EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
    }
}

} // namespace
} // namespace vantrel::test
