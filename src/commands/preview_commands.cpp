/*
 * Answers the page's preview requests by passing each one to the shared PreviewHandle and wrapping
 * what comes back; an error from the handle is returned to the caller through TRY. The JSON and
 * byte forms of a frame command make the same call on the handle and differ only in the encoder. A
 * caller therefore uses one form or the other for a step, since asking for both advance forms
 * calls next_frame twice.
 */
#include "commands/preview_commands.h"

#include <cstdint>
#include <filesystem>

#include "service/preview.h"
#include "service/preview_frame.h"

namespace vantrel::commands {

namespace {

// The preview pointer in AppState must be set before these commands run, as it is dereferenced
// directly.
const service::PreviewHandle& preview_of(const CommandContext& context)
{
    return *context.state().preview;
}

} // namespace

Result<json::OrderedJson> load_preview(const CommandContext& context)
{
    auto path = TRY(context.args().required<std::string>("path"));
    return TRY(service::load_preview_task(preview_of(context), path)).to_json();
}

Result<json::OrderedJson> unload_preview(const CommandContext& context)
{
    TRY(preview_of(context).unload());
    return json::OrderedJson(nullptr);
}

// Only what the current frame tells: its index and size. The frame rate and count are not part of the answer.
Result<json::OrderedJson> get_preview_info(const CommandContext& context)
{
    auto frame = TRY(preview_of(context).current_frame());
    json::OrderedJson info = json::OrderedJson::object();
    info["current_frame"] = frame.frame;
    // A two-number array, width first.
    info["dimensions"] = { frame.image.width(), frame.image.height() };
    info["fps"] = nullptr;
    // Constant because this line is reached only after current_frame succeeded; otherwise the
    // caller gets that error and no object with `loaded` false.
    info["loaded"] = true;
    info["total_frames"] = nullptr;
    return info;
}

Result<json::OrderedJson> seek_preview(const CommandContext& context)
{
    auto frame = TRY(context.args().required<std::uint32_t>("frame"));
    TRY(preview_of(context).seek(frame));
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson> advance_preview_frame(const CommandContext& context)
{
    return service::serialize_preview_frame(TRY(preview_of(context).next_frame()));
}

Result<json::OrderedJson> get_preview_frame(const CommandContext& context)
{
    return service::serialize_preview_frame(TRY(preview_of(context).current_frame()));
}

Result<std::string> advance_preview_frame_bytes(const CommandContext& context)
{
    return service::encode_preview_frame(TRY(preview_of(context).next_frame()));
}

Result<std::string> get_preview_frame_bytes(const CommandContext& context)
{
    return service::encode_preview_frame(TRY(preview_of(context).current_frame()));
}

} // namespace vantrel::commands
