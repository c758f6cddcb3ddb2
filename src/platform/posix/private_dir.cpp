/*
 * Owns a uniquely named folder below the user's temporary folder and deletes it with its contents
 * when the object goes away. An empty path means that nothing is owned.
 */
#include "platform/private_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/known_folders.h"

namespace vantrel::platform {

Result<PrivateDir> PrivateDir::create(std::string_view prefix)
{
    auto parent = TRY(temp_dir());
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).native();
    if (!::mkdtemp(pattern.data()))
        return AppError::io_errno(errno);
    return PrivateDir(std::filesystem::path(pattern));
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept
    : m_path(std::move(other.m_path))
{
    // A moved-from path has no guaranteed value; clearing it keeps the old object from deleting
    // the folder it gave away.
    other.m_path.clear();
}

PrivateDir& PrivateDir::operator=(PrivateDir&& other) noexcept
{
    if (this != &other) {
        remove();
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

PrivateDir::~PrivateDir()
{
    remove();
}

void PrivateDir::remove()
{
    if (m_path.empty())
        return;
    // Errors are dropped, as this runs from the destructor and from a noexcept assignment.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    m_path.clear();
}

} // namespace vantrel::platform
