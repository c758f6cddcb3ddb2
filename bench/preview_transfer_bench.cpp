// Preview frames into the page: one 1280x720 frame from advance_preview_frame to bytes in the page's script,
// through the JSON command (PreviewFrame as JSON, parsed, turned into a pixel array) against the byte door
// (vantrel.previewFrame), over each host: the headless host with Debian's Chromium, and the desktop WebKitGTK
// window on a private X server. The peer in the same run is the native step alone (next_frame through the
// preview handle), so each figure's excess over it is the transfer's cost.
//
//   preview_transfer_bench [frames per form, default 24]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "commands/app_state.h"
#include "commands/invoke_handler.h"
#include "platform/child_process.h"
#include "platform/gtk/gtk_host.h"
#include "platform/headless_host.h"
#include "service/preview.h"
#include "shell/shell_files.h"
#include "support/xvfb.h"
#include "ui/ui_assets.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// Makes a clip with ffmpeg, times plain next_frame calls on it, then serves a small page on each
// host in turn. main hands the same clip and frame count to native_step_ms and to both run_page
// calls, each of which loads the clip into a preview state of its own. The page asks for the count
// with bench_frames, times both forms and sends its figures through report, where run_page's
// handler stores them. Closing the window then ends run_shell, and print sets the figures against
// the native time.
constexpr std::string_view PAGE = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bench</title></head>
<body><script src="bridge.js"></script><script src="bench.js"></script></body></html>)";

// Times each form over the same number of steps; the JSON form ends as the pixel array a canvas takes.
constexpr std::string_view SCRIPT = R"(
(async () => {
  const report = (key, value) => vantrel.invoke("report", { key, value });
  try {
    const frames = await vantrel.invoke("bench_frames");
    const time = async (step) => {
      await step(); // warm-up
      const start = performance.now();
      let bytes = 0;
      for (let i = 0; i < frames; ++i) bytes += await step();
      return { ms: (performance.now() - start) / frames, bytes: bytes / frames };
    };
    const json = await time(async () => {
      const frame = await vantrel.invoke("advance_preview_frame");
      return new Uint8ClampedArray(frame.rgba).length;
    });
    const binary = await time(async () => (await vantrel.previewFrame(true)).rgba.length);
    await report("result", { json, binary });
  } catch (error) {
    await report("result", { error: String(error) });
  }
  vantrel.window.close();
})();
)";

// bridge.js comes from the program's own UI assets: index.html loads it ahead of bench.js, which
// needs the vantrel object before its first line can run.
std::vector<platform::EmbeddedAsset> assets()
{
    std::vector<platform::EmbeddedAsset> list {
        { "index.html", "text/html; charset=utf-8", PAGE },
        { "bench.js", "text/javascript; charset=utf-8", SCRIPT },
    };
    for (const auto& asset : ui::ui_assets())
        if (asset.path == "bridge.js")
            list.push_back(asset);
    return list;
}

// 20 seconds at 24 frames per second give 480 frames. At one frame per step, the default run takes
// 2 x (24 + 1) = 50 of them, so it stays far from the end of the clip.
fs::path make_clip(const fs::path& dir)
{
    auto path = dir / "hd.mp4";
    std::vector<std::string> args { "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=1280x720:rate=24:duration=20", "-f", "lavfi", "-i", "sine=duration=20", "-c:v", "libx264",
        "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path.native() };
    auto run = platform::run_to_completion("ffmpeg", args);
    if (!run || !run->status.success())
        throw std::runtime_error("ffmpeg could not make the 1280x720 clip");
    return path;
}

// Builds a fresh state for each measurement, so none starts at the position where an earlier one
// left the clip.
std::shared_ptr<commands::AppState> preview_state(const fs::path& clip)
{
    auto state = std::make_shared<commands::AppState>();
    state->settings = std::make_shared<SharedSettings>(AppSettings {});
    state->shell = std::make_shared<shell::ShellFiles>();
    state->preview = std::make_shared<service::PreviewHandle>(MUST(service::spawn_preview_service({})));
    MUST(state->preview->load_media(clip));
    return state;
}

// Runs the bench page on one host until it reports and closes; `start_page` runs once the shell is built.
json::Json run_page(std::unique_ptr<platform::WebHost> host_owner, const fs::path& clip, int frames,
    const std::function<void(platform::WebHost&)>& start_page)
{
    auto list = assets();
    platform::ShellConfig config;
    config.product_name = "Bench";
    config.identifier = "com.example.previewtransferbench";
    config.windows = { platform::WindowConfig { .label = "main", .title = "Bench", .page = "index.html" } };
    // The script ends with vantrel.window.close(), so the main window is granted that one
    // permission.
    config.capabilities = { platform::Capability { "default", { "main" }, { platform::Permission::WindowClose } } };
    config.assets = list;
    // script-src 'self' blocks inline scripts, which is why the page loads its code as separate
    // assets.
    config.content_security_policy = "default-src 'self'; script-src 'self'; connect-src 'self'";
    config.test_mode = true;
    auto state = preview_state(clip);
    json::Json result;
    platform::ShellBuilder builder;
    // Only the two bench commands are answered here. The rest, advance_preview_frame among them,
    // go to the program's own handler, so the JSON form is timed on the route the program uses.
    builder.manage(state).invoke_handler([&](platform::IpcCall& call) {
        if (call.command() == "report") {
            // On success the value holds json and binary, each with ms and bytes; if the script
            // threw, it holds only error.
            result = call.args()["value"];
            call.resolve(json::OrderedJson(nullptr));
            return true;
        }
        if (call.command() == "bench_frames") {
            call.resolve(json::OrderedJson(frames));
            return true;
        }
        return commands::invoke_handler(call);
    });
    // Taken before the move below, which leaves host_owner empty; start_page still needs the host.
    auto* host = host_owner.get();
    auto shell = MUST(builder.build(std::move(config), std::move(host_owner)));
    start_page(*host);
    auto app = shell->handle();
    std::atomic<bool> finished { false };
    // 3000 waits of 100 ms give the page five minutes. After that the watchdog asks the app to
    // exit, so a page that never closes does not hold run_shell forever. The flag is atomic
    // because this thread reads it while the other one sets it.
    std::thread watchdog([&] {
        for (int i = 0; i < 3000 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished)
            app.exit(1);
    });
    (void)platform::run_shell(shell);
    // Has to be set before the join, which would otherwise wait out the rest of the five minutes.
    finished = true;
    watchdog.join();
    (void)state->preview->unload();
    return result;
}

// The first next_frame is left untimed, like the warm-up step in the page, so the cost of starting
// on a new clip stays out of the mean.
double native_step_ms(const fs::path& clip, int frames)
{
    auto state = preview_state(clip);
    (void)state->preview->next_frame();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        (void)MUST(state->preview->next_frame());
    (void)state->preview->unload();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
}

// A result without the json key is printed whole as a failure. For example, 40 ms for JSON and 10
// ms for bytes with a native step of 8 ms print as 25 fps, 100 fps, 4.0x and 1.25x.
void print(const char* host, const json::Json& result, double native)
{
    if (!result.contains("json")) {
        std::printf("%-9s failed: %s\n", host, result.dump().c_str());
        return;
    }
    double json_ms = result["json"]["ms"].get<double>();
    double bytes_ms = result["binary"]["ms"].get<double>();
    std::printf("%-9s JSON %8.1f ms/frame (%5.2f fps)   bytes %7.1f ms/frame (%5.1f fps)   JSON/bytes %5.1fx   "
                "bytes/native %4.2fx\n",
        host, json_ms, 1000 / json_ms, bytes_ms, 1000 / bytes_ms, json_ms / bytes_ms, bytes_ms / native);
}

} // namespace

int main(int argc, char** argv)
{
    int frames = argc > 1 ? std::atoi(argv[1]) : 24;
    // The process id keeps the folders of simultaneous runs apart.
    auto dir = fs::temp_directory_path() / ("vantrel-transfer-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto clip = make_clip(dir);

    double native = native_step_ms(clip, frames);
    std::printf(
        "native    next_frame through the handle %.1f ms/frame (1280x720 RGBA, %d frames per form)\n", native, frames);

    // Declared outside the callback because that returns while the page is still running; the
    // child process object has to last until run_page is done.
    std::optional<platform::ChildProcess> browser;
    auto headless = run_page(std::make_unique<platform::HeadlessHost>(), clip, frames, [&](platform::WebHost& host) {
        // The cast is unchecked, and holds because the host passed in is the HeadlessHost created
        // in this same call.
        auto address = static_cast<platform::HeadlessHost&>(host).address();
        std::vector<std::string> args { "--headless=new", "--disable-gpu",
            "--user-data-dir=" + (dir / "chromium").native(), address };
        // Chromium refuses to start as root while its sandbox is on.
        if (::getuid() == 0)
            args.insert(args.begin(), "--no-sandbox");
        browser = MUST(platform::ChildProcess::spawn("/usr/bin/chromium", args));
    });
    // Ends the browser's part before the desktop run is timed and before its profile folder is
    // removed with dir.
    browser.reset();
    print("headless", headless, native);

    {
        // The display has to exist before the GtkHost opens a window on it, and the block keeps it
        // up until that run is over. No start callback is needed, as this host shows the page
        // itself.
        test::XvfbServer display;
        auto desktop = run_page(std::make_unique<platform::GtkHost>(), clip, frames, [](platform::WebHost&) {});
        print("desktop", desktop, native);
    }
    fs::remove_all(dir);
    return 0;
}
