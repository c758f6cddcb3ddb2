/*
 * Puts logging wrapper scripts in front of the real ffmpeg and ffprobe, names only the ffmpeg
 * wrapper in the settings, and then decodes, extracts sound, encodes and probes with the resolved
 * tools. Each wrapper appends its name and arguments to one shared log, which is read at the end
 * to count the runs of each stage. The order matters: the real programs are looked up and the
 * movie is made before PATH is cut off.
 */
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/media/encoder.h"
#include "engine/media/media_probe.h"
#include "engine/media/tool_locator.h"
#include "engine/swf/swf_audio.h"
#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_render_engine.h"
#include "platform/child_process.h"
#include "support/fake_tool.h"
#include "support/media_tools.h"
#include "support/temp_home.h"

// The ffmpeg named in the settings is the one every child starts, even when no other ffmpeg can be found.
namespace vantrel::swf {
namespace {

namespace fs = std::filesystem;

// Resolves the name through the current PATH, so it must run before the test replaces that. The
// path comes back empty if the shell could not be run.
fs::path real_program(const std::string& name)
{
    auto run = platform::run_to_completion("/bin/sh", std::vector<std::string> { "-c", "command -v " + name });
    EXPECT_TRUE(run && run->status.success()) << name << " is not installed";
    auto path = run ? run->stdout_bytes : std::string {};
    // The shell ends its answer with a newline, which would otherwise become part of the path in
    // the wrapper's exec line.
    while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
        path.pop_back();
    return path;
}

std::vector<std::string> lines_of(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Callers pass the program with a trailing space, so the whole first word of the log line has to
// match. The part is a piece of the arguments that marks one stage.
std::size_t runs_with(const std::vector<std::string>& runs, std::string_view program, std::string_view part)
{
    return static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(),
        [&](const std::string& line) { return line.starts_with(program) && line.find(part) != std::string::npos; }));
}

TEST(SettingsFfmpeg, IsTheOneEveryChildStarts)
{
    test::TempHome home;
    // The space in the folder name shows whether a path reaches the child process unsplit.
    const auto wrappers = home.path() / "my tools";
    const auto runs_log = home.path() / "runs.log";
    // The exec lets the real program take over the shell's process, with its pipes and exit
    // status. "$@" hands on each argument whole, while $* joins them into one log line.
    for (const std::string name : { "ffmpeg", "ffprobe" })
        test::write_script(wrappers / name,
            fmt::format(
                "echo \"{} $*\" >> '{}'\nexec '{}' \"$@\"", name, runs_log.string(), real_program(name).string()));

    // A movie with video and sound, made before PATH loses every ffmpeg.
    const auto movie_path = home.path() / "movie.swf";
    test::run_ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
        "sine=frequency=300:sample_rate=22050:duration=2", "-c:v", "flv1", "-c:a", "libmp3lame", "-ar", "22050", "-ac",
        "1", "-f", "swf", movie_path.string() });
    const auto movie = test::to_bytes(test::read_text(movie_path));

    AppSettings settings;
    // Only ffmpeg is named; ffprobe is expected to be found beside it.
    settings.ffmpeg_path = wrappers / "ffmpeg";
    const auto tools = media::resolve_media_tools(settings, media::new_media_runtime());
    EXPECT_EQ(tools, (media::MediaTools { .ffmpeg = wrappers / "ffmpeg", .ffprobe = wrappers / "ffprobe" }));
    // Points PATH at a folder this test never creates. The wrappers go on working because they
    // hold the full paths of the real programs.
    test::ScopedEnv no_other_ffmpeg { { "PATH", (home.path() / "empty").string() },
        { "VANTREL_PROJECT_DIR", std::nullopt } };

    auto engine = RenderEngine::create_with(std::make_unique<SwfCpuRenderer>(160, 120), tools).take_value();
    ASSERT_TRUE(engine->load_swf(movie));
    ASSERT_TRUE(engine->video_based());
    ASSERT_TRUE(engine->prepare_frame(5));
    const auto frame = engine->render_frame(5).take_value();
    std::set<std::uint32_t> colours;
    const auto rgba = frame.image.bytes();
    // Samples every seventh pixel and packs its red, green and blue into one number, leaving alpha
    // out. A blank picture would give a single colour, while the test pattern gives many.
    for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4 * 7)
        colours.insert(rgba[i] | rgba[i + 1] << 8 | rgba[i + 2] << 16);
    EXPECT_GT(colours.size(), 8u) << "the video picture is lost";

    const auto wav = home.path() / "sound.wav";
    ASSERT_TRUE(extract_swf_audio_ffmpeg(tools, movie, wav));

    const auto output = home.path() / "out.mp4";
    auto encoder = media::Encoder::create({ .output_path = output, .width = 160, .height = 120, .fps = 25 }, tools);
    ASSERT_TRUE(encoder) << encoder.error().to_string();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(encoder->write_frame(frame.image.bytes()));
    // Has to come before the probe, since the file is complete only once the encoder has finished.
    ASSERT_TRUE(encoder->finish());

    const auto probed = media::probe_media(output, tools);
    ASSERT_TRUE(probed) << probed.error().to_string();
    EXPECT_EQ(probed->width, 160u);

    // Demanding exactly one run catches both a stage that went past the wrapper, which gives 0,
    // and one that started its tool twice.
    const auto runs = lines_of(runs_log);
    EXPECT_EQ(runs_with(runs, "ffmpeg ", "-f rawvideo -pix_fmt rgba -vcodec rawvideo"), 1u) << "the video decoder";
    EXPECT_EQ(runs_with(runs, "ffmpeg ", "pcm_s16le"), 1u) << "the sound extraction";
    EXPECT_EQ(runs_with(runs, "ffmpeg ", "-i pipe:0"), 1u) << "the encoder";
    EXPECT_EQ(runs_with(runs, "ffprobe ", "-show_streams"), 1u) << "the probe";
}

} // namespace
} // namespace vantrel::swf
