#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace vantrel::platform {

// A fresh folder "<prefix>XXXXXX" in the user's private temporary folder, made by mkdtemp (created
// exclusively, mode 0700, never an existing folder or a link), removed with its content when the owner goes.
// Move-only.
class PrivateDir {
public:
    static Result<PrivateDir> create(std::string_view prefix);
    PrivateDir(PrivateDir&& other) noexcept;
    PrivateDir& operator=(PrivateDir&& other) noexcept;
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    ~PrivateDir();

    const std::filesystem::path& path() const { return m_path; }
    // Keeps the folder on disk from now on; gives its path.
    std::filesystem::path release() { return std::exchange(m_path, {}); }

private:
    explicit PrivateDir(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    void remove();
    std::filesystem::path m_path;
};

} // namespace vantrel::platform
