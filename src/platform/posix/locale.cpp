/*
 * Takes the first non-empty value of LC_ALL, LC_MESSAGES and LANG, the POSIX order of precedence
 * for messages, or an empty string when none is set.
 */
#include "platform/locale.h"

#include <cstdlib>

namespace vantrel::platform {

std::string user_default_locale_name()
{
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

} // namespace vantrel::platform
