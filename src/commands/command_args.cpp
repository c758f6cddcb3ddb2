/*
 * Finds single arguments for CommandArgs::required and optional, screens them for NUL characters
 * before they are converted, and words the errors for refused ones.
 */
#include "commands/command_args.h"

namespace vantrel::commands {

AppError invalid_args(std::string_view command, std::string_view key, std::string_view reason)
{
    return AppError::other(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

namespace {

bool holds_nul(const json::Json& value)
{
    if (value.is_string())
        return value.get_ref<const std::string&>().find('\0') != std::string::npos;
    if (value.is_object()) {
        // Member names are texts too, so they are tested along with the values, at any depth.
        for (const auto& [key, member] : value.items())
            if (key.find('\0') != std::string::npos || holds_nul(member))
                return true;
        return false;
    }
    if (value.is_array())
        for (const auto& element : value)
            if (holds_nul(element))
                return true;
    return false;
}

} // namespace

Result<const json::Json*> CommandArgs::find(std::string_view key) const
{
    // Arguments that are no object count as having no keys: required then reports a missing key
    // and optional gives an empty value.
    if (!m_args.is_object())
        return nullptr;
    auto it = m_args.find(key);
    if (it == m_args.end() || it->is_null())
        return nullptr;
    if (holds_nul(*it))
        return invalid_args(m_command, key, "a text holds a NUL character");
    // Points into the call's own JSON, which must outlive the pointer.
    return &*it;
}

} // namespace vantrel::commands
