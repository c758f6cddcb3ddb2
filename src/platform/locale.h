#pragma once

#include <string>

namespace vantrel::platform {

// The user's default locale name: the first non-empty of LC_ALL, LC_MESSAGES, LANG; empty when none is set.
std::string user_default_locale_name();

} // namespace vantrel::platform
