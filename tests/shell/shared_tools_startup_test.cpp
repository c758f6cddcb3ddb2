// The start-up check of the shared upscaler in the real program, without a display.
#include <gtest/gtest.h>

#include <random>

#include <unistd.h>

#include "engine/ai/ai_components.h"
#include "platform/sha256.h"
#include "support/download_server.h"
#include "support/http_client.h"
#include "support/running_program.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "support/zip_writer.h"

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A log file that does not exist yet counts as not holding the line, so callers can poll from the
// moment the program starts.
bool log_contains(const test::TempHome& home, std::string_view line)
{
    auto log = home.data() / "vantrel" / "logs" / "vantrel.log";
    return fs::exists(log) && test::read_text(log).find(line) != std::string::npos;
}

} // namespace

TEST(SharedToolsStartup, WithoutAnAnswerNobodyWasAsked)
{
    test::TempHome home;
    test::DownloadServer server;
    test::ScopedEnv env { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt },
        { "VANTREL_TEST_SITE_BASE", server.base() } };
    // Started last, once the variables are set and the server listens; locals are destroyed in
    // reverse order, so the program object goes before the server and home it uses.
    test::RunningProgram program(VANTREL_BINARY);
    EXPECT_TRUE(test::wait_until(
        [&] {
            return log_contains(home,
                "[SharedTools] Real-ESRGAN download not offered: nobody could be asked (test mode without "
                "VANTREL_TEST_INSTALL_CONSENT)");
        },
        10s, 20ms));
    // The wait above comes first: before the check has logged its outcome, these two would hold
    // whatever it decides.
    EXPECT_FALSE(log_contains(home, "deferred by user"));
    EXPECT_EQ(server.total_hits(), 0);
}

TEST(SharedToolsStartup, AcceptedInstallIsLinkedWhereTheComponentSearchLooks)
{
    test::TempHome home;
    // The fixed seed gives the same 1,228,800 bytes on every run, and random bytes would hardly
    // shrink under compression.
    std::mt19937 random(3);
    std::string models(1200 * 1024, '\0');
    for (auto& byte : models)
        byte = static_cast<char>(random());
    auto zip = home.path() / "upscaler.zip";
    test::write_zip(zip, { { "realesrgan-ncnn-vulkan", "#!/bin/sh\n" }, { "models/realesrgan-x4plus.bin", models } });
    auto archive = test::read_text(zip);
    test::DownloadServer server;
    const std::string path = "/products/realesrgan-ncnn-vulkan-20220424-ubuntu.zip";
    server.serve(path, archive);
    // The digest is taken from the same string that is served as the archive, so the two agree
    // byte for byte.
    server.serve(path + ".sha256", platform::sha256_hex(archive));
    test::ScopedEnv env { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt },
        { "VANTREL_TEST_SITE_BASE", server.base() }, { "VANTREL_TEST_INSTALL_CONSENT", "accept" } };
    test::RunningProgram program(VANTREL_BINARY);
    ASSERT_TRUE(test::wait_until(
        [&] { return log_contains(home, "[SharedTools] Real-ESRGAN installed successfully"); }, 10s, 20ms));
    auto link = home.data() / "vantrel" / "realesrgan-ncnn-vulkan";
    EXPECT_TRUE(fs::is_symlink(link));
    // access follows the link, so this needs a target that resolves and a tool this user may
    // execute.
    EXPECT_EQ(::access((link / "realesrgan-ncnn-vulkan").c_str(), X_OK), 0);
    EXPECT_TRUE(fs::exists(home.data() / "Orbenta" / "Common" / "realesrgan-ncnn-vulkan.json"));
    ai::AiSearchEnvironment search;
    search.local_app_data = home.data();
    // The search is expected to name the folder in Common, not the link that leads there.
    EXPECT_EQ(ai::find_ai_root(std::nullopt, search), home.data() / "Orbenta" / "Common" / "realesrgan-ncnn-vulkan");
}
