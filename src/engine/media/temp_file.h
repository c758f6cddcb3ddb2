#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.h"

namespace vantrel::media {

// A file this program wrote into its instance's temporary folder, deleted (errors ignored) when its owner drops
// it. Move-only. Remains are swept at window close (all names begin with "vantrel_"), those of a crash at the
// next start.
class TempFile {
public:
    // Writes `bytes` to "<temporary folder>/vantrel_<infix><uuid>.<extension>". Fails with AppError::Io.
    static Result<TempFile> write(
        std::string_view infix, std::string_view extension, std::span<const std::uint8_t> bytes);
    // Names "<temporary folder>/vantrel_<uuid>.<extension>" (temp_file_path) for the caller to write; nothing is
    // created. Whatever is at the path when the owner drops it is deleted.
    static Result<TempFile> reserve(std::string_view extension);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return m_path; }
    // Deletes the file now.
    void remove();

private:
    explicit TempFile(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    std::filesystem::path m_path;
};

} // namespace vantrel::media
