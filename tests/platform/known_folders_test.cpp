/*
 * Checks where the platform layer finds the user's folders, that its temporary folder is private,
 * and the form of UUIDs and local timestamps. The tests steer the code through environment
 * variables and files in a temporary home.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/known_folders.h"
#include "platform/uuid.h"
#include "support/temp_home.h"

namespace vantrel::platform {
namespace {

TEST(KnownFolders, FollowXdgVariables)
{
    test::TempHome home;
    EXPECT_EQ(local_app_data_dir(), home.path() / ".local/share");
    EXPECT_EQ(roaming_app_data_dir(), home.path() / ".config");
    EXPECT_EQ(videos_dir(), home.path() / "Videos");
    EXPECT_EQ(documents_dir(), home.path() / "Documents");

    // From here the user-dirs.dirs file is looked up in the new configuration folder, and $HOME
    // inside it is expanded.
    test::ScopedEnv env { { "XDG_DATA_HOME", "/data" }, { "XDG_CONFIG_HOME", (home.path() / "cfg").native() } };
    EXPECT_EQ(local_app_data_dir(), "/data");
    test::write_text(home.path() / "cfg" / "user-dirs.dirs",
        "# comment\nXDG_VIDEOS_DIR=\"$HOME/Movies\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    EXPECT_EQ(videos_dir(), home.path() / "Movies");
    EXPECT_EQ(documents_dir(), "/srv/docs");

    // A relative path is ignored and the default under the home folder applies, even though the
    // variable is set.
    test::ScopedEnv relative { { "XDG_DATA_HOME", "relative/path" } };
    EXPECT_EQ(local_app_data_dir(), home.path() / ".local/share");
}

TEST(KnownFolders, NoHomeNoFolders)
{
    // nullopt removes a variable, so there is neither an explicit folder nor a home to derive one
    // from.
    test::ScopedEnv env { { "HOME", std::nullopt }, { "XDG_DATA_HOME", std::nullopt },
        { "XDG_CONFIG_HOME", std::nullopt } };
    EXPECT_FALSE(local_app_data_dir());
    EXPECT_FALSE(roaming_app_data_dir());
    EXPECT_FALSE(videos_dir());
}

TEST(TempDir, IsPrivateAndChecked)
{
    test::TempHome home;
    auto folder = temp_dir();
    ASSERT_TRUE(folder) << folder.error().to_string();
    struct stat info { };
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    EXPECT_EQ(temp_dir().value(), *folder); // second call finds the same folder

    // A folder others can enter, or a link planted in its place, is refused.
    ::chmod(folder->c_str(), 0755);
    EXPECT_FALSE(temp_dir());
    // The real folder has to go before a link can take its name.
    std::filesystem::remove(*folder);
    std::filesystem::create_directory_symlink(home.path(), *folder);
    EXPECT_FALSE(temp_dir());
}

TEST(Uuid, IsVersion4)
{
    auto a = new_uuid_v4();
    EXPECT_EQ(a.size(), 36U);
    EXPECT_EQ(a[14], '4');
    // The first digit of the fourth group holds the variant in its top two bits, binary 10, which
    // leaves 8, 9, a and b.
    EXPECT_TRUE(a[19] == '8' || a[19] == '9' || a[19] == 'a' || a[19] == 'b');
    EXPECT_NE(a, new_uuid_v4());
}

TEST(Clock, Rfc3339CarriesTheOffset)
{
    test::ScopedEnv env { { "TZ", "Asia/Shanghai" } };
    ::tzset();
    // 1500 microseconds after the epoch gives the fraction .001500, and the zone moves midnight to
    // 08:00. The log format drops fraction and offset.
    auto time = std::chrono::system_clock::from_time_t(0) + std::chrono::microseconds(1500);
    EXPECT_EQ(format_local_rfc3339(time), "1970-01-01T08:00:00.001500+08:00");
    EXPECT_EQ(format_local_log_time(time), "1970-01-01 08:00:00");
    ::unsetenv("TZ");
    ::tzset();
}

} // namespace
} // namespace vantrel::platform
