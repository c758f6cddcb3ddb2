/*
 * Loads small pages into a real GTK window on a private X display and checks what the page can and
 * cannot do through the bridge. The page's script does the work: it calls commands, listens for
 * events and sends each finding to the "report" command, which files it under a key in a map. The
 * test thread runs the shell's loop under a watchdog until the page closes its window, then
 * compares the map with the expected values. A script that gets stuck therefore shows up as exit
 * code 1.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "platform/gtk/gtk_host.h"
#include "shell_watchdog.h"
#include "support/xvfb.h"
#include "ui/ui_assets.h"
#include "xdnd_source.h"

using namespace vantrel;
using platform::Permission;

// Leak checking (sanitizer builds): GTK, WebKit and the libraries under them keep caches for the life of the
// process; full stacks let the suppressions see which library allocated.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libX11.so\n";
}
extern "C" const char* __asan_default_options()
{
    // The fast unwinder follows frame pointers, which system libraries may be built without;
    // stacks would then stop short of the library names that the suppressions match.
    return "fast_unwind_on_malloc=0";
}

namespace {

// The page reports each finding through the "report" command, then closes its window, which ends the loop.
constexpr std::string_view TEST_PAGE = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>t</title></head>
<body>
<script>window.inlineRan = true;</script>
<script src="bridge.js"></script>
<script src="test.js"></script>
</body></html>)";

// Both drag listeners are registered before "listening" is reported, so the drag can't arrive
// unheard. The "pong" listener is likewise awaited before "echo" is called. The attempt to
// navigate away comes last, and the half second after it gives a wrongly allowed navigation time
// to take effect before location.href is read. On an error the script reports "failure" but does
// not close the window, so the watchdog ends the run.
constexpr std::string_view TEST_SCRIPT = R"(
(async () => {
  const report = (key, value) => vantrel.invoke("report", { key, value });
  try {
    const entered = new Promise((resolve) => vantrel.listen(vantrel.events.dragEnter, (event) => resolve(event.payload)));
    const dropped = new Promise((resolve) => vantrel.listen(vantrel.events.dragDrop, (event) => resolve(event.payload)));
    await report("listening", true); // the test drags files onto the window now
    await report("enter", await entered);
    await report("drop", await dropped);
    await report("inline", window.inlineRan === true);
    await vantrel.listen("pong", (event) => report("event", event.payload));
    await report("answer", await vantrel.invoke("echo", { jobId: "a", n: 2 }));
    const deep = "[".repeat(300000) + "]".repeat(300000);
    const refused = await window.webkit.messageHandlers.vantrel.postMessage('{"cmd":"echo","args":' + deep + "}");
    await report("deep", JSON.parse(refused));
    await vantrel.invoke("no_such_command").catch((error) => report("unknown", error));
    await vantrel.shell.open("/bin/sh").catch((error) => report("shell", error));
    await report("dialog", await vantrel.dialog.open({ multiple: true, filters: [{ name: "Media", extensions: ["mp4"] }] }));
    await report("confirm", await vantrel.dialog.confirm("Sure?", { okLabel: "Yes", cancelLabel: "No" }));
    location.href = "https://example.invalid/";
    setTimeout(() => report("location", location.href).then(() => vantrel.window.close()), 500);
  } catch (error) {
    report("failure", String(error));
  }
})();
)";

// The blank in the first name makes the path go through escaping on the source's side and
// unescaping on the window's side.
const std::vector<std::string> DROPPED { "/videos/a b.mkv", "/videos/c.mp4" };

std::vector<platform::EmbeddedAsset> test_assets(std::string_view script = TEST_SCRIPT)
{
    std::vector<platform::EmbeddedAsset> assets {
        { "index.html", "text/html; charset=utf-8", TEST_PAGE },
        { "test.js", "text/javascript; charset=utf-8", script },
    };
    for (const auto& asset : ui::ui_assets())
        if (asset.path == "bridge.js")
            assets.push_back(asset);
    return assets;
}

} // namespace

// One page run covers drag and drop, commands, events, refusals, dialogs and navigation, because
// each needs the same window and loop. The handler fills reports while the loop runs, and the
// checks start after the loop has returned and the dragging thread is joined.
TEST(GtkHost, PageCallsCommandsAndHearsEventsUnderTheStrictPolicy)
{
    // Declared first and so destroyed last: the display outlives the shell and its window.
    test::XvfbServer display;
    auto assets = test_assets();
    platform::ShellConfig config;
    config.product_name = "Test";
    config.identifier = "com.example.gtkhosttest";
    config.windows = { platform::WindowConfig {
        .label = "main", .title = "Test", .page = "index.html", .width = 640, .height = 480, .visible = true } };
    // The capability names the window's label and just the permissions that the script uses;
    // "echo" and "report" are handled by the test itself and need none.
    config.capabilities = { platform::Capability { "default", { "main" },
        { Permission::DialogOpen, Permission::DialogConfirm, Permission::ShellOpen, Permission::WindowClose } } };
    config.assets = assets;
    // No 'unsafe-inline' here, which is what must keep the page's inline script from running.
    config.content_security_policy = "default-src 'self'; script-src 'self'";
    config.test_mode = true; // dialogs take injected answers

    std::map<std::string, json::Json> reports;
    std::thread dragger;
    std::atomic<bool> drop_accepted { false };
    std::vector<platform::WindowEvent> window_events;
    platform::ShellBuilder builder;
    builder.on_window_event(
        [&](const platform::WindowHandle&, platform::WindowEvent event) { window_events.push_back(event); });
    builder.plugin(platform::Plugin::Shell)
        .plugin(platform::Plugin::Dialog)
        .invoke_handler([&](platform::IpcCall& call) {
            if (call.command() == "echo") {
                // The event has to be emitted before the call is moved into the thread, as call is
                // empty of its state afterwards.
                call.app().emit("pong", json::OrderedJson(call.args()));
                // Answer from another thread: the host carries it back to the page on its loop.
                std::thread([call = std::move(call)]() mutable { call.resolve(call.args()); }).detach();
                return true;
            }
            if (call.command() == "report") {
                auto key = call.args()["key"].get<std::string>();
                reports[key] = call.args()["value"];
                // The drag runs on its own thread because it blocks until the window has answered,
                // and the window answers from the loop that this handler may be holding up.
                if (key == "listening")
                    dragger = std::thread([&] { drop_accepted = test::drop_files_on_window("Test", DROPPED); });
                // The page awaits each report, so without an answer its script would stop here.
                call.resolve(json::OrderedJson(nullptr));
                return true;
            }
            // False means the command is not known here; that is how "no_such_command" gets its
            // "not found" error.
            return false;
        });
    // The injected answers below must be in place before the loop starts. They are used in order:
    // the list of files for the open dialog, then true for the confirm dialog.
    auto shell = builder.build(std::move(config), std::make_unique<platform::GtkHost>());
    ASSERT_TRUE(shell) << shell.error().to_string();
    (*shell)->inject_dialog_answer(json::Json::parse(R"(["/tmp/a.mp4","/tmp/b.mp4"])"));
    (*shell)->inject_dialog_answer(true);

    int code = test::run_shell_within(*shell, std::chrono::seconds(60));
    // The thread exists only if the page got as far as "listening". Destroying a joinable
    // std::thread ends the process, so it is joined before any check can fail.
    if (dragger.joinable())
        dragger.join();

    EXPECT_EQ(code, 0) << "the page did not finish and close its window in time";
    // The whole list is compared, so a repeated, missing or swapped event fails as well.
    EXPECT_EQ(window_events,
        (std::vector<platform::WindowEvent> {
            platform::WindowEvent::CloseRequested, platform::WindowEvent::Destroyed }));
    // Indexing the map with an absent key yields an empty Json, so a finding that never arrived
    // fails its own comparison below without an exception.
    EXPECT_FALSE(reports.contains("failure")) << reports["failure"];
    EXPECT_TRUE(drop_accepted);
    auto paths = json::Json::parse(R"({"paths":["/videos/a b.mkv","/videos/c.mp4"]})");
    EXPECT_EQ(reports["enter"], paths);
    EXPECT_EQ(reports["drop"], paths);
    EXPECT_EQ(reports["inline"], false) << "an inline script ran despite the policy";
    EXPECT_EQ(reports["answer"], json::Json::parse(R"({"jobId":"a","n":2})"));
    // The message is 300,000 arrays deep and is posted past the bridge's own wrapper, so the raw
    // envelope comes back. The later findings show that the page and the host still work after it.
    EXPECT_EQ(reports["deep"], json::Json::parse(R"({"ok":false,"error":"malformed IPC message"})"));
    EXPECT_EQ(reports["event"], json::Json::parse(R"({"jobId":"a","n":2})"));
    EXPECT_EQ(reports["unknown"], "Command no_such_command not found");
    EXPECT_EQ(reports["shell"], "System error: Refusing to open a program: /bin/sh");
    EXPECT_EQ(reports["dialog"], json::Json::parse(R"(["/tmp/a.mp4","/tmp/b.mp4"])"));
    EXPECT_EQ(reports["confirm"], true);
    // The page still being at its own address proves two things: the navigation was refused, and
    // the script survived to report it.
    EXPECT_EQ(reports["location"], "vantrel://app/index.html") << "navigation away was not refused";
}

namespace {

// Covers the four outcomes of a byte call: raw bytes, a JSON answer, a rejection and a decoded
// preview frame. The two-argument then() reports "resolved" if the failing call succeeds by
// mistake. The window is closed after the catch block, so this script ends the loop after an error
// too.
constexpr std::string_view BYTES_SCRIPT = R"(
(async () => {
  const report = (key, value) => vantrel.invoke("report", { key, value });
  try {
    await report("bytes", Array.from(new Uint8Array(await vantrel.invokeBytes("bytes", { n: 300 }))));
    await report("json", await vantrel.invokeBytes("echo", { a: 1 }));
    await vantrel.invokeBytes("fail").then(() => report("error", "resolved"), (error) => report("error", error));
    const frame = await vantrel.previewFrame(true);
    await report("frame", [frame.width, frame.height, frame.frame, frame.audio_sample_rate, frame.audio_channels,
      Array.from(frame.rgba), Array.from(frame.audio_pcm)]);
  } catch (error) {
    await report("failure", String(error));
  }
  vantrel.window.close();
})();
)";

} // namespace

// The handler answers the same door in different forms, and the page must tell them apart. Since
// "bytes" and the frame are handled only when wants_bytes() is true, the same names sent as plain
// calls would fall through to "not found".
TEST(GtkHost, ByteDoorCarriesRawAnswersAndEnvelopes)
{
    test::XvfbServer display;
    auto assets = test_assets(BYTES_SCRIPT);
    platform::ShellConfig config;
    config.product_name = "Test";
    config.identifier = "com.example.gtkhostbytes";
    config.windows = { platform::WindowConfig { .label = "main", .title = "Bytes", .page = "index.html" } };
    config.capabilities = { platform::Capability { "default", { "main" }, { Permission::WindowClose } } };
    config.assets = assets;
    config.content_security_policy = "default-src 'self'; script-src 'self'; connect-src 'self'";
    config.test_mode = true;

    std::map<std::string, json::Json> reports;
    platform::ShellBuilder builder;
    builder.invoke_handler([&](platform::IpcCall& call) {
        if (call.command() == "report") {
            reports[call.args()["key"].get<std::string>()] = call.args()["value"];
            call.resolve(json::OrderedJson(nullptr));
        } else if (call.command() == "bytes" && call.wants_bytes()) {
            // For n = 300 the bytes run from 0 to 255 and then from 0 to 43, so every byte value
            // is carried, zero and the ones that are not valid UTF-8 included.
            std::string bytes;
            for (int i = 0; i < call.args()["n"].get<int>(); ++i)
                bytes.push_back(char(i % 256));
            // From another thread, as the blocking pool answers.
            std::thread([call = std::move(call), bytes]() mutable { call.resolve_bytes(bytes); }).detach();
        } else if (call.command() == "advance_preview_frame" && call.wants_bytes()) {
            // 1 x 1, frame 9, 48000 Hz, 2 channels, 2 samples; one pixel; samples 1 and -2.
            call.resolve_bytes(std::string("\x01\0\0\0\x01\0\0\0\x09\0\0\0\x80\xBB\0\0\x02\0\0\0\x02\0\0\0"
                                           "\x0A\x0B\x0C\xFF\x01\0\xFE\xFF",
                32));
        } else if (call.command() == "echo") {
            call.resolve(call.args());
        } else if (call.command() == "fail") {
            call.reject("Job error: no bytes here");
        } else {
            return false;
        }
        return true;
    });
    auto shell = builder.build(std::move(config), std::make_unique<platform::GtkHost>());
    ASSERT_TRUE(shell) << shell.error().to_string();
    int code = test::run_shell_within(*shell, std::chrono::seconds(60));

    EXPECT_EQ(code, 0) << "the page did not finish and close its window in time";
    EXPECT_FALSE(reports.contains("failure")) << reports["failure"];
    json::Json expected_bytes = json::Json::array();
    for (int i = 0; i < 300; ++i)
        expected_bytes.push_back(i % 256);
    // Comparing number by number catches both a changed value and a lost tail, such as a cut at
    // the first zero byte.
    EXPECT_EQ(reports["bytes"], expected_bytes);
    EXPECT_EQ(reports["json"], json::Json::parse(R"({"a":1})"));
    EXPECT_EQ(reports["error"], "Job error: no bytes here");
    // Traced from the 32 bytes above: six little-endian 32-bit fields take 24, where 80 BB 00 00
    // is 0xBB80 = 48000. Then come four bytes of pixel, 0A 0B 0C FF, and two signed 16-bit
    // samples, where FE FF is -2.
    EXPECT_EQ(reports["frame"], json::Json::parse(R"([1,1,9,48000,2,[10,11,12,255],[1,-2]])"));
}
