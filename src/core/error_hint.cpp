#include "core/error_hint.h"

#include <array>
#include <initializer_list>

#include "core/text.h"

namespace vantrel {

namespace {

struct HintCategory {
    std::string_view code;
    std::initializer_list<std::string_view> needles;
    std::string_view suggestion;
};

// Tested in order; the first category with a hit wins. Besides the Windows wordings, each category lists the
// Linux texts of the same errors (strerror of ENOSPC, EACCES/EPERM, ENOENT), whose os error codes differ.
const std::array HINT_CATEGORIES = {
    HintCategory { "disk_full", { "no space", "disk", "not enough space", "os error 112", "os error 28" },
        "Free at least a few GB of disk space, then retry." },
    HintCategory { "permission",
        { "permission", "access is denied", "os error 5", "os error 13", "os error 1)", "operation not permitted" },
        "Check write permission for the output folder, then retry." },
    HintCategory { "source_corrupt", { "invalid argument", "invalid data", "moov atom" },
        "The source file may be damaged or incomplete. Try another file." },
    HintCategory { "ffmpeg_missing", { "ffmpeg not found", "program not found" },
        "Set a valid FFmpeg path in Settings, then retry." },
    HintCategory { "encoder", { "nvenc", "qsv", "amf", "encoder" },
        "Hardware encoder may have failed. Try CPU encoding (H.264 software) or update GPU drivers." },
    HintCategory { "cancelled", { "cancel" }, "The task was cancelled." },
    HintCategory { "path", { "path", "cannot find the path", "no such file or directory" },
        "Check that the input path and output folder exist." },
};

constexpr std::string_view UNKNOWN_CODE = "unknown";
constexpr std::string_view UNKNOWN_SUGGESTION = "Review the error details, adjust settings if needed, then retry.";
constexpr std::size_t HINT_MESSAGE_CHARS = 400;

} // namespace

std::string_view classify_error_text(std::string_view text)
{
    std::string lowered = text::ascii_lower(text);
    for (const auto& category : HINT_CATEGORIES)
        for (auto needle : category.needles)
            if (lowered.find(needle) != std::string::npos)
                return category.code;
    return UNKNOWN_CODE;
}

JobErrorHint job_error_hint(std::string_view text)
{
    JobErrorHint hint;
    hint.code = classify_error_text(text);
    std::string valid = text::to_valid_utf8(text);
    hint.message = text::first_scalars(valid, HINT_MESSAGE_CHARS);
    hint.suggestion = UNKNOWN_SUGGESTION;
    for (const auto& category : HINT_CATEGORIES)
        if (category.code == hint.code)
            hint.suggestion = category.suggestion;
    return hint;
}

json::OrderedJson JobErrorHint::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["code"] = code;
    out["message"] = message;
    out["suggestion"] = suggestion;
    return out;
}

} // namespace vantrel
