#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_context.h"

// Import from a web address: the download into the program's download folder, the choice of its type and
// name, and the job made from it.
namespace vantrel::commands {

struct UrlImportOptions {
    // A body larger than this is not stored.
    std::uint64_t max_download_bytes { 8ULL * 1024 * 1024 * 1024 };
    std::chrono::seconds timeout { 120 };
    // $XDG_DATA_HOME/vantrel/downloads (else the same under the temporary folder) when unset.
    std::optional<std::filesystem::path> download_dir;
};

// add_media_from_url {url}: downloads, probes and adds the file as a job; answers its SwfInfo.
Result<json::OrderedJson> add_media_from_url(const CommandContext&);

// Streams the body to a part file in the download folder, which becomes the stored file once the body is
// complete and its type is known; on any failure the part file is deleted and nothing is stored. Job errors
// for the address and the transfer, Io errors for the folder and the file. Blocks for the transfer.
Result<std::filesystem::path> download_media_from_url(const std::string& url, const UrlImportOptions& = {});

// The address's last segment when its own extension equals `type` (ASCII case ignored), else none.
std::optional<std::string> keep_url_file_name(const std::optional<std::string>& segment, std::string_view type);
// Every character other than an ASCII letter, digit, "-" or "." becomes one "_".
std::string sanitize_file_name(std::string_view);

} // namespace vantrel::commands
