#include "platform/files.h"

#include <cerrno>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/posix/fd.h"
#include "platform/uuid.h"

namespace vantrel::platform {

using detail::Fd;
using detail::write_all;

namespace {

// One read (at `offset` when it is not negative), retried after signals; 0 at the end of the file.
Result<std::size_t> read_retrying(int fd, std::uint8_t* buffer, std::size_t size, off_t offset = -1)
{
    for (;;) {
        ssize_t count = offset < 0 ? ::read(fd, buffer, size) : ::pread(fd, buffer, size, offset);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            return AppError::io_errno(errno);
    }
}

} // namespace

Result<std::string> read_file(const std::filesystem::path& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return AppError::io_errno(errno);
    std::string content;
    std::uint8_t buffer[65536];
    while (auto count = TRY(read_retrying(fd.get(), buffer, sizeof buffer)))
        content.append(reinterpret_cast<const char*>(buffer), count);
    return content;
}

Result<RegularFile> RegularFile::open(const std::filesystem::path& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return AppError::io_errno(errno);
    if (!S_ISREG(status.st_mode))
        return AppError::io("not a regular file");
    // Non-blocking, so a FIFO swapped in after the check is not waited on; the check is repeated on the
    // descriptor itself.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return AppError::io_errno(errno);
    Fd owner(fd);
    if (::fstat(fd, &status) != 0)
        return AppError::io_errno(errno);
    if (!S_ISREG(status.st_mode))
        return AppError::io("not a regular file");
    owner.release();
    return RegularFile(fd, static_cast<std::uint64_t>(status.st_size));
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
{
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
    }
    return *this;
}

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<std::size_t> RegularFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    std::size_t filled = 0;
    while (filled < out.size()) {
        auto count
            = TRY(read_retrying(m_fd, out.data() + filled, out.size() - filled, static_cast<off_t>(offset + filled)));
        if (count == 0)
            break;
        filled += count;
    }
    return filled;
}

std::string file_too_large_text(std::uint64_t size, std::uint64_t max_bytes)
{
    return fmt::format("file too large: {} bytes, more than the {} read here", size, max_bytes);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes)
{
    auto file = TRY(RegularFile::open(path));
    if (file.size() > max_bytes)
        return AppError::io(file_too_large_text(file.size(), max_bytes));
    std::string content;
    try {
        content.resize(static_cast<std::size_t>(file.size()));
    } catch (const std::bad_alloc&) {
        return AppError::io("out of memory");
    }
    auto count = TRY(file.read_at(0, { reinterpret_cast<std::uint8_t*>(content.data()), content.size() }));
    content.resize(count);
    return content;
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content)
{
    auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    auto temporary = folder / ("." + path.filename().native() + "." + new_uuid_v4() + ".tmp");
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return AppError::io_errno(errno);
    auto fail = [&](AppError error) -> Result<void> {
        ::unlink(temporary.c_str());
        return error;
    };
    if (auto written = write_all(fd.get(), content); !written)
        return fail(written.take_error());
    if (::fsync(fd.get()) != 0)
        return fail(AppError::io_errno(errno));
    if (auto closed = fd.close(); !closed)
        return fail(closed.take_error());
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(AppError::io_errno(errno));
    // Make the rename itself durable.
    Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
    return {};
}

bool is_executable_file(const std::filesystem::path& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<void> create_dirs(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return AppError::io_errno(error.value());
    return {};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat first { };
    struct stat second { };
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Result<bool> create_file_exclusive(const std::filesystem::path& path)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0) {
        if (errno == EEXIST)
            return false;
        return AppError::io_errno(errno);
    }
    TRY(fd.close());
    return true;
}

Result<std::uint64_t> free_space(const std::filesystem::path& path)
{
    struct statvfs info { };
    if (::statvfs(path.c_str(), &info) != 0)
        return AppError::io_errno(errno);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

bool path_exists(const std::filesystem::path& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

bool same_location(const std::filesystem::path& first, const std::filesystem::path& second)
{
    if (same_file(first, second))
        return true;
    std::error_code error;
    auto a = std::filesystem::weakly_canonical(std::filesystem::absolute(first, error), error);
    if (error)
        return first.lexically_normal() == second.lexically_normal();
    auto b = std::filesystem::weakly_canonical(std::filesystem::absolute(second, error), error);
    if (error)
        return first.lexically_normal() == second.lexically_normal();
    return a == b;
}

} // namespace vantrel::platform
