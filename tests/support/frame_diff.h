#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "engine/swf/draw_item.h"
#include "engine/swf/rendered_frame.h"

// Comparison of two renderers' frames of the same items. The CPU rasterizer's spans are conservative (they
// reach up to a pixel beyond a triangle's exact area, and shared edges are filled twice) while a GPU samples
// pixel centres, so pixels near any triangle edge may differ; every other pixel must agree within a tolerance.
namespace vantrel::test {

// Pixels whose centre lies within `radius` of an edge of a triangle of any item. The CPU's spans reach up to
// 1.5 pixels beyond a corner in x and in y (floor and ceiling of the edge ends, one extra row), so the default
// radius covers that diagonal.
inline std::vector<bool> edge_mask(
    std::uint32_t width, std::uint32_t height, std::span<const swf::DrawItem> items, double radius = 2.25)
{
    std::vector<bool> mask(std::size_t(width) * height, false);
    auto mark_segment = [&](double x0, double y0, double x1, double y1) {
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
            return;
        double const dx = x1 - x0;
        double const dy = y1 - y0;
        double const length_squared = dx * dx + dy * dy;
        long const first_x = std::max(0L, long(std::floor(std::min(x0, x1) - radius)));
        long const last_x = std::min(long(width) - 1, long(std::ceil(std::max(x0, x1) + radius)));
        long const first_y = std::max(0L, long(std::floor(std::min(y0, y1) - radius)));
        long const last_y = std::min(long(height) - 1, long(std::ceil(std::max(y0, y1) + radius)));
        for (long y = first_y; y <= last_y; ++y) {
            for (long x = first_x; x <= last_x; ++x) {
                double const px = x + 0.5;
                double const py = y + 0.5;
                double t = length_squared > 0 ? ((px - x0) * dx + (py - y0) * dy) / length_squared : 0.0;
                t = std::clamp(t, 0.0, 1.0);
                double const ex = x0 + t * dx - px;
                double const ey = y0 + t * dy - py;
                if (ex * ex + ey * ey <= radius * radius)
                    mask[std::size_t(y) * width + std::size_t(x)] = true;
            }
        }
    };
    for (const auto& item : items) {
        for (std::size_t i = 0; i + 3 <= item.indices.size(); i += 3) {
            std::uint32_t const a = item.indices[i];
            std::uint32_t const b = item.indices[i + 1];
            std::uint32_t const c = item.indices[i + 2];
            if (a >= item.vertices.size() || b >= item.vertices.size() || c >= item.vertices.size())
                continue;
            const auto& pa = item.vertices[a].position;
            const auto& pb = item.vertices[b].position;
            const auto& pc = item.vertices[c].position;
            mark_segment(pa[0], pa[1], pb[0], pb[1]);
            mark_segment(pb[0], pb[1], pc[0], pc[1]);
            mark_segment(pc[0], pc[1], pa[0], pa[1]);
        }
    }
    return mask;
}

// The difference each pixel may show between the renderers' frames: none where no triangle covers the
// pixel's centre (the background must be identical); elsewhere one step, or one per translucent blend over the
// pixel where there are more. Translucent blends are those of vector items whose alpha byte lies between 0 and
// 255 and of every bitmap item (its texels may be translucent); overlapping triangles of one item blend twice.
// Each blend rounds once, down on the CPU and to nearest on a GPU.
inline std::vector<int> pixel_tolerances(
    std::uint32_t width, std::uint32_t height, std::span<const swf::DrawItem> items)
{
    std::vector<int> covered(std::size_t(width) * height, 0);
    std::vector<int> translucent(covered.size(), 0);
    for (const auto& item : items) {
        std::uint8_t const alpha = std::uint8_t(std::clamp(item.color[3] * 255.0f, 0.0f, 255.0f));
        bool const blends = item.is_bitmap() || (alpha != 0 && alpha != 255);
        for (std::size_t i = 0; i + 3 <= item.indices.size(); i += 3) {
            std::uint32_t const corner[3] = { item.indices[i], item.indices[i + 1], item.indices[i + 2] };
            if (corner[0] >= item.vertices.size() || corner[1] >= item.vertices.size()
                || corner[2] >= item.vertices.size())
                continue;
            double x[3];
            double y[3];
            for (int c = 0; c < 3; ++c) {
                x[c] = item.vertices[corner[c]].position[0];
                y[c] = item.vertices[corner[c]].position[1];
            }
            if (!std::isfinite(x[0] + x[1] + x[2] + y[0] + y[1] + y[2]))
                continue;
            long const first_x = std::max(0L, long(std::floor(std::min({ x[0], x[1], x[2] }))));
            long const last_x = std::min(long(width) - 1, long(std::ceil(std::max({ x[0], x[1], x[2] }))));
            long const first_y = std::max(0L, long(std::floor(std::min({ y[0], y[1], y[2] }))));
            long const last_y = std::min(long(height) - 1, long(std::ceil(std::max({ y[0], y[1], y[2] }))));
            for (long py = first_y; py <= last_y; ++py) {
                for (long px = first_x; px <= last_x; ++px) {
                    double const cx = px + 0.5;
                    double const cy = py + 0.5;
                    double side[3];
                    for (int e = 0; e < 3; ++e) {
                        int const n = (e + 1) % 3;
                        side[e] = (x[n] - x[e]) * (cy - y[e]) - (y[n] - y[e]) * (cx - x[e]);
                    }
                    bool const inside = (side[0] >= 0 && side[1] >= 0 && side[2] >= 0)
                        || (side[0] <= 0 && side[1] <= 0 && side[2] <= 0);
                    if (!inside)
                        continue;
                    std::size_t const pixel = std::size_t(py) * width + std::size_t(px);
                    covered[pixel] = 1;
                    translucent[pixel] += blends;
                }
            }
        }
    }
    for (std::size_t pixel = 0; pixel < covered.size(); ++pixel)
        covered[pixel] = covered[pixel] ? std::max(1, translucent[pixel]) : 0;
    return covered;
}

// Adds to `mask` the pixels of bitmap items whose centre samples the bitmap within a hair of a texel boundary:
// there single-precision rounding may pick either neighbour, on either renderer.
inline void mask_texel_boundaries(
    std::vector<bool>& mask, std::uint32_t width, std::uint32_t height, std::span<const swf::DrawItem> items)
{
    constexpr double HAIR = 1e-3;
    for (const auto& item : items) {
        if (!item.is_bitmap() || item.bitmap->empty())
            continue;
        for (std::size_t i = 0; i + 3 <= item.indices.size(); i += 3) {
            std::uint32_t const corner[3] = { item.indices[i], item.indices[i + 1], item.indices[i + 2] };
            if (corner[0] >= item.vertices.size() || corner[1] >= item.vertices.size()
                || corner[2] >= item.vertices.size())
                continue;
            const auto& a = item.vertices[corner[0]];
            const auto& b = item.vertices[corner[1]];
            const auto& c = item.vertices[corner[2]];
            double const area = (double(b.position[0]) - a.position[0]) * (double(c.position[1]) - a.position[1])
                - (double(c.position[0]) - a.position[0]) * (double(b.position[1]) - a.position[1]);
            if (!std::isfinite(area) || std::abs(area) < 1e-9)
                continue;
            long const first_x
                = std::max(0L, long(std::floor(std::min({ a.position[0], b.position[0], c.position[0] }))));
            long const last_x
                = std::min(long(width) - 1, long(std::ceil(std::max({ a.position[0], b.position[0], c.position[0] }))));
            long const first_y
                = std::max(0L, long(std::floor(std::min({ a.position[1], b.position[1], c.position[1] }))));
            long const last_y = std::min(
                long(height) - 1, long(std::ceil(std::max({ a.position[1], b.position[1], c.position[1] }))));
            for (long py = first_y; py <= last_y; ++py) {
                for (long px = first_x; px <= last_x; ++px) {
                    double const x = px + 0.5;
                    double const y = py + 0.5;
                    double const wb = ((x - a.position[0]) * (c.position[1] - a.position[1])
                                          - (c.position[0] - a.position[0]) * (y - a.position[1]))
                        / area;
                    double const wc = ((b.position[0] - a.position[0]) * (y - a.position[1])
                                          - (x - a.position[0]) * (b.position[1] - a.position[1]))
                        / area;
                    double const u
                        = (a.uv[0] + wb * (b.uv[0] - a.uv[0]) + wc * (c.uv[0] - a.uv[0])) * item.bitmap->width();
                    double const v
                        = (a.uv[1] + wb * (b.uv[1] - a.uv[1]) + wc * (c.uv[1] - a.uv[1])) * item.bitmap->height();
                    if (std::abs(u - std::round(u)) < HAIR || std::abs(v - std::round(v)) < HAIR)
                        mask[std::size_t(py) * width + std::size_t(px)] = true;
                }
            }
        }
    }
}

struct FrameDiff {
    std::size_t compared { 0 }; // pixels outside the edge mask
    std::size_t mismatched { 0 }; // of those, pixels with a channel beyond the tolerance
    int largest_delta { 0 };
    std::string first; // where the first mismatch lies and what both frames hold there
};

// Compares the pixels outside `mask`; a pixel matches when every channel lies within its entry of
// `tolerances`.
inline FrameDiff compare_frames(const swf::RenderedFrame& expected_frame, const swf::RenderedFrame& actual_frame,
    const std::vector<bool>& mask, const std::vector<int>& tolerances)
{
    FrameDiff diff;
    const RgbaImage& expected = expected_frame.image;
    const RgbaImage& actual = actual_frame.image;
    if (expected.size() != actual.size()) {
        diff.mismatched = 1;
        diff.first = "frame sizes differ";
        return diff;
    }
    const std::uint32_t width = expected.width();
    for (std::size_t pixel = 0; pixel < expected.size().pixel_count(); ++pixel) {
        if (mask[pixel])
            continue;
        ++diff.compared;
        int delta = 0;
        for (std::size_t channel = 0; channel < 4; ++channel)
            delta = std::max(
                delta, std::abs(int(expected.data()[pixel * 4 + channel]) - int(actual.data()[pixel * 4 + channel])));
        if (delta <= tolerances[pixel])
            continue;
        diff.largest_delta = std::max(diff.largest_delta, delta);
        if (diff.mismatched++ == 0) {
            const std::uint8_t* e = expected.data() + pixel * 4;
            const std::uint8_t* a = actual.data() + pixel * 4;
            diff.first = "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width)
                + "): expected " + std::to_string(e[0]) + "," + std::to_string(e[1]) + "," + std::to_string(e[2]) + ","
                + std::to_string(e[3]) + " got " + std::to_string(a[0]) + "," + std::to_string(a[1]) + ","
                + std::to_string(a[2]) + "," + std::to_string(a[3]) + ", tolerance "
                + std::to_string(tolerances[pixel]);
        }
    }
    return diff;
}

} // namespace vantrel::test
