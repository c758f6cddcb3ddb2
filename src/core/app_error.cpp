/*
 * Builds the display text of errors and names their kinds from one table indexed by the ErrorKind
 * value. to_string and error_kind_name both read it through info(), while must_failed prints an
 * error and ends the process.
 */
#include "core/app_error.h"

#include <array>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "core/result.h"

namespace vantrel {

namespace {

struct ErrorKindInfo {
    ErrorKind kind;
    std::string_view name;
    std::string_view prefix; // display text is prefix + message
};

// The rows must stand in the order of ErrorKind, because info() uses the enum value as the index
// without a check. A new kind needs its row at the same position.
constexpr std::array ERROR_KINDS = {
    ErrorKindInfo { ErrorKind::Io, "Io", "IO error: " },
    ErrorKindInfo { ErrorKind::SwfParse, "SwfParse", "SWF parse error: " },
    ErrorKindInfo { ErrorKind::SwfRuntime, "SwfRuntime", "SWF runtime error: " },
    ErrorKindInfo { ErrorKind::Render, "Render", "Render error: " },
    ErrorKindInfo { ErrorKind::Audio, "Audio", "Audio error: " },
    ErrorKindInfo { ErrorKind::Encoder, "Encoder", "Encoder error: " },
    // The program's Linux name (ffmpeg.exe on Windows), in the folder the locator looks in beside the program.
    ErrorKindInfo { ErrorKind::FfmpegNotFound, "FfmpegNotFound",
        "FFmpeg not found. Please place ffmpeg in 3rd/ffmpeg/ directory." },
    ErrorKindInfo { ErrorKind::Pipeline, "Pipeline", "Pipeline error: " },
    ErrorKindInfo { ErrorKind::Job, "Job", "Job error: " },
    ErrorKindInfo { ErrorKind::Config, "Config", "Config error: " },
    ErrorKindInfo { ErrorKind::System, "System", "System error: " },
    ErrorKindInfo { ErrorKind::Other, "Other", "" },
};

const ErrorKindInfo& info(ErrorKind kind)
{
    return ERROR_KINDS[static_cast<std::size_t>(kind)];
}

} // namespace

AppError AppError::io_errno(int code)
{
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // Code 2 gives "No such file or directory (os error 2)" in an English locale, and to_string
    // puts "IO error: " before it.
    return { ErrorKind::Io, fmt::format("{} (os error {})", text, code), code };
}

AppError AppError::io(std::string message)
{
    return { ErrorKind::Io, std::move(message) };
}

std::string AppError::to_string() const
{
    const auto& kind_info = info(m_kind);
    // For this kind the prefix is the whole sentence and the message is empty.
    if (m_kind == ErrorKind::FfmpegNotFound)
        return std::string(kind_info.prefix);
    return fmt::format("{}{}", kind_info.prefix, m_message);
}

std::string_view error_kind_name(ErrorKind kind)
{
    return info(kind).name;
}

namespace detail {
void must_failed(const char* expression, const AppError& error)
{
    // Written straight to stderr, because abort ends the process without running destructors.
    std::fprintf(stderr, "MUST(%s) failed: %s\n", expression, error.to_string().c_str());
    std::abort();
}
} // namespace detail

} // namespace vantrel
