#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The program-wide error kinds, in their fixed order.
enum class ErrorKind : std::uint8_t {
    Io,
    SwfParse,
    SwfRuntime,
    Render,
    Audio,
    Encoder,
    FfmpegNotFound,
    Pipeline,
    Job,
    Config,
    System,
    Other,
};

// The one error type of the program. Its display text is what the page, the job list and the log show.
class AppError {
public:
    // An operating-system error: "<strerror> (os error <code>)".
    static AppError io_errno(int code);
    // An I/O failure worded without an OS code (a short read, a closed pipe, …).
    static AppError io(std::string message);
    static AppError swf_parse(std::string message) { return { ErrorKind::SwfParse, std::move(message) }; }
    static AppError swf_runtime(std::string message) { return { ErrorKind::SwfRuntime, std::move(message) }; }
    static AppError render(std::string message) { return { ErrorKind::Render, std::move(message) }; }
    static AppError audio(std::string message) { return { ErrorKind::Audio, std::move(message) }; }
    static AppError encoder(std::string message) { return { ErrorKind::Encoder, std::move(message) }; }
    static AppError ffmpeg_not_found() { return { ErrorKind::FfmpegNotFound, {} }; }
    static AppError pipeline(std::string message) { return { ErrorKind::Pipeline, std::move(message) }; }
    static AppError job(std::string message) { return { ErrorKind::Job, std::move(message) }; }
    static AppError config(std::string message) { return { ErrorKind::Config, std::move(message) }; }
    static AppError system(std::string message) { return { ErrorKind::System, std::move(message) }; }
    static AppError other(std::string message) { return { ErrorKind::Other, std::move(message) }; }

    ErrorKind kind() const { return m_kind; }
    // The carried text (for Io: the error's own description); empty for FfmpegNotFound.
    const std::string& message() const { return m_message; }
    // The OS error code of an Io error that came from the system.
    std::optional<int> os_code() const { return m_os_code; }

    // The display text: the kind's fixed prefix and the carried text.
    std::string to_string() const;

    bool operator==(const AppError&) const = default;

private:
    AppError(ErrorKind kind, std::string message, std::optional<int> os_code = {})
        : m_kind(kind)
        , m_message(std::move(message))
        , m_os_code(os_code)
    {
    }

    ErrorKind m_kind;
    std::string m_message;
    std::optional<int> m_os_code;
};

std::string_view error_kind_name(ErrorKind);

} // namespace vantrel
