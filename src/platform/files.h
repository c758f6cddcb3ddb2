#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vantrel::platform {

// Reads a whole file.
Result<std::string> read_file(const std::filesystem::path&);
// Reads a whole regular file (links followed) of at most `max_bytes`, never blocking on what it opens: a
// FIFO, device or socket is refused before anything is read, and so is a larger file (also one that grows
// past the limit while it is read). AppError::Io naming the cause; running out of memory is one too.
Result<std::string> read_regular_file(const std::filesystem::path&, std::uint64_t max_bytes);

// A regular file (links followed) open for reading. Anything else at the path (a folder, a FIFO, a device, a
// socket) is refused before it is opened, so a reader never waits on a FIFO's writer nor reads a device that
// never ends. AppError::Io: the system error, or "not a regular file".
class RegularFile {
public:
    static Result<RegularFile> open(const std::filesystem::path&);
    RegularFile(RegularFile&&) noexcept;
    RegularFile& operator=(RegularFile&&) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // The size when opened.
    std::uint64_t size() const { return m_size; }
    // Fills `out` from `offset` on; fewer bytes (the count returned) at the end of the file.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    RegularFile(int fd, std::uint64_t size)
        : m_fd(fd)
        , m_size(size)
    {
    }
    int m_fd { -1 };
    std::uint64_t m_size { 0 };
};

// The refusal text of a file of `size` bytes past a reader's `max_bytes`.
std::string file_too_large_text(std::uint64_t size, std::uint64_t max_bytes);
// Replaces a file's content atomically: writes a temporary file in the same folder, flushes and syncs it, and
// renames it over the target, so a crash leaves either the old or the new content, never a mix.
Result<void> write_file_atomic(const std::filesystem::path&, std::string_view content);
// True when the path (links followed) is a regular file this process may execute.
bool is_executable_file(const std::filesystem::path&);
// Creates a folder with its missing parents.
Result<void> create_dirs(const std::filesystem::path&);
// True when something (a file, a folder, a link even if dangling) is at the path.
bool path_exists(const std::filesystem::path&);
// True when both paths name one existing file: the same device and inode after following links, so an alias
// ("dir/./a.wav", "../dir/a.wav", a symbolic or a hard link) counts as the file itself. False when either path
// names nothing (a file still to be written is never an existing input).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// True when both paths name one place: same_file, or, for a path that does not exist yet, equal once links in
// the existing part are resolved and "." and ".." are gone.
bool same_location(const std::filesystem::path&, const std::filesystem::path&);

// Creates an empty file at the path only when nothing is there yet (O_EXCL; links are not followed), so two
// writers choosing one name never both get it. True when this call created it, false when something was
// there; AppError::Io for every other failure.
Result<bool> create_file_exclusive(const std::filesystem::path&);

// Bytes an unprivileged writer may still store on the file system that holds `path` (an existing file or
// folder). AppError::Io with the system error.
Result<std::uint64_t> free_space(const std::filesystem::path&);

} // namespace vantrel::platform
