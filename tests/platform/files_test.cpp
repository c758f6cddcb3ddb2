#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_home.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

TEST(SameLocation, LinksAndPathsNotMadeYet)
{
    TempDir dir;
    auto file = dir.path() / "clip.mp4";
    write_text(file, "x");
    write_text(dir.path() / "other.mp4", "x");
    fs::create_hard_link(file, dir.path() / "hard.mp4");
    fs::create_symlink(file, dir.path() / "soft.mp4");
    fs::create_directory(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
    struct Case {
        fs::path first, second;
        bool same_file, same_location;
    };
    const Case cases[] = {
        { file, file, true, true },
        { file, dir.path() / "hard.mp4", true, true },
        { file, dir.path() / "soft.mp4", true, true },
        { file, dir.path() / "real" / ".." / "clip.mp4", true, true },
        { file, dir.path() / "other.mp4", false, false },
        { dir.path() / "real" / "new.mp4", dir.path() / "alias" / "new.mp4", false, true },
        { dir.path() / "real" / "new.mp4", dir.path() / "real" / "newer.mp4", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.string() + " / " + c.second.string());
        EXPECT_EQ(platform::same_file(c.first, c.second), c.same_file);
        EXPECT_EQ(platform::same_location(c.first, c.second), c.same_location);
    }
    EXPECT_TRUE(platform::path_exists(dir.path() / "soft.mp4"));
    fs::remove(file);
    EXPECT_TRUE(platform::path_exists(dir.path() / "soft.mp4")); // a dangling link still takes the name
    EXPECT_FALSE(platform::path_exists(file));
}

} // namespace
} // namespace vantrel::test
