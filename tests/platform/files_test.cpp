/*
 * Checks the file helpers on real files in temporary folders: whether two paths mean one file or
 * one place, reading with a size limit, free space, and whether a name is taken. same_file() needs
 * existing files and sees through links, while same_location() also compares paths that are still
 * to be created.
 */
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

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
    // Same bytes as a.wav but a separate file, so comparing contents would give the wrong answer.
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
        // Asked in both directions, because the answer must not depend on which path comes first.
        EXPECT_EQ(same_file(wav, c.other), c.same);
        EXPECT_EQ(same_file(c.other, wav), c.same);
    }
    // Equal paths are not enough: with no file behind them there is nothing to be the same.
    EXPECT_FALSE(same_file(dir.path() / "missing", dir.path() / "missing"));
}

TEST(ReadRegularFile, ReadsOnlyABoundedRegularFileAndNeverBlocks)
{
    test::TempDir dir;
    test::write_text(dir.path() / "small.json", "{}");
    test::write_text(dir.path() / "big.json", std::string(2000, 'x'));
    test::write_text(dir.path() / "sparse.json", "{");
    // Growing the file leaves a hole, so it reports 10 GB while using next to no disk. The size
    // has to be refused without trying to load it.
    fs::resize_file(dir.path() / "sparse.json", 10ULL * 1024 * 1024 * 1024);
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait for ever and
    // hang the test.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "fifo", dir.path() / "fifo-link");
    // /dev/zero reports no size and never ends, so a check of the reported size alone would let it
    // through.
    fs::create_symlink("/dev/zero", dir.path() / "zero-link");
    struct Case {
        const char* name;
        fs::path path;
        std::optional<std::string> content;
        // Only the end is compared, and only in the refused cases; the rows with content leave it
        // empty.
        std::string error_end;
    };
    const Case cases[] = {
        { "small regular file", dir.path() / "small.json", "{}", "" },
        { "over the limit", dir.path() / "big.json", std::nullopt, "is larger than 1024 bytes" },
        { "10 GB sparse file", dir.path() / "sparse.json", std::nullopt, "is larger than 1024 bytes" },
        { "FIFO", dir.path() / "fifo", std::nullopt, "is not a regular file" },
        { "link to a FIFO", dir.path() / "fifo-link", std::nullopt, "is not a regular file" },
        { "link to /dev/zero", dir.path() / "zero-link", std::nullopt, "is not a regular file" },
        { "folder", dir.path(), std::nullopt, "is not a regular file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is 1024 bytes: big.json with 2000 is over it, and small.json with 2 is well
        // under.
        auto read = read_regular_file(c.path, 1024);
        if (c.content) {
            ASSERT_TRUE(read) << read.error().to_string();
            EXPECT_EQ(*read, *c.content);
        } else {
            ASSERT_FALSE(read);
            EXPECT_TRUE(read.error().to_string().ends_with(c.error_end)) << read.error().to_string();
        }
    }
    EXPECT_FALSE(read_regular_file(dir.path() / "missing", 1024));
}

TEST(FreeSpace, OfAnExistingFolderOrNot)
{
    test::TempDir dir;
    EXPECT_TRUE(free_space(dir.path()).has_value());
    // A folder that does not exist must give an Io error, not a number that reads as a full disk.
    auto missing = free_space(dir.path() / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

} // namespace
} // namespace vantrel::platform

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
    // Gives one folder two names, so a file not made yet can be reached by two different paths.
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
    struct Case {
        fs::path first, second;
        // The two answers differ in one row: real/new.mp4 and alias/new.mp4 do not exist, so they
        // are no common file, yet creating either would fill the same place.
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
    // Removes the name the symbolic link points to. The data lives on under hard.mp4, but soft.mp4
    // now leads nowhere.
    fs::remove(file);
    EXPECT_TRUE(platform::path_exists(dir.path() / "soft.mp4")); // a dangling link still takes the name
    EXPECT_FALSE(platform::path_exists(file));
}

} // namespace
} // namespace vantrel::test
