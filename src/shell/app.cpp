/*
 * Puts the application together and runs it until the process ends. run reads the options, opens
 * the log, fills AppState with the settings and services, builds the shell around a window or
 * headless host and enters the event loop. setup_app then sends slow work to background threads,
 * and on_window_event answers a close request by cancelling what the services in AppState still
 * run. AppState has to be complete before the builder takes it, since the commands and handlers
 * reach the services through it. The process ends through _Exit, so static destructors do not run
 * under live threads.
 */
#include "shell/app.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "commands/app_state.h"
#include "commands/invoke_handler.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/ai/ai_environment.h"
#include "engine/ai/enhance_ai_service.h"
#include "engine/ai/enhance_job_service.h"
#include "engine/ai/work_folders.h"
#include "engine/media/force_software_encode.h"
#include "engine/media/media_runtime.h"
#include "engine/media/process_registry.h"
#include "engine/media/tool_locator.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/gtk/gtk_host.h"
#include "platform/headless_host.h"
#include "platform/known_folders.h"
#include "platform/signals.h"
#include "platform/task_runtime.h"
#include "platform/thread.h"
#include "service/batch_queue.h"
#include "service/job_manager.h"
#include "service/preview.h"
#include "shared_tools/shared_tools.h"
#include "shell/app_config.h"
#include "shell/log_file.h"
#include "shell/settings_store.h"
#include "shell/shell_files.h"
#include "shell/ui_locale.h"
#include "shell/window_icon.h"

namespace vantrel::shell {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib";
constexpr int FATAL_EXIT_STATUS = 101;
constexpr int INTERRUPTED_EXIT_STATUS = 130;
// The error text for a failed thread names this size too, so the two have to change together.
constexpr std::size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;
constexpr auto SHOW_DELAY = std::chrono::milliseconds(300);
constexpr std::string_view SELF_TEST_PAGE = "self_test.html";
// The time the self-test page has to close the window before the process ends with status 1.
constexpr auto SELF_TEST_LIMIT = std::chrono::seconds(30);

// Prints one line and ends the process with status 101, without unwinding or exit handlers. The
// lengths go to fprintf because a string_view need not end in a zero.
[[noreturn]] void fatal(std::string_view what, std::string_view detail)
{
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()),
        detail.data());
    std::fflush(stderr);
    std::_Exit(FATAL_EXIT_STATUS);
}

// Start-up work runs on the runtime's threads: at once on its blocking pool, or after `delay` on a task
// thread. Work that cannot start ends the application.
void start_up(std::function<void()> body, std::optional<std::chrono::milliseconds> delay = std::nullopt)
{
    // The runtime is fetched inside the try as well, so a std::system_error thrown while it is
    // being made also ends in fatal.
    try {
        auto& runtime = platform::TaskRuntime::instance();
        if (delay)
            runtime.spawn_after(*delay, std::move(body));
        else
            runtime.spawn_blocking(std::move(body));
    } catch (const std::system_error& error) {
        fatal("failed to spawn thread", error.what());
    }
}

// Test mode: ids of processes the test started, entered as if they were ffmpeg children of this program.
void register_test_pids(media::ProcessRegistry& registry)
{
    const char* list = std::getenv("VANTREL_TEST_REGISTER_PIDS");
    if (!list)
        return;
    std::string_view rest = list;
    // Takes one item per round: "12, 7,x" registers 12 and 7 and skips x. After the last comma the
    // view becomes empty, which ends the loop.
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto item = text::trim_ascii(rest.substr(0, comma));
        // The range test comes before the cast to 32 bits, which would turn 4294967297 into
        // process id 1.
        if (auto pid = text::parse_unsigned(item); pid && *pid > 0 && *pid <= 0xffffffffULL)
            registry.register_pid(static_cast<std::uint32_t>(*pid));
        rest = comma == std::string_view::npos ? std::string_view {} : rest.substr(comma + 1);
    }
}

// Fills headless only when it makes a headless host. That pointer is borrowed: the returned host
// owns the object, so it is valid only while the host lives.
std::unique_ptr<platform::WebHost> make_host(const AppOptions& options, platform::HeadlessHost*& headless)
{
    // A machine without a display gets the headless host even when the option was not given.
    if (options.headless || !platform::has_display()) {
        auto host = std::make_unique<platform::HeadlessHost>();
        headless = host.get();
        return host;
    }
    platform::GtkHostOptions gtk_options;
    if (auto data = platform::local_app_data_dir())
        gtk_options.data_dir = *data / "vantrel" / "webview";
    return std::make_unique<platform::GtkHost>(std::move(gtk_options));
}

} // namespace

// Expects the arguments without the program name. Order and repetition do not matter; the first
// unknown one ends parsing with an error.
Result<AppOptions> parse_app_options(std::span<char* const> arguments)
{
    AppOptions options;
    for (std::string_view argument : arguments) {
        if (argument == "--headless")
            options.headless = true;
        else if (argument == "--test-mode")
            options.test_mode = true;
        else if (argument == "--self-test")
            options.self_test = true;
        else
            return AppError::config(
                fmt::format("unknown option {}; usage: vantrel [--headless] [--test-mode] [--self-test]", argument));
    }
    return options;
}

// Does not return. The exit status is 2 for bad options, 101 for a fatal start-up error, 1 for a
// self-test that ran out of time, 130 for a second termination request, and otherwise the event
// loop's own.
void run(int argc, char** argv)
{
    // Skips the program name but copes with argc being 0, where there is none: argc 3 gives two
    // arguments from argv + 1, argc 0 gives an empty span instead of a negative count.
    auto options = parse_app_options(std::span<char* const>(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0));
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().message().c_str());
        std::_Exit(2);
    }

    // The folder is trimmed before the logger is installed in it, so the trimming does not meet
    // this run's log file.
    auto folder = log_dir();
    trim_log_dir(folder);
    if (auto installed = install_file_logger(folder); !installed)
        fatal("Failed to create log file", installed.error().to_string());
    log::info(LOG_TARGET, "Vantrel starting...");

    // Before any AI run: frames left behind by programs that were killed.
    ai::sweep_stale_ai_work(ai::ai_app_data_dir());
    // Only files of instances that have ended: others may be running beside this one.
    media::sweep_ended_instances_temp_files();
    AppSettings settings = load_app_settings();
    media::set_force_software_encode(settings.force_software_encode);
    // settings is moved from here on; later code takes copies out of shared_settings.
    auto shared_settings = std::make_shared<SharedSettings>(std::move(settings));
    // The one runtime of this run (AppState makes it, with the standalone AI job on it): every job, preview and
    // command lists its children there and shares its hardware probes.
    auto state = std::make_shared<commands::AppState>();
    auto runtime = state->runtime;
    state->settings = shared_settings;
    state->shell = std::make_shared<ShellFiles>();
    service::JobManagerOptions job_options;
    job_options.router = pipeline::ConversionRouter::standard(ai::make_ai_service());
    job_options.runtime = runtime;
    state->job_manager = std::make_shared<service::JobManager>(shared_settings, std::move(job_options));
    // Every preview load starts the tools of the settings in force at that moment.
    auto preview = service::spawn_preview_service(
        [shared_settings, runtime] { return media::resolve_media_tools(shared_settings->copy(), runtime); });
    if (!preview)
        fatal("failed to spawn preview thread", preview.error().to_string());
    state->preview = std::make_shared<service::PreviewHandle>(preview.take_value());
    // The batch queue starts from a copy of the settings as they are now, whereas the job manager
    // and the preview service hold shared_settings itself.
    AppSettings batch_settings = shared_settings->copy();
    std::size_t batch_limit = batch_settings.max_concurrent_jobs;
    state->batch_queue = std::make_shared<service::BatchQueue>(std::move(batch_settings), batch_limit);
    // The result is dropped on purpose: an output folder that cannot be made does not stop the
    // start.
    shared_settings->with([](const AppSettings& current) { (void)platform::create_dirs(current.output_dir); });

    if (options->test_mode)
        register_test_pids(runtime->processes);

    platform::ShellBuilder builder;
    builder.plugin(platform::Plugin::Shell)
        .plugin(platform::Plugin::Dialog)
        .manage(state)
        .setup(setup_app)
        .invoke_handler(commands::invoke_handler)
        .on_window_event(on_window_event);

    // Begins as an error and is overwritten on the other thread, so a configuration that was never
    // assigned would count as failed.
    Result<platform::ShellConfig> config = AppError::other({});
    auto constructed
        = platform::run_on_thread("context creation", CONFIG_THREAD_STACK, [&] { config = generated_app_config(); });
    if (!constructed)
        fatal("unable to create thread with 8MiB stack", constructed.error().to_string());
    if (!config)
        fatal("the generated application configuration failed during creation", config.error().to_string());
    // Set before build takes the configuration, because the installer's dialogs and the start-up
    // check read test_mode from it later.
    config->test_mode = options->test_mode;
    // Swaps the first window's page for the check page and starts a timer beside it. A page that
    // closes the window in time ends the process through run_shell; otherwise the timer does so
    // after 30 seconds.
    if (options->self_test) {
        config->windows.front().page = std::string(SELF_TEST_PAGE);
        start_up(
            [] {
                std::fprintf(stderr, "self-test: the check page did not close the window in time\n");
                std::_Exit(1);
            },
            SELF_TEST_LIMIT);
    }

    platform::HeadlessHost* headless = nullptr;
    auto host = make_host(*options, headless);
    auto shell = builder.build(config.take_value(), std::move(host));
    if (!shell)
        fatal("error while running Vantrel", shell.error().to_string());

    // Ctrl+C or the session's end closes the window as its close button would; a second request ends at once.
    auto core = *shell;
    (void)platform::on_termination_request([core, requests = std::make_shared<std::atomic<int>>(0)] {
        // fetch_add gives the count before this request: 0 for the first, which closes the window,
        // and 1 for the second, which exits. The counter is shared so that copies of the handler
        // count together.
        if (requests->fetch_add(1) > 0)
            std::_Exit(INTERRUPTED_EXIT_STATUS);
        core->host().close_window(MAIN_WINDOW);
    });
    if (headless) {
        std::printf("Vantrel is running without a window. Open %s in a browser.\n", headless->address().c_str());
        // Output to a pipe or file is buffered in blocks; without the flush the address might not
        // appear while the program runs.
        std::fflush(stdout);
    }

    int exit_code = platform::run_shell(*shell);

    // The log file is written line by line, so nothing of it is buffered here. Worker threads may still run:
    // leaving through main under them would run static destructors they use.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exit_code);
}

// Hands the slow parts to start_up and returns, so that probing encoders and waiting for an answer
// about the upscaler do not hold up the shell.
Result<void> setup_app(const platform::AppHandle& app)
{
    start_up([app] { check_shared_tools_at_startup(app); });
    auto& state = app.state<commands::AppState>();
    // The task gets its own copy of the settings and its own handle on the runtime, so later
    // changes to the settings do not reach it.
    start_up([settings = state.settings->copy(), runtime = state.runtime] {
        warm_up_hw_encoders(media::resolve_media_tools(settings, runtime));
    });
    if (auto window = app.window(MAIN_WINDOW))
        window->set_icon(window_icon_rgba(), WINDOW_ICON_SIZE, WINDOW_ICON_SIZE);
    // Runs 300 ms after this point on a task thread, not as part of the setup.
    start_up([app] { show_main_window(app); }, SHOW_DELAY);
    return {};
}

// Asks for the encoders ahead of their first use; the list itself goes only to the log, as ["a",
// "b"] for two names.
void warm_up_hw_encoders(const media::MediaTools& tools)
{
    auto encoders = media::available_hw_encoders(tools);
    std::string list;
    for (const auto& name : encoders)
        list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", name);
    log::info(LOG_TARGET, "[Startup] HW encoders warmed: [{}]", list);
}

void check_shared_tools_at_startup(platform::AppHandle app)
{
    bool test_mode = app.core().config().test_mode;
    auto places = shared_tools::InstallerPlaces::current();
    places.ui_locale_pending = ui_locale_pending_path();
    places.ui_locale = ui_locale_path();
    places.system_locale = system_ui_locale();
    std::string product(PRODUCT_NAME);
    // The fields have to stay in the order in which InstallRequest declares them. Run is left at
    // Detached, so a question to the user waits in a task of its own and this one can end.
    shared_tools::ensure_realesrgan_installed({ .app_name = product,
        .dialog_title = product,
        .settings = shared_tools::InstallerSettings::for_run(test_mode),
        .places = std::move(places),
        .dialogs = shared_tools::shell_dialogs(app) });
}

// Looks the window up when the delay is over, so a window that is gone by then is simply not
// shown.
void show_main_window(platform::AppHandle app)
{
    if (auto window = app.window(MAIN_WINDOW)) {
        window->show();
        window->set_focus();
    }
}

void on_window_event(const platform::WindowHandle& window, platform::WindowEvent event)
{
    if (event != platform::WindowEvent::CloseRequested)
        return;
    close_main_window(window.app().state<commands::AppState>());
}

// Ends all work in a fixed order: the preview is told to unload, then jobs and AI work are
// cancelled, and temporary files are cleaned up last, when the processes that might still use them
// have been told to stop.
void close_main_window(commands::AppState& state)
{
    log::info(LOG_TARGET, "Window closing, cancelling all running jobs...");
    // The close never waits for the preview thread: the unload is only queued.
    if (state.preview)
        state.preview->request_unload();
    state.job_manager->cancel_all_and_kill();
    // AI work needs a call of its own, which takes the enhance job and the runtime's list of AI
    // children.
    ai::cancel_ai_work_for_exit(*state.enhance_job, state.runtime->ai_children);
    media::cleanup_stale_temp_files();
}

} // namespace vantrel::shell
