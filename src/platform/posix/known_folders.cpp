/*
 * Finds the user's standard folders from environment variables, the XDG conventions and
 * user-dirs.dirs, with HOME as the base for every default. These lookups create nothing and give
 * no value when HOME is needed but not set. The temporary folder is different: it is created on
 * demand and checked for privacy on each call, since its parent is usually shared with other
 * users.
 */
#include "platform/known_folders.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::platform {

namespace {

// An empty variable counts as unset, which also lets callers read the first character without a
// check.
std::optional<std::string> env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback_under_home)
{
    // XDG says relative values are to be ignored.
    if (auto value = env(variable); value && value->front() == '/')
        return std::filesystem::path(*value);
    if (auto home = home_dir())
        return *home / fallback_under_home;
    return std::nullopt;
}

// Looks up XDG_<NAME>_DIR in user-dirs.dirs: lines like XDG_VIDEOS_DIR="$HOME/Videos".
std::optional<std::filesystem::path> user_dir(std::string_view key, const char* fallback_name)
{
    // HOME is required even if the file holds an absolute path, because the fallback and the
    // comparison below use it.
    auto home = home_dir();
    if (!home)
        return std::nullopt;
    if (auto config = roaming_app_data_dir()) {
        std::ifstream file(*config / "user-dirs.dirs");
        std::string line;
        while (std::getline(file, line)) {
            // The "=" must follow the key directly, so a longer name that merely begins with the
            // key does not match.
            if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
                continue;
            // With HOME=/home/u, the line XDG_VIDEOS_DIR="$HOME/Clips" loses its quotes, then its
            // first 5 characters, and becomes /home/u/Clips.
            std::string value = line.substr(key.size() + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (value.starts_with("$HOME"))
                value = home->native() + value.substr(5);
            // xdg-user-dirs points a disabled folder at the home folder itself, so such an entry
            // is passed over, as are relative ones.
            if (!value.empty() && value.front() == '/' && std::filesystem::path(value) != *home)
                return std::filesystem::path(value);
        }
    }
    return *home / fallback_name;
}

} // namespace

std::optional<std::filesystem::path> home_dir()
{
    if (auto home = env("HOME"))
        return std::filesystem::path(*home);
    return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data_dir()
{
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_app_data_dir()
{
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> cache_dir()
{
    return xdg_dir("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> videos_dir()
{
    return user_dir("XDG_VIDEOS_DIR", "Videos");
}

std::optional<std::filesystem::path> documents_dir()
{
    return user_dir("XDG_DOCUMENTS_DIR", "Documents");
}

// The user id in the name keeps users apart within a shared base folder.
Result<std::filesystem::path> temp_dir()
{
    std::filesystem::path base = env("TMPDIR").value_or("/tmp");
    auto folder = base / fmt::format("vantrel-{}", ::getuid());
    // An existing folder is the normal case after the first call; whether it may be used is
    // decided by the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return AppError::io_errno(errno);
    struct stat info { };
    // lstat looks at the entry itself, so a symbolic link under this name is refused and not
    // followed.
    if (::lstat(folder.c_str(), &info) != 0)
        return AppError::io_errno(errno);
    // No rights for group or others: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and fails.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return AppError::io(fmt::format("temporary folder {} is not a private folder of this user", folder.native()));
    return folder;
}

// The kernel keeps this link for each process; without a readable /proc there is no answer.
std::optional<std::filesystem::path> current_exe_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return path;
}

} // namespace vantrel::platform
