#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/child_process.h"
#include "platform/pipe.h"

// The registry of long-running ffmpeg children, which clearing the job list and closing the window kill, and
// the program's temporary files.
//
// Who registers: the encoder's ffmpeg, the generic pipeline's transcode, two-pass encode, remux and frame
// decoder, the preview's decoders. One-shot runs that their caller waits for at once are not registered.
//
// The rule that keeps kill_all from reaching a process that is not ours: an id leaves the registry
// before its child is reaped. register_child() arranges that on every path (wait, try_wait, drop). Each entry
// also holds a ProcessRef (a pidfd), so even an id registered by number and reaped too early is never
// signalled once the number names another process.
namespace vantrel::media {

inline constexpr std::string_view PROCESS_REGISTRY_TARGET = "vantrel_lib::engine::process_registry";
inline constexpr std::string_view GENERIC_DECODER_TARGET = "vantrel_lib::engine::generic_decoder";
inline constexpr std::string_view TEMP_FILE_PREFIX = "vantrel_";
inline constexpr std::size_t STDOUT_READER_CAPACITY = 4 * 1024 * 1024;

// A list (not a set) of registered ids under one mutex. Thread-safe; the lock is held only for one list
// change, or while kill_all signals (a signal is one system call, so this stays short).
class ProcessRegistry {
public:
    // Logs "[ProcessRegistry] Registered FFmpeg PID: {}".
    void register_pid(std::uint32_t pid);
    // Removes every entry equal to the id (none is no error); logs "[ProcessRegistry] Unregistered FFmpeg PID: {}".
    void unregister_pid(std::uint32_t pid);
    // SIGKILLs every listed process in registration order ("[ProcessRegistry] Killing FFmpeg PID: {}") and
    // empties the list.
    void kill_all();
    std::vector<std::uint32_t> pids() const;
    // SIGKILLs every listed process of the group, whatever its state (a stopped one included), and returns how
    // many were signalled. They stay listed until their owners reap them. Group 0 ends nothing.
    std::size_t kill_group(std::uint64_t group);

private:
    struct Entry {
        std::uint32_t pid;
        std::optional<platform::ProcessRef> ref;
        std::uint64_t group { 0 };
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Children belong to the group that is current on the thread that registers them (0, none, outside any
// scope), so a run's cancel can end all of them. A new group number is never 0 and never repeats.
std::uint64_t new_child_group();
std::uint64_t current_child_group();
// Makes `group` the calling thread's current group for the scope's life; nests.
class ChildGroupScope {
public:
    explicit ChildGroupScope(std::uint64_t group);
    ~ChildGroupScope();
    ChildGroupScope(const ChildGroupScope&) = delete;
    ChildGroupScope& operator=(const ChildGroupScope&) = delete;

private:
    std::uint64_t m_previous;
};
// Registers a started child and makes its reap unregister it first, on whichever path reaps it. The registry
// must outlive the child.
void register_child(ProcessRegistry& registry, platform::ChildProcess& child);
// platform::run_to_completion with the child registered while it runs, for a one-shot run that must not
// outlive a window close (the sound-track extraction). Its caller still waits for it: a job's cancel does
// not reach it, only the registry's kill_all does.
Result<platform::RunOutput> run_registered_to_completion(ProcessRegistry& registry,
    const std::filesystem::path& program, std::span<const std::string> args, platform::RunOptions options = {});

// "<temporary folder>/vantrel_<uuid>.<extension>" with leading dots of the extension dropped; creates nothing.
// The temporary folder is this instance's own (platform::instance_temp_dir), inside the user's private one;
// fails only when it is unusable.
Result<std::filesystem::path> temp_file_path(std::string_view extension);
// Deletes every file (or link to a file) whose name begins with "vantrel_" in this instance's temporary
// folder, one level, folders never. Only for window close, after every job has been cancelled: there is no age
// test. Other instances' files are not touched.
void cleanup_stale_temp_files();
// Start-up: removes the temporary folders that instances which have ended left behind.
void sweep_ended_instances_temp_files();

// Kills the child (an ended child is no error), closes its standard input, reaps it and unregisters its id
// before the reap. Errors are ignored; returns at once for a child that has ended.
void wait_child_and_unregister(ProcessRegistry& registry, platform::ChildProcess& child);

// A 4 MiB buffered reader over a child's standard output, for raw frames.
platform::BufferedReader new_stdout_reader(platform::PipeReader pipe);
// Thread body: reads the pipe to its end and returns the bytes (a read error ends the reading silently).
std::string drain_pipe_to_string(platform::PipeReader pipe);
// Thread body: reads the decoder's standard error to its end and logs it once at Debug as "[Decoder stderr] {}".
void drain_decoder_stderr(platform::PipeReader pipe);

} // namespace vantrel::media
