#include "shell/window_icon.h"

#include <array>

namespace vantrel::shell {

namespace {

constexpr int N = WINDOW_ICON_SIZE;

// A blue rounded square with a white "play" triangle: the application icon at 16 pixels.
constexpr std::array<std::uint8_t, N * N * 4> make_icon()
{
    std::array<std::uint8_t, N * N * 4> pixels {};
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            auto* pixel = &pixels[static_cast<std::size_t>((y * N + x) * 4)];
            bool corner = (x == 0 || x == N - 1) && (y == 0 || y == N - 1);
            if (corner)
                continue; // transparent
            // Vertical gradient from #3b82f6 to #1d4ed8.
            pixel[0] = static_cast<std::uint8_t>(0x3b - (0x3b - 0x1d) * y / (N - 1));
            pixel[1] = static_cast<std::uint8_t>(0x82 - (0x82 - 0x4e) * y / (N - 1));
            pixel[2] = static_cast<std::uint8_t>(0xf6 - (0xf6 - 0xd8) * y / (N - 1));
            pixel[3] = 0xff;
            // Triangle with its left edge at x = 5, rows 4..11, tip at x = 11.
            int row = y - 4;
            if (row >= 0 && row < 8) {
                int half = row < 4 ? row : 7 - row;
                if (x >= 5 && x <= 5 + half * 2 + 1)
                    pixel[0] = pixel[1] = pixel[2] = 0xff;
            }
        }
    }
    return pixels;
}

constexpr auto ICON = make_icon();
static_assert(ICON.size() == 1024);

} // namespace

std::span<const std::uint8_t> window_icon_rgba()
{
    return ICON;
}

} // namespace vantrel::shell
