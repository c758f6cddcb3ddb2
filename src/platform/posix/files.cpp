/*
 * File access on top of POSIX calls: whole-file and positional reads, atomic replacement,
 * exclusive creation and path queries. Reads go through one helper that retries after signals, and
 * failures of system calls mostly travel back as errno-based errors. Descriptors are held by
 * owners that close them on every early return; RegularFile keeps its own for as long as it lives.
 */
#include "platform/files.h"

#include <cerrno>
#include <limits>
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
        // pread leaves the descriptor's own position untouched, so reads at an offset do not
        // disturb one another.
        ssize_t count = offset < 0 ? ::read(fd, buffer, size) : ::pread(fd, buffer, size, offset);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            return AppError::io_errno(errno);
    }
}

// Appends what the descriptor holds up to its end; false, with the bytes read so far, once it holds more than
// `max_bytes`.
Result<bool> read_to_end(int fd, std::string& content, std::uint64_t max_bytes)
{
    std::uint8_t buffer[65536];
    while (true) {
        auto count = TRY(read_retrying(fd, buffer, sizeof buffer));
        if (count == 0)
            return true;
        // Tested before appending, so the content never exceeds the limit. With a limit of 100,000
        // and two full chunks of 65,536, the second is dropped whole and the first stays.
        if (content.size() + count > max_bytes)
            return false;
        content.append(reinterpret_cast<const char*>(buffer), count);
    }
}

} // namespace

Result<std::string> read_file(const std::filesystem::path& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return AppError::io_errno(errno);
    std::string content;
    TRY(read_to_end(fd.get(), content, std::numeric_limits<std::uint64_t>::max()));
    return content;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return AppError::io_errno(errno);
    struct stat info { };
    // Asking the open descriptor rather than the path ensures that the file checked is the file
    // read.
    if (::fstat(fd.get(), &info) != 0)
        return AppError::io_errno(errno);
    if (!S_ISREG(info.st_mode))
        return AppError::io(fmt::format("{} is not a regular file", path.native()));
    auto too_large = [&] { return AppError::io(fmt::format("{} is larger than {} bytes", path.native(), max_bytes)); };
    // Refusing here avoids reserving memory for a file that is already known to be too large.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return too_large();
    // Covers both the reserve and any growth while appending, so running out of memory becomes an
    // ordinary error.
    try {
        std::string content;
        content.reserve(static_cast<std::size_t>(info.st_size));
        if (!TRY(read_to_end(fd.get(), content, max_bytes)))
            return too_large(); // it grew while it was read
        return content;
    } catch (const std::bad_alloc&) {
        return AppError::io(fmt::format("not enough memory to read {}", path.native()));
    }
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
    // Ownership moves to the returned object; without the release, the local owner would close the
    // descriptor on return.
    owner.release();
    return RegularFile(fd, static_cast<std::uint64_t>(status.st_size));
}

// The source is left with -1, so its destructor closes nothing.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
{
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    // Without this test, self-assignment would close the descriptor the object is still using.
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
    // A single read may deliver less than asked, so the loop goes on until the span is full or the
    // file ends. Asking for 100 bytes at offset 950 of a 1,000-byte file returns 50.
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

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content)
{
    // The temporary file sits beside the target because rename cannot cross file systems. A bare
    // file name has no parent, so the current folder stands in.
    auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    auto temporary = folder / ("." + path.filename().native() + "." + new_uuid_v4() + ".tmp");
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return AppError::io_errno(errno);
    // The error is built from errno before this runs, so the unlink cannot overwrite the cause.
    auto fail = [&](AppError error) -> Result<void> {
        ::unlink(temporary.c_str());
        return error;
    };
    if (auto written = write_all(fd.get(), content); !written)
        return fail(written.take_error());
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // pointing at incomplete content.
    if (::fsync(fd.get()) != 0)
        return fail(AppError::io_errno(errno));
    if (auto closed = fd.close(); !closed)
        return fail(closed.take_error());
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(AppError::io_errno(errno));
    // Make the rename itself durable.
    Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: the new content is already in place, so a failure here is not reported.
    if (directory.get() >= 0)
        ::fsync(directory.get());
    return {};
}

bool is_executable_file(const std::filesystem::path& path)
{
    struct stat status { };
    // Directories also carry execute bits, meaning search permission, so the regular-file test is
    // needed to exclude them.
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
    // A path that cannot be examined matches nothing, not even itself.
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0)
        return false;
    // Inode numbers are unique only within one device, so both values must agree.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Result<bool> create_file_exclusive(const std::filesystem::path& path)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0) {
        // An existing entry is an expected outcome, reported as false and not as an error.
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
    // Counts the blocks open to unprivileged users, in fragment units: 1,000 blocks of 4,096 bytes
    // give 4,096,000. Widening first keeps the product in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

bool path_exists(const std::filesystem::path& path)
{
    struct stat info { };
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

bool same_location(const std::filesystem::path& first, const std::filesystem::path& second)
{
    if (same_file(first, second))
        return true;
    std::error_code error;
    // Reached when the files are not provably the same, for instance when one does not exist yet.
    // The existing leading part is resolved through its links and the rest is normalized as text.
    auto a = std::filesystem::weakly_canonical(std::filesystem::absolute(first, error), error);
    if (error)
        return first.lexically_normal() == second.lexically_normal();
    auto b = std::filesystem::weakly_canonical(std::filesystem::absolute(second, error), error);
    // The fallback compares text only: "a/./b" equals "a/b", but links are not resolved.
    if (error)
        return first.lexically_normal() == second.lexically_normal();
    return a == b;
}

} // namespace vantrel::platform
