/*
 * Runs the URL import against a local HTTP server and checks both what it answers and what it
 * leaves on disk. A table of addresses goes straight to download_media_from_url, with a small size
 * cap and a folder for each case. The last test takes the longer path through the
 * add_media_from_url command, so it also covers trimming, the scheme check and the job that is
 * added after the download. Errors are compared as display text, so rewording a message in the
 * import code breaks these tests.
 */
#include <gtest/gtest.h>

#include <regex>

#include "command_harness.h"
#include "commands/url_import.h"
#include "service/job_manager.h"
#include "support/download_server.h"
#include "support/swf_writer.h"
#include "support/temp_home.h"

using namespace vantrel;
namespace fs = std::filesystem;
using commands::download_media_from_url;
using commands::UrlImportOptions;

namespace {

// Copies the bytes by iterator range, because SWF data can hold zero bytes and a conversion from a
// C string would stop at the first one.
std::string swf_body(test::SwfCompression compression)
{
    test::SwfWriter writer;
    writer.show_frame();
    auto bytes = writer.finish(compression);
    return std::string(bytes.begin(), bytes.end());
}

// A folder that doesn't exist gives an empty list, so a refused download passes whether or not it
// created its folder. Directory order is unspecified, so comparing the result with a list of two
// or more names would be unreliable.
std::vector<std::string> folder_names(const fs::path& folder)
{
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().native());
    return names;
}

// The length 12 is passed explicitly because the text starts with zero bytes. The literal is split
// after \x18 because the f of ftyp is a hex digit and would otherwise become part of the escape.
// With the padding the body is 112 bytes, well below the 1000-byte cap used below.
const std::string VIDEO_BODY = std::string("\0\0\0\x18"
                                           "ftypmp42",
                                   12)
    + std::string(100, 'v');

} // namespace

TEST(UrlImport, StoresUnderTheDetectedTypeOrRefuses)
{
    test::TempDir dir;
    test::DownloadServer server;
    server.serve("/play.php", swf_body(test::SwfCompression::Zlib));
    server.serve("/movie.MP4", VIDEO_BODY);
    server.serve("/my%20clip.mp4", VIDEO_BODY);
    server.serve("/clip.mp4", VIDEO_BODY);
    server.serve("/fws.mp4", swf_body(test::SwfCompression::None));
    server.serve("/get", VIDEO_BODY);
    server.serve("/tiny.mp4", "ab");
    server.serve("/movie.swf", VIDEO_BODY);
    server.serve("/file.txt", VIDEO_BODY);
    server.serve("/FILE.TXT", VIDEO_BODY);
    server.serve("/noext", VIDEO_BODY);
    // At 5000 bytes this is five times the cap that the loop passes in.
    server.serve("/big.mp4", std::string(5000, 'b'));
    server.redirect("/to-ftp.mp4", "ftp://127.0.0.1/clip.mp4");

    // A stored name must match its pattern as a whole, while an error need only start with the
    // expected text. That lets the redirect case leave the reason after "Download failed: " open.
    struct Case {
        const char* name;
        std::string url;
        std::string expected; // a pattern for the stored name, or the error's display text
        bool stored;
    };
    // The eight hex digits vary, hence the patterns. A SWF body at an address without a swf
    // extension is stored as download.swf. Otherwise the name is what follows the last slash of
    // the address, query included: /get?file=a/b.mp4 gives b.mp4. In my%20clip.mp4 just the
    // percent sign is replaced, which leaves my_20clip.mp4.
    const Case cases[] = {
        { "a SWF body behind a script address", server.url("/play.php?id=7"), "[0-9a-f]{8}_download\\.swf", true },
        { "upper-case extension keeps its case", server.url("/movie.MP4"), "[0-9a-f]{8}_movie\\.MP4", true },
        { "percent sign sanitised, not decoded", server.url("/my%20clip.mp4"), "[0-9a-f]{8}_my_20clip\\.mp4", true },
        { "FWS body wins over the address", server.url("/fws.mp4"), "[0-9a-f]{8}_download\\.swf", true },
        { "slash in the query", server.url("/get?file=a/b.mp4"), "[0-9a-f]{8}_b\\.mp4", true },
        { "two-byte body", server.url("/tiny.mp4"), "Job error: Downloaded file is too small", false },
        { "404", server.url("/nothing.mp4"), "Job error: Download failed with HTTP 404 Not Found", false },
        { "fragment stays in the extension", server.url("/clip.mp4#start"),
            "Job error: Unsupported media type from URL (extension .mp4#start)", false },
        { "swf address without a SWF body", server.url("/movie.swf"),
            "Job error: Downloaded content is not a valid SWF (expected FWS/CWS/ZWS header)", false },
        { "unsupported extension", server.url("/file.txt"),
            "Job error: Unsupported media type from URL (extension .txt)", false },
        { "unsupported extension in capitals", server.url("/FILE.TXT"),
            "Job error: Unsupported media type from URL (extension .txt)", false },
        { "no extension", server.url("/noext"),
            "Job error: Could not determine media type from URL; use a link ending in a known extension (mp4, swf, "
            "\u2026)",
            false },
        { "body beyond the cap", server.url("/big.mp4"),
            "Job error: Failed to read download body: the download is larger than 1000 bytes", false },
        { "redirect to another scheme", server.url("/to-ftp.mp4"), "Job error: Download failed: ", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the folder name, so it must be unique and hold no slash. A
        // shared folder would let the file of one case show up in the checks of the next.
        auto folder = dir.path() / c.name;
        auto stored
            = download_media_from_url(c.url, UrlImportOptions { .max_download_bytes = 1000, .download_dir = folder });
        if (c.stored) {
            ASSERT_TRUE(stored) << stored.error().to_string();
            EXPECT_TRUE(std::regex_match(stored->filename().native(), std::regex(c.expected))) << *stored;
            // Comparing the complete listing also proves that no part file stays beside the stored
            // one.
            EXPECT_EQ(folder_names(folder), std::vector<std::string> { stored->filename().native() });
            continue;
        }
        // This has to come before error() is read, since a successful result has no error to show.
        ASSERT_FALSE(stored);
        EXPECT_TRUE(stored.error().to_string().starts_with(c.expected)) << stored.error().to_string();
        // Nothing is left behind: no stored file and no part file.
        EXPECT_EQ(folder_names(folder), std::vector<std::string> {});
    }
}

TEST(UrlImport, FileNameRules)
{
    // The accented letter takes two bytes in UTF-8 but becomes one underscore, so replacement
    // works by character and not by byte.
    EXPECT_EQ(commands::sanitize_file_name("my clip\u00e9.mp4"), "my_clip_.mp4");
    // The extension is compared without regard to case, and the name comes back with its capitals.
    // A different extension or a missing name gives nullopt, as the next two checks show.
    EXPECT_EQ(commands::keep_url_file_name(std::string("movie.MP4"), "mp4"), std::string("movie.MP4"));
    EXPECT_EQ(commands::keep_url_file_name(std::string("clip.mp4"), "swf"), std::nullopt);
    EXPECT_EQ(commands::keep_url_file_name(std::nullopt, "swf"), std::nullopt);
}

TEST(UrlImport, CommandChecksTheAddressAndAddsASwfJob)
{
    // Declared first so that it is destroyed last, after the server and the harness.
    test::TempHome home;
    test::DownloadServer server;
    server.serve("/play.php", swf_body(test::SwfCompression::Zlib));
    AppSettings settings;
    settings.output_dir = home.path() / "out";
    test::CommandHarness harness(settings);
    harness.state().job_manager = std::make_shared<service::JobManager>(harness.state().settings);

    struct Refusal {
        std::string url;
        std::string error;
    };
    // The first address is empty once trimmed. The second shows that the scheme is compared
    // case-sensitively.
    const Refusal refusals[] = {
        { " \n ", "Job error: URL is empty" },
        { "HTTP://127.0.0.1/clip.mp4", "Job error: URL must start with http:// or https://" },
        { "ftp://127.0.0.1/clip.mp4", "Job error: URL must start with http:// or https://" },
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.url);
        auto answer = harness.call("add_media_from_url", { { "url", refusal.url } });
        EXPECT_EQ(answer["error"], refusal.error);
    }
    // Proves that refusals happen before any request is sent. It must stay ahead of the successful
    // call below, which does reach the server.
    EXPECT_EQ(server.total_hits(), 0);

    auto answer = harness.call("add_media_from_url", { { "url", "  " + server.url("/play.php?id=7") + "\n" } });
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["value"]["version"], 10);
    auto stored = fs::path(answer["value"]["file_path"].get<std::string>());
    // The download goes to the data folder, not to the output_dir set above.
    EXPECT_EQ(stored.parent_path(), home.data() / "vantrel" / "downloads");
    EXPECT_TRUE(std::regex_match(stored.filename().native(), std::regex("[0-9a-f]{8}_download\\.swf")));
    auto jobs = harness.state().job_manager->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].swf_info.file_path, stored);
    // A list of one entry also shows that the file was requested exactly once.
    EXPECT_EQ(server.user_agents("/play.php"), std::vector<std::string> { "Vantrel/1.0" });
}
