/*
 * Ties a file in the temporary folder to an object's lifetime, with the path as the mark of
 * ownership: an empty path owns nothing, so moves empty the source and its destructor deletes
 * nothing.
 */
#include "engine/media/temp_file.h"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "engine/media/process_registry.h"
#include "platform/instance_dir.h"
#include "platform/uuid.h"

namespace vantrel::media {

Result<TempFile> TempFile::write(
    std::string_view infix, std::string_view extension, std::span<const std::uint8_t> bytes)
{
    const auto folder = TRY(platform::instance_temp_dir());
    TempFile file(folder / fmt::format("vantrel_{}{}.{}", infix, platform::new_uuid_v4(), extension));
    // Cleared so that a stale error is not reported; if the stream fails and errno stays 0, EIO
    // stands in.
    errno = 0;
    std::ofstream out(file.m_path, std::ios::binary | std::ios::trunc);
    if (!out)
        return AppError::io_errno(errno != 0 ? errno : EIO);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails late, as on a full disk, shows in the
    // check below.
    out.close();
    if (!out)
        return AppError::io_errno(errno != 0 ? errno : EIO); // the partial file goes with `file`
    return file;
}

Result<TempFile> TempFile::reserve(std::string_view extension)
{
    return TempFile(TRY(temp_file_path(extension)));
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
{
}

TempFile& TempFile::operator=(TempFile&& other) noexcept
{
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

TempFile::~TempFile()
{
    remove();
}

void TempFile::remove()
{
    if (m_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
    m_path.clear();
}

} // namespace vantrel::media
