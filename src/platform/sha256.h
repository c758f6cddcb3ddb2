#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

// SHA-256 digests as 64 lower-case hexadecimal digits (OpenSSL).
namespace vantrel::platform {

std::string sha256_hex(std::string_view bytes);
// Reads the file in pieces; AppError::Io when it cannot be read.
Result<std::string> sha256_file_hex(const std::filesystem::path&);

// The digest a ".sha256" file publishes: its first run of non-blank characters with double quotes removed from
// both ends, lower-cased; nullopt unless that is 64 hexadecimal digits.
std::optional<std::string> parse_published_sha256(std::string_view body);

} // namespace vantrel::platform
