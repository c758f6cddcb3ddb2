#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json.h"
#include "core/result.h"

namespace vantrel::commands {

// The text a call is rejected with when one of its arguments is missing or unreadable.
AppError invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// Reads the arguments of one call by key. Keys that no parameter names are ignored; null counts as absent. A
// value holding a text with a NUL character anywhere in it is refused: every path a command takes comes
// through here, and the system would cut such a path at the NUL.
class CommandArgs {
public:
    CommandArgs(std::string_view command, const json::Json& args)
        : m_command(command)
        , m_args(args)
    {
    }

    std::string_view command() const { return m_command; }

    template<typename T>
    Result<T> required(std::string_view key) const
    {
        const json::Json* value = TRY(find(key));
        if (!value)
            return invalid_args(m_command, key, fmt::format("command {} missing required key {}", m_command, key));
        T out {};
        if (auto read = json::read_json(*value, out); !read)
            return invalid_args(m_command, key, read.error().message());
        return out;
    }

    template<typename T>
    Result<std::optional<T>> optional(std::string_view key) const
    {
        const json::Json* value = TRY(find(key));
        if (!value)
            return std::optional<T> {};
        T out {};
        if (auto read = json::read_json(*value, out); !read)
            return invalid_args(m_command, key, read.error().message());
        return std::optional<T>(std::move(out));
    }

private:
    // The value of a key that is present and not null; nullptr when there is none.
    Result<const json::Json*> find(std::string_view key) const;

    std::string_view m_command;
    const json::Json& m_args;
};

} // namespace vantrel::commands
