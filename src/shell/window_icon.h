#pragma once

#include <cstdint>
#include <span>

namespace vantrel::shell {

inline constexpr int WINDOW_ICON_SIZE = 16;

// The window's 16 × 16 icon: 8-bit RGBA rows from the top, 1,024 bytes.
std::span<const std::uint8_t> window_icon_rgba();

} // namespace vantrel::shell
