// File and folder import through the real command handler, with real ffprobe on lavfi clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "command_harness.h"
#include "commands/media_intake.h"
#include "service/job_manager.h"
#include "support/child_processes.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/swf_writer.h"
#include "support/temp_home.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// The harness with a job manager on its settings.
struct ImportHarness {
    // Built on the settings object already in the harness state, so the state has to exist first;
    // the initialiser list takes care of that.
    explicit ImportHarness(const AppSettings& settings)
        : harness(settings)
    {
        harness.state().job_manager = std::make_shared<service::JobManager>(harness.state().settings);
    }
    // Reads the job list itself, in its own order. Tests hold it against the command's answer, so
    // a file that is answered but not queued, or queued in another place, shows up.
    std::vector<std::string> job_paths()
    {
        std::vector<std::string> paths;
        for (const auto& job : harness.state().job_manager->jobs())
            paths.push_back(job.swf_info.file_path.string());
        return paths;
    }
    test::CommandHarness harness;
};

// Fails without stopping the test if the envelope is an error, and prints the whole envelope. The
// order of the answer is kept, since callers compare with an ordered list.
std::vector<std::string> answered_paths(const json::Json& envelope)
{
    std::vector<std::string> paths;
    EXPECT_EQ(envelope["ok"], true) << envelope.dump();
    for (const auto& info : envelope["value"])
        paths.push_back(info["file_path"].get<std::string>());
    return paths;
}

// One small clip, copied wherever a test needs a valid video.
fs::path clip(const fs::path& folder)
{
    // Callers pass the home folder, not the import folder, so this master copy does not turn up
    // among the files that add_folder finds.
    auto path = folder / "clip.mp4";
    if (!fs::exists(path)) {
        EXPECT_TRUE(test::make_media(
            path, { "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.5", "-pix_fmt", "yuv420p" }));
    }
    return path;
}

void copy_clip(const fs::path& folder, const fs::path& to)
{
    // Names such as a/b.mp4 or sub/x.mp4 need their folder first, because copy_file does not
    // create it.
    fs::create_directories(to.parent_path());
    fs::copy_file(clip(folder), to, fs::copy_options::overwrite_existing);
}

std::vector<std::uint8_t> small_movie()
{
    // One frame on the writer's default stage. The SWF and EXE test relies on that stage being 550
    // px wide.
    test::SwfWriter swf;
    swf.background({ 0, 0, 255 }).rect_shape(1, 200, 100, { 255, 0, 0 }).place({ .depth = 1, .character_id = 1 });
    swf.show_frame();
    return swf.finish();
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    // The string is built from a range, so zero bytes inside the movie are kept; a C string would
    // end at the first one.
    test::write_text(path, std::string(bytes.begin(), bytes.end()));
}

} // namespace

TEST(MediaIntake, ExtensionsAreExactAfterLowerCasing)
{
    struct Case {
        const char* path;
        // No value means the name has no extension; an empty string means the name ends in a dot.
        // Neither is supported.
        std::optional<std::string> extension;
        bool supported;
    };
    // Only the last component counts: the dot in a.b/c belongs to a folder, and the slash after
    // clips.mp4 is ignored. A leading dot starts a hidden name and not an extension, so .mp4 has
    // none, and only the part after the last dot is used, so movie.mp4.part gives part.
    const Case cases[] = {
        { "/v/MOVIE.MP4", "mp4", true },
        { "/v/movie.mp4.part", "part", false },
        { "/v/.mp4", std::nullopt, false },
        { "/v/..", std::nullopt, false },
        { "/v/noext", std::nullopt, false },
        { "/v/ends.", "", false },
        { "/v/game.Exe", "exe", true },
        { "/v/a.b/c", std::nullopt, false },
        { "/v/clips.mp4/", "mp4", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Nothing is created under /v: both functions must judge by the text of the path alone.
        EXPECT_EQ(commands::path_extension(c.path), c.extension);
        EXPECT_EQ(commands::is_supported_media_path(c.path), c.supported);
    }
}

TEST(AddFolder, AnswersInComponentByteOrder)
{
    test::TempHome home;
    auto folder = home.path() / "in";
    // The names differ just where a comparison of components and one of whole strings part ways.
    for (const char* name : { "B.mp4", "a.mp4", "a-b.mp4", "a/b.mp4" })
        copy_clip(home.path(), folder / name);
    ImportHarness import(test::settings_in(home));
    auto answer = import.harness.call("add_folder", { { "path", folder.string() } });
    std::vector<std::string> expected;
    // B is 0x42 and comes before a, 0x61. The component a is a prefix of a-b.mp4 and a.mp4, so its
    // folder comes before both; then - (0x2D) precedes the dot (0x2E). Compared as whole strings,
    // a/b.mp4 would come last, since / is 0x2F.
    for (const char* name : { "B.mp4", "a/b.mp4", "a-b.mp4", "a.mp4" })
        expected.push_back((folder / name).string());
    EXPECT_EQ(answered_paths(answer), expected);
    EXPECT_EQ(import.job_paths(), expected);
    // A folder import remembers the folder itself, whereas a file import remembers the parent of
    // its first path.
    EXPECT_EQ(import.harness.state().settings->copy().last_import_dir, folder);
}

TEST(AddFiles, CorruptFileIsLeftOutAndTheRestKeepTheirOrderOnFourThreadsAtMost)
{
    test::TempHome home;
    // ffprobe stand-in that notes how many probes run at once, then runs the real one.
    auto tools = home.path() / "tools";
    auto running = home.path() / "running";
    auto counts = home.path() / "counts.log";
    fs::create_directories(running);
    test::write_script(tools / "ffmpeg", "exec ffmpeg \"$@\"\n");
    // Each run adds its marker before it counts, so it counts at least itself. The sleep keeps the
    // marker in place long enough for parallel runs to see each other, and the marker goes before
    // exec because nothing of the script runs after it.
    test::write_script(tools / "ffprobe",
        fmt::format("touch {0}/$$; ls {0} | wc -l >> {1}; sleep 0.3; rm {0}/$$\nexec ffprobe \"$@\"\n",
            running.string(), counts.string()));
    std::vector<std::string> paths;
    // The names run from clip9 down to clip0, so sorting by name would reverse the list and fail
    // the order check. The corrupt file is the third, clip7.mp4.
    for (int i = 0; i < 10; ++i) {
        auto path = home.path() / "in" / fmt::format("clip{}.mp4", 9 - i); // names against the input order
        if (i == 2)
            test::write_text(path, "not a video at all");
        else
            copy_clip(home.path(), path);
        paths.push_back(path.string());
    }
    auto settings = test::settings_in(home);
    // Only ffmpeg is configured. The counting ffprobe is reached because it lies in the same
    // folder; if it were not used, the count of runs below would stay at zero.
    settings.ffmpeg_path = tools / "ffmpeg";
    ImportHarness import(settings);
    test::LogCapture logs;
    auto answer = import.harness.call("add_files", { { "paths", paths } });

    auto expected = paths;
    // Taking out index 2 leaves nine paths in their given order, whichever probe finished first.
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(answered_paths(answer), expected);
    EXPECT_EQ(import.job_paths(), expected);
    EXPECT_EQ(logs.messages("Failed to probe " + paths[2] + ": ").size(), 1u);
    std::ifstream lines(counts);
    std::size_t most = 0;
    std::size_t runs = 0;
    // The log has one number per run, so the loop finds both the highest overlap and the number of
    // runs. Reading stops at the end of the file.
    for (std::size_t count = 0; lines >> count; ++runs)
        most = std::max(most, count);
    // The corrupt file is probed as well, so there are at least ten runs and not nine.
    EXPECT_GE(runs, 10u);
    EXPECT_LE(most, commands::PROBE_THREADS);
    EXPECT_GE(most, 2u); // ten files are not probed one by one
}

TEST(AddFiles, KeepsOnlyExistingSupportedPaths)
{
    test::TempHome home;
    auto in = home.path() / "in";
    copy_clip(home.path(), in / "MOVIE.MP4");
    copy_clip(home.path(), in / "movie.mp4.part");
    // These two hold a valid video, so only their names can be the cause when they are dropped.
    copy_clip(home.path(), in / ".mp4");
    // A folder with a supported name exists and passes the name check. It fails only at the probe,
    // which is why it is the one path that is logged.
    fs::create_directories(in / "clips.mp4");
    ImportHarness import(test::settings_in(home));
    test::LogCapture logs;
    auto movie = (in / "MOVIE.MP4").string();
    auto answer = import.harness.call("add_files",
        { { "paths",
            { movie, (in / "movie.mp4.part").string(), (in / ".mp4").string(), (in / "clips.mp4").string(),
                (in / "missing.mp4").string(), movie } } });
    EXPECT_EQ(answered_paths(answer), (std::vector<std::string> { movie, movie })); // twice given, twice added
    EXPECT_EQ(logs.messages("Failed to probe " + (in / "clips.mp4").string()).size(), 1u);
    EXPECT_EQ(logs.messages("Failed to probe").size(), 1u); // dropped paths are not logged
    EXPECT_EQ(import.harness.state().settings->copy().last_import_dir, in);
}

TEST(AddFolder, LinkLoopEndsAndOrdinaryLinksAreEntered)
{
    test::TempHome home;
    auto folder = home.path() / "in";
    auto outside = home.path() / "elsewhere";
    copy_clip(home.path(), folder / "sub" / "x.mp4");
    copy_clip(home.path(), outside / "y.mp4");
    // The link leads back to the folder being searched. Followed without a check, it would give
    // sub/loop/sub/x.mp4 and then ever longer paths to the same file.
    fs::create_directory_symlink(folder, folder / "sub" / "loop");
    fs::create_directory_symlink(outside, folder / "linked");
    ImportHarness import(test::settings_in(home));
    auto answer = import.harness.call("add_folder", { { "path", folder.string() } });
    // The linked file is answered under the path through the link, not under its real place in
    // elsewhere, and x.mp4 appears just once.
    EXPECT_EQ(answered_paths(answer),
        (std::vector<std::string> { (folder / "linked" / "y.mp4").string(), (folder / "sub" / "x.mp4").string() }));
}

TEST(AddFilesAndFolder, EmptyInputs)
{
    test::TempHome home;
    auto empty = home.path() / "empty";
    fs::create_directories(empty);
    ImportHarness import(test::settings_in(home));

    EXPECT_EQ(import.harness.call("add_files", { { "paths", json::Json::array() } }),
        (json::Json { { "ok", true }, { "value", json::Json::array() } }));
    // With no first path there is no folder to remember, so the setting stays unset.
    EXPECT_EQ(import.harness.state().settings->copy().last_import_dir, std::nullopt);

    // A first path that is dropped still names the import folder.
    EXPECT_EQ(answered_paths(import.harness.call("add_files", { { "paths", { (empty / "gone.mp4").string() } } })),
        std::vector<std::string> {});
    EXPECT_EQ(import.harness.state().settings->copy().last_import_dir, empty);

    // A second empty folder, so that the remembered folder has to change even though the import
    // finds nothing.
    auto other = home.path() / "other";
    fs::create_directories(other);
    EXPECT_EQ(
        answered_paths(import.harness.call("add_folder", { { "path", other.string() } })), std::vector<std::string> {});
    EXPECT_EQ(import.harness.state().settings->copy().last_import_dir, other);

    // A missing path and an ordinary file get the same refusal. The error envelope is read
    // directly, because answered_paths expects success.
    for (const auto& path : { (home.path() / "nothing").string(), clip(home.path()).string() }) {
        auto refused = import.harness.call("add_folder", { { "path", path } });
        EXPECT_EQ(refused["error"], "Job error: Not a directory: " + path);
    }
    EXPECT_TRUE(import.harness.state().job_manager->jobs().empty());
}

TEST(AddFiles, SwfAndExeAreAddedWithoutFfmpeg)
{
    test::TempHome home;
    auto in = home.path() / "in";
    write_bytes(in / "movie.swf", small_movie());
    // The bare movie bytes under another name: an .exe is accepted here without any program around
    // the movie.
    write_bytes(in / "game.exe", small_movie());
    // Has to come before PATH is replaced, because making the clip takes a working ffmpeg.
    copy_clip(home.path(), in / "clip.mp4");
    auto no_tools = home.path() / "no-tools";
    fs::create_directories(no_tools);
    test::ScopedEnv path_without_ffmpeg { { "PATH", no_tools.string() } };
    ImportHarness import(test::settings_in(home));
    test::LogCapture logs;
    auto answer = import.harness.call("add_files",
        { { "paths", { (in / "movie.swf").string(), (in / "clip.mp4").string(), (in / "game.exe").string() } } });
    EXPECT_EQ(
        answered_paths(answer), (std::vector<std::string> { (in / "movie.swf").string(), (in / "game.exe").string() }));
    // The width comes from the movie itself, as there is no ffprobe to ask.
    EXPECT_EQ(answer["value"][0]["width"], 550);
    EXPECT_EQ(logs.messages("Failed to probe " + (in / "clip.mp4").string()).size(), 1u);
}

TEST(AddFilesAndFolder, FifosAndDevicesNamedSwfAreLeftOutAtOnce)
{
    using namespace std::chrono_literals;
    test::TempHome home;
    auto in = home.path() / "in";
    fs::create_directories(in);
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never ends, so an
    // import that reads either one would hang.
    ASSERT_EQ(::mkfifo((in / "a_fifo.swf").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", in / "b_zero.swf");
    write_bytes(in / "c_movie.swf", small_movie());
    copy_clip(home.path(), in / "d_clip.mp4");
    ImportHarness import(test::settings_in(home));
    struct Case {
        const char* name;
        const char* command;
        json::Json args;
    };
    // The prefixes a to d make the order by name equal to the order of the arguments, so both
    // commands share one expected list.
    const Case cases[] = {
        { "add_files", "add_files",
            { { "paths",
                { (in / "a_fifo.swf").string(), (in / "b_zero.swf").string(), (in / "c_movie.swf").string(),
                    (in / "d_clip.mp4").string() } } } },
        { "add_folder", "add_folder", { { "path", in.string() } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs on its own thread so that a hanging import can be noticed. The future also waits
        // for that thread when it is destroyed, so a time limit alone would not end the test.
        auto call = std::async(std::launch::async, [&] { return import.harness.call(c.command, c.args); });
        // On a timeout the FIFO is opened for writing and closed again. That wakes a reader
        // blocked on it with an end of file, so the get below can return. O_NONBLOCK keeps this
        // open from blocking when there is no reader.
        if (call.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "the import still waits";
            ::close(::open((in / "a_fifo.swf").c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(answered_paths(call.get()),
            (std::vector<std::string> { (in / "c_movie.swf").string(), (in / "d_clip.mp4").string() }));
    }
}

TEST(AddFiles, TellsThePageWhichFilesWereLeftOutAndWhy)
{
    test::TempHome home;
    // Readable for the unprivileged tools below.
    for (const auto& folder : { home.path(), home.path() / "in" }) {
        fs::create_directories(folder);
        // Mode 755 on both levels: without the execute bit on the outer folder, files in the inner
        // one cannot be reached whatever their own mode is.
        fs::permissions(folder,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                | fs::perms::others_exec);
    }
    auto folder = home.path() / "in";
    copy_clip(home.path(), folder / "good.mp4");
    test::write_text(folder / "empty.mp4", "");
    test::write_text(folder / "notes.mp4", "just some text\n");
    auto whole = folder / "whole.mov";
    VANTREL_NEED_MEDIA(
        test::make_media(whole, { "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2" }), "a MOV clip");
    auto bytes = test::read_text(whole);
    // Removed so that the folder import at the end does not find a fifth file or a second good
    // one.
    fs::remove(whole);
    test::write_text(folder / "cut.mp4", bytes.substr(0, bytes.size() / 2)); // its index was at the end
    fs::copy_file(clip(home.path()), folder / "locked.mp4");
    // Leaves only the owner's write bit, so opening the file for reading is refused.
    fs::permissions(folder / "locked.mp4", fs::perms::owner_write);

    // The tools run without rights of their own: a test run as root reads any file.
    auto settings = test::settings_in(home);
    settings.ffmpeg_path = test::unprivileged_media_tools(home.path() / "tools");
    ImportHarness import(settings);
    auto events = import.harness.events();
    // The greeting is taken off first; otherwise the next event read below would be this one.
    ASSERT_TRUE(events.next("ready"));

    struct Case {
        const char* name;
        const char* reason_part;
    };
    // In the order of the request, which the event's list has to keep: entry i is compared with
    // case i.
    const Case cases[] = {
        { "empty.mp4", "The file is empty (0 bytes)" },
        { "notes.mp4", "Invalid data found when processing input" },
        { "cut.mp4", "Invalid data found when processing input" },
        { "locked.mp4", "Permission denied" },
        { "missing.mp4", "The file was not found" },
    };
    std::vector<std::string> paths { (folder / "good.mp4").string() };
    for (const auto& c : cases)
        paths.push_back((folder / c.name).string());
    auto answer = import.harness.call("add_files", { { "paths", paths } });
    EXPECT_EQ(answered_paths(answer), std::vector<std::string> { (folder / "good.mp4").string() });

    // If no event came, the text null is parsed instead, and the check of the name fails with a
    // dump.
    auto event = json::Json::parse(events.next().value_or("null"));
    ASSERT_EQ(event["event"], "media-import-skipped") << event.dump();
    const auto& files = event["payload"]["files"];
    // Stops the test on a wrong count, so that the loop does not index past the list. The good
    // file must not be in it.
    ASSERT_EQ(files.size(), std::size(cases)) << event.dump();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(files[i]["path"], (folder / cases[i].name).string());
        EXPECT_NE(files[i]["reason"].get<std::string>().find(cases[i].reason_part), std::string::npos)
            << files[i].dump();
        // The path has its own field, so the reason shown to the user must not repeat the folder.
        EXPECT_EQ(files[i]["reason"].get<std::string>().find(folder.string()), std::string::npos) << files[i].dump();
    }

    // A folder import leaves out the same four files found in it, and says so too.
    answer = import.harness.call("add_folder", { { "path", folder.string() } });
    EXPECT_EQ(answered_paths(answer), std::vector<std::string> { (folder / "good.mp4").string() });
    event = json::Json::parse(events.next().value_or("null"));
    ASSERT_EQ(event["event"], "media-import-skipped") << event.dump();
    EXPECT_EQ(event["payload"]["files"].size(), 4U) << event.dump();
}
