#include "shell/app.h"

#include <cstdio>
#include <cstdlib>

#include "core/log.h"
#include "platform/files.h"
#include "shell/log_file.h"
#include "shell/settings_store.h"

namespace vantrel::shell {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib";
constexpr int FATAL_EXIT_STATUS = 101;

[[noreturn]] void fatal(std::string_view what, const AppError& error)
{
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), error.to_string().c_str());
    std::_Exit(FATAL_EXIT_STATUS);
}

} // namespace

int run(int /*argc*/, char** /*argv*/)
{
    auto folder = log_dir();
    trim_log_dir(folder);
    if (auto installed = install_file_logger(folder); !installed)
        fatal("Failed to create log file", installed.error());
    log::info(LOG_TARGET, "Vantrel starting...");

    AppSettings settings = load_app_settings();
    if (auto created = platform::create_dirs(settings.output_dir); !created)
        log::warn(LOG_TARGET, "Failed to create output dir {}: {}", settings.output_dir.native(),
            created.error().to_string());

    std::printf("Vantrel started; log in %s, output folder %s\n", folder.c_str(), settings.output_dir.c_str());
    return 0;
}

} // namespace vantrel::shell
