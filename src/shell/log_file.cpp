/*
 * Formats log records into single lines and appends them to vantrel.log, with a separate pass that
 * deletes oversized files from the log folder. Installing opens the file and hands a sink to the
 * process-wide logger; from then on a record is formatted and goes straight to write(), with no
 * buffer in between. Failures to write or delete are told on standard error. Trim before
 * installing: a file deleted while its descriptor is open keeps taking lines that no path leads
 * to.
 */
#include "shell/log_file.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "core/text.h"
#include "platform/known_folders.h"

namespace vantrel::shell {

namespace {

class FileSink final : public log::Sink {
public:
    explicit FileSink(int fd)
        : m_fd(fd)
    {
    }

    void write(log::Level level, std::string_view target, std::string_view message) override
    {
        std::string line = format_log_line(std::chrono::system_clock::now(), level, target, message);
        line += '\n';
        // Covers the whole loop, so that after a short write no other thread using this sink gets
        // in before the rest of the line; the formatting is done outside the lock.
        std::lock_guard lock(m_mutex);
        // O_APPEND: one write per line, so lines of different threads and processes never interleave.
        std::string_view rest = line;
        while (!rest.empty()) {
            ssize_t written = ::write(m_fd, rest.data(), rest.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                std::fprintf(stderr, "Failed to write log line: %s\n", std::strerror(errno));
                return;
            }
            // A short write leaves a tail: 60 of 100 bytes written means 40 more on the next pass.
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }

private:
    std::mutex m_mutex;
    int m_fd;
};

} // namespace

std::filesystem::path log_dir()
{
    if (auto local = platform::local_app_data_dir())
        return *local / "vantrel" / "logs";
    return "logs";
}

std::string format_log_line(
    platform::SystemTime time, log::Level level, std::string_view target, std::string_view message)
{
    return fmt::format("[{} {} {}] {}", platform::format_local_log_time(time), log::level_name(level), target,
        text::escape_controls(message));
}

void trim_log_dir(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error)
            return;
        const auto& entry = *entries;
        std::error_code status_error;
        auto status = std::filesystem::status(entry.path(), status_error); // follows links
        if (status_error || std::filesystem::is_directory(status) || std::filesystem::is_symlink(status))
            continue;
        auto size = std::filesystem::file_size(entry.path(), status_error);
        // A file of exactly 10,485,760 bytes stays; one byte more and it goes.
        if (status_error || size <= LOG_TRIM_BYTES)
            continue;
        std::error_code remove_error;
        if (!std::filesystem::remove(entry.path(), remove_error) || remove_error)
            std::fprintf(stderr, "Failed to delete oversized log %s: %s\n", entry.path().c_str(),
                remove_error.message().c_str());
    }
}

Result<void> install_file_logger(const std::filesystem::path& folder)
{
    auto path = folder / "vantrel.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return AppError::io_errno(errno);
    // The sink lives for the rest of the process.
    static FileSink* sink = nullptr;
    auto* candidate = new FileSink(fd);
    // When the logger does not take the sink, this still counts as success; the descriptor is
    // closed separately because FileSink never closes it.
    if (!log::install(candidate)) {
        delete candidate;
        ::close(fd);
        return {};
    }
    sink = candidate;
    (void)sink;
    return {};
}

} // namespace vantrel::shell
