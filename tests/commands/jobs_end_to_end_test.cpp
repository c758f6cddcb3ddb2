// Three real clips imported and converted one at a time by the real program, driven over its headless host
// with curl.
#include <gtest/gtest.h>

#include <thread>

#include "core/convert_settings.h"
#include "core/json.h"
#include "support/curl_ipc.h"
#include "support/media_tools.h"
#include "support/running_program.h"
#include "support/temp_home.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts the built program in a temporary home and takes three generated clips through adding,
// settings, starting and finishing. Commands go through call, which posts one to the program's ipc
// address, expects status 200 and ok, and returns the value, or null if there is none. The
// settings file, the clips and the environment must be in place before the program starts. After
// that the test polls get_jobs until all three are done, then checks the outputs and the exit
// code.
json::Json call(const std::string& url, const std::string& cmd, const json::Json& args = json::Json::object())
{
    auto reply = curl_post(url, ipc(cmd, args));
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto envelope = json::Json::parse(reply.body, nullptr, false);
    EXPECT_EQ(envelope.value("ok", false), true) << cmd << ": " << reply.body;
    return envelope.value("value", json::Json());
}

TEST(JobsEndToEnd, ThreeClipsConvertOneAtATime)
{
    TempHome home;
    auto out = home.path() / "out";
    // Read by the program, so it is written first. The limit of 1 is what the polling loop checks,
    // and the mp4 default is replaced for each job below.
    write_text(home.config() / "vantrel" / "vantrel.json",
        json::Json({ { "output_dir", out.native() }, { "default_format", "mp4" }, { "default_quality", 75 },
                       { "max_concurrent_jobs", 1 }, { "recent_files", json::Json::array() } })
            .dump());
    std::vector<std::string> clips;
    for (int i = 0; i < 3; ++i) {
        auto clip = home.path() / "in" / fmt::format("clip{}.mp4", i);
        fs::create_directories(clip.parent_path());
        // The picture lasts 1, 2 or 3 seconds, but -shortest ends each clip with its one second of
        // sound. The tone gives the output an audio stream to look for.
        run_ffmpeg({ "-f", "lavfi", "-i", fmt::format("testsrc=size=160x120:rate=10:duration={}", i + 1), "-f", "lavfi",
            "-i", "sine=frequency=440:duration=1", "-shortest", "-pix_fmt", "yuv420p", clip.string() });
        clips.push_back(clip.string());
    }
    // Set before the program starts, because a child process takes its environment from its parent
    // at that moment.
    ScopedEnv env { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt } };
    RunningProgram program(VANTREL_BINARY);
    auto url = program.address() + "ipc";

    auto added = call(url, "add_files", { { "paths", clips } });
    ASSERT_EQ(added.size(), 3u) << added.dump();
    ConvertSettings mkv;
    mkv.output_format = OutputFormat::Mkv;
    for (const auto& info : added)
        call(url, "update_job_settings", { { "jobId", info["id"] }, { "settings", json::sorted(mkv.to_json()) } });
    EXPECT_EQ(call(url, "start_all_jobs"), nullptr);

    json::Json jobs;
    auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
        jobs = call(url, "get_jobs");
        ASSERT_EQ(jobs.size(), 3u);
        std::size_t active = 0;
        std::size_t completed = 0;
        for (const auto& job : jobs) {
            // A failed job can never complete, so the test stops here instead of polling until the
            // deadline.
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
        // Holds only if the list keeps the order in which the clips were added.
        EXPECT_EQ(output, out / fmt::format("clip{}.mkv", i));
        auto streams
            = run_ffprobe({ "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", output.string() });
        EXPECT_NE(streams.find("video"), std::string::npos) << streams;
        EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
    }
    auto status = program.close(20s);
    // The close must have given a status within its limit before the code can be read from it.
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), std::optional<int>(0));
}

} // namespace
} // namespace vantrel::test
