#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "core/result.h"

namespace vantrel::platform {

struct StdioFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open stdio stream; dropping it closes the stream and ignores close errors (use close_file to see them).
using StdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;

// Creates or truncates a file for writing. The descriptor is close-on-exec, so child processes started
// meanwhile never inherit it. AppError::Io with the system error.
Result<StdioFile> create_file(const std::filesystem::path&);
// Writes all bytes; AppError::Io with the system error.
Result<void> write_all(std::FILE*, std::span<const std::byte>);
// Flushes and closes, reporting a late write error (a full disk shows here). The stream is gone either way.
Result<void> close_file(StdioFile&);

} // namespace vantrel::platform
