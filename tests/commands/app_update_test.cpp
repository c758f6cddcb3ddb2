/*
 * Covers updates at three levels: reading version texts and list bodies, checking and installing
 * against a local HTTP server, and the built program driven through its IPC address. The lower
 * levels pass a config struct, while the program tests pass the same choices through environment
 * variables, which have to be set before the program starts. A shell script takes the launcher's
 * place and leaves a record file. Because the script runs on its own, tests that expect a start
 * poll for that file before reading it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>

#include "commands/app_update.h"
#include "platform/sha256.h"
#include "support/curl_ipc.h"
#include "support/download_server.h"
#include "support/fake_tool.h"
#include "support/http_client.h"
#include "support/running_program.h"
#include "support/temp_home.h"
#include "support/wait.h"

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using commands::parse_version;
using commands::read_version_list;
using commands::Version;

namespace {

// Serves only as the front of the download addresses: the list cases hand over the body
// themselves, so no server stands behind it.
constexpr std::string_view BASE = "https://site.test";

// One list body, the running version and the result it must give. The first three tuple fields
// share a type, so a swapped order still compiles. Keep it the same as the structured binding in
// the loop that checks the cases.
struct ListCase {
    const char* name;
    std::string body;
    std::string current;
    // latestVersion, installerName, portableName, updateAvailable; or none when the list names no update.
    std::optional<std::tuple<std::string, std::string, std::string, bool>> expected;
};

// A recorder launcher: writes its arguments, one a line, to the file named by RECORD_TO.
void write_recorder(const fs::path& path)
{
    // The arguments go to a ".tmp" file that is then renamed within the same folder. A test
    // polling for RECORD_TO therefore sees the complete list or no file; writing to it directly
    // could let the test read half the lines.
    test::write_script(path,
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RECORD_TO.tmp\"\n"
        "mv \"$RECORD_TO.tmp\" \"$RECORD_TO\"\n");
}

} // namespace

// A version needs at least two numeric parts. A missing third part counts as 0, so "1.2" gives 1,
// 2, 0, and a fourth is dropped. A leading plus is accepted, while a minus, an empty part or a
// trailing dot makes the whole text unreadable. 4294967296 is 2^32, one more than an unsigned
// 32-bit number holds, and is refused instead of wrapping to 0.
TEST(AppUpdate, ReadsVersions)
{
    struct Case {
        const char* text;
        std::optional<Version> expected;
    };
    const Case cases[] = {
        { "1.2", Version { 1, 2, 0 } },
        { "1.2.3.4", Version { 1, 2, 3 } },
        { "+1.+2.+3", Version { 1, 2, 3 } },
        { "1", std::nullopt },
        { "1..2", std::nullopt },
        { "-1.2", std::nullopt },
        { "1.2.", std::nullopt },
        { "1.4294967296", std::nullopt },
        { "1.x", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both sides are optionals, so one comparison covers the readable and the unreadable
        // cases.
        EXPECT_EQ(parse_version(c.text), c.expected);
    }
}

// A body may be a JSON array, a JSON object or plain text lines, and text that fails to parse as
// JSON is still read line by line. Parts compare as numbers: 1.10.0 beats 1.2.4 because 10 is more
// than 2, although it sorts lower as text. A setup file is preferred even to a portable build with
// a higher version.
TEST(AppUpdate, ReadsTheVersionListForms)
{
    using T = std::tuple<std::string, std::string, std::string, bool>;
    // The reported version keeps the list's own spelling: "1.2" equals the running "1.2.0", so no
    // update is available, yet the result still says "1.2". A bare "1.3.0" is turned into the name
    // Vantrel_Setup_1.3.0.exe, and the portable name falls back to Vantrel.exe when the list
    // offers none.
    const ListCase cases[] = {
        { "array: an installer wins over a newer portable build",
            R"(["vantrel_setup_1.2.4.exe","vantrel_setup_1.10.0.exe","vantrel_1.11.0.exe","vantrel.exe"])", "1.2.3",
            T { "1.10.0", "vantrel_setup_1.10.0.exe", "vantrel.exe", true } },
        { "array: only a portable build with a version", R"(["vantrel_2.0.exe"])", "1.2.3",
            T { "2.0", "vantrel_2.0.exe", "vantrel_2.0.exe", true } },
        { "array: only the bare portable name", R"(["vantrel.exe"])", "1.2.3", std::nullopt },
        { "array: of equal versions the first stays", R"(["Vantrel_Setup_1.3.0.exe","vantrel_setup_1.3.0.exe"])",
            "1.2.3", T { "1.3.0", "Vantrel_Setup_1.3.0.exe", "Vantrel.exe", true } },
        { "array: an unreadable setup version is no update file", R"(["vantrel_setup_1.x.exe", 7])", "1.2.3",
            std::nullopt },
        { "array: the same version is no update", R"(["tessevo_setup_1.2.exe"])", "1.2.0",
            T { "1.2", "tessevo_setup_1.2.exe", "Vantrel.exe", false } },
        { "object: a bare version", R"({"Vantrel":"1.3.0"})", "1.2.3",
            T { "1.3.0", "Vantrel_Setup_1.3.0.exe", "Vantrel.exe", true } },
        { "object: a later key decides when the first is no string",
            R"({"Vantrel":5,"Tessevo":"tessevo_setup_1.4.0.exe"})", "1.2.3",
            T { "1.4.0", "tessevo_setup_1.4.0.exe", "Vantrel.exe", true } },
        { "object: a portable build with version names both", R"({"vantrel":"vantrel_1.5.exe"})", "1.2.3",
            T { "1.5", "vantrel_1.5.exe", "vantrel_1.5.exe", true } },
        { "text lines with CRLF", "\r\nvantrel_setup_1.2.2.exe\r\n\r\n  Vantrel.exe  \r\n", "1.2.3",
            T { "1.2.2", "vantrel_setup_1.2.2.exe", "Vantrel.exe", false } },
        { "broken JSON read as lines", "[\nvantrel_setup_2.0.0.exe\n", "1.2.3",
            T { "2.0.0", "vantrel_setup_2.0.0.exe", "Vantrel.exe", true } },
        { "nothing at all", "hello", "1.2.3", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = read_version_list(c.body, BASE, c.current);
        // Cases without an expected result end here, since the checks below would read a value
        // that does not exist.
        if (!c.expected) {
            ASSERT_FALSE(info);
            EXPECT_EQ(info.error().to_string(), "Vantrel version info not found");
            continue;
        }
        ASSERT_TRUE(info) << info.error().to_string();
        const auto& [latest, installer, portable, available] = *c.expected;
        EXPECT_EQ(info->latest_version, latest);
        EXPECT_EQ(info->installer_name, installer);
        EXPECT_EQ(info->portable_name, portable);
        EXPECT_EQ(info->update_available, available);
        EXPECT_EQ(info->download_url, std::string(BASE) + "/products/" + installer);
        EXPECT_EQ(info->portable_download_url, std::string(BASE) + "/products/" + portable);
        EXPECT_EQ(info->current_version, c.current);
    }
}

// One server plays two parts in turn: first it has no list, then it serves one. The order matters,
// because the 404 can only be seen before the list is added.
TEST(AppUpdate, CheckFetchesTheListAndReportsHttpFailures)
{
    test::DownloadServer server;
    commands::UpdateConfig config;
    config.site_base = server.base();
    config.current_version = "1.2.3";
    auto missing = commands::check_app_update(config);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Version server returned HTTP 404");

    server.serve("/products/version.json", R"(["vantrel_setup_1.3.0.exe"])");
    auto info = MUST(commands::check_app_update(config));
    // Comparing the whole text fixes key names and key order as well as values. The list names
    // only a setup file, so the portable fields show the fallback name. Doubled braces are fmt's
    // way of writing a single one.
    EXPECT_EQ(json::dump(info.to_json()),
        fmt::format(R"({{"currentVersion":"1.2.3","latestVersion":"1.3.0","updateAvailable":true,)"
                    R"("downloadUrl":"{0}/products/vantrel_setup_1.3.0.exe","installerName":"vantrel_setup_1.3.0.exe",)"
                    R"("portableDownloadUrl":"{0}/products/Vantrel.exe","portableName":"Vantrel.exe"}})",
            server.base()));

    // A copy of the config is pointed at port 1, where no server is expected to listen, so the
    // request fails before there is an HTTP status. Only the start of the message is checked, as
    // the rest depends on the failed connection.
    auto unreachable = config;
    unreachable.site_base = "http://127.0.0.1:1";
    auto failed = commands::check_app_update(unreachable);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with("Failed to fetch version info: ")) << failed.error().to_string();
}

// Runs the refusals first, then an installer, a portable build and an install without a launcher,
// all on one server and one home. The record file is removed between the later steps, so that each
// step judges only its own start.
TEST(AppUpdate, InstallUsesOnlyAVerifiedPackageFromTheSite)
{
    test::TempHome home;
    // TMPDIR puts the package folder inside the test's home, where the check for leftovers looks
    // for it. RECORD_TO reaches the recorder through the environment it inherits.
    test::ScopedEnv env { { "TMPDIR", home.path().native() }, { "RECORD_TO", (home.path() / "record").native() } };
    auto recorder = home.path() / "recorder";
    write_recorder(recorder);
    test::DownloadServer server;
    const std::string package = "MZ installer bytes";
    server.serve("/products/Vantrel_Setup_1.3.0.exe", package);
    // The digest is followed by two spaces and the file name here, the layout sha256sum prints.
    // The portable build further down publishes the bare digest, so both layouts have to be
    // accepted.
    server.serve(
        "/products/Vantrel_Setup_1.3.0.exe.sha256", platform::sha256_hex(package) + "  Vantrel_Setup_1.3.0.exe\n");
    server.serve("/products/bad_1.3.0.exe", package);
    server.serve("/products/bad_1.3.0.exe.sha256", platform::sha256_hex("something else"));
    // Has no ".sha256" beside it, so the package itself can be fetched but its digest cannot.
    server.serve("/products/unsigned.exe", package);
    server.serve("/products/broken.exe", test::DownloadServer::Answer { 500, "oops", {} });
    commands::UpdateConfig config;
    config.site_base = server.base();
    config.current_version = "1.2.3";
    config.launcher = recorder;

    struct Refusal {
        const char* name;
        std::string url;
        std::string error_start;
    };
    // The first two addresses break the rule on where a package may come from: one has another
    // host and port, the other has the right server but a path outside /products/. The remaining
    // three pass that rule and fail later, at the download or at the digest.
    const Refusal refusals[] = {
        { "another host", "http://127.0.0.2:1/products/Vantrel_Setup_1.3.0.exe", "Refusing to download an update" },
        { "outside /products/", server.url("/other/Vantrel_Setup_1.3.0.exe"), "Refusing to download an update" },
        { "digest mismatch", server.url("/products/bad_1.3.0.exe"), "Update package refused: checksum mismatch" },
        { "no published digest", server.url("/products/unsigned.exe"),
            "Update package refused: its checksum could not be fetched" },
        { "server error", server.url("/products/broken.exe"), "Download failed with HTTP 500" },
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        auto installed = commands::install_update_package(config, refusal.url);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().to_string().starts_with(refusal.error_start)) << installed.error().to_string();
    }
    // No hit means the address was turned down before a request was sent, not after the file had
    // been fetched.
    EXPECT_EQ(server.hits("/other/Vantrel_Setup_1.3.0.exe"), 0);
    EXPECT_FALSE(fs::exists(home.path() / "record"));
    // Refused packages leave no folder behind.
    auto temp = home.path() / fmt::format("vantrel-{}", ::getuid());
    // The per-user folder may be missing or may exist with nothing in it; either shows that no
    // refused package was kept.
    EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp));

    auto handed = MUST(commands::install_update_package(config, server.url("/products/Vantrel_Setup_1.3.0.exe")));
    EXPECT_TRUE(handed.handed_over);
    const auto& installed = handed.package;
    EXPECT_EQ(installed.filename(), "Vantrel_Setup_1.3.0.exe");
    EXPECT_EQ(test::read_text(installed), package);
    struct stat info { };
    ASSERT_EQ(::stat(installed.c_str(), &info), 0);
    // The mask drops the file type bits from the mode. What remains must be exactly 0700: the
    // owner can read, write and run the package, and nobody else has access.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The install call can return before the recorder has written its file, hence the wait of up
    // to 10 seconds in 20 ms steps.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(home.path() / "record"); }, 10s, 20ms));
    // The package path comes first and the silent setup switches follow, one argument a line.
    EXPECT_EQ(test::read_text(home.path() / "record"),
        installed.native() + "\n/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n");

    // An address ending in "/" is saved as Vantrel.exe and started as a portable build, without arguments.
    fs::remove(home.path() / "record");
    server.serve("/products/", package);
    // The digest address is the package address with ".sha256" added, which for "/products/" gives
    // "/products/.sha256".
    server.serve("/products/.sha256", platform::sha256_hex(package));
    auto portable = MUST(commands::install_update_package(config, server.url("/products/"))).package;
    EXPECT_EQ(portable.filename(), "Vantrel.exe");
    // The earlier record was removed above, so a file seen here can only come from this second
    // start.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(home.path() / "record"); }, 10s, 20ms));
    EXPECT_EQ(test::read_text(home.path() / "record"), portable.native() + "\n");

    // Without a launcher the verified package is kept, unrun, and reported as not handed over.
    fs::remove(home.path() / "record");
    // With the launcher emptied, the same address is downloaded and verified again, and
    // handed_over is what tells the caller that nothing was started.
    config.launcher.reset();
    auto kept = MUST(commands::install_update_package(config, server.url("/products/Vantrel_Setup_1.3.0.exe")));
    EXPECT_FALSE(kept.handed_over);
    EXPECT_EQ(kept.package.filename(), "Vantrel_Setup_1.3.0.exe");
    EXPECT_EQ(test::read_text(kept.package), package);
    EXPECT_FALSE(fs::exists(home.path() / "record"));
}

// The same handover through the real program: after starting the launcher it must end by itself
// with exit code 0. The test never asks it to close.
TEST(AppUpdate, ProgramHandsThePackageToTheLauncherAndExits)
{
    test::TempHome home;
    auto recorder = home.path() / "recorder";
    write_recorder(recorder);
    test::DownloadServer server;
    const std::string package = "portable build bytes";
    server.serve("/products/Vantrel_Setup_1.3.0.exe", package);
    server.serve("/products/Vantrel_Setup_1.3.0.exe.sha256", platform::sha256_hex(package));
    // Set before the program is started, because a child process gets its copy of the environment
    // at that moment. The site and the launcher come in through variables here, where the tests
    // above fill an UpdateConfig.
    test::ScopedEnv env { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt },
        { "TMPDIR", home.path().native() }, { "RECORD_TO", (home.path() / "record").native() },
        { "VANTREL_TEST_SITE_BASE", server.base() }, { "VANTREL_UPDATE_LAUNCHER", recorder.native() } };
    test::RunningProgram program(VANTREL_BINARY);
    auto ipc_url = program.address() + "ipc";

    auto check = test::curl_post(ipc_url, test::ipc("check_app_update_cmd"));
    ASSERT_EQ(check.status, 200) << check.body;
    // The server has no version list, so this 404 also shows that the program asks the test server
    // and not another site.
    EXPECT_EQ(json::Json::parse(check.body)["error"], "Version server returned HTTP 404");
    auto outside = test::curl_post(ipc_url,
        test::ipc("install_app_update", { { "downloadUrl", "https://www.orbenta.com/products/Vantrel.exe" } }));
    // The address is not on the configured site. The refusal must leave the program running, since
    // the next call is sent to the same process.
    EXPECT_FALSE(json::Json::parse(outside.body)["ok"].get<bool>());

    // The program may end before its null answer has gone out.
    auto install = test::curl_post(ipc_url,
        test::ipc("install_app_update", { { "downloadUrl", server.url("/products/Vantrel_Setup_1.3.0.exe") } }));
    // A lost or empty answer is not counted as a failure; the exit status and the record below
    // prove the handover without it.
    if (install.status == 200 && !install.body.empty()) {
        auto answer = json::Json::parse(install.body);
        EXPECT_EQ(answer["ok"], true) << install.body;
        EXPECT_EQ(answer["value"]["handedOver"], true) << install.body;
    }
    // An empty result would mean the program is still running after 20 seconds, so it is asserted
    // before the status is read.
    auto status = MUST(program.child().wait_for(20s));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, platform::ExitStatus::exited(0));
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(home.path() / "record"); }, 10s, 20ms));
    auto record = test::read_text(home.path() / "record");
    // Only the end is compared, because the folder in front of the package name is chosen by the
    // program.
    EXPECT_TRUE(
        record.ends_with("/Vantrel_Setup_1.3.0.exe\n/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n"))
        << record;
}

// The counterpart to the handover test: with no launcher the program downloads and verifies the
// package, tells the page where it lies and keeps running.
TEST(AppUpdate, ProgramWithoutALauncherKeepsThePackageAndGoesOn)
{
    test::TempHome home;
    test::DownloadServer server;
    const std::string package = "installer bytes";
    server.serve("/products/Vantrel_Setup_1.3.0.exe", package);
    server.serve("/products/Vantrel_Setup_1.3.0.exe.sha256", platform::sha256_hex(package));
    test::ScopedEnv env { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt },
        { "TMPDIR", home.path().native() }, { "VANTREL_TEST_SITE_BASE", server.base() },
        { "VANTREL_UPDATE_LAUNCHER", std::nullopt } };
    test::RunningProgram program(VANTREL_BINARY);
    auto ipc_url = program.address() + "ipc";

    auto install = test::curl_post(ipc_url,
        test::ipc("install_app_update", { { "downloadUrl", server.url("/products/Vantrel_Setup_1.3.0.exe") } }));
    // The answer is required here, unlike after a handover, because the program does not end and
    // so has no reason to drop it.
    ASSERT_EQ(install.status, 200) << install.body;
    auto answer = json::Json::parse(install.body);
    ASSERT_EQ(answer["ok"], true) << install.body;
    EXPECT_EQ(answer["value"]["handedOver"], false);
    fs::path kept = answer["value"]["packagePath"].get<std::string>();
    EXPECT_EQ(kept.filename(), "Vantrel_Setup_1.3.0.exe");
    EXPECT_EQ(test::read_text(kept), package);

    // Still serving: nothing was installed, so nothing ended.
    EXPECT_FALSE(MUST(program.child().wait_for(1s)));
    // A process that is alive could still have stopped answering, so one more call checks that
    // commands are served after the install.
    auto jobs = test::curl_post(ipc_url, test::ipc("get_jobs"));
    EXPECT_EQ(jobs.status, 200) << jobs.body;
    EXPECT_EQ(json::Json::parse(jobs.body)["ok"], true) << jobs.body;
    auto closed = program.close(20s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, platform::ExitStatus::exited(0));
}
