// The command surface of the real program over its headless host, driven with curl.
#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>

#include "core/json.h"
#include "platform/child_process.h"
#include "support/curl_ipc.h"
#include "support/running_program.h"
#include "support/temp_home.h"

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::curl_args;
using test::curl_post;
using test::ipc;

// Keeps one command waiting on a child process and shows that others are still answered and that
// the program can still close.
TEST(HeadlessCommands, AnswersOverTheRealHostWhileABlockingCommandIsStuck)
{
    test::TempHome home;
    // An ffmpeg that never answers: the poster behind get_media_poster waits on it, up to its own limit.
    auto ffmpeg = home.path() / "stuck" / "ffmpeg";
    // With exec the sleep takes over the shell's process instead of running as its child. Its 60
    // seconds are meant to outlast the calls made below.
    test::write_text(ffmpeg, "#!/bin/sh\nexec sleep 60\n");
    ::chmod(ffmpeg.c_str(), 0755);
    // Written before the program starts, so that its settings already name the stuck ffmpeg.
    test::write_text(home.config() / "vantrel" / "vantrel.json",
        json::Json({ { "output_dir", (home.path() / "out").native() }, { "default_format", "mp4" },
                       { "default_quality", 75 }, { "max_concurrent_jobs", 2 }, { "ffmpeg_path", ffmpeg.native() },
                       { "recent_files", json::Json::array() } })
            .dump());
    test::ScopedEnv env { { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt } };
    test::RunningProgram program(VANTREL_BINARY);
    auto ipc_url = program.address() + "ipc";

    // The right port without the token in the path must give 403.
    auto without_token = curl_post(fmt::format("http://127.0.0.1:{}/ipc", program.port()), ipc("get_settings"));
    EXPECT_EQ(without_token.status, 403);

    auto formats = curl_post(ipc_url, ipc("get_output_formats"));
    ASSERT_EQ(formats.status, 200) << formats.body;
    auto list = json::Json::parse(formats.body)["value"];
    ASSERT_EQ(list.size(), 20u);
    std::string ids;
    for (const auto& entry : list)
        ids += entry["id"].get<std::string>() + " ";
    EXPECT_EQ(ids,
        "mp4 avi avi_alpha mov flv wmv mkv webm gif png_seq bmp_seq jpg_seq tiff_seq mpeg 3gp mp3 aac m4a "
        "flac wav ");

    platform::SpawnOptions options;
    options.stdout_mode = platform::Stdio::Pipe;
    auto clip = home.path() / "clip.mp4";
    test::write_text(clip, "a clip");
    auto stuck_args = curl_args(ipc_url, ipc("get_media_poster", { { "path", clip.native() } }));
    // Runs curl as a separate child, since curl_post would hold the test until the answer came.
    // Its output is drained in the background so that a full pipe cannot block it.
    auto stuck = MUST(platform::ChildProcess::spawn("curl", stuck_args, options));
    auto stuck_out = MUST(platform::PipeDrain::start(*stuck.take_stdout()));

    // Inline and task commands are answered while the blocking one waits on its child.
    for (const char* cmd :
        { "get_preferred_locale", "take_pending_ui_locale", "get_settings", "get_output_formats", "get_app_version" }) {
        SCOPED_TRACE(cmd);
        auto reply = curl_post(ipc_url, ipc(cmd));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(json::Json::parse(reply.body)["ok"], true) << reply.body;
    }
    // No exit status yet means this curl is still waiting, so the answers above really arrived
    // while the command was stuck. Without this check the loop could pass after an early failure.
    EXPECT_EQ(MUST(stuck.try_wait()), std::nullopt) << "get_media_poster was answered before its child ended";

    // The program has to end with code 0 within 20 seconds although the poster call has not been
    // answered.
    auto status = program.close(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), std::optional<int>(0));
    (void)stuck.kill();
}
