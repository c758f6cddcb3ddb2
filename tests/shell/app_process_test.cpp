// The real program, started as a child process with a temporary HOME: start-up, the window (under a private
// Xvfb) or the headless host, and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json.h"
#include "core/text.h"
#include "platform/child_process.h"
#include "platform/known_folders.h"
#include "support/http_client.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "support/xvfb.h"

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// "[%Y-%m-%d %H:%M:%S INFO vantrel_lib] Vantrel starting..."
bool is_first_log_line(std::string_view line)
{
    constexpr std::string_view shape = "[0000-00-00 00:00:00 INFO vantrel_lib] Vantrel starting...";
    if (line.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
            return false;
    return true;
}

// The port and the "/<token>/" path of "... Open http://127.0.0.1:<port>/<token>/ in a browser."
std::optional<std::pair<std::uint16_t, std::string>> printed_address(std::string_view line)
{
    constexpr std::string_view prefix = "Open http://127.0.0.1:";
    constexpr std::string_view suffix = " in a browser.";
    auto start = line.find(prefix);
    if (start == std::string_view::npos || !line.ends_with(suffix))
        return std::nullopt;
    auto rest = line.substr(start + prefix.size(), line.size() - start - prefix.size() - suffix.size());
    auto slash = rest.find('/');
    auto port = text::parse_unsigned(rest.substr(0, slash));
    if (!port || slash == std::string_view::npos)
        return std::nullopt;
    auto path = rest.substr(slash);
    bool token_shape = path.size() == 34 && path.back() == '/'
        && std::all_of(path.begin() + 1, path.end() - 1, [](char c) { return std::isxdigit(c) && !std::isupper(c); });
    if (!token_shape)
        return std::nullopt;
    return std::pair { static_cast<std::uint16_t>(*port), std::string(path) };
}

// The program under test with its output pipes drained.
struct Program {
    ~Program()
    {
        // Before the drains join: they end when the program's pipes close.
        (void)child.kill();
        (void)child.wait();
    }
    platform::ChildProcess child;
    std::optional<platform::PipeReader> out;
    platform::PipeDrain err;
    platform::PipeDrain out_drain;

    static Program start(std::vector<std::string> args)
    {
        platform::SpawnOptions options;
        options.stdout_mode = platform::Stdio::Pipe;
        options.stderr_mode = platform::Stdio::Pipe;
        auto child = MUST(platform::ChildProcess::spawn(VANTREL_BINARY, args, options));
        auto err = MUST(platform::PipeDrain::start(*child.take_stderr()));
        auto out = child.take_stdout();
        return Program { std::move(child), std::move(out), std::move(err), {} };
    }

    // The first line of standard output.
    std::string first_line()
    {
        std::string line;
        std::byte byte {};
        while (out) {
            auto count = out->read(std::span(&byte, 1));
            if (!count || *count == 0 || static_cast<char>(byte) == '\n')
                break;
            line += static_cast<char>(byte);
        }
        return line;
    }

    // For a program whose output the test does not read.
    void drain_stdout()
    {
        out_drain = MUST(platform::PipeDrain::start(std::move(*out)));
        out.reset();
    }

    std::optional<platform::ExitStatus> wait(std::chrono::milliseconds limit)
    {
        auto status = child.wait_for(limit);
        return status ? *status : std::nullopt;
    }
};

// Long-running stand-ins for ffmpeg children, registered with the program through its test mode.
struct Sleepers {
    std::vector<platform::ChildProcess> children;
    explicit Sleepers(int count)
    {
        for (int i = 0; i < count; ++i)
            children.push_back(MUST(platform::ChildProcess::spawn("sleep", std::vector<std::string> { "600" })));
    }
    std::string pid_list() const
    {
        std::string list;
        for (const auto& child : children)
            list += (list.empty() ? "" : ",") + std::to_string(child.pid());
        return list;
    }
    // True when every one ended by SIGKILL within the limit.
    bool all_killed(std::chrono::milliseconds limit)
    {
        for (auto& child : children) {
            auto status = child.wait_for(limit);
            if (!status || !*status || (*status)->signal() != std::optional<int>(9))
                return false;
        }
        return true;
    }
};

// The private temporary folder that instances of one user share: the folder of an instance that has ended,
// the folder of one still running (this test holds its lock, as a running instance does) and a file of
// someone else. The program sweeps only the first.
struct TempFiles {
    fs::path folder;
    fs::path ended;
    fs::path running;
    int running_lock { -1 };
    TempFiles()
    {
        folder = MUST(platform::temp_dir());
        ended = folder / "instance-1-ended";
        running = folder / "instance-2-running";
        for (const auto& instance : { ended, running }) {
            test::write_text(instance / ".lock", "");
            for (const char* name : { "vantrel_1b4e28ba.wav", "vantrel_stream_9f.swf" })
                test::write_text(instance / name, "x");
        }
        running_lock = ::open((running / ".lock").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::flock(running_lock, LOCK_EX | LOCK_NB), 0);
        test::write_text(folder / "other.txt", "x");
    }
    ~TempFiles() { ::close(running_lock); }
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;
    bool swept() const
    {
        return !fs::exists(ended) && fs::exists(running / "vantrel_1b4e28ba.wav")
            && fs::exists(running / "vantrel_stream_9f.swf") && fs::exists(folder / "other.txt");
    }
};

std::vector<std::string> log_lines(const test::TempHome& home)
{
    std::vector<std::string> lines;
    std::istringstream text(test::read_text(home.data() / "vantrel" / "logs" / "vantrel.log"));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

bool contains_line(const std::vector<std::string>& lines, std::string_view ending)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(ending); });
}

// ---- X11 ----

struct XDisplay {
    // Windows of the program come and go while the test looks at them; a request about one that has gone
    // fails quietly instead of ending the test.
    XDisplay()
    {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    Display* display { XOpenDisplay(nullptr) };
    ~XDisplay()
    {
        if (display)
            XCloseDisplay(display);
    }
};

// The top-level windows with this name and more than a few pixels wide (GDK's 10 × 10 client leader carries the
// name too).
std::vector<Window> find_windows(Display* display, const std::string& name)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        char* window_name = nullptr;
        XWindowAttributes attributes {};
        if (XFetchName(display, children[i], &window_name) && window_name) {
            if (name == window_name && XGetWindowAttributes(display, children[i], &attributes)
                && attributes.width > 100)
                found.push_back(children[i]);
            XFree(window_name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

std::optional<Window> find_viewable(Display* display, const std::string& name)
{
    for (Window window : find_windows(display, name)) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
            return window;
    }
    return std::nullopt;
}

std::vector<long> long_property(Display* display, Window window, const char* name)
{
    Atom atom = XInternAtom(display, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, atom, 0, 64, False, AnyPropertyType, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32) {
        auto* longs = reinterpret_cast<long*>(data);
        values.assign(longs, longs + count);
    }
    if (data)
        XFree(data);
    return values;
}

bool has_focus(Display* display, Window window)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    while (focus && focus != PointerRoot) {
        if (focus == window)
            return true;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        focus = parent == root ? 0 : parent;
    }
    return false;
}

} // namespace

TEST(StartUp, LogFileThatCannotBeOpenedEndsTheProcessWith101)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& logs)> prepare;
    };
    std::vector<Case> cases {
        { "vantrel.log is a folder", [](const fs::path& logs) { fs::create_directories(logs / "vantrel.log"); } },
    };
    if (::geteuid() != 0) // the superuser writes into read-only folders
        cases.push_back({ "read-only log folder", [](const fs::path& logs) {
                             fs::create_directories(logs);
                             fs::permissions(logs, fs::perms::owner_read | fs::perms::owner_exec);
                         } });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        c.prepare(home.data() / "vantrel" / "logs");
        auto program = Program::start({ "--headless" });
        auto status = program.wait(20s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(status->code(), std::optional<int>(101));
        EXPECT_NE(program.err.join().find("Failed to create log file: IO error: "), std::string::npos);
        EXPECT_EQ(program.first_line(), ""); // no address printed: no host was started
    }
}

TEST(StartUp, HeadlessProgramServesTheWindowAndShutsDownCleanly)
{
    test::TempHome home;
    auto output_dir = home.path() / "not yet" / "Vantrel_Output";
    test::write_text(home.config() / "vantrel" / "vantrel.json",
        json::Json({ { "output_dir", output_dir.native() }, { "default_format", "mp4" }, { "default_quality", 75 },
                       { "max_concurrent_jobs", 2 }, { "recent_files", json::Json::array() },
                       { "force_software_encode", true } })
            .dump());
    TempFiles temp_files;
    Sleepers sleepers(2);
    test::ScopedEnv env { { "VANTREL_TEST_REGISTER_PIDS", sleepers.pid_list() }, { "DISPLAY", std::nullopt },
        { "WAYLAND_DISPLAY", std::nullopt } };

    auto program = Program::start({ "--test-mode" }); // no display: the headless host
    std::string line = program.first_line();
    auto address = printed_address(line);
    ASSERT_TRUE(address) << line;
    auto [port, base] = *address;

    auto lines = log_lines(home);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(is_first_log_line(lines[0])) << lines[0];
    EXPECT_NE(
        lines[1].find("INFO vantrel_lib::engine::encoder] [Encoder] Force software encode enabled"), std::string::npos)
        << lines[1];
    EXPECT_TRUE(fs::is_directory(output_dir));
    // The preview thread runs from start-up on. A listing of the threads can skip one while start-up threads
    // end, so it is read again until the thread shows.
    auto has_preview_thread = [&] {
        std::error_code error;
        auto tasks = fs::path("/proc") / std::to_string(program.child.pid()) / "task";
        for (fs::directory_iterator task(tasks, error), end; !error && task != end; task.increment(error))
            if (test::read_text(task->path() / "comm") == "swf-preview\n")
                return true;
        return false;
    };
    EXPECT_TRUE(test::wait_until(has_preview_thread, 5s));

    EXPECT_EQ(test::http_request(port, "GET", "/", test::page_headers(port)).status, 403);
    auto page = test::http_request(port, "GET", base, test::page_headers(port));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Vantrel</title>"), std::string::npos);
    auto unknown
        = test::http_request(port, "POST", base + "ipc", test::page_headers(port, true), R"({"cmd":"get_jobz"})");
    EXPECT_EQ(
        json::Json::parse(unknown.body), json::Json::parse(R"({"ok":false,"error":"Command get_jobz not found"})"));

    // The window is shown and focused a moment after the start.
    json::Json window;
    EXPECT_TRUE(test::wait_until(
        [&] {
            window = json::Json::parse(
                test::http_request(port, "GET", base + "test/window", test::page_headers(port)).body);
            return window["main"]["visible"] == true && window["main"]["focused"] == true;
        },
        10s))
        << window.dump();

    // The close ends the process, which may happen before the answer is written.
    try {
        auto closed = test::http_request(port, "POST", base + "test/close", test::page_headers(port, true), "{}");
        EXPECT_EQ(closed.status, 200);
    } catch (const std::runtime_error&) {
    }
    auto status = program.wait(20s);
    ASSERT_TRUE(status) << "still running after the close";
    EXPECT_EQ(status->code(), std::optional<int>(0));
    EXPECT_TRUE(sleepers.all_killed(2s));
    EXPECT_TRUE(temp_files.swept());
    EXPECT_TRUE(contains_line(log_lines(home), "INFO vantrel_lib] Window closing, cancelling all running jobs..."));
}

TEST(StartUp, TerminationSignalClosesLikeTheWindowButton)
{
    test::TempHome home;
    TempFiles temp_files;
    Sleepers sleepers(1);
    test::ScopedEnv env { { "VANTREL_TEST_REGISTER_PIDS", sleepers.pid_list() } };
    auto program = Program::start({ "--headless", "--test-mode" });
    ASSERT_NE(program.first_line().find("Open http://127.0.0.1:"), std::string::npos);
    ASSERT_EQ(::kill(static_cast<pid_t>(program.child.pid()), SIGTERM), 0);
    auto status = program.wait(20s);
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_EQ(status->code(), std::optional<int>(0));
    EXPECT_TRUE(sleepers.all_killed(2s));
    EXPECT_TRUE(temp_files.swept());
}

TEST(StartUp, OutputFolderThatCannotBeCreatedDoesNotStopTheStart)
{
    test::TempHome home;
    test::write_text(home.path() / "blocker", "a file where a folder should be");
    test::write_text(home.config() / "vantrel" / "vantrel.json",
        json::Json(
            { { "output_dir", (home.path() / "blocker" / "out").native() }, { "default_format", "mp4" },
                { "default_quality", 75 }, { "max_concurrent_jobs", 2 }, { "recent_files", json::Json::array() } })
            .dump());
    auto program = Program::start({ "--headless" });
    EXPECT_NE(program.first_line().find("Open http://127.0.0.1:"), std::string::npos);
    ASSERT_TRUE(program.child.kill());
    (void)program.wait(10s);
}

TEST(StartUp, SettingsFileThatIsNoRegularFileGivesTheDefaults)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        { "link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); } },
        { "FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        auto file = home.config() / "vantrel" / "vantrel.json";
        fs::create_directories(file.parent_path());
        c.make(file);
        auto program = Program::start({ "--headless" });
        // A program stuck on the file never prints its address; the watchdog ends it so the test can fail.
        std::atomic<bool> printed { false };
        std::thread watchdog([&] {
            for (auto until = Clock::now() + 60s; !printed && Clock::now() < until;)
                std::this_thread::sleep_for(20ms);
            if (!printed)
                (void)program.child.kill();
        });
        auto line = program.first_line();
        printed = true;
        watchdog.join();
        EXPECT_NE(line.find("Open http://127.0.0.1:"), std::string::npos) << "no address printed: " << line;
        EXPECT_TRUE(contains_line(log_lines(home), "; using the defaults")) << c.name;
    }
}

TEST(StartUp, DesktopWindowAppearsLateAndClosesWhenTheWindowManagerAsks)
{
    test::XvfbServer server;
    test::TempHome home;
    TempFiles temp_files;
    Sleepers sleepers(1);
    test::ScopedEnv env { { "VANTREL_TEST_REGISTER_PIDS", sleepers.pid_list() } };
    XDisplay x;
    ASSERT_NE(x.display, nullptr);

    auto program = Program::start({ "--test-mode" });
    program.drain_stdout();

    auto deadline = Clock::now() + 30s;
    while (find_windows(x.display, "Vantrel").empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    auto found_at = Clock::now();
    ASSERT_LT(found_at, deadline) << "no window named Vantrel";
    EXPECT_FALSE(find_viewable(x.display, "Vantrel")) << "visible before the show thread ran";

    std::optional<Window> window;
    while (!(window = find_viewable(x.display, "Vantrel")) && Clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(window) << "never shown";
    // The window exists from before the set-up hook, which shows it 300 ms later; the margin allows for a late look.
    EXPECT_GE(Clock::now() - found_at, 150ms) << "shown without the delay";
    XWindowAttributes attributes {};
    ASSERT_TRUE(XGetWindowAttributes(x.display, *window, &attributes));
    EXPECT_EQ(attributes.width, 1200);
    EXPECT_EQ(attributes.height, 780);

    bool focused = false;
    for (auto until = Clock::now() + 5s; !focused && Clock::now() < until; std::this_thread::sleep_for(10ms))
        focused = has_focus(x.display, *window);
    EXPECT_TRUE(focused);

    // Motif hints: flags, functions, decorations, …; the decorations bit is set and no decoration is asked for.
    auto motif = long_property(x.display, *window, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u);
    EXPECT_TRUE(motif[0] & 2);
    EXPECT_EQ(motif[2], 0);
    auto icon = long_property(x.display, *window, "_NET_WM_ICON");
    ASSERT_GE(icon.size(), 2u);
    EXPECT_EQ(icon[0], 16);
    EXPECT_EQ(icon[1], 16);

    // What a window manager sends when the user closes the window.
    XEvent close {};
    close.xclient.type = ClientMessage;
    close.xclient.window = *window;
    close.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.display, *window, False, NoEventMask, &close);
    XFlush(x.display);

    auto status = program.wait(20s);
    ASSERT_TRUE(status) << "still running after the close";
    EXPECT_EQ(status->code(), std::optional<int>(0));
    EXPECT_TRUE(sleepers.all_killed(2s));
    EXPECT_TRUE(temp_files.swept());
    auto lines = log_lines(home);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(is_first_log_line(lines.front())) << lines.front();
    EXPECT_TRUE(contains_line(lines, "INFO vantrel_lib] Window closing, cancelling all running jobs..."));
}

namespace {

// Where a window is on the screen and how large it is.
struct Geometry {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    bool operator==(const Geometry&) const = default;
};

Geometry geometry_of(Display* display, Window window)
{
    XWindowAttributes attributes {};
    XGetWindowAttributes(display, window, &attributes);
    Window child = 0;
    Geometry geometry { 0, 0, attributes.width, attributes.height };
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &geometry.x, &geometry.y, &child);
    return geometry;
}

// A user's drag with the mouse: press at a point of the screen, move in steps to another, release.
void drag(Display* display, int from_x, int from_y, int to_x, int to_y)
{
    constexpr int STEPS = 10;
    XTestFakeMotionEvent(display, -1, from_x, from_y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    for (int step = 1; step <= STEPS; ++step) {
        std::this_thread::sleep_for(20ms); // the host sees each move as its own event
        XTestFakeMotionEvent(
            display, -1, from_x + (to_x - from_x) * step / STEPS, from_y + (to_y - from_y) * step / STEPS, CurrentTime);
        XFlush(display);
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

} // namespace

// The window opens within a small screen and resizes from its edge down to its minimum and back up.
TEST(StartUp, WindowFitsTheScreenAndResizesFromItsEdge)
{
    struct Case {
        int screen_width;
        int screen_height;
        int width; // opened at
        int height;
        int min_width;
        int min_height;
    };
    const Case cases[] = {
        { 1366, 768, 1200, 768, 1000, 650 },
        { 900, 600, 900, 600, 900, 600 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{}", c.screen_width, c.screen_height));
        test::XvfbServer server(c.screen_width, c.screen_height);
        test::TempHome home;
        XDisplay x;
        ASSERT_NE(x.display, nullptr);
        auto program = Program::start({ "--test-mode" });
        program.drain_stdout();

        std::optional<Window> window;
        (void)test::wait_until([&] { return (window = find_viewable(x.display, "Vantrel")).has_value(); }, 30s);
        ASSERT_TRUE(window) << "never shown";
        auto opened = geometry_of(x.display, *window);
        EXPECT_EQ(opened.width, c.width);
        EXPECT_EQ(opened.height, c.height);

        XSizeHints hints {};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(x.display, *window, &hints, &supplied));
        ASSERT_TRUE(hints.flags & PMinSize);
        EXPECT_EQ(hints.min_width, c.min_width);
        EXPECT_EQ(hints.min_height, c.min_height);
        if (hints.flags & PMaxSize) {
            EXPECT_GT(hints.max_width, hints.min_width);
            EXPECT_GT(hints.max_height, hints.min_height);
        }
        if (c.min_width == c.width)
            continue; // nothing to shrink

        // Drags the grip at a point of the window (a fraction of its size) to a point of the screen until the
        // window has the size asked for; a busy host may take in a press only after the moves that followed it,
        // so the drag is made again from where the grip is then.
        auto drag_until = [&](double grip_x, double grip_y, int to_x, int to_y, int width, int height) {
            for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
                auto now = geometry_of(x.display, *window);
                drag(x.display, now.x + static_cast<int>((now.width - 1) * grip_x),
                    now.y + static_cast<int>((now.height - 1) * grip_y), to_x, to_y);
                if (test::wait_until(
                        [&] {
                            auto after = geometry_of(x.display, *window);
                            return after.width == width && after.height == height;
                        },
                        3s))
                    return true;
            }
            return false;
        };
        // Dragged far inward from the bottom-right corner: it stops at the minimum.
        EXPECT_TRUE(drag_until(1.0, 1.0, opened.x + 600, opened.y + 400, c.min_width, c.min_height))
            << geometry_of(x.display, *window).width << "x" << geometry_of(x.display, *window).height;
        // And out again from the right edge.
        EXPECT_TRUE(drag_until(
            1.0, 0.5, opened.x + c.min_width + 99, opened.y + c.min_height / 2, c.min_width + 100, c.min_height))
            << geometry_of(x.display, *window).width << "x" << geometry_of(x.display, *window).height;
    }
}
