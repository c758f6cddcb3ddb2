#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

// The system's installed fonts. On Windows these are files of the fonts folder (%WINDIR%\Fonts) named
// directly; on Linux fontconfig knows them, so Windows file and family names are looked up there and fonts
// installed under other names fill in. Thread-safe; nothing here fails (an empty list means nothing found).
namespace vantrel::platform {

// Installed font files that stand for one Windows font: a file of that name (compared without regard to
// case), then a font of that family (its regular style).
std::vector<std::filesystem::path> find_font_files(std::string_view windows_file_name, std::string_view family);

// Installed fonts for drawing `text` when none of the preferred Windows fonts exists: fonts that cover every
// character of the text come first (those of the preferred families before others), then the preferred
// families themselves. At most a few paths.
std::vector<std::filesystem::path> fallback_font_files(
    std::u32string_view text, const std::vector<std::string_view>& preferred_families);

} // namespace vantrel::platform
