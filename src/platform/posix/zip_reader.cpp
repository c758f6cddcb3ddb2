/*
 * Extracts a zip archive below a destination folder, within limits on entry count and total size.
 * extract_zip works in two passes: read_entry first turns each name into plain path components and
 * refuses links, special files and names that lead elsewhere, and only then do make_folder and
 * write_entry touch the disk. The sizes declared in the first pass are enforced again while
 * writing, because the total was worked out from them. The first error ends the work, and what was
 * already extracted stays on disk.
 */
#include "platform/zip_reader.h"

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "platform/posix/fd.h"

namespace vantrel::platform {

namespace {

namespace fs = std::filesystem;

// The archive is only read, so it is discarded rather than closed with zip_close, which is meant
// to write changes back.
struct ArchiveDeleter {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryDeleter {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// One archive entry after its checks. Folders keep size 0 and so add nothing to the total.
struct Entry {
    zip_uint64_t index { 0 };
    std::vector<std::string> components; // checked, without empty and "." parts
    bool folder { false };
    std::uint64_t size { 0 };
};

AppError refuse(std::string_view name, std::string_view reason)
{
    return AppError::io(fmt::format("zip entry \"{}\": {}", name, reason));
}

Result<Entry> read_entry(zip_t* archive, zip_uint64_t index)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    // libzip fills only the fields flagged in `valid`, so the name must be confirmed before it is
    // used.
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
        return AppError::io(fmt::format("zip entry {}: {}", index, zip_strerror(archive)));
    std::string_view name = stat.name;
    Entry entry;
    entry.index = index;
    if (name.empty() || name.front() == '/')
        return refuse(name, "absolute or empty name");
    if (name.find('\\') != std::string_view::npos)
        return refuse(name, "backslash in the name");
    entry.folder = name.back() == '/';
    std::size_t start = 0;
    // "a//./b.txt" gives "a" and "b.txt". With "a/", start reaches name.size(), one last empty
    // component is skipped, and the loop ends.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        auto component = name.substr(start, end - start);
        // Refused wherever it stands, even in "a/../b", which would stay inside; no path is ever
        // resolved.
        if (component == "..")
            return refuse(name, "leads outside the archive");
        if (!component.empty() && component != ".")
            entry.components.emplace_back(component);
        start = end + 1;
    }
    // Names such as "./" end up here, which lets extract_zip count on at least one component.
    if (entry.components.empty())
        return refuse(name, "names no file");

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return AppError::io(fmt::format("zip entry \"{}\": {}", name, zip_strerror(archive)));
    // Unix archivers keep the file mode in the upper 16 bits: 0xA1FF0000 shifts to 0xA1FF, whose
    // type bits 0xA000 mean a link. Type 0 says nothing about the kind and is accepted, and a
    // folder type counts even without a trailing slash.
    if (system == ZIP_OPSYS_UNIX) {
        auto type = (attributes >> 16) & S_IFMT;
        if (type == S_IFLNK)
            return refuse(name, "is a link");
        if (type == S_IFDIR)
            entry.folder = true;
        else if (type != 0 && type != S_IFREG)
            return refuse(name, "is neither a file nor a folder");
    }
    if (!entry.folder) {
        if (!(stat.valid & ZIP_STAT_SIZE))
            return refuse(name, "has no size");
        entry.size = stat.size;
    }
    return entry;
}

Result<void> make_folder(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0755) == 0)
        return {};
    // An existing folder is normal, as many entries share parents. lstat does not follow links, so
    // a link to a folder is refused here.
    if (errno != EEXIST)
        return AppError::io_errno(errno);
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return AppError::io_errno(errno);
    if (!S_ISDIR(info.st_mode))
        return AppError::io(fmt::format("{} is not a folder", path.native()));
    return {};
}

Result<void> write_entry(zip_t* archive, const Entry& entry, const fs::path& target)
{
    std::unique_ptr<zip_file_t, EntryDeleter> source(zip_fopen_index(archive, entry.index, 0));
    if (!source)
        return AppError::io(fmt::format("{}: {}", target.native(), zip_strerror(archive)));
    // O_EXCL makes an existing file an error, so nothing is overwritten and two entries with the
    // same path cannot both succeed.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return AppError::io(fmt::format("{}: {}", target.native(), AppError::io_errno(errno).message()));
    std::array<char, 1 << 16> buffer {};
    std::uint64_t written = 0;
    Result<void> result;
    while (result) {
        zip_int64_t count = zip_fread(source.get(), buffer.data(), buffer.size());
        if (count < 0) {
            result = AppError::io(fmt::format("{}: {}", target.native(), zip_file_strerror(source.get())));
            break;
        }
        if (count == 0)
            break;
        written += static_cast<std::uint64_t>(count);
        // Checked before the piece is written, so the file never grows past its declared size.
        if (written > entry.size) {
            result = AppError::io(fmt::format("{}: more bytes than the archive declares", target.native()));
            break;
        }
        result = detail::write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
    // The descriptor is closed on every path, but a close error is reported only when no earlier
    // one would be hidden.
    if (::close(fd) != 0 && result)
        result = AppError::io_errno(errno);
    return result;
}

} // namespace

Result<void> extract_zip(const fs::path& archive_path, const fs::path& destination, const ZipLimits& limits)
{
    int error = 0;
    std::unique_ptr<zip_t, ArchiveDeleter> archive(zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        // There is no archive object to ask after a failed open, so the message is made from the
        // bare error code.
        zip_error_t description;
        zip_error_init_with_code(&description, error);
        auto message = fmt::format("{}: {}", archive_path.native(), zip_error_strerror(&description));
        zip_error_fini(&description);
        return AppError::io(std::move(message));
    }
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries)
        return AppError::io(fmt::format("{}: too many entries", archive_path.native()));

    // Every entry is checked before the first byte is written.
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        auto entry = TRY(read_entry(archive.get(), static_cast<zip_uint64_t>(i)));
        // Subtracting avoids the overflow that total + size could have; total never exceeds the
        // limit. With a limit of 100 and 90 used, a size of 20 is more than the 10 left.
        if (entry.size > limits.max_total_bytes - total)
            return AppError::io(
                fmt::format("{}: the content is larger than {} bytes", archive_path.native(), limits.max_total_bytes));
        total += entry.size;
        entries.push_back(std::move(entry));
    }

    for (const auto& entry : entries) {
        fs::path target = destination;
        // "a/b/c.txt" makes "a" and "a/b" even if the archive has no entries for them; the folder
        // "a/b/" makes both of its components. The destination itself is not created here.
        std::size_t folders = entry.folder ? entry.components.size() : entry.components.size() - 1;
        for (std::size_t i = 0; i < folders; ++i) {
            target /= entry.components[i];
            TRY(make_folder(target));
        }
        if (!entry.folder)
            TRY(write_entry(archive.get(), entry, target / entry.components.back()));
    }
    return {};
}

} // namespace vantrel::platform
