#pragma once

#include <filesystem>

#include "core/result.h"

namespace vantrel::platform {

// Asks the desktop's file manager over the session D-Bus (org.freedesktop.FileManager1.ShowItems) to show
// the folder of `item` with the item selected. Blocks for at most two seconds; fails with AppError::system
// when there is no session bus or no file manager answers, and the caller then opens the folder instead.
Result<void> show_item_in_file_manager(const std::filesystem::path& item);

} // namespace vantrel::platform
