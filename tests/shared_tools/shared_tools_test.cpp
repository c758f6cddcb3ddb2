/*
 * Runs the installer of the shared upscaler against a temporary home, a local download server and
 * dialogs that record their texts instead of showing them. A Fixture ties these together: its
 * request() points both download URLs at the server and the language files at the temporary home.
 * Tests prepare files and served paths first, run the installer, then compare the recorded
 * dialogs, the captured log, the server's hit counts and what is on disk. The language lookup and
 * the linking step are also called directly, with tables of cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <random>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json.h"
#include "platform/sha256.h"
#include "shared_tools/shared_tools.h"
#include "support/download_server.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/zip_writer.h"

using namespace vantrel;
namespace fs = std::filesystem;
using namespace shared_tools;
using test::ZipEntry;

namespace {

// Used both in the URLs of request() and in the paths the tests serve, with ".sha256" appended for
// the digest. The two must agree, or a download meant to succeed gets a 404.
const std::string ARCHIVE = "realesrgan-ncnn-vulkan-20220424-ubuntu.zip";
// Compared as a whole with the recorded question, so a change to the wording, the size or the line
// break in the program has to be made here too.
const std::string ENGLISH_CONSENT
    = "Real-ESRGAN is not installed. AI upscaling is unavailable (~43 MB).\nDownload it now from www.orbenta.com?";
const std::string CHINESE_CONSENT
    = "Real-ESRGAN 尚未安装，AI 超分功能暂不可用（约 43 MB）。\n是否现在从 www.orbenta.com 下载并安装？";

// Gives one fixed answer to every question and keeps questions and messages in a single list in
// call order. After an accepted install, shown[0] is therefore the question and shown[1] the
// result.
class RecordingDialogs final : public InstallerDialogs {
public:
    explicit RecordingDialogs(Consent answer)
        : m_answer(std::move(answer))
    {
    }
    Consent ask(const std::string& title, const std::string& text, const std::string& accept,
        const std::string& decline) override
    {
        std::lock_guard lock(m_mutex);
        // Joined into one string so that a test can compare title, text and both button labels at
        // once, as in "Vantrel|<question>|Download|Later".
        m_shown.push_back(title + "|" + text + "|" + accept + "|" + decline);
        return m_answer;
    }
    void tell(const std::string& title, const std::string& text, platform::MessageKind kind) override
    {
        std::lock_guard lock(m_mutex);
        // Any kind other than Error is recorded as "info".
        m_shown.push_back(title + "|" + text + (kind == platform::MessageKind::Error ? "|error" : "|info"));
    }
    std::vector<std::string> shown() const
    {
        // Returns a copy made under the lock, so a dialog recorded later does not change what the
        // caller holds.
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    Consent m_answer;
    // Mutable because shown() is const and still has to lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_shown;
};

// Incompressible bytes, so the archive passes the smallest accepted size.
std::string noise(std::size_t size)
{
    // The fixed seed yields the same bytes on every run, so a result does not vary with the random
    // data.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// An upscaler archive whose files sit in a package folder, as the release lays them out.
std::string upscaler_zip(const fs::path& folder, std::vector<ZipEntry> extra = {})
{
    // The model is 1200 * 1024 = 1,228,800 bytes of noise. Even after compression the archive
    // stays above the 1,048,575 bytes that RefusesOrFallsBack expects to be turned down.
    std::vector<ZipEntry> entries {
        { "realesrgan-ncnn-vulkan-20220424-ubuntu/", "", ZipEntry::Kind::Folder },
        { "realesrgan-ncnn-vulkan-20220424-ubuntu/realesrgan-ncnn-vulkan", "#!/bin/sh\n" },
        { "realesrgan-ncnn-vulkan-20220424-ubuntu/models/", "", ZipEntry::Kind::Folder },
        { "realesrgan-ncnn-vulkan-20220424-ubuntu/models/realesrgan-x4plus.bin", noise(1200 * 1024) },
    };
    entries.insert(entries.end(), extra.begin(), extra.end());
    // Every call with the same folder uses this same path. Callers get the bytes read back, so an
    // earlier result does not depend on the file any more.
    auto path = folder / "archive.zip";
    test::write_zip(path, entries);
    return test::read_text(path);
}

// Members are initialised in the order they are declared: home must stay before env, whose
// initialiser reads home.path().
struct Fixture {
    test::TempHome home;
    // Moves temporary files into the temporary home, which is why the install test finds the work
    // folder at vantrel-<uid> directly below it.
    test::ScopedEnv env { { "TMPDIR", home.path().native() } };
    test::DownloadServer server;
    std::shared_ptr<RecordingDialogs> dialogs;

    explicit Fixture(bool accept = true)
        : Fixture(Consent { accept ? Consent::Answer::Accepted : Consent::Answer::Declined })
    {
    }
    // For answers that a bool cannot express, such as NobodyAsked with its reason.
    explicit Fixture(Consent answer)
        : dialogs(std::make_shared<RecordingDialogs>(std::move(answer)))
    {
    }

    // This path and link() are spelled out here rather than asked of the installer, so a change of
    // its folder layout makes the tests fail.
    fs::path shared() const { return home.data() / "Orbenta" / "Common" / "realesrgan-ncnn-vulkan"; }
    fs::path link() const { return home.data() / "vantrel" / "realesrgan-ncnn-vulkan"; }

    // Builds a new request on each call, so a test can change its settings without affecting the
    // fixture. The dialogs are shared by pointer, so what the installer shows still reaches
    // fixture.dialogs.
    InstallRequest request() const
    {
        InstallerSettings settings;
        settings.primary_url = server.url("/products/" + ARCHIVE);
        settings.fallback_url = server.url("/fallback/" + ARCHIVE);
        // Only the two language files are replaced below; the other places stay as current()
        // reports them.
        auto places = InstallerPlaces::current();
        places.ui_locale = home.config() / "vantrel" / "ui_locale";
        places.ui_locale_pending = home.config() / "vantrel" / "ui_locale_pending";
        return { "Vantrel", "Vantrel", settings, places, dialogs };
    }

    json::Json registration() const
    {
        // The registration file lies beside the tool's folder, not inside it.
        return json::Json::parse(test::read_text(shared().parent_path() / "realesrgan-ncnn-vulkan.json"));
    }
};

} // namespace

// Another program of the maker left a complete upscaler in the shared folder, without our link: it is linked
// where the component search looks, and registered; nothing is asked or downloaded.
TEST(SharedTools, PresentToolIsLinkedAndRegistered)
{
    struct Case {
        const char* name;
        fs::path shared;
    };
    test::TempHome home;
    const Case cases[] = {
        { "the shared folder", home.data() / "Orbenta/Common/realesrgan-ncnn-vulkan" },
        { "the lower-case folder of earlier versions, used where it is",
            home.data() / "orbenta/common/realesrgan-ncnn-vulkan" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        // The table's paths were built under the outer home, but each round has a home of its own.
        // The part relative to the outer data folder, for example
        // "orbenta/common/realesrgan-ncnn-vulkan", is appended to the fixture's data folder.
        auto shared = fixture.home.data() / c.shared.lexically_relative(home.data());
        // Both the models folder and the executable are needed for the tool to count as present;
        // an empty models folder is enough here.
        fs::create_directories(shared / "models");
        test::write_text(shared / "realesrgan-ncnn-vulkan", "exe");
        // A registration by another client with an outdated path. The checks below expect a merge:
        // the other client stays, ours is added and InstallPath is corrected.
        test::write_text(shared.parent_path() / "realesrgan-ncnn-vulkan.json",
            R"({"Clients":{"Clipmill":"1"},"InstallPath":"/old"})");

        // Inline, because the checks that follow need the work to be finished when the call
        // returns.
        ensure_realesrgan_installed(fixture.request(), Run::Inline);
        EXPECT_TRUE(fixture.dialogs->shown().empty());
        ASSERT_TRUE(fs::is_symlink(fixture.link()));
        EXPECT_EQ(fs::read_symlink(fixture.link()), shared);
        auto registration = json::Json::parse(test::read_text(shared.parent_path() / "realesrgan-ncnn-vulkan.json"));
        EXPECT_EQ(registration["InstallPath"], shared.native());
        EXPECT_EQ(registration["Clients"], json::Json({ { "Clipmill", "1" }, { "Vantrel", "1" } }));
        EXPECT_EQ(fixture.server.total_hits(), 0);
    }
}

// Without a display nobody can be asked: the log says so, and nothing is downloaded.
TEST(SharedTools, NobodyToAskIsNotADeferral)
{
    Fixture fixture(Consent { Consent::Answer::NobodyAsked, "no display" });
    test::LogCapture log;
    ensure_realesrgan_installed(fixture.request(), Run::Inline);
    // The whole list is compared, so any additional log message fails the test as well.
    EXPECT_EQ(log.messages(),
        std::vector<std::string> {
            "[SharedTools] Real-ESRGAN download not offered: nobody could be asked (no display)" });
    EXPECT_EQ(fixture.server.total_hits(), 0);
}

// The maker's host cannot be reached (offline, say): that is the reason given, and the fallback host is tried.
TEST(SharedTools, UnreachableHostIsNamedAndTheFallbackTried)
{
    test::TempDir scratch;
    const auto good = upscaler_zip(scratch.path());
    // Both rounds serve the same archive on the fallback host; only the presence of its digest
    // decides between an install and a refusal.
    for (bool fallback_publishes : { true, false }) {
        SCOPED_TRACE(fallback_publishes ? "the fallback publishes its digest" : "no digest anywhere");
        Fixture fixture;
        fixture.server.serve("/fallback/" + ARCHIVE, good);
        if (fallback_publishes)
            fixture.server.serve("/fallback/" + ARCHIVE + ".sha256", platform::sha256_hex(good));
        auto request = fixture.request();
        // Nothing listens on port 1.
        request.settings.primary_url = "http://127.0.0.1:1/products/" + ARCHIVE;
        test::LogCapture log;
        install_shared_upscaler(request);
        auto shown = fixture.dialogs->shown();
        // Stops the test here if a dialog is missing, since shown[1] is read next.
        ASSERT_EQ(shown.size(), 2u);
        if (fallback_publishes) {
            EXPECT_EQ(shown[1], "Vantrel|Real-ESRGAN is installed. AI upscaling is now available.|info");
            EXPECT_TRUE(shared_tool_present(fixture.shared()));
            EXPECT_EQ(fixture.server.hits("/fallback/" + ARCHIVE), 1);
            continue;
        }
        auto failures = log.messages("install failed");
        ASSERT_EQ(failures.size(), 1u);
        // The text in parentheses describes the connection error and is not fixed by the test, so
        // only the parts before and after it are compared.
        EXPECT_TRUE(failures[0].starts_with("[SharedTools] Real-ESRGAN install failed: could not reach 127.0.0.1:1 ("))
            << failures[0];
        EXPECT_TRUE(failures[0].ends_with("), and no other host publishes a checksum for the download")) << failures[0];
        // Without a digest to check against, the archive is not even requested.
        EXPECT_EQ(fixture.server.hits("/fallback/" + ARCHIVE), 0);
    }
}

TEST(SharedTools, DeclinedLogsOnlyTheDeferral)
{
    Fixture fixture(false);
    // The executable without its models does not count as installed.
    test::write_text(fixture.shared() / "realesrgan-ncnn-vulkan", "exe");
    test::LogCapture log;
    ensure_realesrgan_installed(fixture.request(), Run::Inline);
    EXPECT_EQ(fixture.dialogs->shown(), std::vector<std::string> { "Vantrel|" + ENGLISH_CONSENT + "|Download|Later" });
    EXPECT_EQ(log.messages(), std::vector<std::string> { "[SharedTools] Real-ESRGAN download deferred by user" });
    EXPECT_EQ(fixture.server.total_hits(), 0);
}

TEST(SharedTools, DialogLanguage)
{
    struct Case {
        const char* name;
        std::optional<std::string> pending;
        std::optional<std::string> saved;
        std::string system;
        std::string expected;
    };
    // A missing value means the file is not written. The second row shows two rules: an
    // unsupported "fr" is passed over instead of ending the search, and the blanks around " zh "
    // are ignored.
    const Case cases[] = {
        { "pending zh before saved en", "zh\n", "en", "en", "zh" },
        { "pending rubbish, saved zh", "fr", " zh ", "en", "zh" },
        { "no files, system zh", std::nullopt, std::nullopt, "zh", "zh" },
        { "no files, system en", std::nullopt, std::nullopt, "en", "en" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        InstallerPlaces places;
        places.ui_locale_pending = dir.path() / "ui_locale_pending";
        places.ui_locale = dir.path() / "ui_locale";
        places.system_locale = c.system;
        if (c.pending)
            test::write_text(*places.ui_locale_pending, *c.pending);
        if (c.saved)
            test::write_text(*places.ui_locale, *c.saved);
        EXPECT_EQ(installer_language(places), c.expected);
    }

    // The same order of precedence seen through the dialog: the pending "zh" beats the saved "en",
    // so the question and both buttons are Chinese. The user declines, so no second dialog
    // follows.
    Fixture fixture(false);
    test::write_text(fixture.home.config() / "vantrel" / "ui_locale_pending", "zh\n");
    test::write_text(fixture.home.config() / "vantrel" / "ui_locale", "en");
    install_shared_upscaler(fixture.request());
    EXPECT_EQ(
        fixture.dialogs->shown(), std::vector<std::string> { "Vantrel|" + CHINESE_CONSENT + "|立即下载|以后再说" });
}

TEST(SharedTools, InstallsAVerifiedArchiveFromTheNestedPackageFolder)
{
    Fixture fixture;
    auto archive = upscaler_zip(fixture.home.path());
    fixture.server.serve("/products/" + ARCHIVE, archive);
    // Published upper case; the comparison ignores case.
    auto digest = platform::sha256_hex(archive);
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    // The digest is followed by two spaces, the file name and a line break, so the installer has
    // to pick out the digest; another test publishes the bare digest.
    fixture.server.serve("/products/" + ARCHIVE + ".sha256", digest + "  " + ARCHIVE + "\n");
    // A link left from an earlier install whose target lacks the executable.
    fs::create_directories(fixture.home.path() / "stale");
    // The parent has to exist before the link can be created in it.
    fs::create_directories(fixture.link().parent_path());
    fs::create_directory_symlink(fixture.home.path() / "stale", fixture.link());

    install_shared_upscaler(fixture.request());
    auto shown = fixture.dialogs->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "Vantrel|Real-ESRGAN is installed. AI upscaling is now available.|info");
    auto exe = fixture.shared() / "realesrgan-ncnn-vulkan";
    // The executable is expected directly in the shared folder: the package folder that wraps it
    // in the archive is dropped.
    EXPECT_EQ(test::read_text(exe), "#!/bin/sh\n");
    // Matching contents would not show whether the file can be run, so the execute permission is
    // checked separately.
    EXPECT_EQ(::access(exe.c_str(), X_OK), 0);
    EXPECT_TRUE(fs::is_regular_file(fixture.shared() / "models" / "realesrgan-x4plus.bin"));
    ASSERT_TRUE(fs::is_symlink(fixture.link()));
    EXPECT_EQ(fs::read_symlink(fixture.link()), fixture.shared());
    EXPECT_EQ(fixture.registration()["Clients"], json::Json({ { "Vantrel", "1" } }));
    // A list with one element also proves that the archive was requested exactly once.
    EXPECT_EQ(fixture.server.user_agents("/products/" + ARCHIVE),
        std::vector<std::string> { "Orbenta-ComponentInstaller/1.2" });
    EXPECT_EQ(fixture.server.user_agents("/products/" + ARCHIVE + ".sha256"), std::vector<std::string> { "" });
    // The work folder is gone.
    EXPECT_TRUE(fs::is_empty(fixture.home.path() / fmt::format("vantrel-{}", ::getuid())));
}

TEST(SharedTools, RefusesOrFallsBack)
{
    struct Case {
        const char* name;
        // primary body (null: 404), its published digest (null: 404), fallback body, pinned digest
        std::optional<std::string> primary;
        std::optional<std::string> published;
        std::optional<std::string> fallback;
        std::optional<std::string> pinned;
        std::optional<std::string> reason; // none: installed
        int fallback_hits;
    };
    test::TempDir scratch;
    const auto good = upscaler_zip(scratch.path());
    const auto good_digest = platform::sha256_hex(good);
    // Its own matching digest is published below, so the refusal comes from the entry's path and
    // not from the checksum.
    const auto slip = upscaler_zip(scratch.path(), { { "../../../escaped.txt", "evil" } });
    // One byte less than 1024 * 1024 = 1,048,576.
    const std::string too_small(1048575, 'z');
    // The primary's published digest also verifies the fallback's archive, as no row serves a
    // digest there. With the wrong pinned digest the fallback serves nothing, yet its hit count is
    // 1 because the request itself counts. The archive with the escaping entry passes its
    // checksum, so the fallback is not tried.
    const Case cases[] = {
        { "a 1,048,575-byte primary gives way to the fallback", too_small, good_digest, good, std::nullopt,
            std::nullopt, 1 },
        { "no published digest refuses", good, std::nullopt, good, std::nullopt,
            "no published checksum for the download", 0 },
        { "a mismatch on both hosts refuses", good, platform::sha256_hex("other"), good, std::nullopt,
            "download failed", 1 },
        { "a pinned digest wins over a wrong published one", good, platform::sha256_hex("other"), std::nullopt,
            good_digest, std::nullopt, 0 },
        { "a wrong pinned digest refuses a matching published one", good, good_digest, std::nullopt,
            platform::sha256_hex("other"), "download failed", 1 },
        { "a zip-slip entry refuses the archive", slip, platform::sha256_hex(slip), std::nullopt, std::nullopt,
            "archive could not be extracted", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per row starts with an empty home and hit counts at zero.
        Fixture fixture;
        if (c.primary)
            fixture.server.serve("/products/" + ARCHIVE, *c.primary);
        if (c.published)
            fixture.server.serve("/products/" + ARCHIVE + ".sha256", *c.published);
        if (c.fallback)
            fixture.server.serve("/fallback/" + ARCHIVE, *c.fallback);
        auto request = fixture.request();
        request.settings.pinned_sha256 = c.pinned;
        test::LogCapture log;
        install_shared_upscaler(request);

        EXPECT_EQ(fixture.server.hits("/fallback/" + ARCHIVE), c.fallback_hits);
        if (c.pinned) {
            // A pinned digest makes the published one irrelevant, so it is not even requested.
            EXPECT_EQ(fixture.server.hits("/products/" + ARCHIVE + ".sha256"), 0);
        }
        auto shown = fixture.dialogs->shown();
        ASSERT_EQ(shown.size(), 2u);
        if (!c.reason) {
            EXPECT_TRUE(shared_tool_present(fixture.shared()));
            continue;
        }
        EXPECT_EQ(shown[1],
            "Vantrel|Could not install Real-ESRGAN. The app will keep working and retry next time.\nReason: "
                + *c.reason + "|error");
        EXPECT_EQ(log.messages("install failed"),
            std::vector<std::string> { "[SharedTools] Real-ESRGAN install failed: " + *c.reason });
        EXPECT_FALSE(fs::exists(fixture.shared()));
        // symlink_status looks at the link itself. Plain exists(path) follows it and would miss a
        // dangling link left by a failed install.
        EXPECT_FALSE(fs::exists(fs::symlink_status(fixture.link())));
        EXPECT_FALSE(fs::exists(fixture.home.path() / "escaped.txt"));
    }
}

TEST(SharedTools, LinkReplacesOnlyWhatHoldsNothing)
{
    test::TempDir dir;
    auto shared = dir.path() / "shared";
    fs::create_directories(shared);
    // Only the executable is put there; linking is expected to succeed without a models folder.
    test::write_text(shared / "realesrgan-ncnn-vulkan", "exe");
    struct Case {
        const char* name;
        std::function<void(const fs::path& link)> prepare;
        // The expected return value: true when the link was made, false when what was there has
        // been kept.
        bool linked;
    };
    const Case cases[] = {
        { "nothing there", [](const fs::path&) {}, true },
        { "a link to a folder without the executable",
            [&](const fs::path& link) {
                fs::create_directories(dir.path() / "empty");
                fs::create_directory_symlink(dir.path() / "empty", link);
            },
            true },
        { "a dangling link", [&](const fs::path& link) { fs::create_directory_symlink(dir.path() / "gone", link); },
            true },
        { "an empty folder", [](const fs::path& link) { fs::create_directories(link); }, true },
        { "a folder with the user's files stays",
            [](const fs::path& link) { test::write_text(link / "notes.txt", "mine"); }, false },
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own folder, app0 to app4, so what one row leaves behind cannot
        // influence the next.
        auto app_dir = dir.path() / fmt::format("app{}", round++);
        fs::create_directories(app_dir);
        c.prepare(app_dir / "realesrgan-ncnn-vulkan");
        EXPECT_EQ(link_into_app_folder(app_dir, shared), c.linked);
        if (!c.linked) {
            // A refusal alone is not enough: the user's file must still be there with its contents
            // unchanged.
            EXPECT_EQ(test::read_text(app_dir / "realesrgan-ncnn-vulkan" / "notes.txt"), "mine");
        }
    }
}
