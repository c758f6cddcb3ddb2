#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/result.h"
#include "core/rgba_image.h"

// Text drawn with the system's fonts, for text that brings no outlines of its own. It shares the font search and
// the FreeType drawing of the text watermark. Nothing here keeps state between calls; any thread may draw.
namespace vantrel::media {

enum class TextAlign : std::uint8_t { Left, Right, Center, Justify };

// A block of text laid out in an image; every length is in the image's pixels.
struct TextBlock {
    std::u32string text; // lines end at '\n'
    float em_size { 12 }; // the font size: the height of the em square
    std::array<std::uint8_t, 4> color { 0, 0, 0, 255 }; // R, G, B, A
    TextAlign align { TextAlign::Left }; // justified lines are set flush left
    float top_margin { 0 };
    float left_margin { 0 };
    float right_margin { 0 };
    float indent { 0 }; // the first line of each paragraph
    float leading { 0 }; // added between lines
    bool word_wrap { false }; // lines break at spaces to fit between the margins
};

// The text in its colour (coverage as alpha) in a transparent image of `size`: lines from the top margin down,
// each aligned between the margins; what falls outside the image is cut off. AppError::Pipeline "No system font
// found for text" when no candidate is a font, "Failed to parse font: {}" when FreeType fails.
Result<RgbaImage> draw_text_block(
    const TextBlock&, ImageSize size, std::span<const std::filesystem::path> font_candidates);

} // namespace vantrel::media
