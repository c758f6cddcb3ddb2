/*
 * Runs all preview work on one dedicated thread and lets callers reach it through a bounded queue
 * of commands. A handle method packs its arguments with a reply sender, queues the command and
 * waits for the answer up to a time limit; the worker takes commands one at a time and applies
 * them to its single loaded session. Because only that thread touches the session, it needs no
 * lock. Callers that give up mark their reply as abandoned, and the worker checks this before
 * doing work nobody waits for.
 */
#include "service/preview.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "platform/thread.h"
#include "service/media_preview.h"
#include "service/preview_session.h"
#include "service/preview_streams.h"
#include "service/swf_preview.h"

namespace vantrel::service {

namespace {

// Answers a request whose queue is closed, so no worker will take it.
AppError unavailable()
{
    return AppError::swf_runtime("Preview thread unavailable");
}
// Covers a queue that stayed full, an answer that came too late and a reply dropped unanswered;
// the caller cannot tell these apart.
AppError did_not_respond()
{
    return AppError::swf_runtime("Preview thread did not respond");
}
AppError nothing_loaded()
{
    return AppError::swf_runtime("No file loaded for preview");
}

// Joins several lambdas into one visitor whose call operator is chosen by the request's type, so a
// new kind of command without a handler in serve does not compile.
template<typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template<typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The thread's state: the loaded session, or none (Empty).
class PreviewWorker {
public:
    explicit PreviewWorker(MediaToolsSource tools)
        : m_tools(std::move(tools))
    {
    }

    // Handles one command to its end on the preview thread; a slow load therefore delays
    // everything queued behind it.
    void serve(PreviewCommand& command)
    {
        std::visit(Overloaded {
                       [&](LoadSwfRequest& request) { load(request.path, request.reply, load_swf_preview); },
                       [&](LoadMediaRequest& request) { load(request.path, request.reply, load_media_preview); },
                       [&](CurrentFrameRequest& request) {
                           if (!request.reply.abandoned())
                               request.reply.send(
                                   m_session ? m_session->current_frame() : Result<PreviewFrame>(nothing_loaded()));
                       },
                       [&](NextFrameRequest& request) {
                           // Skipping an abandoned step also keeps the position: otherwise
                           // playback would move past a frame that no caller received.
                           if (!request.reply.abandoned())
                               request.reply.send(
                                   m_session ? m_session->next_frame() : Result<PreviewFrame>(nothing_loaded()));
                       },
                       [&](SeekRequest& request) {
                           // A seek whose caller gave up is dropped, leaving the preview where it
                           // was.
                           if (!request.reply.abandoned())
                               request.reply.send(
                                   m_session ? m_session->seek(request.frame) : Result<void>(nothing_loaded()));
                       },
                       // An unload whose caller gave up still runs: a conversion may be starting.
                       [&](UnloadRequest& request) {
                           // The session is released before the reply goes out, so a caller that
                           // gets the answer knows the preview has let go of its file.
                           unload();
                           request.reply.send({});
                       },
                   },
            command);
    }

    // Does nothing without a session, so it may be called repeatedly and again at the thread's
    // end.
    void unload()
    {
        if (!m_session)
            return;
        m_session->unload();
        m_session.reset();
    }

private:
    using Loader = Result<LoadedPreview> (*)(const std::filesystem::path&, const media::MediaTools&);

    // The new session replaces the old only when the whole load succeeded and its caller still waits: a caller
    // whose time ran out was told the load failed, so the earlier preview stays.
    void load(const std::filesystem::path& path, ReplySender<Result<SwfInfo>>& reply, Loader loader)
    {
        // A load that outlived its caller in the queue is dropped before any probing or decoding
        // starts.
        if (reply.abandoned())
            return;
        // The tools are asked for at each load rather than kept, so a changed source takes effect
        // with the next file. An empty source gives default-constructed tools.
        auto loaded = loader(path, m_tools ? m_tools() : media::MediaTools {});
        if (!loaded) {
            reply.send(loaded.take_error());
            return;
        }
        // Checked a second time because the loader can block past the caller's deadline.
        if (reply.abandoned()) {
            log::info(PREVIEW_TARGET, "[Preview] Load of {} ended after its caller gave up; discarded", path.string());
            loaded->session->unload();
            return;
        }
        m_session = std::move(loaded->session);
        reply.send(std::move(loaded->info));
    }

    MediaToolsSource m_tools;
    // Null while nothing is loaded; frame and seek requests then answer with the nothing-loaded
    // error.
    std::unique_ptr<PreviewSession> m_session;
};

} // namespace

// Sends one command and waits for its reply. Reply is the value type of the answer, Request the
// command to build, and the payload fills the command's leading fields, so the reply sender must
// be its last field.
template<typename Reply, typename Request, typename... Payload>
Result<Reply> PreviewHandle::request(std::chrono::milliseconds limit, Payload&&... payload) const
{
    // One deadline covers both waits: of a 5 s limit, 2 s spent waiting for room in the queue
    // leave 3 s for the answer.
    auto deadline = ChannelClock::now() + limit;
    auto [reply, answer] = make_reply<Result<Reply>>();
    switch (m_sender.send(Request { std::forward<Payload>(payload)..., std::move(reply) }, deadline)) {
    case SendOutcome::Sent:
        break;
    case SendOutcome::Closed:
        return unavailable();
    case SendOutcome::TimedOut:
        return did_not_respond();
    }
    std::optional<Result<Reply>> received;
    if (answer.wait(deadline, received) != ReplyOutcome::Received)
        return did_not_respond();
    return std::move(*received);
}

Result<SwfInfo> PreviewHandle::load_swf(const std::filesystem::path& path) const
{
    return request<SwfInfo, LoadSwfRequest>(m_limits.load, path);
}

Result<SwfInfo> PreviewHandle::load_media(const std::filesystem::path& path) const
{
    return request<SwfInfo, LoadMediaRequest>(m_limits.load, path);
}

Result<PreviewFrame> PreviewHandle::current_frame() const
{
    return request<PreviewFrame, CurrentFrameRequest>(m_limits.frame);
}

Result<PreviewFrame> PreviewHandle::next_frame() const
{
    return request<PreviewFrame, NextFrameRequest>(m_limits.frame);
}

Result<void> PreviewHandle::seek(std::uint32_t frame) const
{
    return request<void, SeekRequest>(m_limits.frame, frame);
}

// Running out of time here does not cancel the unload: once queued, it still runs when the worker
// reaches it.
Result<void> PreviewHandle::unload() const
{
    return request<void, UnloadRequest>(m_limits.unload);
}

// Fire and forget: the deadline is already due, so a full queue is not waited for and the outcome
// is ignored. The answer side is dropped on return, which is harmless because the worker runs
// unloads even when abandoned.
void PreviewHandle::request_unload() const
{
    auto [reply, answer] = make_reply<Result<void>>();
    (void)m_sender.send(UnloadRequest { std::move(reply) }, ChannelClock::now());
}

void preview_worker(ChannelReceiver<PreviewCommand> requests, MediaToolsSource tools)
{
    PreviewWorker worker(std::move(tools));
    // The loop ends when receive yields no command; the session is then released on the thread
    // that used it.
    while (auto command = requests.receive()) {
        // An exception costs only the request that raised it; caught here, it cannot leave the
        // thread function and end the program.
        try {
            worker.serve(*command);
        } catch (const std::exception& error) {
            // The request's reply goes unanswered, which its caller reads as no response.
            log::error(PREVIEW_TARGET, "[Preview] Request failed: {}", error.what());
        }
    }
    worker.unload();
}

Result<PreviewHandle> spawn_preview_service(MediaToolsSource tools, PreviewTimeLimits limits)
{
    auto [sender, receiver] = make_channel<PreviewCommand>(PREVIEW_QUEUE_CAPACITY);
    // The thread body shares the receiver through a pointer, so copying the lambda does not need a
    // copy of the receiver.
    auto shared_receiver = std::make_shared<ChannelReceiver<PreviewCommand>>(std::move(receiver));
    auto worker = TRY(platform::spawn_thread(
        "swf-preview", platform::DEFAULT_STACK, [shared_receiver, tools = std::move(tools)]() mutable {
            preview_worker(std::move(*shared_receiver), std::move(tools));
        }));
    return PreviewHandle(std::move(sender), limits, std::make_shared<platform::JoinableThread>(std::move(worker)));
}

// Only the text after the last dot counts, in any letter case: movie.SWF is accepted,
// movie.swf.mp4 is not. A name whose only dot comes first, such as .swf, has no extension.
bool is_swf_preview_path(const std::filesystem::path& path)
{
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    auto extension = text::ascii_lower(std::string_view(name).substr(dot + 1));
    return extension == "swf" || extension == "exe";
}

Result<SwfInfo> load_preview_task(const PreviewHandle& handle, const std::filesystem::path& path)
{
    return is_swf_preview_path(path) ? handle.load_swf(path) : handle.load_media(path);
}

} // namespace vantrel::service
