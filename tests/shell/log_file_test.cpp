/*
 * Checks the layout of a log record, the trimming and location of the log folder, the level filter
 * of the logging facade and the error from installing the file logger on an unusable path. The
 * tests that touch the disk build their files in a temporary folder and look at what is left
 * afterwards. The facade test swaps in a sink from its own stack, so it has to take that sink out
 * again before it ends.
 */
#include <regex>

#include <gtest/gtest.h>

#include "shell/log_file.h"
#include "support/temp_home.h"

namespace vantrel::shell {
namespace {

TEST(LogLine, Format)
{
    std::tm parts {};
    // std::tm counts years from 1900 and months from 0, so 11 below is December and prints as 12.
    parts.tm_year = 2026 - 1900;
    parts.tm_mon = 11;
    parts.tm_mday = 21;
    parts.tm_hour = 19;
    parts.tm_min = 41;
    parts.tm_sec = 7;
    // A negative value lets mktime decide on daylight saving. The parts are local time, so the
    // expected text also requires format_log_line to print local time.
    parts.tm_isdst = -1;
    auto time = std::chrono::system_clock::from_time_t(std::mktime(&parts));
    EXPECT_EQ(format_log_line(time, log::Level::Info, "vantrel_lib", "Vantrel starting..."),
        "[2026-12-21 19:41:07 INFO vantrel_lib] Vantrel starting...");
    EXPECT_EQ(format_log_line(time, log::Level::Warn, "vantrel_lib::engine::encoder", "[Encoder] x"),
        "[2026-12-21 19:41:07 WARN vantrel_lib::engine::encoder] [Encoder] x");
    // A path with a line break cannot forge a second record.
    EXPECT_EQ(format_log_line(time, log::Level::Error, "t", "open /a\n[2026-12-21 19:41:07 INFO x] b\r\t"),
        "[2026-12-21 19:41:07 ERROR t] open /a\\n[2026-12-21 19:41:07 INFO x] b\\r\\t");
}

TEST(LogDir, TrimsOnlyFilesAboveTenMebibytes)
{
    test::TempDir dir;
    auto folder = dir.path() / "logs";
    std::filesystem::create_directories(folder / "sub");
    auto sized = [](const std::filesystem::path& path, std::uintmax_t size) {
        test::write_text(path, "");
        std::filesystem::resize_file(path, size);
    };
    // The limit itself is still allowed: exactly LOG_TRIM_BYTES stays, one byte more goes.
    sized(folder / "vantrel.log", LOG_TRIM_BYTES);
    sized(folder / "old.log", LOG_TRIM_BYTES + 1);
    sized(folder / "other.bin", 20 * 1024 * 1024);
    sized(folder / "sub" / "big.log", 20 * 1024 * 1024);
    std::filesystem::create_symlink(folder / "sub" / "big.log", folder / "link.log");
    trim_log_dir(folder);
    EXPECT_TRUE(std::filesystem::exists(folder / "vantrel.log"));
    EXPECT_FALSE(std::filesystem::exists(folder / "old.log"));
    EXPECT_FALSE(std::filesystem::exists(folder / "other.bin"));
    EXPECT_TRUE(std::filesystem::exists(folder / "sub" / "big.log"));
    // A link to an oversized file counts as that file: the link is removed, its target stays.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "link.log")));
    EXPECT_TRUE(std::filesystem::exists(folder / "sub" / "big.log"));

    // Neither folder level exists yet, and trimming has to create both.
    trim_log_dir(dir.path() / "fresh" / "logs");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "fresh" / "logs"));
}

TEST(LogDir, FollowsLocalAppData)
{
    test::TempHome home;
    EXPECT_EQ(log_dir(), home.data() / "vantrel" / "logs");
    test::ScopedEnv no_home { { "HOME", std::nullopt } };
    EXPECT_EQ(log_dir(), "logs");
}

class CapturingSink final : public log::Sink {
public:
    void write(log::Level level, std::string_view target, std::string_view message) override
    {
        // The views are copied into an owned string, so the recorded lines stay valid after the
        // caller's buffers are gone.
        lines.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " + std::string(message));
    }
    std::vector<std::string> lines;
};

TEST(LogFacade, DropsRecordsBelowInfo)
{
    CapturingSink sink;
    log::replace_for_testing(&sink);
    log::debug("vantrel_lib::service::generic_decoder", "[Decoder stderr] {}", "frame=1");
    log::info("vantrel_lib", "{} + {}", 1, 2);
    log::error("vantrel_lib", "bad");
    // The sink is a local object, so the facade must let go of its pointer before the test
    // returns.
    log::replace_for_testing(nullptr);
    EXPECT_EQ(sink.lines, (std::vector<std::string> { "INFO vantrel_lib 1 + 2", "ERROR vantrel_lib bad" }));
}

TEST(LogFile, InstallFailsWhenTheFileCannotBeOpened)
{
    test::TempDir dir;
    test::write_text(dir.path() / "not-a-folder", "");
    auto result = install_file_logger(dir.path() / "not-a-folder");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    // On Linux, error 20 is ENOTDIR: a regular file stands where the path needs a folder.
    EXPECT_NE(result.error().to_string().find("os error 20"), std::string::npos);
}

} // namespace
} // namespace vantrel::shell
