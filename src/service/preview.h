#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "core/channel.h"
#include "core/result.h"
#include "core/swf_info.h"
#include "engine/media/media_probe.h"
#include "engine/media/tool_locator.h"
#include "platform/thread.h"
#include "service/preview_frame.h"

// The preview service: one long-lived thread, "swf-preview", owns whatever is loaded (a SWF movie's render
// engine, a media file's ffmpeg children, the sound stream) and serves requests strictly one at a time, in the
// order they arrive. Everything else talks to it through a PreviewHandle: each request carries its own one-shot
// reply and the caller blocks until the answer comes or the request's time limit passes.
namespace vantrel::service {

// Requests, each with the reply it expects.
struct LoadSwfRequest {
    std::filesystem::path path;
    ReplySender<Result<SwfInfo>> reply;
};
struct LoadMediaRequest {
    std::filesystem::path path;
    ReplySender<Result<SwfInfo>> reply;
};
struct CurrentFrameRequest {
    ReplySender<Result<PreviewFrame>> reply;
};
struct NextFrameRequest {
    ReplySender<Result<PreviewFrame>> reply;
};
struct SeekRequest {
    std::uint32_t frame { 0 };
    ReplySender<Result<void>> reply;
};
struct UnloadRequest {
    ReplySender<Result<void>> reply;
};
using PreviewCommand
    = std::variant<LoadSwfRequest, LoadMediaRequest, CurrentFrameRequest, NextFrameRequest, SeekRequest, UnloadRequest>;

inline constexpr std::size_t PREVIEW_QUEUE_CAPACITY = 8;

// How long a caller waits for each kind of request, counted from the call (a wait for room in the queue
// included). A load gets the probe's own limit; the thread may still be busy with an earlier slow request.
struct PreviewTimeLimits {
    std::chrono::milliseconds load { media::MEDIA_PROBE_TIMEOUT };
    std::chrono::milliseconds frame { std::chrono::seconds(30) }; // current frame, next frame, seek
    std::chrono::milliseconds unload { std::chrono::seconds(10) };
};

// The tools a load starts: called on the preview thread at every load, so the settings in force then apply.
using MediaToolsSource = std::function<media::MediaTools()>;

// The sending end of the preview thread's request queue. Cheap to copy; every copy feeds the same thread.
// Any thread may call it. Each operation blocks until its answer, and fails with SwfRuntime
// "Preview thread unavailable" when the thread has gone, or "Preview thread did not respond" when no answer
// came within the time limit (or the thread dropped the request); the thread's own errors pass unchanged.
class PreviewHandle {
public:
    // `worker`, the thread serving the queue, is joined once the last copy of this handle has gone (its
    // sender with it, which ends the worker).
    explicit PreviewHandle(ChannelSender<PreviewCommand> sender, PreviewTimeLimits limits = {},
        std::shared_ptr<platform::JoinableThread> worker = nullptr)
        : m_worker(std::move(worker))
        , m_sender(std::move(sender))
        , m_limits(limits)
    {
    }

    Result<SwfInfo> load_swf(const std::filesystem::path&) const;
    Result<SwfInfo> load_media(const std::filesystem::path&) const;
    Result<PreviewFrame> current_frame() const;
    Result<PreviewFrame> next_frame() const;
    Result<void> seek(std::uint32_t frame) const;
    Result<void> unload() const;
    // Queues an unload when there is room and returns at once, without its answer (the window-close hook).
    void request_unload() const;

private:
    template<typename Reply, typename Request, typename... Payload>
    Result<Reply> request(std::chrono::milliseconds limit, Payload&&... payload) const;

    std::shared_ptr<platform::JoinableThread> m_worker; // first: joined after the sender below has closed
    mutable ChannelSender<PreviewCommand> m_sender;
    PreviewTimeLimits m_limits;
};

// Creates the request queue (PREVIEW_QUEUE_CAPACITY) and starts the thread "swf-preview" on it; the thread ends
// when every handle has gone, and the last handle to go joins it. Fails only when the thread cannot be started.
Result<PreviewHandle> spawn_preview_service(MediaToolsSource tools, PreviewTimeLimits limits = {});

// The preview thread's body: serves requests until every sender has gone, then drops what is loaded.
void preview_worker(ChannelReceiver<PreviewCommand> requests, MediaToolsSource tools);

// True for a path whose file name ends in ".swf" or ".exe" (any case) after a dot that does not start it.
bool is_swf_preview_path(const std::filesystem::path&);
// The load behind the load-preview command: load_swf for SWF and EXE paths, load_media for the others.
Result<SwfInfo> load_preview_task(const PreviewHandle&, const std::filesystem::path&);

} // namespace vantrel::service
