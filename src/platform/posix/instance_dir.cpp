/*
 * Gives the process a temporary folder of its own and clears away the folders of processes that
 * have ended. The sign of life is a flock on a file inside each folder: the kernel drops it when
 * the process ends, even after a crash, so whoever can take the lock knows the owner is gone.
 * Creating and sweeping both work below temp_dir(), and the name prefix tells finished folders
 * from ones still being set up.
 */
#include "platform/instance_dir.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/known_folders.h"
#include "platform/posix/fd.h"

namespace vantrel::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view INSTANCE_PREFIX = "instance-";
constexpr std::string_view LOCK_NAME = ".lock";

struct Instance {
    fs::path parent;
    fs::path folder;
    int lock { -1 }; // held until the process ends
};

// Guards current_instance(); hold it for as long as the returned reference is in use.
std::mutex& instance_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<Instance>& current_instance()
{
    static std::optional<Instance> instance;
    return instance;
}

// lstat does not follow links, so a symbolic link to a folder is refused.
bool is_own_folder(const fs::path& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// The folder is made under a name no sweeper looks at, locked, then renamed into place, so a sweeper never
// sees an instance folder without its lock held.
Result<Instance> make_instance(const fs::path& parent)
{
    // mkdtemp replaces the Xs in place, so the string must be writable and holds the real path
    // afterwards.
    std::string pattern = (parent / fmt::format(".new-{}{}-XXXXXX", INSTANCE_PREFIX, ::getpid())).native();
    if (!::mkdtemp(pattern.data()))
        return AppError::io_errno(errno);
    fs::path staging(pattern);
    // Takes the error code as a value because the clean-up may overwrite errno.
    auto fail = [&](int code) -> Result<Instance> {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return AppError::io_errno(code);
    };
    int lock = ::open((staging / LOCK_NAME).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return fail(errno);
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        int code = errno;
        ::close(lock);
        return fail(code);
    }
    // Dropping ".new-" turns ".new-instance-42-Ab12Cd" into "instance-42-Ab12Cd". The lock belongs
    // to the open file and not to its path, so it survives the rename.
    auto folder = parent / staging.filename().native().substr(std::string_view(".new-").size());
    if (::rename(staging.c_str(), folder.c_str()) != 0) {
        int code = errno;
        ::close(lock);
        return fail(code);
    }
    return Instance { parent, folder, lock };
}

} // namespace

// Repeated calls return the same folder. A new one is made when the temporary folder has changed
// or the old one has vanished.
Result<fs::path> instance_temp_dir()
{
    auto parent = TRY(temp_dir());
    std::lock_guard guard(instance_mutex());
    auto& instance = current_instance();
    if (instance && instance->parent == parent && is_own_folder(instance->folder))
        return instance->folder;
    if (instance) {
        ::close(instance->lock);
        // Emptied before the next attempt, so a failure there does not leave a closed descriptor
        // on record.
        instance.reset();
    }
    instance = TRY(make_instance(parent));
    return instance->folder;
}

// Best effort: errors are dropped, and what could not be removed is left for a later sweep.
void sweep_ended_instance_dirs()
{
    auto parent = temp_dir();
    if (!parent)
        return;
    std::error_code error;
    fs::directory_iterator entries(*parent, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const auto& folder = entries->path();
        if (!folder.filename().native().starts_with(INSTANCE_PREFIX) || !is_own_folder(folder))
            continue;
        // O_NONBLOCK keeps the open from hanging on a FIFO of that name. The lock counts per open
        // file, so this process's own folder also shows as held and is kept.
        detail::Fd lock(::open((folder / LOCK_NAME).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        // Every live instance's folder has its lock file, held; a folder without one belongs to nobody.
        if (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

} // namespace vantrel::platform
