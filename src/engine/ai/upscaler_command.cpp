/*
 * Helpers for running the outside upscaler and for putting its outcome into words. They keep no
 * state: on the way in they shape paths and the device switch, and on the way out they condense
 * the printed text and the exit status into short phrases that callers build their error messages
 * from.
 */
#include "engine/ai/upscaler_command.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "core/text.h"

namespace vantrel::ai {

namespace {

// Words of the lines in which the upscaler (and ncnn under it) tells what went wrong.
constexpr std::array<std::string_view, 9> ERROR_WORDS
    = { "error", "fail", "invalid", "cannot", "can't", "unable", "not found", "abort", "out of memory" };

// Matches parts of words, so "Failed" and "errors" count. The line is lowered first, hence entries
// of ERROR_WORDS must be lower case.
bool names_error(std::string_view line)
{
    auto lowered = text::ascii_lower(line);
    return std::ranges::any_of(ERROR_WORDS, [&](auto word) { return lowered.find(word) != std::string::npos; });
}

// "[0 llvmpipe (LLVM 15.0.6, 256 bits)]  queueC=0[1] ...": the device listing every run starts with.
bool is_device_listing(std::string_view line)
{
    return line.size() > 2 && line[0] == '[' && line[1] >= '0' && line[1] <= '9';
}

// "12.50%": a progress figure.
bool is_progress(std::string_view line)
{
    return line.ends_with('%') && std::ranges::all_of(line.substr(0, line.size() - 1), [](char c) {
        return (c >= '0' && c <= '9') || c == '.';
    });
}

} // namespace

std::string upscaler_error_lines(std::string_view output)
{
    // Owns the text that the views in both lists point into, so it must outlive the joining below.
    auto decoded = text::to_valid_utf8(output);
    std::vector<std::string_view> errors;
    std::vector<std::string_view> others;
    std::string_view rest = decoded;
    while (!rest.empty()) {
        // A carriage return also ends a line, which separates progress figures rewritten in place.
        // "\r\n" yields an extra empty line, skipped below.
        auto end = rest.find_first_of("\r\n");
        auto line = text::trim_unicode(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty())
            continue;
        if (names_error(line))
            errors.push_back(line);
        else if (!is_device_listing(line) && !is_progress(line))
            others.push_back(line);
    }
    const auto& lines = errors.empty() ? others : errors;
    std::string joined;
    for (auto line : lines)
        joined += fmt::format("{}{}", joined.empty() ? "" : "; ", line);
    return joined;
}

std::string exit_description(const platform::ExitStatus& status)
{
    if (auto signal = status.signal()) {
        // Gives the name without "SIG", as "SEGV" for 11, or null for an unknown number, which is
        // then shown alone.
        const char* name = ::sigabbrev_np(*signal);
        return name ? fmt::format("signal {} (SIG{})", *signal, name) : fmt::format("signal {}", *signal);
    }
    return fmt::format("exit code {}", status.code().value_or(0));
}

void append_device_args(std::vector<std::string>& args, std::optional<std::int32_t> gpu_id)
{
    if (!gpu_id)
        return;
    args.emplace_back("-g");
    args.push_back(std::to_string(*gpu_id));
}

std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path)
{
    constexpr std::string_view PREFIX = R"(\\?\)";
    // Only a leading prefix is cut: \\?\C:\in becomes C:\in, and other paths come back unchanged.
    const auto& text = path.native();
    if (std::string_view(text).starts_with(PREFIX))
        return std::filesystem::path(text.substr(PREFIX.size()));
    return path;
}

} // namespace vantrel::ai
