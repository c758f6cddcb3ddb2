#include "engine/swf/swf_cpu_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/swf/saturating_cast.h"

namespace vantrel::swf {

namespace {

// Below this a short edge is flat.
constexpr double FLAT_EDGE_HEIGHT = 1e-10;
// Triangles lower than this many pixels draw nothing.
constexpr double MIN_TRIANGLE_HEIGHT = 0.5;

std::uint8_t color_channel_byte(float channel)
{
    return saturating_cast<std::uint8_t>(std::clamp(channel * 255.0f, 0.0f, 255.0f));
}

// Straight-alpha source-over in integers; over an opaque destination it is (c·sa + d·(255 − sa)) / 255.
inline void blend_pixel(std::uint8_t* pixel, std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint32_t sa)
{
    if (sa == 0)
        return;
    if (sa == 255) {
        pixel[0] = red;
        pixel[1] = green;
        pixel[2] = blue;
        pixel[3] = 255;
        return;
    }
    std::uint32_t const k = std::uint32_t(pixel[3]) * (255 - sa);
    std::uint32_t const out_a = sa + k / 255;
    pixel[0] = std::uint8_t((red * sa + pixel[0] * k / 255) / out_a);
    pixel[1] = std::uint8_t((green * sa + pixel[1] * k / 255) / out_a);
    pixel[2] = std::uint8_t((blue * sa + pixel[2] * k / 255) / out_a);
    pixel[3] = std::uint8_t(out_a);
}

struct Corner {
    double x { 0 };
    double y { 0 };
    double u { 0 };
    double v { 0 };
};

// One row of a triangle: the two edge ends on the row's centre line and the columns to fill.
struct RowSpan {
    std::size_t row { 0 };
    std::size_t first_column { 0 };
    std::size_t last_column { 0 };
    Corner long_end;
    Corner short_end;
};

double clamp_unit(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

Corner lerp(Corner const& from, Corner const& to, double t)
{
    return { from.x + t * (to.x - from.x), from.y, from.u + t * (to.u - from.u), from.v + t * (to.v - from.v) };
}

// Clips [floor(low), ceil(high)] to 0 … limit − 1; false when nothing is left.
bool clip_range(double low, double high, std::uint32_t limit, std::size_t& first, std::size_t& last)
{
    if (limit == 0)
        return false;
    double const lowest = std::floor(low);
    double const highest = std::ceil(high);
    if (highest < 0.0 || lowest > double(limit - 1))
        return false;
    first = saturating_cast<std::size_t>(std::max(lowest, 0.0));
    last = saturating_cast<std::size_t>(std::min(highest, double(limit - 1)));
    return first <= last;
}

enum class FlatEdge { BothEnds, StartOnly };

// Walks the rows of every drawable triangle of the item and hands each row's span to `fill_row`.
// Solid fills take both ends of a flat short edge into the span; textured fills take its start (s = 0).
template<typename FillRow>
void for_each_span(
    DrawItem const& item, std::uint32_t width, std::uint32_t height, FlatEdge flat_edge, FillRow&& fill_row)
{
    auto const& vertices = item.vertices;
    for (std::size_t i = 0; i + 3 <= item.indices.size(); i += 3) {
        std::array<Corner, 3> corners;
        bool drawable = true;
        for (std::size_t c = 0; c < 3; ++c) {
            std::uint32_t const index = item.indices[i + c];
            if (index >= vertices.size()) {
                drawable = false;
                break;
            }
            Vertex const& vertex = vertices[index];
            corners[c] = { vertex.position[0], vertex.position[1], vertex.uv[0], vertex.uv[1] };
            if (!std::isfinite(corners[c].x) || !std::isfinite(corners[c].y))
                drawable = false;
        }
        if (!drawable)
            continue;
        std::sort(corners.begin(), corners.end(), [](Corner const& a, Corner const& b) { return a.y < b.y; });
        Corner const& top = corners[0];
        Corner const& middle = corners[1];
        Corner const& bottom = corners[2];
        double const total_height = bottom.y - top.y;
        if (total_height < MIN_TRIANGLE_HEIGHT)
            continue;

        std::size_t first_row = 0;
        std::size_t last_row = 0;
        if (!clip_range(std::ceil(top.y), bottom.y, height, first_row, last_row))
            continue;
        for (std::size_t row = first_row; row <= last_row; ++row) {
            double const y = double(row) + 0.5;
            Corner const long_end = lerp(top, bottom, clamp_unit((y - top.y) / total_height));
            Corner const& start = y < middle.y ? top : middle;
            Corner const& end = y < middle.y ? middle : bottom;
            double const edge_height = end.y - start.y;
            bool const flat
                = flat_edge == FlatEdge::BothEnds ? edge_height < FLAT_EDGE_HEIGHT : edge_height <= FLAT_EDGE_HEIGHT;
            Corner short_end;
            double low = 0;
            double high = 0;
            if (flat && flat_edge == FlatEdge::BothEnds) {
                short_end = start;
                low = std::min({ long_end.x, start.x, end.x });
                high = std::max({ long_end.x, start.x, end.x });
            } else {
                short_end = flat ? start : lerp(start, end, clamp_unit((y - start.y) / edge_height));
                low = std::min(long_end.x, short_end.x);
                high = std::max(long_end.x, short_end.x);
            }
            RowSpan span { row, 0, 0, long_end, short_end };
            if (clip_range(low, high, width, span.first_column, span.last_column))
                fill_row(span);
        }
    }
}

// Number of whole pixels of `row` that lie inside the buffer, at most `width`.
std::size_t pixels_in_buffer(std::size_t buffer_size, std::size_t row, std::uint32_t width)
{
    std::size_t const row_start = row * width * 4;
    if (row_start >= buffer_size)
        return 0;
    return std::min<std::size_t>(width, (buffer_size - row_start) / 4);
}

} // namespace

void fill_solid_triangles(
    std::span<std::uint8_t> buffer, DrawItem const& item, std::uint32_t width, std::uint32_t height)
{
    std::uint8_t const red = color_channel_byte(item.color[0]);
    std::uint8_t const green = color_channel_byte(item.color[1]);
    std::uint8_t const blue = color_channel_byte(item.color[2]);
    std::uint8_t const alpha = color_channel_byte(item.color[3]);
    if (alpha == 0)
        return;
    std::array<std::uint8_t, 4> const opaque { red, green, blue, 255 };

    for_each_span(item, width, height, FlatEdge::BothEnds, [&](RowSpan const& span) {
        std::size_t const available = pixels_in_buffer(buffer.size(), span.row, width);
        if (span.first_column >= available)
            return;
        std::size_t const last = std::min(span.last_column, available - 1);
        std::uint8_t* pixel = buffer.data() + (span.row * width + span.first_column) * 4;
        std::uint8_t* const end = buffer.data() + (span.row * width + last + 1) * 4;
        if (alpha == 255) {
            for (; pixel != end; pixel += 4)
                std::memcpy(pixel, opaque.data(), 4);
        } else {
            for (; pixel != end; pixel += 4)
                blend_pixel(pixel, red, green, blue, alpha);
        }
    });
}

void fill_textured_triangles(std::span<std::uint8_t> buffer, DrawItem const& item, DrawBitmap const& bitmap,
    std::uint32_t width, std::uint32_t height)
{
    if (bitmap.width == 0 || bitmap.height == 0)
        return;
    float const texture_width = float(bitmap.width);
    float const texture_height = float(bitmap.height);
    float const last_texel_x = float(bitmap.width - 1);
    float const last_texel_y = float(bitmap.height - 1);
    std::uint64_t const texel_bytes = bitmap.rgba.size();

    for_each_span(item, width, height, FlatEdge::StartOnly, [&](RowSpan const& span) {
        std::size_t const available = pixels_in_buffer(buffer.size(), span.row, width);
        if (span.first_column >= available)
            return;
        std::size_t const last = std::min(span.last_column, available - 1);
        bool const long_is_left = span.long_end.x <= span.short_end.x;
        Corner const& left = long_is_left ? span.long_end : span.short_end;
        Corner const& right = long_is_left ? span.short_end : span.long_end;
        double const span_width = right.x - left.x;
        std::uint8_t* pixel = buffer.data() + (span.row * width + span.first_column) * 4;
        for (std::size_t column = span.first_column; column <= last; ++column, pixel += 4) {
            // Not clamped to the span: a column beyond the exact edge continues the triangle's own mapping, so
            // the two triangles of a quad agree on the pixels along their shared diagonal.
            double const p = span_width > FLAT_EDGE_HEIGHT ? (double(column) + 0.5 - left.x) / span_width : 0.0;
            float u = float(left.u + p * (right.u - left.u)) * texture_width;
            float v = float(left.v + p * (right.v - left.v)) * texture_height;
            if (u < 0.0f)
                u = 0.0f;
            else if (u > last_texel_x)
                u = last_texel_x;
            if (v < 0.0f)
                v = 0.0f;
            else if (v > last_texel_y)
                v = last_texel_y;
            std::uint64_t const texel_x = saturating_cast<std::uint32_t>(u);
            std::uint64_t const texel_y = saturating_cast<std::uint32_t>(v);
            std::uint64_t const offset = (texel_x + std::uint64_t(bitmap.width) * texel_y) * 4;
            if (offset + 4 > texel_bytes)
                continue;
            std::uint8_t const* texel = bitmap.rgba.data() + offset;
            blend_pixel(pixel, texel[0], texel[1], texel[2], texel[3]);
        }
    });
}

RenderedFrame SwfCpuRenderer::render(std::uint32_t background, std::span<DrawItem const> items)
{
    RenderedFrame frame = background_frame(size(), background);
    for (DrawItem const& item : items) {
        if (item.bitmap)
            fill_textured_triangles(frame.rgba, item, *item.bitmap, m_width, m_height);
        else
            fill_solid_triangles(frame.rgba, item, m_width, m_height);
    }
    return frame;
}

RenderedFrame SwfCpuRenderer::compose_bitmap(
    std::span<std::uint8_t const> rgba, std::uint32_t width, std::uint32_t height, std::uint32_t background)
{
    return compose_bitmap_frame(size(), rgba, width, height, background);
}

} // namespace vantrel::swf
