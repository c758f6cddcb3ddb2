// The standalone AI job's commands over the real headless host, with the stand-in upscaler.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/json.h"
#include "support/curl_ipc.h"
#include "support/fake_tool.h"
#include "support/media_fixtures.h"
#include "support/running_program.h"
#include "support/temp_home.h"
#include "support/wait.h"

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Gives the whole reply, not its "value" member: callers pick ok, value or error from it.
json::Json value_of(const test::CurlReply& answer)
{
    return json::Json::parse(answer.body);
}

// A home with the stand-in upscaler as the AI root, sleeping two minutes per run and writing its process ids to
// pids(), and no display.
struct SleepingUpscaler {
    SleepingUpscaler()
    {
        fs::create_directories(root() / "models");
        fs::copy_file(VANTREL_UPSCALER_STAND_IN, root() / "realesrgan-ncnn-vulkan");
        for (const char* name : { "realesrgan-x4plus.bin", "realesrgan-x4plus.param" })
            test::write_text(root() / "models" / name, "model");
    }
    fs::path root() const { return home.path() / "ai-root"; }
    fs::path pids() const { return home.path() / "pids"; }

    // home must stay declared before env: members are built in this order and env's values use
    // home.path(). On the way out env is destroyed first, while the folder still exists.
    test::TempHome home;
    test::ScopedEnv env { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt },
        { "ORBENTA_AI_ROOT", (home.path() / "ai-root").string() },
        { "UPSCALER_STAND_IN_PIDS", (home.path() / "pids").string() }, { "UPSCALER_STAND_IN_SLEEP_MS", "120000" } };
};

} // namespace

// Takes one job through a refused request, a start, a second start and the closing of the program
// while the upscaler still sleeps, then checks that the upscaler does not outlive it.
TEST(AiJobCommands, StartRefuseAndTheWindowCloseKillsTheUpscaler)
{
    SleepingUpscaler upscaling;
    const auto& home = upscaling.home;
    auto pids = upscaling.pids();
    auto clip = home.path() / "clip.mp4";
    // Half a second at 4 frames per second is 2 frames, enough here because the upscaler only has
    // to start.
    ASSERT_TRUE(test::make_media(clip,
        { "-f", "lavfi", "-i", "testsrc2=size=32x18:rate=4", "-t", "0.5", "-c:v", "libx264", "-pix_fmt", "yuv420p" }));

    test::RunningProgram program(VANTREL_BINARY);
    auto ipc_url = program.address() + "ipc";
    // Before the first job there is nothing to show or cancel, and both commands still answer with
    // a value.
    EXPECT_EQ(value_of(test::curl_post(ipc_url, test::ipc("get_ai_enhance_job")))["value"], nullptr);
    EXPECT_EQ(value_of(test::curl_post(ipc_url, test::ipc("cancel_ai_enhance_job")))["value"], false);

    // This request lacks inputPath; its refusal must not leave a job behind that would block the
    // start below.
    auto missing = test::curl_post(ipc_url, test::ipc("start_ai_enhance_job", { { "request", { { "scale", 2 } } } }));
    EXPECT_EQ(value_of(missing)["ok"], false) << missing.body;

    json::Json request { { "inputPath", clip.string() }, { "modelId", nullptr }, { "scale", nullptr },
        { "gpuId", nullptr }, { "contentPreset", "general" }, { "qualityTier", "balanced" },
        { "segmentSecs", nullptr } };
    auto started = value_of(test::curl_post(ipc_url, test::ipc("start_ai_enhance_job", { { "request", request } })));
    ASSERT_EQ(started["ok"], true) << started.dump();
    auto id = started["value"].get<std::string>();
    // The line in the pid file shows that the job has reached the upscaler; without this wait the
    // phase checked below could still be an earlier one.
    ASSERT_TRUE(test::wait_until([&] { return test::count_lines(pids) == 1; }, 30s));
    // stoul stops at the first character that is not a digit, so a line end after the number does
    // no harm.
    auto pid = static_cast<std::uint32_t>(std::stoul(test::read_text(pids)));

    // Relies on the two-minute sleep: the first job has to be still running here.
    auto again = value_of(test::curl_post(ipc_url, test::ipc("start_ai_enhance_job", { { "request", request } })));
    EXPECT_EQ(again["ok"], false);
    EXPECT_EQ(again["error"], "Job error: An enhance job is already running") << again.dump();
    // The refused start must not have replaced the first job's record.
    auto latest = value_of(test::curl_post(ipc_url, test::ipc("get_ai_enhance_job")))["value"];
    EXPECT_EQ(latest["jobId"], id);
    EXPECT_EQ(latest["phase"], "upscaling");
    // Pins the number of fields, so that adding or dropping one in the job record shows up here.
    EXPECT_EQ(latest.size(), 9u);

    auto status = program.close(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), std::optional<int>(0));
    // No orphan: the upscaler the job was waiting on is gone with the program.
    EXPECT_TRUE(test::wait_until([&] { return test::process_state(pid) == 0; }, 5s)) << test::process_state(pid);
}

// Killed mid-run, the program takes its children along (the upscaler would otherwise sleep on for two
// minutes), and the next start sweeps the frames the killed program left.
TEST(AiJobCommands, KillingTheProgramEndsTheUpscalerAndTheNextStartSweepsItsFrames)
{
    SleepingUpscaler upscaling;
    const auto& home = upscaling.home;
    auto pids = upscaling.pids();
    auto clip = home.path() / "clip.mp4";
    VANTREL_NEED_MEDIA(test::make_media(clip,
                           { "-f", "lavfi", "-i", "testsrc2=size=32x18:rate=4", "-t", "0.5", "-c:v", "libx264",
                               "-pix_fmt", "yuv420p" }),
        "a 32x18 H.264 clip");

    std::uint32_t upscaler = 0;
    fs::path frames;
    {
        // The block ends the life of this first program object before the next program starts;
        // frames is declared outside because it is checked afterwards.
        test::RunningProgram program(VANTREL_BINARY);
        auto ipc_url = program.address() + "ipc";
        json::Json request { { "inputPath", clip.string() } };
        auto started
            = value_of(test::curl_post(ipc_url, test::ipc("start_ai_enhance_job", { { "request", request } })));
        ASSERT_EQ(started["ok"], true) << started.dump();
        ASSERT_TRUE(test::wait_until([&] { return test::count_lines(pids) == 1; }, 30s));
        upscaler = static_cast<std::uint32_t>(std::stoul(test::read_text(pids)));
        // Frames lie under <process id>/<job id>, so the id has to be taken from this program and
        // not from the next one.
        frames = home.path() / ".cache/vantrel/ai-enhance" / std::to_string(program.child().pid())
            / started["value"].get<std::string>();
        // Without this the last check could pass because no frame folder had ever been made.
        EXPECT_TRUE(fs::exists(frames / "seg_0000/in"));

        // wait() follows the kill so that the program has ended before the test looks at what it
        // left behind.
        ASSERT_TRUE(program.child().kill());
        ASSERT_TRUE(program.child().wait());
        // Dead, reaped or not by whoever adopted it.
        EXPECT_TRUE(test::wait_until(
            [&] {
                auto state = test::process_state(upscaler);
                return state == 0 || state == 'Z';
            },
            30s))
            << test::process_state(upscaler);
    }
    // The folder survives the kill, so its absence below is the next start's doing.
    EXPECT_TRUE(fs::exists(frames));
    test::RunningProgram next(VANTREL_BINARY);
    // Checked without waiting, so the sweep has to be done by the time the constructor above
    // returns. The parent is the killed program's whole process-id folder, not just this job's
    // part.
    EXPECT_FALSE(fs::exists(frames.parent_path()));
}
