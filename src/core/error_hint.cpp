/*
 * Turns a free-form error text into a category code, a shortened message and a suggestion for the
 * user. job_error_hint drives it: classify_error_text picks the code, then the code selects the
 * suggestion from a table. Classification works on two lower-cased copies of the text, one whole
 * for fixed prefixes and system error codes, one with path-like words blanked for phrases and
 * encoder names. The tests run in a fixed order and the first hit wins, so their order is part of
 * the result.
 */
#include "core/error_hint.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "core/text.h"

namespace vantrel {

namespace {

struct HintCategory {
    std::string_view code;
    std::string_view suggestion;
};

// Joined to classify_error_text by the code string, so a code spelled differently here silently
// gets the general suggestion. "unknown" has no row for that reason: it uses the fallback.
const std::array HINT_CATEGORIES = {
    HintCategory { "disk_full", "Free at least a few GB of disk space, then retry." },
    HintCategory { "permission", "Check write permission for the output folder, then retry." },
    HintCategory { "source_corrupt", "The source file may be damaged or incomplete. Try another file." },
    HintCategory { "ffmpeg_missing", "Set a valid FFmpeg path in Settings, then retry." },
    HintCategory {
        "encoder", "Hardware encoder may have failed. Try CPU encoding (H.264 software) or update GPU drivers." },
    HintCategory { "cancelled", "The task was cancelled." },
    HintCategory { "path", "Check that the input path and output folder exist." },
};

// The Linux error codes that name a cause ("(os error N)" in an IO error's text).
struct OsCodeCause {
    int code;
    std::string_view category;
};
// classify_error_text acts only on "disk_full", "permission", "source_corrupt" and "path" from
// this table; a row with another category would need a test of its own there.
constexpr std::array OS_CODE_CAUSES = {
    OsCodeCause { ENOSPC, "disk_full" },
    OsCodeCause { EDQUOT, "disk_full" },
    OsCodeCause { EFBIG, "disk_full" },
    OsCodeCause { EACCES, "permission" },
    OsCodeCause { EPERM, "permission" },
    OsCodeCause { EROFS, "permission" },
    OsCodeCause { ENOENT, "path" },
    OsCodeCause { ENOTDIR, "path" },
};

// The causes as the system and ffmpeg word them, lower case. They count only as whole phrases outside any path.
struct CausePhrase {
    std::string_view category;
    std::initializer_list<std::string_view> phrases;
};
const std::array CAUSE_PHRASES = {
    CausePhrase { "disk_full", { "no space left on device", "disk quota exceeded", "file too large" } },
    CausePhrase { "permission", { "permission denied", "operation not permitted", "read-only file system" } },
    CausePhrase { "source_corrupt",
        { "invalid data found when processing input", "moov atom not found", "partial file", "error while decoding" } },
};

constexpr std::string_view FFMPEG_MISSING_TEXT = "ffmpeg not found. please place ffmpeg";
constexpr std::string_view ENCODER_PREFIX = "encoder error: ";
constexpr std::string_view CANCELLED_TEXT = "cancelled by user";
// Kept apart from CAUSE_PHRASES because these are tested last, after the checks for what failed.
constexpr std::string_view PATH_PHRASES[] = { "no such file or directory", "not a directory" };
constexpr std::string_view HARDWARE_ENCODERS[] = { "nvenc", "qsv", "amf" };

constexpr std::string_view UNKNOWN_CODE = "unknown";
constexpr std::string_view UNKNOWN_SUGGESTION = "Review the error details, adjust settings if needed, then retry.";
// Counts Unicode scalars, not bytes.
constexpr std::size_t HINT_MESSAGE_CHARS = 400;

// Expects lower-cased text, so capitals are not covered. Bytes from 0x80 up belong to non-ASCII
// characters and count as letters; the cast is needed because a plain char may be signed and would
// then hold them as negative numbers.
bool is_word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
}

// The lower-cased text with every word that holds a '/' (a path, or a piece of one) blanked out, so nothing
// inside a path is read as a cause.
std::string without_paths(std::string_view text)
{
    std::string out = text::ascii_lower(text);
    std::size_t start = 0;
    while (start < out.size()) {
        auto end = out.find_first_of(" \t\n\r", start);
        if (end == std::string::npos)
            end = out.size();
        // npos is larger than any end, so a word without a slash is kept. Filling with spaces
        // instead of erasing keeps the words on either side from closing up into a phrase that was
        // never there.
        if (out.find('/', start) < end)
            std::fill(
                out.begin() + static_cast<std::ptrdiff_t>(start), out.begin() + static_cast<std::ptrdiff_t>(end), ' ');
        start = end + 1;
    }
    return out;
}

// The phrase as whole words somewhere in the text.
bool has_phrase(std::string_view text, std::string_view phrase)
{
    // Searching on from at + 1 lets a later whole-word match count after a rejected one. "partial
    // files" fails for "partial file" because an 's' follows it.
    for (auto at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
        bool starts = at == 0 || !is_word_char(text[at - 1]);
        auto after = at + phrase.size();
        bool ends = after == text.size() || !is_word_char(text[after]);
        if (starts && ends)
            return true;
    }
    return false;
}

// The code of every "(os error N)" in the text, the first one that names a cause winning.
std::optional<std::string_view> os_code_category(std::string_view text)
{
    constexpr std::string_view MARKER = "(os error ";
    for (auto at = text.find(MARKER); at != std::string_view::npos; at = text.find(MARKER, at + 1)) {
        auto digits = text.substr(at + MARKER.size());
        auto close = digits.find(')');
        if (close == std::string_view::npos || close == 0)
            continue;
        auto number = text::parse_unsigned(digits.substr(0, close));
        if (!number)
            continue;
        for (const auto& cause : OS_CODE_CAUSES)
            if (static_cast<std::uint64_t>(cause.code) == *number)
                return cause.category;
    }
    return std::nullopt;
}

} // namespace

std::string_view classify_error_text(std::string_view text)
{
    // Codes are searched in the whole text, since blanking would also remove a marker that
    // directly follows a path without a space.
    const std::string lowered = text::ascii_lower(text);
    const std::string words = without_paths(text);
    auto os_category = os_code_category(lowered);
    // The cause first (the system's code, then ffmpeg's and the system's own wording), then what failed.
    for (std::string_view code : { "disk_full", "permission", "source_corrupt" }) {
        // Each category tries its code and then its phrases before the next one starts, so "no
        // space left on device" beats "(os error 13)". "encoder error: x (os error 28)" is
        // likewise "disk_full", not "encoder".
        if (os_category == code)
            return code;
        for (const auto& cause : CAUSE_PHRASES)
            if (cause.category == code)
                for (auto phrase : cause.phrases)
                    if (has_phrase(words, phrase))
                        return code;
    }
    if (lowered.starts_with(FFMPEG_MISSING_TEXT) || has_phrase(words, "program not found"))
        return "ffmpeg_missing";
    if (lowered.starts_with(ENCODER_PREFIX))
        return "encoder";
    for (auto name : HARDWARE_ENCODERS)
        for (auto at = words.find(name); at != std::string::npos; at = words.find(name, at + 1)) {
            auto after = at + name.size();
            // "h264_nvenc" counts: '_' is no word character here.
            if ((at == 0 || !is_word_char(words[at - 1])) && (after == words.size() || !is_word_char(words[after])))
                return "encoder";
        }
    if (lowered.starts_with(CANCELLED_TEXT) || lowered.starts_with("job error: cancelled by user"))
        return "cancelled";
    // Held back until here so that an FFmpeg-missing text carrying "(os error 2)" is still
    // "ffmpeg_missing".
    if (os_category == "path")
        return "path";
    for (auto phrase : PATH_PHRASES)
        if (has_phrase(words, phrase))
            return "path";
    return UNKNOWN_CODE;
}

JobErrorHint job_error_hint(std::string_view text)
{
    JobErrorHint hint;
    // Classifies the full text before the cut, so a cause named beyond the 400th character still
    // decides the code.
    hint.code = classify_error_text(text);
    std::string valid = text::to_valid_utf8(text);
    hint.message = text::first_scalars(valid, HINT_MESSAGE_CHARS);
    hint.suggestion = UNKNOWN_SUGGESTION;
    for (const auto& category : HINT_CATEGORIES)
        if (category.code == hint.code)
            hint.suggestion = category.suggestion;
    return hint;
}

// write_json recognises a record by this method. The keys keep the order of these assignments.
json::OrderedJson JobErrorHint::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["code"] = code;
    out["message"] = message;
    out["suggestion"] = suggestion;
    return out;
}

} // namespace vantrel
