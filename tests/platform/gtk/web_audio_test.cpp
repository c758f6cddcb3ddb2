// The preview's sound path in the real window under a private X server: WebKitGTK plays Web Audio through
// GStreamer, and an AudioContext that the page starts without a click must run and play its queued buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "platform/gtk/gtk_host.h"
#include "shell_watchdog.h"
#include "support/xvfb.h"
#include "ui/ui_assets.h"

using namespace vantrel;

namespace {

// The bridge is a classic script and audio.js a module. Modules run after the document is parsed,
// so the vantrel object exists by the time audio.js uses it.
constexpr std::string_view AUDIO_PAGE = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>audio</title></head>
<body><script src="bridge.js"></script><script type="module" src="audio.js"></script></body></html>)";

// Queues three 100 ms buffers back to back the way the preview drawer does, then reports whether the
// context runs, how far its clock moved and whether every buffer ended.
constexpr std::string_view AUDIO_SCRIPT = R"(
import { VEL_PRESETS, VEL_SOCIAL_PRESETS } from "./presets.js";
(async () => {
  const report = (key, value) => vantrel.invoke("report", { key, value });
  const within = (ms, promise) => Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve("timeout"), ms))]);
  try {
    await report("presets", typeof VEL_PRESETS === "object" && VEL_SOCIAL_PRESETS.tiktok.height === 1920);
    const context = new AudioContext();
    if (context.state === "suspended") await within(5000, context.resume());
    await report("state", context.state);
    const rate = 48000, channels = 2, frames = rate / 10;
    let next = 0;
    const ended = [];
    const started = context.currentTime;
    for (let n = 0; n < 3; n += 1) {
      const buffer = context.createBuffer(channels, frames, rate);
      for (let c = 0; c < channels; c += 1) {
        const data = buffer.getChannelData(c);
        for (let i = 0; i < frames; i += 1) data[i] = 0.2 * Math.sin((2 * Math.PI * 440 * i) / rate);
      }
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      const when = Math.max(context.currentTime + 0.025, next);
      next = when + buffer.duration;
      ended.push(new Promise((resolve) => (source.onended = () => resolve(true))));
      source.start(when);
    }
    await report("ended", await within(10000, Promise.all(ended).then(() => true)));
    await report("advanced", context.currentTime - started);
    await context.close();
  } catch (error) {
    await report("failure", String(error));
  }
  await vantrel.window.close();
})();
)";

} // namespace

// The page schedules real sound and the test judges it by the context's state, clock and ended
// events, not by listening to output. Each wait in the script has its own limit, 5 s for resume
// and 10 s for playback, so a stuck context is reported as a finding well before the watchdog's 60
// s.
TEST(WebAudio, QueuedBuffersPlayInTheWindow)
{
    // Destroyed last, as the first local, so the window never outlives its display.
    test::XvfbServer display;
    std::vector<platform::EmbeddedAsset> assets {
        { "index.html", "text/html; charset=utf-8", AUDIO_PAGE },
        { "audio.js", "text/javascript; charset=utf-8", AUDIO_SCRIPT },
    };
    // audio.js imports presets.js, so that asset has to be served as well. If the import failed,
    // the module would not run at all: no report, no closed window, and exit code 1.
    for (const auto& asset : ui::ui_assets())
        if (asset.path == "bridge.js" || asset.path == "presets.js")
            assets.push_back(asset);
    platform::ShellConfig config;
    config.product_name = "Test";
    config.identifier = "com.example.webaudiotest";
    config.windows = { platform::WindowConfig {
        .label = "main", .title = "Audio", .page = "index.html", .width = 320, .height = 240, .visible = true } };
    // Closing the window is the page's only way to end the loop, hence the one permission.
    config.capabilities = { platform::Capability { "default", { "main" }, { platform::Permission::WindowClose } } };
    config.assets = assets;
    // 'self' has to cover the module and its import too, as both are fetched from the page's own
    // origin.
    config.content_security_policy = "default-src 'self'; script-src 'self'";

    std::map<std::string, json::Json> reports;
    platform::ShellBuilder builder;
    builder.invoke_handler([&](platform::IpcCall& call) {
        if (call.command() != "report")
            return false;
        reports[call.args()["key"].get<std::string>()] = call.args()["value"];
        // The script awaits each report, so the answer is what lets it go on to the next step.
        call.resolve(json::OrderedJson(nullptr));
        return true;
    });
    auto shell = builder.build(std::move(config), std::make_unique<platform::GtkHost>());
    ASSERT_TRUE(shell) << shell.error().to_string();

    int code = test::run_shell_within(*shell, std::chrono::seconds(60));

    EXPECT_EQ(code, 0) << "the page did not finish in time";
    // The script closes the window after a caught error as well, so exit code 0 alone does not
    // mean success.
    EXPECT_FALSE(reports.contains("failure")) << reports["failure"];
    EXPECT_EQ(reports["presets"], true) << "the window did not serve the presets script";
    // A context that could not be resumed within its 5 s reports another state here, usually
    // "suspended".
    EXPECT_EQ(reports["state"], "running");
    // The script sends the string "timeout" in place of true when a buffer's ended event is
    // missing after 10 s.
    EXPECT_EQ(reports["ended"], true) << "queued buffers never finished playing";
    // An assertion, not an expectation: get<double>() on an absent finding would throw.
    ASSERT_TRUE(reports["advanced"].is_number());
    // Each buffer has 4800 frames at 48,000 Hz, or 0.1 s, and each starts no earlier than the one
    // before it ends. Three of them need 0.3 s, plus the lead of 0.025 s before the first.
    EXPECT_GE(reports["advanced"].get<double>(), 0.3) << "the audio clock did not move through the buffers";
}
