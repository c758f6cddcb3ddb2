#include <filesystem>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_home.h"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(SameFile, AliasesOfOneFile)
{
    test::TempDir dir;
    const fs::path wav = dir.path() / "a.wav";
    test::write_text(wav, "RIFF");
    test::write_text(dir.path() / "b.wav", "RIFF");
    fs::create_directory(dir.path() / "sub");
    fs::create_symlink(wav, dir.path() / "link.wav");
    fs::create_hard_link(wav, dir.path() / "hard.wav");

    struct Case {
        const char* name;
        fs::path other;
        bool same;
    };
    const Case cases[] = {
        { "the path itself", wav, true },
        { "a dot component", dir.path() / "." / "a.wav", true },
        { "a parent component", dir.path() / "sub" / ".." / "a.wav", true },
        { "a doubled separator", fs::path(dir.path().native() + "//a.wav"), true },
        { "a symbolic link", dir.path() / "link.wav", true },
        { "a hard link", dir.path() / "hard.wav", true },
        { "another file with the same bytes", dir.path() / "b.wav", false },
        { "a file still to be written", dir.path() / "new.flac", false },
        { "the folder holding it", dir.path(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_file(wav, c.other), c.same);
        EXPECT_EQ(same_file(c.other, wav), c.same);
    }
    EXPECT_FALSE(same_file(dir.path() / "missing", dir.path() / "missing"));
}

TEST(FreeSpace, OfAnExistingFolderOrNot)
{
    test::TempDir dir;
    EXPECT_TRUE(free_space(dir.path()).has_value());
    auto missing = free_space(dir.path() / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

} // namespace
} // namespace vantrel::platform
