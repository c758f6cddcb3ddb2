#pragma once

#include <span>

#include "platform/web_shell.h"

namespace vantrel::ui {

// The files of src/ui, embedded at build time.
std::span<const platform::EmbeddedAsset> ui_assets();

} // namespace vantrel::ui
