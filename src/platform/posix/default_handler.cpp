/*
 * Vets a target and hands it to an external opener process. The check sorts the target into web
 * link or local path and rejects everything else; open_with_default_handler starts the opener only
 * after that check passes, while start_opener itself does not look at the target. The environment
 * override is read again on each call.
 */
#include "platform/default_handler.h"

#include <cstdlib>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/text.h"
#include "platform/child_process.h"

namespace vantrel::platform {

namespace {

bool has_blank_or_control(std::string_view text)
{
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would
    // count as control characters.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return true;
    return false;
}

bool starts_with_shebang(const char* path)
{
    char head[2] {};
    std::ifstream file(path, std::ios::binary);
    // A file shorter than two bytes fails the read and so counts as having no shebang.
    return file.read(head, 2) && head[0] == '#' && head[1] == '!';
}

const char* opener_from_environment()
{
    const char* opener = std::getenv("VANTREL_OPENER");
    // A variable that is set but empty counts as not set.
    return opener && *opener ? opener : nullptr;
}

} // namespace

Result<OpenTarget> check_open_target(std::string_view target)
{
    if (text::starts_with_ascii_ci(target, "http://") || text::starts_with_ascii_ci(target, "https://")) {
        auto rest = target.substr(target.find("//") + 2);
        if (rest.empty() || has_blank_or_control(target) || !text::is_valid_utf8(target))
            return AppError::system(fmt::format("Not a valid link: {}", target));
        return OpenTarget::WebUrl;
    }
    // An embedded NUL would end the C string early, so stat would examine a different path from
    // the one given.
    if (target.empty() || target.front() != '/' || target.find('\0') != std::string_view::npos)
        return AppError::system(fmt::format("Only absolute paths and http(s) links can be opened: {}", target));
    struct stat status { };
    if (::stat(std::string(target).c_str(), &status) != 0)
        return AppError::system(fmt::format("Path not found: {}", target));
    if (S_ISDIR(status.st_mode))
        return OpenTarget::LocalPath;
    if (!S_ISREG(status.st_mode))
        return AppError::system(fmt::format("Not a file or folder: {}", target));
    // The default handler of a program or a launcher would run it.
    std::string file(target);
    // One execute bit, for any class of user, is enough. stat followed symbolic links, so the mode
    // is that of the file linked to.
    if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || text::ascii_lower(target).ends_with(".desktop")
        || starts_with_shebang(file.c_str()))
        return AppError::system(fmt::format("Refusing to open a program: {}", target));
    return OpenTarget::LocalPath;
}

Result<void> open_with_default_handler(std::string_view target)
{
    TRY(check_open_target(target));
    if (auto started = start_opener(target); !started)
        return AppError::system(fmt::format("Failed to start the opener: {}", started.error().message()));
    return {};
}

bool opener_overridden()
{
    return opener_from_environment() != nullptr;
}

Result<void> start_opener(std::string_view target)
{
    const char* opener = opener_from_environment();
    std::vector<std::string> args { std::string(target) };
    auto child = TRY(ChildProcess::spawn(opener ? opener : "xdg-open", args, { .outlives_program = true }));
    // The opener hands over to the handler and ends soon; reap it without holding up the caller.
    child_reaper().adopt(std::move(child));
    return {};
}

} // namespace vantrel::platform
