#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engine/swf/draw_item.h"

// Synthetic 1280x720 frames shared by the renderer benchmarks.
namespace vantrel::bench {

inline constexpr std::uint32_t SCENE_WIDTH = 1280;
inline constexpr std::uint32_t SCENE_HEIGHT = 720;

inline swf::Vertex corner(float x, float y, float u = 0, float v = 0)
{
    return { { x, y }, { 1, 1, 1, 1 }, { u, v } };
}

// Shapes of random triangles, about 110 pixels across each; 20 shapes of 15 cover the frame about twice. Every
// other shape is translucent so both the copy and the blend paths are measured.
inline std::vector<swf::DrawItem> vector_scene(std::size_t shapes = 20, std::size_t triangles_per_shape = 15)
{
    std::mt19937 random(42);
    std::uniform_real_distribution<float> x_position(-50, SCENE_WIDTH);
    std::uniform_real_distribution<float> y_position(-50, SCENE_HEIGHT);
    std::uniform_real_distribution<float> extent(60, 160);
    std::vector<swf::DrawItem> items;
    for (std::size_t s = 0; s < shapes; ++s) {
        swf::DrawItem item;
        item.color = { 0.2f + 0.03f * s, 0.5f, 0.8f, s % 2 ? 0.5f : 1.0f };
        for (std::size_t t = 0; t < triangles_per_shape; ++t) {
            float const x = x_position(random);
            float const y = y_position(random);
            auto const base = std::uint32_t(item.vertices.size());
            item.vertices.push_back(corner(x, y));
            item.vertices.push_back(corner(x + extent(random), y + extent(random) / 3));
            item.vertices.push_back(corner(x + extent(random) / 3, y + extent(random)));
            item.indices.insert(item.indices.end(), { base, base + 1, base + 2 });
        }
        items.push_back(std::move(item));
    }
    return items;
}

// One bitmap item stretched over the whole frame.
inline swf::DrawItem full_frame_bitmap(std::uint32_t bitmap_width, std::uint32_t bitmap_height, std::uint8_t alpha)
{
    swf::DrawItem item;
    item.vertices = { corner(0, 0, 0, 0), corner(SCENE_WIDTH, 0, 1, 0), corner(SCENE_WIDTH, SCENE_HEIGHT, 1, 1),
        corner(0, SCENE_HEIGHT, 0, 1) };
    item.indices = { 0, 1, 2, 0, 2, 3 };
    RgbaImage bitmap = MUST(RgbaImage::create({ bitmap_width, bitmap_height }));
    std::uint8_t* const rgba = bitmap.data();
    for (std::size_t i = 0; i < bitmap.byte_count(); i += 4) {
        rgba[i] = std::uint8_t(i);
        rgba[i + 1] = std::uint8_t(i >> 8);
        rgba[i + 2] = std::uint8_t(i >> 16);
        rgba[i + 3] = alpha;
    }
    item.bitmap = std::move(bitmap);
    return item;
}

} // namespace vantrel::bench
