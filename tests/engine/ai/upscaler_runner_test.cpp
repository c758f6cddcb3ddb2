#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "engine/ai/ai_child.h"
#include "engine/ai/upscaler_runner.h"
#include "engine/media/ai_child_set.h"
#include "stand_in_root.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Device = std::optional<std::int32_t>;

// The one model in the fixture's root; asking for another is how a test gets "Model not present".
constexpr std::string_view MODEL = "realesrgan-x4plus";

TEST(TileLadder, StartsWithTheTileThenTheFixedSteps)
{
    struct Case {
        std::uint32_t tile;
        // The starting tile is not repeated later: 128 moves to the front and leaves 400, 256, 64.
        // The next step can therefore be larger than the first, as 400 is after 128 or 300.
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        { 0, { 0, 400, 256, 128, 64 } },
        { 400, { 400, 256, 128, 64 } },
        { 128, { 128, 400, 256, 64 } },
        { 300, { 300, 400, 256, 128, 64 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ai::tile_ladder(c.tile), c.expected) << c.tile;
}

TEST(UpscalerDevices, GpuThenDefaultThenCpu)
{
    struct Case {
        const char* name;
        Device gpu;
        bool fallback;
        // An empty entry means a run without "-g", and -1 means the CPU. A requested GPU is
        // followed by the empty entry even without fallback; fallback adds the -1. A request for
        // -1 gets no empty entry.
        std::vector<Device> expected;
    };
    const Case cases[] = {
        { "GPU 0 with fallback", 0, true, { 0, std::nullopt, -1 } },
        { "CPU with fallback: -1 not doubled", -1, true, { -1 } },
        { "no GPU, no fallback: one device without -g", std::nullopt, false, { std::nullopt } },
        { "no GPU with fallback", std::nullopt, true, { std::nullopt, -1 } },
        { "GPU 1 without fallback", 1, false, { 1, std::nullopt } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ai::upscaler_devices(c.gpu, c.fallback), c.expected) << c.name;
}

TEST(ClassifyUpscalerFailure, MarkersInOrder)
{
    using enum ai::NextAttempt;
    struct Case {
        const char* text;
        // The tile decides when the text has no known marker: at tile 0 the next tile is tried, at
        // 128 or 400 the next device. A marker overrules it: "Invalid GPU Device" at tile 0 still
        // moves to the next device.
        std::uint32_t tile;
        ai::NextAttempt expected;
    };
    const Case cases[] = {
        { "[0 llvmpipe] Invalid GPU Device", 0, NextDevice },
        { "iNvAlId gPu DeViCe 3", 256, NextDevice },
        { "vkAllocateMemory failed: out of memory", 400, NextTile },
        { "VK_ERROR_OUT_OF_DEVICE_MEMORY", 400, NextTile },
        { "failed to allocate 512 MB", 400, NextTile },
        { "GPU OOM at tile 400", 400, NextTile },
        { "(oom)", 400, NextTile },
        { "vkQueueSubmit: device lost", 400, NextTile },
        // "oom" inside a word is no memory marker.
        { "no room left for the output", 400, NextDevice },
        { "zoom factor unsupported", 400, NextDevice },
        { "vkCreateInstance failed -9", 0, NextTile },
        { "vkCreateInstance failed -9", 400, NextDevice },
        { "invalid tile size", 400, NextTile },
        { "", 0, NextTile },
        { "", 128, NextDevice },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ai::classify_upscaler_failure(c.text, c.tile), c.expected) << c.text << " at tile " << c.tile;
}

TEST(CountImageFiles, ExtensionsWithoutCase)
{
    test::TempDir dir;
    // Four of these count: frame.PNG, a.jpg, b.JPEG and c.webp. For std::filesystem ".png" is a
    // name without an extension, and "d.png.bak" ends in ".bak". The folder made next is the
    // fifth.
    for (const char* name : { "frame.PNG", "a.jpg", "b.JPEG", "c.webp", ".png", "frame.txt", "noext", "d.png.bak" })
        test::write_text(dir.path() / name, "x");
    fs::create_directories(dir.path() / "folder.png"); // the kind is not examined
    EXPECT_EQ(ai::count_image_files(dir.path()), 5u);
    // A missing folder counts as empty and raises no error.
    EXPECT_EQ(ai::count_image_files(dir.path() / "missing"), 0u);
}

class UpscalerRunnerTest : public testing::Test {
protected:
    UpscalerRunnerTest()
    {
        fs::create_directories(m_in);
        fs::create_directories(m_out);
        test::write_text(m_in / "00000001.png", "frame");
    }

    ai::UpscalerRunner runner(Device gpu, bool fallback, std::uint32_t tile = 0)
    {
        return ai::UpscalerRunner({ .status = m_root.status(),
            .model_id = std::string(MODEL),
            .gpu_id = gpu,
            .tile_size = tile,
            .allow_cpu_fallback = fallback,
            .scale = 4 });
    }

    // Each run's device and tile: "0/400", "-/0" for no device argument.
    std::vector<std::string> attempts() const
    {
        std::vector<std::string> out;
        for (const auto& args : m_root.runs()) {
            std::string device = "-";
            std::string tile;
            // Stops one short of the end because a flag's value is read from i + 1. Arguments "-t
            // 128 -f png -g 0" give "0/128"; without "-g" the device stays "-".
            for (std::size_t i = 0; i + 1 < args.size(); ++i) {
                if (args[i] == "-g")
                    device = args[i + 1];
                if (args[i] == "-t")
                    tile = args[i + 1];
            }
            out.push_back(device + "/" + tile);
        }
        return out;
    }

    // Declared ahead of the two paths below because their initialisers call m_root.path(), and
    // members are initialised in order of declaration.
    test::StandInRoot m_root { { std::string(MODEL) } };
    fs::path m_in { m_root.path() / "seg_0000/in" };
    fs::path m_out { m_root.path() / "seg_0000/out" };
    // Atomic because the cancel test sets it while run reads it on another thread.
    std::atomic<bool> m_cancel { false };
    media::AiChildSet m_children;
};

TEST_F(UpscalerRunnerTest, CommandLineOfOneAttempt)
{
    auto upscaler = runner(0, false, 128);
    ASSERT_TRUE(upscaler.run(m_children, m_in, m_out, m_cancel));
    auto models = (m_root.root() / "models").string();
    // "-g" and its value come last, after the output format, so a run without a device simply ends
    // at "png".
    EXPECT_EQ(m_root.runs(),
        (std::vector<std::vector<std::string>> { { "-i", m_in.string(), "-o", m_out.string(), "-n", "realesrgan-x4plus",
            "-s", "4", "-m", models, "-t", "128", "-f", "png", "-g", "0" } }));
    EXPECT_TRUE(fs::exists(m_out / "00000001.png"));
}

TEST_F(UpscalerRunnerTest, MemoryFailuresClimbTheWholeLadder)
{
    // A memory marker asks for the next tile at each step, so no device is left before its ladder
    // is used up.
    m_root.set("UPSCALER_STAND_IN_STDERR", "vkAllocateMemory failed: out of memory");
    m_root.set("UPSCALER_STAND_IN_NO_OUTPUT", "1");
    m_root.set("UPSCALER_STAND_IN_EXIT", "1");
    auto upscaler = runner(0, true);
    auto result = upscaler.run(m_children, m_in, m_out, m_cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
        "Pipeline error: NCNN upscale failed: exit code 1: vkAllocateMemory failed: out of memory");
    // Three devices with five tiles each make 15 attempts, with the ladder starting again at 0 on
    // each device.
    EXPECT_EQ(attempts(),
        (std::vector<std::string> { "0/0", "0/400", "0/256", "0/128", "0/64", "-/0", "-/400", "-/256", "-/128", "-/64",
            "-1/0", "-1/400", "-1/256", "-1/128", "-1/64" }));
}

TEST_F(UpscalerRunnerTest, LadderByTheFailureText)
{
    struct Case {
        const char* name;
        Device gpu;
        bool fallback;
        const char* stderr_text;
        bool exit_zero;
        std::vector<std::string> expected;
    };
    // Traced for the unmarked text: tile 0 fails and leads to 400, 400 fails and leads to the next
    // device, so each device gets two attempts.
    const Case cases[] = {
        { "CPU only: -1 is not added twice", -1, true, "out of memory", false,
            { "-1/0", "-1/400", "-1/256", "-1/128", "-1/64" } },
        { "unmarked text: tile 0 then 400, then the next device", 0, true, "vkCreateInstance failed", false,
            { "0/0", "0/400", "-/0", "-/400", "-1/0", "-1/400" } },
        { "invalid GPU device skips the device's tiles", 0, true, "Invalid GPU Device", false,
            { "0/0", "-/0", "-1/0" } },
        { "no device and no fallback: one device", std::nullopt, false, "vkCreateInstance failed", false,
            { "-/0", "-/400" } },
        { "exit 0 with no files fails and is classified", std::nullopt, false, "", true, { "-/0", "-/400" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's root, so without this the attempts of earlier cases would
        // be counted again.
        fs::remove(m_root.log_path());
        m_root.set("UPSCALER_STAND_IN_STDERR", std::string(c.stderr_text));
        m_root.set("UPSCALER_STAND_IN_NO_OUTPUT", "1");
        // Passing an empty value keeps the "1" of the case before from reaching the case that
        // exits with 0.
        m_root.set("UPSCALER_STAND_IN_EXIT", c.exit_zero ? std::nullopt : std::optional<std::string>("1"));
        auto upscaler = runner(c.gpu, c.fallback);
        EXPECT_FALSE(upscaler.run(m_children, m_in, m_out, m_cancel));
        EXPECT_EQ(attempts(), c.expected);
    }
}

// A corrupt model crashes the upscaler on every device it has; the CPU attempt that ends the ladder is refused
// by this upscaler. The crash is what the job and the log are told, and the refused device is not tried again.
TEST_F(UpscalerRunnerTest, TheAttemptThatSaidMostIsReportedAndARefusedDeviceIsSkipped)
{
    // Just the CPU device is refused, so the default device gets as far as crashing.
    m_root.set("UPSCALER_STAND_IN_REFUSE_GPU", "-1");
    m_root.set("UPSCALER_STAND_IN_STDERR",
        std::string(test::UPSCALER_BANNER)
            + "ModelBin read float16_weights failed 996\nlayer load_model 2 Conv_0 failed\n");
    m_root.set("UPSCALER_STAND_IN_SIGNAL", std::to_string(SIGSEGV));
    m_root.set("UPSCALER_STAND_IN_NO_OUTPUT", "1");
    // The banner's lines must not appear in the message; the two error lines follow the signal,
    // joined by "; ".
    const std::string said
        = "signal 11 (SIGSEGV): ModelBin read float16_weights failed 996; layer load_model 2 Conv_0 failed";
    test::LogCapture log;
    auto upscaler = runner(std::nullopt, true);
    auto first = upscaler.run(m_children, m_in, m_out, m_cancel);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().to_string(), "Pipeline error: NCNN upscale failed: " + said);
    // The crash text has no marker, so the default device gets tiles 0 and 400. The refusal then
    // ends the CPU after a single attempt.
    EXPECT_EQ(attempts(), (std::vector<std::string> { "-/0", "-/400", "-1/0" }));
    // Each attempt is logged with its own failure, the refusal included, although the returned
    // error tells of the crash.
    EXPECT_EQ(log.messages("NCNN failed"),
        (std::vector<std::string> { "[AI] NCNN failed gpu=None tile=0: " + said,
            "[AI] NCNN failed gpu=None tile=400: " + said,
            "[AI] NCNN failed gpu=Some(-1) tile=0: exit code 255: \xf0\x9f\x9a\xa8 Error: Invalid GPU Device" }));

    auto second = upscaler.run(m_children, m_in, m_out, m_cancel);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "Pipeline error: NCNN upscale failed: " + said);
    // The log file keeps growing: the first three entries are from the first call, and the second
    // adds two, without "-1/0".
    EXPECT_EQ(attempts(), (std::vector<std::string> { "-/0", "-/400", "-1/0", "-/0", "-/400" }));

    // Asked for the CPU alone, the refusal is all there is to tell.
    auto cpu = runner(-1, true);
    EXPECT_EQ(cpu.run(m_children, m_in, m_out, m_cancel).error().to_string(),
        "Pipeline error: NCNN upscale failed: exit code 255: \xf0\x9f\x9a\xa8 Error: Invalid GPU Device");
}

TEST_F(UpscalerRunnerTest, TheAttemptThatWorkedIsKeptForTheNextSegment)
{
    // Runs whose arguments contain "-g 0" fail; a run without a device argument works, whatever
    // the exit code and text set below.
    m_root.set("UPSCALER_STAND_IN_FAIL_IF", "-g 0");
    m_root.set("UPSCALER_STAND_IN_STDERR", "out of memory");
    m_root.set("UPSCALER_STAND_IN_NO_OUTPUT", "1");
    m_root.set("UPSCALER_STAND_IN_EXIT", "1");
    auto upscaler = runner(0, true);
    ASSERT_TRUE(upscaler.run(m_children, m_in, m_out, m_cancel));
    ASSERT_TRUE(upscaler.run(m_children, m_in, m_out, m_cancel));
    // The first call fails five times on GPU 0 and succeeds at "-/0". The second starts right
    // there, so it adds one entry instead of six.
    EXPECT_EQ(attempts(), (std::vector<std::string> { "0/0", "0/400", "0/256", "0/128", "0/64", "-/0", "-/0" }));
}

TEST_F(UpscalerRunnerTest, OutputFolderIsEmptiedBeforeEachAttempt)
{
    test::write_text(m_out / "stale.png", "old");
    auto upscaler = runner(std::nullopt, false);
    ASSERT_TRUE(upscaler.run(m_children, m_in, m_out, m_cancel));
    EXPECT_FALSE(fs::exists(m_out / "stale.png"));
    // The input folder must outlive the clearing, as a later attempt reads the same frames.
    EXPECT_TRUE(fs::exists(m_in / "00000001.png"));
}

TEST_F(UpscalerRunnerTest, RefusalsBeforeAnyRun)
{
    auto status = m_root.status();
    // The status lists what was found in the root, and no files were written there for this model.
    auto missing_model = ai::UpscalerRunner({ .status = status, .model_id = "realesr-animevideov3" });
    EXPECT_EQ(missing_model.run(m_children, m_in, m_out, m_cancel).error().to_string(),
        "Job error: Model not present: realesr-animevideov3");
    // Changes the local copy; runner() detects the status anew and still finds the executable.
    status.exe_path.reset();
    auto no_exe = ai::UpscalerRunner({ .status = status, .model_id = std::string(MODEL) });
    EXPECT_EQ(
        no_exe.run(m_children, m_in, m_out, m_cancel).error().to_string(), "Job error: NCNN executable not found");
    // Set last because the flag stays set and would cancel the other checks too.
    m_cancel = true;
    EXPECT_EQ(runner(0, true).run(m_children, m_in, m_out, m_cancel).error().to_string(), "Job error: Cancelled");
    EXPECT_TRUE(m_root.runs().empty());
}

TEST_F(UpscalerRunnerTest, CancelKillsTheRunningUpscaler)
{
    auto pids = m_root.path() / "pids";
    m_root.set("UPSCALER_STAND_IN_PIDS", pids.string());
    m_root.set("UPSCALER_STAND_IN_SLEEP_MS", "60000");
    auto upscaler = runner(0, true);
    // run blocks until the upscaler ends, so it needs its own thread. The future from std::async
    // waits in its destructor and is declared after the runner, so the thread is done before the
    // runner goes away.
    auto run = std::async(std::launch::async, [&] { return upscaler.run(m_children, m_in, m_out, m_cancel); });
    // Waits for the child to record its process id. Cancelling sooner could hit the check before
    // the start, which the test above covers.
    ASSERT_TRUE(test::wait_until([&] { return test::count_lines(pids) == 1; }, 10s));
    auto pid = static_cast<std::uint32_t>(std::stoul(test::read_text(pids)));
    m_cancel = true;
    // Far below the stand-in's minute of sleep: the child is killed, not waited for.
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(run.get().error().to_string(), "Job error: Cancelled");
    EXPECT_EQ(test::process_state(pid), 0);
    EXPECT_EQ(m_children.size(), 0u);
    // Still one process id: cancelling ends the ladder and is not treated as a failure to retry on
    // the next tile or device.
    EXPECT_EQ(test::count_lines(pids), 1u);
}

} // namespace
} // namespace vantrel
