/*
 * Opens, writes and closes stdio streams for output, turning each failure into an error that holds
 * a system error code.
 */
#include "platform/stdio_file.h"

#include <cerrno>

namespace vantrel::platform {

Result<StdioFile> create_file(const std::filesystem::path& path)
{
    // "e" is glibc's O_CLOEXEC.
    StdioFile file(std::fopen(path.c_str(), "wbe"));
    if (!file)
        return AppError::io_errno(errno);
    return file;
}

Result<void> write_all(std::FILE* file, std::span<const std::byte> bytes)
{
    if (bytes.empty())
        return {};
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return AppError::io_errno(errno != 0 ? errno : EIO);
    return {};
}

Result<void> close_file(StdioFile& file)
{
    // Released first, so the unique_ptr cannot close the stream again; an empty handle counts as
    // success.
    std::FILE* raw = file.release();
    if (raw == nullptr)
        return {};
    // Cleared so that a stale errno is not reported.
    errno = 0;
    if (std::fclose(raw) != 0)
        return AppError::io_errno(errno != 0 ? errno : EIO);
    return {};
}

} // namespace vantrel::platform
