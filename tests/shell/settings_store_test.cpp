/*
 * Checks how the application settings are saved to a JSON file, loaded back and filled with
 * defaults. Most tests share a temporary home, put a file in place by hand or through a save, and
 * compare the loaded record with the expected one. Loading returns no error: a faulty file gives
 * the full defaults, while a relative output folder costs only that one value. Saving does report
 * failures, with a kind that separates bad data or an unknown config folder from I/O trouble. Some
 * tests change the environment or the working folder, which belong to the whole process.
 */
#include <csignal>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json.h"
#include "shell/settings_store.h"
#include "support/temp_home.h"

namespace vantrel::shell {
namespace {

using test::read_text;
using test::write_text;

// GoogleTest builds a new fixture for each test, so each has its own TempHome. file() only
// computes the path; the settings file exists once a test writes or saves it.
class SettingsStore : public ::testing::Test {
protected:
    test::TempHome home;
    std::filesystem::path file() const { return home.config() / "vantrel" / "vantrel.json"; }
};

TEST_F(SettingsStore, SavedFileIsByteExact)
{
    AppSettings settings = default_app_settings();
    settings.output_dir = "/home/u/Videos/Vantrel_Output";
    settings.recent_files = { "/a/b.swf", "C:\\clips\\c.mp4" };
    settings.max_concurrent_jobs = 3;
    ASSERT_TRUE(save_app_settings(settings));
    // The full text pins the key order, the two-space indent, null for unset paths and the absence
    // of a newline after the last brace. A backslash is doubled by JSON and again by the C++
    // literal, so one in the path appears as four here.
    EXPECT_EQ(read_text(file()),
        "{\n"
        "  \"output_dir\": \"/home/u/Videos/Vantrel_Output\",\n"
        "  \"default_format\": \"mp4\",\n"
        "  \"default_quality\": 75,\n"
        "  \"max_concurrent_jobs\": 3,\n"
        "  \"ffmpeg_path\": null,\n"
        "  \"recent_files\": [\n"
        "    \"/a/b.swf\",\n"
        "    \"C:\\\\clips\\\\c.mp4\"\n"
        "  ],\n"
        "  \"last_import_dir\": null,\n"
        "  \"open_output_on_complete\": false,\n"
        "  \"force_software_encode\": false\n"
        "}");
    EXPECT_EQ(load_app_settings(), settings);

    // Covers two forms the first text lacks: an empty list stays on one line, and a set
    // ffmpeg_path is a string instead of null.
    settings.recent_files.clear();
    settings.ffmpeg_path = "/opt/ffmpeg";
    ASSERT_TRUE(save_app_settings(settings));
    auto text = read_text(file());
    EXPECT_NE(text.find("  \"recent_files\": [],\n"), std::string::npos);
    EXPECT_NE(text.find("  \"ffmpeg_path\": \"/opt/ffmpeg\",\n"), std::string::npos);
}

TEST_F(SettingsStore, DefaultsLiveUnderVideos)
{
    EXPECT_EQ(default_app_settings().output_dir, home.path() / "Videos" / "Vantrel_Output");
    // The earlier call in this process returned Videos, so the defaults must follow user-dirs.dirs
    // as it stands at each call.
    write_text(home.config() / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(default_app_settings().output_dir, home.path() / "Filme" / "Vantrel_Output");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Filme")); // computing the defaults creates nothing
}

TEST_F(SettingsStore, LoadFallsBackToDefaultsOnAnyFault)
{
    // Holds just the five required keys. Its format is webm while the default is mp4, so a silent
    // fallback to the defaults cannot pass for a successful read.
    const std::string good = R"({"output_dir": "/o", "default_format": "webm", "default_quality": 60,
        "max_concurrent_jobs": 4, "recent_files": []})";
    struct Case {
        const char* name;
        std::string content;
        bool reads;
    };
    // One fault rejects the whole file: with quality 300 the valid webm is dropped too and mp4
    // comes back. In the second case substr(1) removes the opening brace so that the extra member
    // can go in front. The truncated case keeps 40 characters and ends just after the opening
    // quote of webm.
    const Case cases[] = {
        { "optional keys missing", good, true },
        { "extra member", R"({"zzz": 1, )" + good.substr(1), true },
        { "empty object", "{}", false },
        { "recent_files missing", R"({"output_dir": "/o", "default_format": "webm", "default_quality": 60,
            "max_concurrent_jobs": 4})",
            false },
        { "byte-order mark", "\xEF\xBB\xBF" + good, false },
        { "text after the brace", good + " x", false },
        { "quality 300", R"({"output_dir": "/o", "default_format": "webm", "default_quality": 300,
            "max_concurrent_jobs": 4, "recent_files": []})",
            false },
        { "quality 75.5", R"({"output_dir": "/o", "default_format": "webm", "default_quality": 75.5,
            "max_concurrent_jobs": 4, "recent_files": []})",
            false },
        { "key twice", R"({"output_dir": "/o", "output_dir": "/p", "default_format": "webm", "default_quality": 60,
            "max_concurrent_jobs": 4, "recent_files": []})",
            false },
        { "invalid UTF-8",
            "{\"output_dir\": \"/\xff\", \"default_format\": \"webm\", \"default_quality\": 60, "
            "\"max_concurrent_jobs\": 4, \"recent_files\": []}",
            false },
        { "truncated", good.substr(0, 40), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(file(), c.content);
        AppSettings loaded = load_app_settings();
        if (c.reads) {
            EXPECT_EQ(loaded.default_format, OutputFormat::Webm);
            EXPECT_EQ(loaded.output_dir, "/o");
            EXPECT_FALSE(loaded.open_output_on_complete);
            EXPECT_FALSE(loaded.force_software_encode);
            EXPECT_FALSE(loaded.ffmpeg_path);
            EXPECT_FALSE(loaded.last_import_dir);
        } else {
            EXPECT_EQ(loaded, default_app_settings());
        }
    }
    std::filesystem::remove(file());
    EXPECT_EQ(load_app_settings(), default_app_settings());
    EXPECT_FALSE(std::filesystem::exists(file())); // no file until the first save
}

TEST_F(SettingsStore, SaveArgumentErrorsNameTheRecord)
{
    auto not_object = AppSettings::from_json(json::Json::parse("\"x\""));
    EXPECT_EQ(not_object.error().to_string(), "invalid type: string \"x\", expected struct AppSettings");
    // Four required keys are absent here, and the message names only the first of them.
    auto missing = AppSettings::from_json(json::Json::parse(R"({"output_dir": "/o"})"));
    EXPECT_EQ(missing.error().to_string(), "missing field `default_format`");
}

TEST_F(SettingsStore, SaveRefusesNonUtf8PathsAndReportsIoErrors)
{
    AppSettings settings = default_app_settings();
    // The byte 0xFF cannot occur in UTF-8, so this path has no valid JSON string. The save must
    // fail without leaving a file behind.
    settings.last_import_dir = std::string("/in/\xff");
    auto result = save_app_settings(settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Config);
    EXPECT_FALSE(std::filesystem::exists(file()));

    // A file where the settings folder should be.
    std::filesystem::remove_all(home.config() / "vantrel");
    write_text(home.config() / "vantrel", "not a folder");
    auto blocked = save_app_settings(default_app_settings());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
}

// A save killed at any moment leaves either the old or the new file, never a damaged one.
TEST_F(SettingsStore, KilledSaveNeverDamagesTheFile)
{
    // The records differ by 2000 recent files, so a partly written large file or a mixture of both
    // matches neither.
    AppSettings small = default_app_settings();
    AppSettings large = small;
    for (int i = 0; i < 2000; ++i)
        large.recent_files.push_back("/recent/file-" + std::to_string(i) + ".swf");
    ASSERT_TRUE(save_app_settings(small));
    for (int round = 0; round < 20; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child loops until it is killed, so it cannot fall through into the parent's
            // checks. Even rounds write the large record, odd ones the small.
            for (int i = 0;; ++i)
                (void)save_app_settings(i % 2 ? small : large);
        }
        // The delay grows from 5 to 24 ms over the rounds, so the kill lands at varying points of
        // a save. Waiting for the child afterwards ensures that no writer is left when the file is
        // read.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + round));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        AppSettings loaded = load_app_settings();
        EXPECT_TRUE(loaded == small || loaded == large) << "round " << round;
        // Comparing records is not enough: a damaged file loads as the defaults, which equal
        // small. Parsing the raw text strictly exposes that case.
        auto text = read_text(file());
        EXPECT_TRUE(json::parse_strict(text)) << "round " << round;
    }
}

TEST(AppSettingsFields, KeysMatchExactly)
{
    // The result is the zero-based position in the saved key order, so the ninth and last key
    // gives 8. Letter case and a trailing space both count as a mismatch.
    EXPECT_EQ(visit_app_settings_field("output_dir"), 0U);
    EXPECT_EQ(visit_app_settings_field("force_software_encode"), 8U);
    EXPECT_EQ(visit_app_settings_field("Output_dir"), std::nullopt);
    EXPECT_EQ(visit_app_settings_field("output_dir "), std::nullopt);
}

TEST_F(SettingsStore, DefaultImportDir)
{
    AppSettings settings = default_app_settings();
    auto imports = home.path() / "imports";
    std::filesystem::create_directories(imports);
    settings.last_import_dir = imports;
    EXPECT_EQ(default_import_dir(settings), imports);
    // A link to a folder is accepted and returned as the link path, not resolved to its target.
    std::filesystem::create_directory_symlink(imports, home.path() / "link");
    settings.last_import_dir = home.path() / "link";
    EXPECT_EQ(default_import_dir(settings), home.path() / "link");
    // A remembered folder that no longer exists gives way to the Videos folder.
    settings.last_import_dir = home.path() / "gone";
    EXPECT_EQ(default_import_dir(settings), home.path() / "Videos");
}

TEST(SettingsStoreNoHome, WritesNothingWhenTheConfigFolderIsUnknown)
{
    test::TempDir dir;
    test::ScopedEnv env { { "HOME", std::nullopt }, { "XDG_CONFIG_HOME", std::nullopt } };
    auto old_cwd = std::filesystem::current_path();
    // Working inside an empty folder exposes a save that falls back to a relative path: it would
    // leave an entry for the is_empty check to find.
    std::filesystem::current_path(dir.path());
    EXPECT_FALSE(settings_file_path());
    auto saved = save_app_settings(default_app_settings());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), ErrorKind::Config);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // The output folder is still absolute: the working folder's, as it was at the start.
    EXPECT_EQ(default_app_settings().output_dir, std::filesystem::current_path() / "Vantrel_Output");
    // The working folder is shared by the whole process, so it is put back before dir is destroyed
    // and later tests run.
    std::filesystem::current_path(old_cwd);
}

TEST_F(SettingsStore, OutputFolderThatIsNotAbsoluteIsReplacedByTheDefault)
{
    // None of these is an absolute path: empty, blanks only, a bare name and a dotted relative
    // path.
    for (const char* folder : { "", "   ", "out", "./Vantrel_Output" }) {
        SCOPED_TRACE(folder);
        write_text(file(),
            json::Json({ { "output_dir", folder }, { "default_format", "webm" }, { "default_quality", 60 },
                           { "max_concurrent_jobs", 4 }, { "recent_files", json::Json::array() } })
                .dump());
        auto loaded = load_app_settings();
        EXPECT_EQ(loaded.output_dir, default_app_settings().output_dir);
        EXPECT_TRUE(loaded.output_dir.is_absolute());
        EXPECT_EQ(loaded.default_format, OutputFormat::Webm); // the rest of the file stands
        EXPECT_EQ(loaded.max_concurrent_jobs, 4u);
    }
}

// A file that is no regular file, or is far too large, is never read: the start neither blocks nor runs out of
// memory.
TEST_F(SettingsStore, LoadReadsOnlyABoundedRegularFile)
{
    std::filesystem::create_directories(file().parent_path());
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    // Each entry defeats a plain read differently: /dev/zero never ends, opening a FIFO for
    // reading waits for a writer, and the sparse file reports 10 GiB while holding a single
    // written byte.
    const Case cases[] = {
        { "link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); } },
        { "FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); } },
        { "10 GB sparse file",
            [](const auto& path) {
                write_text(path, "{");
                std::filesystem::resize_file(path, 10ULL * 1024 * 1024 * 1024);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case, since create_symlink and mkfifo fail on an existing path.
        // Removing a link leaves its target alone.
        std::filesystem::remove(file());
        c.make(file());
        std::promise<AppSettings> result;
        auto loaded = result.get_future();
        // Loading runs on its own thread so that a hang becomes a timeout after 20 seconds. The
        // thread uses result by reference and must be joined while result still exists.
        std::thread loader([&] { result.set_value(load_app_settings()); });
        bool finished = loaded.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!finished) {
            // Let a reader stuck on the FIFO go before failing.
            int writer = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK, opening a FIFO for writing fails when nobody has it open for
            // reading, so writer can be -1. If it succeeds, a reader blocked in open continues,
            // and closing this end gives it end of file.
            if (writer >= 0)
                ::close(writer);
        }
        // The join comes before the assertion because a failed ASSERT_TRUE returns at once, and
        // destroying a thread that is still joinable terminates the process.
        loader.join();
        ASSERT_TRUE(finished) << "loading the settings blocked";
        EXPECT_EQ(loaded.get(), default_app_settings());
    }
}

} // namespace
} // namespace vantrel::shell
