/*
 * Exercises downloads, site selection, digest parsing, zip extraction and private folders through
 * their public calls and checks what each leaves behind. The download tests register answers on a
 * test server first, then request them through one client per test. Extraction tests write an
 * archive into a temporary folder, unpack it and inspect the disk. Most tests run a table of
 * cases, with a trace naming the failing row. Refusals are judged by the result and often also by
 * the absence of output.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/http_client.h"
#include "platform/private_dir.h"
#include "platform/sha256.h"
#include "platform/zip_reader.h"
#include "support/download_server.h"
#include "support/temp_home.h"
#include "support/zip_writer.h"

using namespace vantrel;
namespace fs = std::filesystem;
using platform::HttpClient;
using platform::HttpStage;
using test::ZipEntry;

namespace {

// Throws when the folder does not exist, so a deleted folder fails the test instead of passing as
// empty.
bool folder_is_empty(const fs::path& folder)
{
    return fs::is_empty(folder);
}

} // namespace

TEST(HttpClient, FollowsRedirectsOnlyToHttpAndForTenHops)
{
    test::DownloadServer server;
    server.serve("/file", "payload");
    // Builds the chain /hop0 to /hop10, whose last link leads to /file. Starting at /hop1 follows
    // ten redirects, and starting at /hop0 follows eleven, one over the limit.
    for (int hop = 0; hop < 11; ++hop)
        server.redirect(fmt::format("/hop{}", hop), hop == 10 ? "/file" : fmt::format("/hop{}", hop + 1));
    server.redirect("/to-file-scheme", "file:///etc/passwd");
    server.redirect("/to-ftp", "ftp://127.0.0.1/x");

    struct Case {
        const char* name;
        std::string path;
        HttpStage stage;
        std::string body;
    };
    const Case cases[] = {
        { "ten hops reach the file", "/hop1", HttpStage::Done, "payload" },
        { "eleven hops are too many", "/hop0", HttpStage::Request, "" },
        { "a redirect to file:// is refused", "/to-file-scheme", HttpStage::Request, "" },
        { "a redirect to ftp:// is refused", "/to-ftp", HttpStage::Request, "" },
    };
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so the text from the successful download cannot hide or fake a body
        // in a refused one.
        std::string body;
        auto outcome = client.get_text(server.url(c.path), body, 1024);
        EXPECT_EQ(outcome.stage, c.stage) << outcome.error;
        EXPECT_EQ(body, c.body);
    }
    // The scheme rule covers the address given by the caller too, not just redirect targets.
    std::string body;
    EXPECT_EQ(client.get_text("file:///etc/hostname", body, 1024).stage, HttpStage::Request);
}

TEST(HttpClient, FileDownloadStopsAtTheCapAndLeavesNothing)
{
    test::TempDir dir;
    test::DownloadServer server;
    server.serve("/big", std::string(5000, 'x'));
    server.serve("/small", std::string(1000, 'y'));
    server.serve("/missing", test::DownloadServer::Answer { 404, std::string(5000, 'e'), {} });
    // Shared by all three downloads, so the last one also shows that the client still works after
    // an aborted transfer.
    HttpClient client;

    auto big = client.get_to_file(server.url("/big"), dir.path() / "big", 1000);
    EXPECT_EQ(big.stage, HttpStage::TooLarge);
    EXPECT_TRUE(folder_is_empty(dir.path()));

    // The 404 body is 5000 bytes against a cap of 1000, yet the stage is Done and no file appears.
    // Done therefore does not mean that a file was saved; the status has to be consulted as well.
    auto missing = client.get_to_file(server.url("/missing"), dir.path() / "missing", 1000);
    EXPECT_EQ(missing.stage, HttpStage::Done);
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(folder_is_empty(dir.path()));

    // The body is exactly as long as the cap, which makes the limit inclusive.
    auto small = client.get_to_file(server.url("/small"), dir.path() / "small", 1000);
    EXPECT_TRUE(small.success()) << small.error;
    EXPECT_EQ(test::read_text(dir.path() / "small"), std::string(1000, 'y'));
    EXPECT_FALSE(fs::exists(dir.path() / "small.part"));
}

TEST(HttpClient, StatusTextsAndTestSiteBase)
{
    EXPECT_EQ(platform::http_status_text(404), "404 Not Found");
    EXPECT_EQ(platform::http_status_text(599), "599 <unknown status code>");

    struct Case {
        const char* value;
        bool test_mode;
        std::string expected;
    };
    const std::string release(platform::RELEASE_SITE_BASE);
    // The override counts only in test mode, and these rows reject another host, a path or https.
    // Each rejected value falls back to the release base.
    const Case cases[] = {
        { "http://127.0.0.1:8080", true, "http://127.0.0.1:8080" },
        { "http://127.0.0.1:8080", false, release },
        { "http://example.com:8080", true, release },
        { "http://127.0.0.1:8080/x", true, release },
        { "https://127.0.0.1:8080", true, release },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} test_mode={}", c.value, c.test_mode));
        // The variable must be read on each call: a result kept from the first case would break
        // the second.
        test::ScopedEnv env { { "VANTREL_TEST_SITE_BASE", c.value } };
        EXPECT_EQ(platform::site_base(c.test_mode), c.expected);
    }
}

TEST(Sha256, DigestsAndPublishedForms)
{
    EXPECT_EQ(platform::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    const std::string lower = platform::sha256_hex("abc");
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> expected;
    };
    // Accepted forms all come back in lower case, so they compare equal to sha256_hex output. The
    // short case has 63 digits instead of 64.
    const Case cases[] = {
        { "bare digest", lower, lower },
        { "upper case, file name after it", upper + "  archive.zip\n", lower },
        { "quoted", "\"" + lower + "\"\n", lower },
        { "HTML error page", "<html>not found</html>", std::nullopt },
        { "empty", "", std::nullopt },
        { "too short", lower.substr(1), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::parse_published_sha256(c.body), c.expected);
    }
}

TEST(ExtractZip, UnpacksFilesAndFoldersAndRefusesEscapes)
{
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        bool accepted;
    };
    // In the first zip-slip case a harmless entry comes before the bad one, so checking names
    // while writing would leave ok.txt behind. All entries have to pass before the first write.
    const Case cases[] = {
        { "nested package folder",
            { { "pkg/", "", ZipEntry::Kind::Folder }, { "pkg/tool", "exe" }, { "pkg/models/a.bin", "m" } }, true },
        { "zip-slip entry", { { "ok.txt", "fine" }, { "../escaped.txt", "evil" } }, false },
        { "deep zip-slip entry", { { "a/../../escaped.txt", "evil" } }, false },
        { "absolute name", { { "/tmp/escaped.txt", "evil" } }, false },
        { "link entry", { { "link", "/etc", ZipEntry::Kind::Link } }, false },
        { "backslash name", { { "..\\escaped.txt", "evil" } }, false },
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto archive = dir.path() / fmt::format("case{}.zip", round);
        // The extra inner level keeps a one-level escape inside the temporary folder, where it can
        // be detected. For example, a/../../escaped.txt would land in out2, beside inner.
        auto out = dir.path() / fmt::format("out{}", round) / "inner";
        ++round;
        fs::create_directories(out);
        test::write_zip(archive, c.entries);
        auto extracted = platform::extract_zip(archive, out);
        EXPECT_EQ(extracted.has_value(), c.accepted) << (extracted ? "" : extracted.error().to_string());
        if (!c.accepted) {
            // Refused before anything was written, inside or outside.
            EXPECT_TRUE(folder_is_empty(out));
            EXPECT_FALSE(fs::exists(out.parent_path() / "escaped.txt"));
            EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
        }
    }
    // Relies on the accepted case being first in the table, since its round number is 0.
    EXPECT_EQ(test::read_text(dir.path() / "out0" / "inner" / "pkg" / "models" / "a.bin"), "m");
}

TEST(ExtractZip, RefusesContentBeyondTheLimit)
{
    test::TempDir dir;
    auto archive = dir.path() / "big.zip";
    test::write_zip(archive, { { "a", std::string(4000, 'a') } });
    fs::create_directories(dir.path() / "out");
    // One entry is far below the entry limit, so the refusal comes from 4000 bytes exceeding 1000.
    EXPECT_FALSE(platform::extract_zip(archive, dir.path() / "out", { .max_total_bytes = 1000, .max_entries = 10 }));
    EXPECT_TRUE(folder_is_empty(dir.path() / "out"));
}

TEST(PrivateDir, IsPrivateAndRemovedWithItsContent)
{
    test::TempHome home;
    test::ScopedEnv env { { "TMPDIR", home.path().native() } };
    fs::path kept;
    {
        // The inner block ends the folder's lifetime before the final check, while kept still
        // holds its path.
        auto folder = MUST(platform::PrivateDir::create("probe-"));
        kept = folder.path();
        // The mask drops special bits such as set-group-ID, which a directory may inherit, and
        // compares just the ordinary permissions with 0700.
        EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
        // Makes the folder non-empty, so removal has to be recursive to succeed.
        test::write_text(kept / "file", "x");
    }
    EXPECT_FALSE(fs::exists(kept));
}
