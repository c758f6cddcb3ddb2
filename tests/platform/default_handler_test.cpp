/*
 * Checks which targets may be handed to the desktop's opener, and that the opener process is
 * cleaned up afterwards. check_open_target() sorts a text into web link or local path, or refuses
 * it with a System error; start_opener() then runs the opener, which nobody in the test waits for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/default_handler.h"
#include "support/child_processes.h"
#include "support/temp_home.h"
#include "support/wait.h"

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(CheckOpenTarget, OpensFilesFoldersAndWebLinksButNeverPrograms)
{
    test::TempDir dir;
    test::write_text(dir.path() / "movie.mp4", "x");
    test::write_text(dir.path() / "tool.sh", "#!/bin/sh\n");
    // The execute permission is what sets this file apart from movie.mp4.
    fs::permissions(dir.path() / "tool.sh", fs::perms::owner_all);
    // Refused although its extension is written with a capital D.
    test::write_text(dir.path() / "launcher.Desktop", "[Desktop Entry]\nExec=sh\n");
    // The name looks like a video, so only following the link reveals the program behind it.
    fs::create_symlink(dir.path() / "tool.sh", dir.path() / "innocent.mp4");
    fs::create_directory(dir.path() / "out");

    struct Case {
        const char* name;
        std::string target;
        // Empty means the target must be refused.
        std::optional<platform::OpenTarget> expected;
    };
    const Case cases[] = {
        { "https link", "https://example.com/products", platform::OpenTarget::WebUrl },
        { "http link, upper-case scheme", "HTTP://example.com", platform::OpenTarget::WebUrl },
        { "existing file", (dir.path() / "movie.mp4").native(), platform::OpenTarget::LocalPath },
        { "existing folder", (dir.path() / "out").native(), platform::OpenTarget::LocalPath },
        { "executable script", (dir.path() / "tool.sh").native(), std::nullopt },
        { "system program", "/bin/sh", std::nullopt },
        { "link to a program", (dir.path() / "innocent.mp4").native(), std::nullopt },
        { "desktop launcher", (dir.path() / "launcher.Desktop").native(), std::nullopt },
        { "missing file", (dir.path() / "gone.mp4").native(), std::nullopt },
        { "relative path", "movie.mp4", std::nullopt },
        { "option-like text", "--help", std::nullopt },
        { "file URL", "file:///bin/sh", std::nullopt },
        { "other scheme", "javascript:alert(1)", std::nullopt },
        { "link with a blank", "https://example.com/a b", std::nullopt },
        { "link with a line break", "https://example.com/\n--x", std::nullopt },
        { "scheme only", "https://", std::nullopt },
        { "device", "/dev/null", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = platform::check_open_target(c.target);
        if (c.expected) {
            ASSERT_TRUE(checked) << checked.error().to_string();
            EXPECT_EQ(*checked, *c.expected);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().kind(), ErrorKind::System);
        }
    }
}

TEST(StartOpener, TheOpenerIsReapedOnceItHasHandedOver)
{
    // The last check waits for this process to have no children, so one left by an earlier test
    // would spoil it.
    ASSERT_TRUE(test::children_of_this_process().empty());
    ::setenv("VANTREL_OPENER", "sleep", 1);
    // The variable replaces the opener with `sleep`, and the target becomes its argument. It is
    // cleared right after the call, before an assertion can leave the test and pass it on to later
    // ones.
    auto started = platform::start_opener("0.2"); // "sleep 0.2": still running when the reaper takes it
    ::unsetenv("VANTREL_OPENER");
    ASSERT_TRUE(started) << started.error().to_string();
    // Gone altogether, not left a zombie ('Z' children are listed too).
    EXPECT_TRUE(test::wait_until([] { return test::children_of_this_process().empty(); }, 20s));
}
