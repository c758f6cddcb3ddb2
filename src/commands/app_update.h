#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_context.h"

// The update check against the maker's version list and the install of a newer build. On Linux the package
// (a Windows installer) is downloaded into a private folder, checked against the SHA-256 digest published
// beside it, and handed to the update launcher; without one it stays where it is, unrun, and the program goes on.
namespace vantrel::commands {

// Names a program that gets the package's path and its setup arguments; tests record with it.
inline constexpr std::string_view UPDATE_LAUNCHER_VARIABLE = "VANTREL_UPDATE_LAUNCHER";

struct Version {
    std::uint32_t major { 0 };
    std::uint32_t minor { 0 };
    std::uint32_t patch { 0 };
    auto operator<=>(const Version&) const = default;
};

// "1.2" is 1.2.0, "1.2.3.4" is 1.2.3; each number may carry a leading "+"; "1", "1..2" and "-1.2" are unreadable.
std::optional<Version> parse_version(std::string_view);

enum class UpdateFileClass { Installer, PortableWithVersion, PortableWithoutVersion };

struct UpdateFile {
    UpdateFileClass kind { UpdateFileClass::Installer };
    std::string name; // as the list writes it
    std::string version_text; // empty for a portable build without version
    Version version;
    bool operator==(const UpdateFile&) const = default;
};

std::optional<UpdateFile> classify_update_file(std::string_view name);

struct UpdateInfo {
    std::string current_version;
    std::string latest_version;
    bool update_available { false };
    std::string download_url;
    std::string installer_name;
    std::string portable_download_url;
    std::string portable_name;

    json::OrderedJson to_json() const;
    bool operator==(const UpdateInfo&) const = default;
};

// Reads a version list body (a JSON array, a JSON object or text lines). Fails with "Vantrel version info not
// found" when it names no installer and no portable build with a version.
Result<UpdateInfo> read_version_list(std::string_view body, std::string_view site_base, std::string_view current);

struct UpdateConfig {
    std::string site_base;
    std::string current_version;
    std::chrono::seconds check_timeout { 30 };
    std::chrono::seconds install_timeout { 600 };
    std::uint64_t max_list_bytes { 1024 * 1024 };
    std::uint64_t max_package_bytes { 2ULL * 1024 * 1024 * 1024 };
    // None: the verified package is kept for the user and not run.
    std::optional<std::filesystem::path> launcher;
};

struct InstalledUpdate {
    std::filesystem::path package;
    bool handed_over { false }; // the launcher was started on it
};

// Blocks for the request.
Result<UpdateInfo> check_app_update(const UpdateConfig&);

// Downloads and checks the package and starts the launcher on it (not waited for) when one is set; the
// package's folder stays either way. Fails, with nothing started and the private folder removed, when the
// address is outside the site's "/products/", a transfer fails, the digest is missing or does not match, or
// the launcher cannot be started.
Result<InstalledUpdate> install_update_package(const UpdateConfig&, const std::string& download_url);

// The commands: check_app_update_cmd answers UpdateInfo; install_app_update {downloadUrl} answers
// {"handedOver", "packagePath"} and, only when the package went to the launcher, asks the shell to end the
// program with exit code 0.
Result<json::OrderedJson> check_app_update_cmd(const CommandContext&);
Result<json::OrderedJson> install_app_update(const CommandContext&);

} // namespace vantrel::commands
