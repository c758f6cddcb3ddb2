#include "commands/command_args.h"

namespace vantrel::commands {

AppError invalid_args(std::string_view command, std::string_view key, std::string_view reason)
{
    return AppError::other(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

const json::Json* CommandArgs::find(std::string_view key) const
{
    if (!m_args.is_object())
        return nullptr;
    auto it = m_args.find(key);
    if (it == m_args.end() || it->is_null())
        return nullptr;
    return &*it;
}

} // namespace vantrel::commands
