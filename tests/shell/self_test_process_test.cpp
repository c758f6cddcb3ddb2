// `vantrel --self-test` in the real window under a private X server: the page's call reaches the command
// table through WebKitGTK's script messages and its answer comes back to the page.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/child_process.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

using namespace vantrel;
using namespace std::chrono_literals;

TEST(SelfTest, DesktopPageCallsACommandThroughTheScriptBridge)
{
    test::XvfbServer server;
    test::TempHome home;
    platform::SpawnOptions options;
    options.stdout_mode = platform::Stdio::Pipe;
    options.stderr_mode = platform::Stdio::Pipe;
    std::vector<std::string> args { "--self-test" };
    auto child = MUST(platform::ChildProcess::spawn(VANTREL_BINARY, args, options));
    auto out = MUST(platform::PipeDrain::start(*child.take_stdout()));
    auto err = MUST(platform::PipeDrain::start(*child.take_stderr()));
    auto status = MUST(child.wait_for(60s));
    if (!status)
        (void)child.kill();
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(status->code(), std::optional<int>(0)) << err.join();
}
