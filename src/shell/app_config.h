#pragma once

#include "core/result.h"
#include "platform/web_shell.h"

namespace vantrel::shell {

inline constexpr std::string_view PRODUCT_NAME = "Vantrel";
inline constexpr std::string_view MAIN_WINDOW = "main";

// The application configuration compiled into the program: identity, the one window "main", the page's
// capability and its Content-Security-Policy, over the embedded web assets. Fails when the configuration does
// not hold together (a window page missing from the assets).
Result<platform::ShellConfig> generated_app_config();

} // namespace vantrel::shell
