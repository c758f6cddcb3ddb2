/*
 * Checks where ffmpeg is looked for and in what order, using temporary folders in place of the
 * real project, home and shared locations. Each lookup test builds a World, creates some of its
 * files and passes the resulting ToolSearchEnvironment to resolve_ffmpeg_location, which picks one
 * path, or to ffmpeg_candidates, which lists the places without asking whether they exist. The
 * remaining tests cover the ffprobe path, the form of file arguments, and the runtime that
 * MediaTools copies share, for which real child processes are started and killed.
 */
#include <gtest/gtest.h>

#include "engine/media/media_runtime.h"
#include "engine/media/tool_locator.h"
#include "platform/child_process.h"
#include "support/temp_home.h"

namespace vantrel::media {
namespace {

namespace fs = std::filesystem;

// A world of temporary folders: a project with a build tree, the maker's shared folders, the program's folder.
struct World {
    // Must stay the first member: the paths below are initialised from it, in order of
    // declaration.
    test::TempDir dir;
    fs::path project = dir.path() / "proj";
    fs::path local = dir.path() / "home/.local/share";
    fs::path opt = dir.path() / "opt";
    // No test creates this file. The search works from the path alone.
    fs::path program = dir.path() / "app/bin/vantrel";

    fs::path project_ffmpeg() const { return project / "3rd/ffmpeg/ffmpeg"; }
    fs::path user_ffmpeg() const { return local / "Orbenta/Common/ffmpeg/ffmpeg"; }
    fs::path machine_ffmpeg() const { return opt / "Orbenta/Common/ffmpeg/ffmpeg"; }
    fs::path beside_ffmpeg() const { return program.parent_path() / "3rd/ffmpeg/ffmpeg"; }

    ToolSearchEnvironment environment() const
    {
        // The project folder starts unset, so a project candidate can come only from a test that
        // sets it or from an executable placed inside a build tree.
        return {
            .project_dir = std::nullopt, .executable = program, .local_app_data = local, .machine_shared_root = opt
        };
    }
};

void touch(const fs::path& path)
{
    // An empty file is enough, because the lookup asks whether a path exists and not what it
    // holds. Callers rely on write_text to make the parent folders.
    test::write_text(path, "");
}

TEST(ToolLocator, SearchOrder)
{
    World world;
    AppSettings settings;
    // Files are added from the weakest place to the strongest and none is removed, so each new one
    // has to win over all those already there.
    auto env = world.environment();
    EXPECT_EQ(resolve_ffmpeg_location(settings, env), "ffmpeg"); // nothing anywhere: the bare name

    touch(world.beside_ffmpeg());
    EXPECT_EQ(resolve_ffmpeg_location(settings, env), world.beside_ffmpeg());
    touch(world.machine_ffmpeg());
    EXPECT_EQ(resolve_ffmpeg_location(settings, env), world.machine_ffmpeg()); // shared folders before the program's
    touch(world.user_ffmpeg());
    EXPECT_EQ(resolve_ffmpeg_location(settings, env), world.user_ffmpeg()); // per-user before per-machine

    touch(world.project_ffmpeg());
    // Set together with creating the file: until then the environment names no project folder.
    env.project_dir = world.project;
    EXPECT_EQ(resolve_ffmpeg_location(settings, env), world.project_ffmpeg());

    auto own = world.dir.path() / "tools/ffmpeg";
    touch(own);
    settings.ffmpeg_path = own;
    EXPECT_EQ(resolve_ffmpeg_location(settings, env), own); // the setting beats every folder
    settings.ffmpeg_path = world.dir.path() / "tools"; // an existing folder is returned unchanged
    EXPECT_EQ(resolve_ffmpeg_location(settings, env), world.dir.path() / "tools");
    settings.ffmpeg_path = world.dir.path() / "missing/ffmpeg"; // a missing one is as if unset
    EXPECT_EQ(resolve_ffmpeg_location(settings, env), world.project_ffmpeg());
    settings.ffmpeg_path = fs::path();
    EXPECT_EQ(resolve_ffmpeg_location(settings, env), world.project_ffmpeg());
}

TEST(ToolLocator, LinksAreFollowed)
{
    World world;
    fs::create_directories(world.user_ffmpeg().parent_path());
    // The link sits in the per-user place, which is searched before the per-machine one, so
    // whether its target exists decides the outcome.
    fs::create_symlink(world.dir.path() / "nowhere", world.user_ffmpeg());
    touch(world.machine_ffmpeg());
    EXPECT_EQ(resolve_ffmpeg_location({}, world.environment()), world.machine_ffmpeg()); // a broken link does not exist
    touch(world.dir.path() / "nowhere");
    // The result is the path of the link, not of the file it points to.
    EXPECT_EQ(resolve_ffmpeg_location({}, world.environment()), world.user_ffmpeg());
}

TEST(ToolLocator, BuildTree)
{
    struct Case {
        const char* name;
        const char* executable; // under the project folder
        bool manifest_is_file;
        bool found;
    };
    // A project is recognised from the executable's path: a folder named build, a preset folder
    // directly inside it, and a manifest file in a folder above. The executable may lie deeper, as
    // in build/asan/tests/x.
    const Case cases[] = {
        { "preset folder under build", "build/release/src/vantrel", true, true },
        { "names compared without ASCII case", "BUILD/Release/vantrel", true, true },
        { "asan preset", "build/asan/tests/x", true, true },
        { "release not under build", "target/release/vantrel", true, false },
        { "build without a preset folder", "build/other/vantrel", true, false },
        { "manifest is a folder", "build/dev/vantrel", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        if (c.manifest_is_file)
            touch(world.project / "CMakePresets.json");
        else
            fs::create_directories(world.project / "CMakePresets.json");
        // The project's ffmpeg exists in every case, so a "not found" result can only mean that
        // the project was not recognised.
        touch(world.project_ffmpeg());
        auto env = world.environment();
        env.executable = world.project / c.executable;
        auto candidates = ffmpeg_candidates(env);
        bool has_project = std::find(candidates.begin(), candidates.end(), world.project_ffmpeg()) != candidates.end();
        EXPECT_EQ(has_project, c.found);
        // Nothing else exists in this world, so an unrecognised project leaves the bare name
        // "ffmpeg".
        EXPECT_EQ(resolve_ffmpeg_location({}, env) == world.project_ffmpeg(), c.found);
    }

    // Only the nearest folder holding the manifest gives a candidate.
    World world;
    touch(world.project / "CMakePresets.json");
    touch(world.project / "build/CMakePresets.json");
    auto env = world.environment();
    env.executable = world.project / "build/release/src/vantrel";
    auto candidates = ffmpeg_candidates(env);
    // The walk goes up from the executable and meets build/CMakePresets.json before the project's
    // own manifest. No ffmpeg exists here, yet the path is listed: candidates are not filtered by
    // existence.
    EXPECT_EQ(candidates.front(), world.project / "build/3rd/ffmpeg/ffmpeg");
    EXPECT_EQ(std::count(candidates.begin(), candidates.end(), world.project_ffmpeg()), 0);
}

TEST(ToolLocator, CandidateListWithoutExecutableOrHome)
{
    ToolSearchEnvironment env { .project_dir = std::nullopt,
        .executable = std::nullopt,
        .local_app_data = std::nullopt,
        .machine_shared_root = "/opt" };
    // Unset places are skipped without leaving an empty or relative path. The bare name is not in
    // the list either, since it is the fallback of resolve_ffmpeg_location.
    EXPECT_EQ(ffmpeg_candidates(env), std::vector<fs::path> { "/opt/Orbenta/Common/ffmpeg/ffmpeg" });
}

TEST(ToolLocator, CurrentEnvironmentFollowsXdgAndTheProjectVariable)
{
    // The home and the variable have to be in place before current() reads the process
    // environment.
    test::TempHome home;
    test::ScopedEnv env { { "VANTREL_PROJECT_DIR", "/src/vantrel" } };
    auto current = ToolSearchEnvironment::current();
    EXPECT_EQ(current.local_app_data, home.data());
    // Taken from the variable as it stands; the test creates no such folder.
    EXPECT_EQ(current.project_dir, fs::path("/src/vantrel"));
    EXPECT_TRUE(current.executable.has_value());
    EXPECT_EQ(current.machine_shared_root, "/opt");
}

TEST(ToolLocator, FfprobeBesideFfmpeg)
{
    // Only the last path component changes, so a bare name stays bare and a relative path stays
    // relative.
    EXPECT_EQ(ffprobe_path_for("ffmpeg"), "ffprobe");
    EXPECT_EQ(ffprobe_path_for("/d/tools/ffmpeg"), "/d/tools/ffprobe");
    EXPECT_EQ(ffprobe_path_for("tools/ffmpeg"), "tools/ffprobe");
}

TEST(ToolLocator, FileArgumentsAreAbsolute)
{
    auto cwd = fs::current_path();
    // ffmpeg would read a leading "-" as an option and "http:" as a protocol. An absolute path
    // begins with "/", which rules out both.
    EXPECT_EQ(ffmpeg_file_arg("-i.mp4"), (cwd / "-i.mp4").native());
    EXPECT_EQ(ffmpeg_file_arg("http:x.mp4"), (cwd / "http:x.mp4").native());
    EXPECT_EQ(ffmpeg_file_arg("/a/b c.mp4"), "/a/b c.mp4");
}

// The runtime travels with the tools: copies share it, separately made tools have their own, and killing the
// children of one runtime leaves another's running.
TEST(MediaTools, CarryTheirRuntime)
{
    MediaTools tools;
    MediaTools copy = tools;
    MediaTools other;
    ASSERT_NE(tools.runtime, nullptr);
    EXPECT_EQ(copy.runtime, tools.runtime);
    EXPECT_NE(other.runtime, tools.runtime);
    // Equality ignores the runtime, so it cannot tell whether two values share one.
    EXPECT_EQ(copy, other); // the same programs

    static const std::vector<std::string> args { "30" };
    // The children sleep for 30 seconds, far longer than the checks take, so one that has ended
    // was killed.
    auto ours = MUST(platform::ChildProcess::spawn("sleep", args));
    auto theirs = MUST(platform::ChildProcess::spawn("sleep", args));
    register_child(copy.runtime->processes, ours);
    register_child(other.runtime->processes, theirs);
    // The child was registered through the copy and is killed through the original, which works
    // only if both hold the same runtime.
    tools.runtime->processes.kill_all();
    EXPECT_EQ(ours.wait().value(), platform::ExitStatus::signaled(9));
    // No exit status yet means that this child is still running.
    EXPECT_EQ(theirs.try_wait().value(), std::nullopt);
    EXPECT_EQ(other.runtime->processes.pids(), std::vector<std::uint32_t> { theirs.pid() });
    // On POSIX, signalling group 0 reaches the caller's own process group, which here would be the
    // test program itself.
    EXPECT_EQ(other.runtime->processes.kill_group(0), 0u); // group 0 is no group
}

} // namespace
} // namespace vantrel::media
