#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

// Zip archives (libzip), unpacked defensively.
namespace vantrel::platform {

struct ZipLimits {
    std::uint64_t max_total_bytes { 2ULL * 1024 * 1024 * 1024 };
    std::uint64_t max_entries { 100'000 };
};

// Unpacks every entry of the archive under `destination`, an existing empty folder that nobody else writes
// (a PrivateDir). The whole archive is refused, before anything is written, when an entry's name is absolute,
// holds a ".." component or a backslash, names a link or anything else that is neither a file nor a folder, or
// when the entries or their sizes pass the limits; files are created exclusively (mode 0644), never through a
// link. AppError::Io naming the entry; on a failure part of the archive may be left under `destination`.
Result<void> extract_zip(
    const std::filesystem::path& archive, const std::filesystem::path& destination, const ZipLimits& limits = {});

} // namespace vantrel::platform
