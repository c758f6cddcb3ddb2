// The settings, folder and shell commands, with the real settings file in a temporary HOME and a recorder in
// place of the desktop's opener.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "command_harness.h"
#include "commands/settings_commands.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Goes through text to turn the result of to_json into a plain Json value, which the tests can
// edit, for instance by erasing a key, before they send it.
json::Json settings_json(const AppSettings& settings)
{
    return json::Json::parse(json::dump(MUST(settings.to_json())));
}

void make_executable(const fs::path& path, std::string_view content)
{
    test::write_text(path, content);
    ::chmod(path.c_str(), 0755);
}

// A stand-in for xdg-open that records each argument vector it is started with.
class OpenerRecorder {
public:
    // Writes a small shell script and points the program to it through the environment. The script
    // stores the number of its arguments and then each argument, all ended by a NUL, which is the
    // one character that no argument can contain. Line breaks and quotes in file names therefore
    // come back unchanged.
    OpenerRecorder()
        : m_env { { "VANTREL_OPENER", (m_dir.path() / "opener").native() },
            { "VANTREL_OPENER_LOG", (m_dir.path() / "calls").native() } }
    {
        // The folder has to exist before the first call, because mktemp in the script does not
        // create it.
        std::filesystem::create_directories(m_dir.path() / "calls");
        // Each call writes its own file and renames it when complete, so calls running at once never mix.
        make_executable(m_dir.path() / "opener",
            "#!/bin/sh\nf=$(mktemp \"$VANTREL_OPENER_LOG/call.XXXXXX\")\n"
            "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$f\"\n"
            "mv \"$f\" \"$f.done\"\n");
    }

    // The argument vectors recorded so far, waiting up to a deadline for `count` of them.
    std::vector<std::vector<std::string>> calls(std::size_t count) const
    {
        // The opener is a separate process and may still be writing after a command has answered,
        // so the folder is read again every 10 ms for up to ten seconds. After the deadline the
        // list may be shorter than asked for, which is why callers check its size first.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            auto found = parse();
            if (found.size() >= count || std::chrono::steady_clock::now() > deadline)
                return found;
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    // Reads the finished records. A directory listing has no defined order, so the result says
    // which calls were made but not which came first.
    std::vector<std::vector<std::string>> parse() const
    {
        std::vector<std::vector<std::string>> calls;
        for (const auto& entry : fs::directory_iterator(m_dir.path() / "calls")) {
            // A name without this ending belongs to a call that is still writing its record.
            if (entry.path().extension() != ".done")
                continue;
            auto text = test::read_text(entry.path());
            std::vector<std::string> fields;
            // Each field ends at its NUL: the bytes "1", NUL, "/tmp/a", NUL give the two fields
            // "1" and "/tmp/a".
            for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
                fields.push_back(text.substr(start, end - start));
            // The first field is the argument count and is dropped. Because it is there in every
            // record, a call without arguments still counts, as an empty vector.
            if (!fields.empty())
                calls.emplace_back(fields.begin() + 1, fields.end());
        }
        return calls;
    }

    // Must stay declared before m_env: members are built in this order, and the environment values
    // are made from this folder's path.
    test::TempDir m_dir;
    test::ScopedEnv m_env;
};

// Checks that the call failed and gives its error text, or an empty text when there is none, so
// the comparison in the caller fails instead of the access throwing.
std::string error_of(const json::Json& envelope)
{
    EXPECT_EQ(envelope["ok"], false) << envelope.dump();
    return envelope.value("error", std::string());
}

} // namespace

// Saves changed settings, then looks at them twice: in the answer of get_settings and in the file
// on disk.
TEST(SaveSettings, SavedValuesComeBackInKeyOrderAndReachTheFile)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    // Starts from the same settings as the harness, so only the three fields set below differ from
    // what is stored.
    auto settings = test::settings_in(home);
    settings.default_quality = 90;
    settings.max_concurrent_jobs = 5;
    settings.force_software_encode = true;
    test::LogCapture log;
    EXPECT_EQ(harness.call("save_settings", { { "settings", settings_json(settings) } })["ok"], true);
    EXPECT_EQ(log.messages("Force software encode enabled").size(), 1u);

    auto text = harness.call_text("get_settings");
    // Compared as text because parsing into a plain Json value could lose the order of the keys,
    // which is part of what is checked.
    EXPECT_NE(text.find(R"({"ok":true,"value":{"output_dir":)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("max_concurrent_jobs":5,"ffmpeg_path":null,"recent_files":[],"last_import_dir":null,)"
                        R"("open_output_on_complete":false,"force_software_encode":true})"),
        std::string::npos)
        << text;
    auto file = json::Json::parse(test::read_text(home.config() / "vantrel" / "vantrel.json"));
    EXPECT_EQ(file["default_quality"], 90);

    log.clear();
    // Turning the option off again is saved like any other change but must not log the message
    // about it being enabled.
    settings.force_software_encode = false;
    EXPECT_EQ(harness.call("save_settings", { { "settings", settings_json(settings) } })["ok"], true);
    EXPECT_TRUE(log.messages("Force software encode").empty());
}

// Every refused save must leave both the settings in memory and the disk as they were. At the end
// a valid ffmpeg path shows that the same route does accept good values.
TEST(SaveSettings, RefusedSavesChangeNothing)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    auto stored = test::settings_in(home);
    make_executable(home.path() / "bin" / "ffmpeg", "#!/bin/sh\nexit 0\n");
    // Has the right name but is written without the execute bit, for the case that tests exactly
    // that.
    test::write_text(home.path() / "plain" / "ffmpeg", "not a program");

    // Also sets the quality to 10 in each case, so a save that took over the good fields before it
    // refused the bad one would show up in the comparison with the stored settings.
    auto changed = [&](auto change) {
        auto settings = test::settings_in(home);
        settings.default_quality = 10;
        change(settings);
        return settings_json(settings);
    };
    struct Case {
        const char* name;
        json::Json settings;
        std::string error_start;
    };
    // Nothing is changed beyond the quality; the key is then erased, since an AppSettings value
    // cannot lack a field.
    auto without_recent_files = changed([](AppSettings&) {});
    without_recent_files.erase("recent_files");
    // Each expected text is only the beginning of the error. The blank folder is not trimmed to an
    // empty one: its message ends in the three spaces. The NUL case is built from pieces because a
    // C string literal would end at the NUL; code that stopped reading there would see a valid
    // folder.
    const Case cases[] = {
        { "required key missing", without_recent_files,
            "invalid args `settings` for command `save_settings`: missing field `recent_files`" },
        { "empty output folder", changed([](AppSettings& s) { s.output_dir = ""; }),
            "Config error: The output folder must not be empty" },
        { "blank output folder", changed([](AppSettings& s) { s.output_dir = "   "; }),
            "Config error: The output folder must be an absolute path:    " },
        { "relative output folder", changed([](AppSettings& s) { s.output_dir = "out/videos"; }),
            "Config error: The output folder must be an absolute path: out/videos" },
        { "output folder cut by a NUL",
            changed([&](AppSettings& s) { s.output_dir = home.path().native() + std::string(1, '\0') + "/etc"; }),
            "invalid args `settings` for command `save_settings`: a text holds a NUL character" },
        { "ffmpeg that does not exist", changed([&](AppSettings& s) { s.ffmpeg_path = home.path() / "nope"; }),
            "Config error: ffmpeg_path is not an executable file: " },
        { "ffmpeg without the execute bit",
            changed([&](AppSettings& s) { s.ffmpeg_path = home.path() / "plain" / "ffmpeg"; }),
            "Config error: ffmpeg_path is not an executable file: " },
        { "ffmpeg that is a folder", changed([&](AppSettings& s) { s.ffmpeg_path = home.path(); }),
            "Config error: ffmpeg_path is not an executable file: " },
    };
    // No save has succeeded so far, so the settings file must still be absent after every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = error_of(harness.call("save_settings", { { "settings", c.settings } }));
        EXPECT_TRUE(error.starts_with(c.error_start)) << error;
        EXPECT_EQ(harness.state().settings->copy(), stored);
        EXPECT_FALSE(fs::exists(home.config() / "vantrel" / "vantrel.json"));
    }

    // A program that can run is taken, and the change is logged.
    test::LogCapture log;
    // The program that was made executable above. The log names the old value as "(none)", because
    // no path was set before.
    auto runnable = changed([&](AppSettings& s) { s.ffmpeg_path = home.path() / "bin" / "ffmpeg"; });
    EXPECT_EQ(harness.call("save_settings", { { "settings", runnable } })["ok"], true);
    EXPECT_EQ(log.messages("[Settings] ffmpeg_path changed: (none) -> ").size(), 1u);
    // An unchanged value is accepted as it is, even when the file has gone since.
    fs::remove(home.path() / "bin" / "ffmpeg");
    log.clear();
    // The path equals the stored one, so it is not checked again. Without that, a removed ffmpeg
    // would block saving any other setting. No change is logged either.
    EXPECT_EQ(harness.call("save_settings", { { "settings", runnable } })["ok"], true);
    EXPECT_TRUE(log.messages("ffmpeg_path").empty());
}

// Makes the write itself fail, after the settings have passed their checks. The values in memory
// must then stay the old ones, so that memory and disk do not drift apart.
TEST(SaveSettings, FailedWriteKeepsTheOldSettings)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    // The settings folder's path is a regular file: no user, root included, can create the folder.
    test::write_text(home.config() / "vantrel", "in the way");
    auto settings = test::settings_in(home);
    settings.default_quality = 20;
    auto error = error_of(harness.call("save_settings", { { "settings", settings_json(settings) } }));
    EXPECT_TRUE(error.starts_with("IO error: ")) << error;
    EXPECT_EQ(harness.state().settings->copy(), test::settings_in(home));
}

// Runs a full save against a hundred threads that each change only the import folder. If one of
// them wrote back a copy of the settings read before the save, the new quality would be lost.
TEST(SaveSettings, ConcurrentImportFolderSavesNeverLoseTheSave)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    fs::create_directories(home.path() / "imports");
    auto settings = test::settings_in(home);
    // A value that the import threads never set, so finding it at the end proves that the save
    // survived them.
    settings.default_quality = 33;
    std::vector<std::thread> imports;
    for (int i = 0; i < 100; ++i)
        imports.emplace_back(
            [&] { commands::save_last_import_dir(harness.state(), home.path() / "imports" / "a.mp4"); });
    // A check that goes on after a failure is needed here: leaving the function before the threads
    // are joined would end the whole test program.
    EXPECT_EQ(harness.call("save_settings", { { "settings", settings_json(settings) } })["ok"], true);
    for (auto& thread : imports)
        thread.join();
    // Read only after all threads have ended. The import folder is not checked, because it depends
    // on whether the save or an import came last.
    auto file = json::Json::parse(test::read_text(home.config() / "vantrel" / "vantrel.json"));
    EXPECT_EQ(file["default_quality"], 33);
    EXPECT_EQ(harness.state().settings->copy().default_quality, 33);
}

// The folder of the imported file is stored, not the file, and the file itself need not exist:
// a.mp4 is never created.
TEST(SaveLastImportDir, StoresTheFolderOfWhatWasImported)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    fs::create_directories(home.path() / "clips");
    commands::save_last_import_dir(harness.state(), home.path() / "clips" / "a.mp4");
    EXPECT_EQ(harness.state().settings->copy().last_import_dir, home.path() / "clips");
    // This folder does not exist, so the earlier value must stay.
    commands::save_last_import_dir(harness.state(), home.path() / "gone" / "b.mp4");
    EXPECT_EQ(harness.state().settings->copy().last_import_dir, home.path() / "clips");
    EXPECT_EQ(harness.call("get_swf_import_dir")["value"], (home.path() / "clips").native());
    // Once the stored folder is gone, the command must not offer it any more. What it gives
    // instead is left open.
    fs::remove(home.path() / "clips");
    EXPECT_NE(harness.call("get_swf_import_dir")["value"], (home.path() / "clips").native());
}

// Uses names that would be changed, split or run if they passed through a shell, and one starting
// with a dash that could be taken for an option. Each must arrive as exactly one argument holding
// the full path.
TEST(OpenPath, EveryNameReachesTheOpenerAsOneAbsolutePath)
{
    test::TempHome home;
    OpenerRecorder recorder;
    test::CommandHarness harness(test::settings_in(home));
    auto folder = home.path() / "names";
    const std::string names[] = { "a&b.mp4", "100%.mp4", "a;b.mp4", "$(touch x).mp4", "a`touch y`.mp4",
        "line\nbreak.mp4", "-x.mp4", "caret^.mp4", "'quote\".mp4" };
    for (const auto& name : names)
        test::write_text(folder / name, "media");
    for (const auto& name : names)
        EXPECT_EQ(harness.call("open_path", { { "path", (folder / name).native() } })["ok"], true) << name;
    auto calls = recorder.calls(std::size(names));
    ASSERT_EQ(calls.size(), std::size(names));
    // The openers run at once and their records come in no fixed order, so the paths are gathered
    // in a set and looked up by name.
    std::set<std::string> opened;
    for (const auto& argv : calls) {
        ASSERT_EQ(argv.size(), 1u);
        opened.insert(argv[0]);
    }
    for (const auto& name : names)
        EXPECT_EQ(opened.count((folder / name).native()), 1u) << name;
    // The two touch commands hidden in the names would have left x and y behind had a shell run
    // them. The last check covers the working folder of the test itself.
    EXPECT_FALSE(fs::exists(folder / "x"));
    EXPECT_FALSE(fs::exists(folder / "y"));
    EXPECT_FALSE(fs::exists("x"));
}

// Goes through paths that must not reach the opener, with the reason each is refused, and ends
// with a folder that may be opened.
TEST(OpenPath, RefusesWhatWouldRunAndWhatIsMissing)
{
    test::TempHome home;
    OpenerRecorder recorder;
    test::CommandHarness harness(test::settings_in(home));
    make_executable(home.path() / "tool", "#!/bin/sh\n");
    // The launcher and the script are not made executable, yet they must be refused like the tool
    // above, because a desktop may run such files when they are opened.
    test::write_text(home.path() / "launcher.desktop", "[Desktop Entry]\nExec=touch pwned\n");
    test::write_text(home.path() / "script.sh", "#!/bin/sh\ntouch pwned\n");
    ASSERT_EQ(::mkfifo((home.path() / "fifo").c_str(), 0600), 0);
    // The link shows that the kind of the target decides, not that of the link.
    fs::create_symlink(home.path() / "fifo", home.path() / "fifo-link");
    struct Case {
        const char* name;
        std::string path;
        std::string error_start;
    };
    // The missing path is sent with blanks around it, and the error shows it without them, so
    // trimming happens before the file is looked up. A path of blanks only therefore counts as
    // empty. The NUL case is refused earlier, while the arguments are read.
    const Case cases[] = {
        { "blanks only", "   ", "Job error: Path is empty" },
        { "missing", "  " + (home.path() / "missing.mp4").native() + " ",
            "Job error: Path not found: " + (home.path() / "missing.mp4").native() },
        { "executable", (home.path() / "tool").native(), "Job error: Refusing to open a program: " },
        { "launcher", (home.path() / "launcher.desktop").native(), "Job error: Refusing to open a program: " },
        { "script", (home.path() / "script.sh").native(), "Job error: Refusing to open a program: " },
        { "device", "/dev/zero", "Job error: Not a file or folder: /dev/zero" },
        { "FIFO", (home.path() / "fifo").native(), "Job error: Not a file or folder: " },
        { "link to a FIFO", (home.path() / "fifo-link").native(), "Job error: Not a file or folder: " },
        { "NUL inside", home.path().native() + std::string(1, '\0') + "/etc",
            "invalid args `path` for command `open_path`: a text holds a NUL character" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = error_of(harness.call("open_path", { { "path", c.path } }));
        EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    }
    // A folder opens; it is the only thing the opener saw.
    EXPECT_EQ(harness.call("open_path", { { "path", home.path().native() } })["ok"], true);
    // Had one of the refused paths been handed on, its record would appear here as well and the
    // size or the path would not match.
    auto calls = recorder.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string> { home.path().native() });
}

// The file is an executable script, which makes handing it to the opener by mistake a serious
// matter. Only its folder may be passed on.
TEST(RevealInFolder, ShowsTheFolderAndNeverOpensTheFile)
{
    test::TempHome home;
    OpenerRecorder recorder;
    test::CommandHarness harness(test::settings_in(home));
    make_executable(home.path() / "clips" / "tool", "#!/bin/sh\ntouch pwned\n");
    EXPECT_EQ(harness.call("reveal_in_folder", { { "path", (home.path() / "clips" / "tool").native() } })["ok"], true);
    // For a folder, that folder itself is shown and not its parent, so both calls give the same
    // argument.
    EXPECT_EQ(harness.call("reveal_in_folder", { { "path", (home.path() / "clips").native() } })["ok"], true);
    EXPECT_EQ(error_of(harness.call("reveal_in_folder", { { "path", "" } })), "Job error: Path not found: ");
    auto calls = recorder.calls(2);
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& argv : calls)
        EXPECT_EQ(argv, std::vector<std::string> { (home.path() / "clips").native() });
}

// Three nested levels are missing, so the command has to create the parents too before the opener
// is started.
TEST(OpenOutputFolder, CreatesTheFolderThenOpensIt)
{
    test::TempHome home;
    OpenerRecorder recorder;
    auto settings = test::settings_in(home);
    // Set before the harness is built, since the harness takes its settings at construction.
    settings.output_dir = home.path() / "deep" / "er" / "out";
    test::CommandHarness harness(settings);
    EXPECT_EQ(harness.call("open_output_folder")["ok"], true);
    EXPECT_TRUE(fs::is_directory(settings.output_dir));
    auto calls = recorder.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string> { settings.output_dir.native() });
}

TEST(ClassifyJobError, MessageIsCutTo400Characters)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    // The message is 1000 characters long. The expected text has a closing quote right after 400
    // of them, so both a shorter and a longer cut would fail.
    auto hint = harness.call_text("classify_job_error", { { "message", std::string(1000, 'x') } });
    EXPECT_NE(
        hint.find(R"({"ok":true,"value":{"code":"unknown","message":")" + std::string(400, 'x') + R"(","suggestion":)"),
        std::string::npos)
        << hint;
}
