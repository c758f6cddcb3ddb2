#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/result.h"
#include "platform/clock.h"

namespace vantrel::shell {

inline constexpr std::uintmax_t LOG_TRIM_BYTES = 10 * 1024 * 1024;

// <Local AppData>/vantrel/logs, or the relative folder "logs" when that folder is unknown.
std::filesystem::path log_dir();

// "[<local time> <LEVEL> <target>] <message>" (no line end). Control characters in the message are escaped so
// one record is always one line of the file.
std::string format_log_line(platform::SystemTime, log::Level, std::string_view target, std::string_view message);

// Creates the folder and deletes every file in it (not in sub-folders) larger than LOG_TRIM_BYTES.
void trim_log_dir(const std::filesystem::path& folder);

// Opens <folder>/vantrel.log for appending and installs it as the process-wide log sink.
// Fails with the system error when the file cannot be opened.
Result<void> install_file_logger(const std::filesystem::path& folder);

} // namespace vantrel::shell
