#include "engine/swf/swf_cpu_renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/swf/saturating_cast.h"

namespace vantrel::swf {

// Pixels are read and written as little-endian words: red in the low byte.
static_assert(std::endian::native == std::endian::little);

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
inline void blend_pixel(
    std::uint8_t* pixel, std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t sa)
{
    if (sa == 0)
        return;
    std::uint32_t destination;
    std::memcpy(&destination, pixel, 4);
    std::uint32_t result;
    if (sa == 255) {
        result = red | green << 8 | blue << 16 | 0xff000000u;
    } else if (destination >> 24 == 255) {
        // The general rule below gives the same here: k = 255 · (255 − sa) makes floor(c_d · k / 255) exact
        // and out_a 255.
        std::uint32_t const keep = 255 - sa;
        result = (red * sa + (destination & 0xff) * keep) / 255
            | (green * sa + (destination >> 8 & 0xff) * keep) / 255 << 8
            | (blue * sa + (destination >> 16 & 0xff) * keep) / 255 << 16 | 0xff000000u;
    } else {
        std::uint32_t const k = (destination >> 24) * (255 - sa);
        std::uint32_t const out_a = sa + k / 255;
        // The floors can leave the quotient at 256 (a near-opaque pixel under a near-opaque colour): a byte
        // holds at most 255.
        auto channel = [&](std::uint32_t source, std::uint32_t shift) {
            return std::min((source * sa + (destination >> shift & 0xff) * k / 255) / out_a, 255u) << shift;
        };
        result = channel(red, 0) | channel(green, 8) | channel(blue, 16) | out_a << 24;
    }
    std::memcpy(pixel, &result, 4);
}

// One colour blended over a run of pixels. Four pixels at a time where all four are opaque (the common case
// over an opaque background), with the same integer result as blend_pixel.
void blend_span(
    std::uint8_t* pixel, std::uint8_t* end, std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint32_t sa)
{
#if defined(__SSE2__)
    std::uint32_t const keep = 255 - sa;
    // Over an opaque pixel the alpha lane works out as (255 · sa + 255 · keep) / 255 = 255.
    __m128i const source_terms = _mm_setr_epi16(short(red * sa), short(green * sa), short(blue * sa), short(255 * sa),
        short(red * sa), short(green * sa), short(blue * sa), short(255 * sa));
    __m128i const keep_factor = _mm_set1_epi16(short(keep));
    __m128i const zero = _mm_setzero_si128();
    __m128i const all_ones = _mm_set1_epi8(char(0xff));
    // x / 255 for x ≤ 65025, exactly: (x + 1 + (x >> 8)) >> 8.
    auto divide_by_255 = [](__m128i x) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
    };
    while (end - pixel >= 16) {
        __m128i const destination = _mm_loadu_si128(reinterpret_cast<__m128i const*>(pixel));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(destination, all_ones)) & 0x8888) != 0x8888) {
            for (int i = 0; i < 4; ++i, pixel += 4)
                blend_pixel(pixel, red, green, blue, sa);
            continue;
        }
        __m128i const low = _mm_unpacklo_epi8(destination, zero);
        __m128i const high = _mm_unpackhi_epi8(destination, zero);
        __m128i const blended_low = divide_by_255(_mm_add_epi16(source_terms, _mm_mullo_epi16(low, keep_factor)));
        __m128i const blended_high = divide_by_255(_mm_add_epi16(source_terms, _mm_mullo_epi16(high, keep_factor)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), _mm_packus_epi16(blended_low, blended_high));
        pixel += 16;
    }
#endif
    for (; pixel != end; pixel += 4)
        blend_pixel(pixel, red, green, blue, sa);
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

// The point at t along an edge; uv only where the fill reads it.
template<bool WithUv>
Corner lerp(Corner const& from, Corner const& to, double t)
{
    if constexpr (WithUv)
        return { from.x + t * (to.x - from.x), from.y, from.u + t * (to.u - from.u), from.v + t * (to.v - from.v) };
    else
        return { from.x + t * (to.x - from.x), from.y, 0, 0 };
}

// floor and ceil of a value already brought into the index range, without a library call.
inline double floor_in_range(double value)
{
    double const truncated = double(static_cast<std::int64_t>(value));
    return truncated > value ? truncated - 1 : truncated;
}

inline double ceil_in_range(double value)
{
    double const truncated = double(static_cast<std::int64_t>(value));
    return truncated < value ? truncated + 1 : truncated;
}

// Clips the indices from `first_of(low)` to ceil(high) to 0 … limit − 1; false when nothing is left. Values are
// clamped to −1 … limit before rounding, so any finite input is safe.
template<double (*FirstOf)(double)>
bool clip_range(double low, double high, std::uint32_t limit, std::size_t& first, std::size_t& last)
{
    if (limit == 0)
        return false;
    double const top = double(limit - 1);
    double const lowest = FirstOf(std::clamp(low, -1.0, double(limit)));
    double const highest = ceil_in_range(std::clamp(high, -1.0, double(limit)));
    if (highest < 0.0 || lowest > top)
        return false;
    first = lowest <= 0.0 ? 0 : static_cast<std::size_t>(lowest);
    last = highest >= top ? limit - 1 : static_cast<std::size_t>(highest);
    return first <= last;
}

enum class FlatEdge { BothEnds, StartOnly };

// Walks the rows of every drawable triangle of the item and hands each row's span to `fill_row`.
// Solid fills take both ends of a flat short edge into the span; textured fills take its start (s = 0).
template<FlatEdge flat_edge, typename FillRow>
void for_each_span(DrawItem const& item, std::uint32_t width, std::uint32_t height, FillRow&& fill_row)
{
    constexpr bool WITH_UV = flat_edge == FlatEdge::StartOnly;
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
        if (corners[1].y < corners[0].y)
            std::swap(corners[0], corners[1]);
        if (corners[2].y < corners[1].y)
            std::swap(corners[1], corners[2]);
        if (corners[1].y < corners[0].y)
            std::swap(corners[0], corners[1]);
        Corner const& top = corners[0];
        Corner const& middle = corners[1];
        Corner const& bottom = corners[2];
        double const total_height = bottom.y - top.y;
        if (total_height < MIN_TRIANGLE_HEIGHT)
            continue;

        std::size_t first_row = 0;
        std::size_t last_row = 0;
        if (!clip_range<ceil_in_range>(top.y, bottom.y, height, first_row, last_row))
            continue;
        for (std::size_t row = first_row; row <= last_row; ++row) {
            double const y = double(row) + 0.5;
            Corner const long_end = lerp<WITH_UV>(top, bottom, clamp_unit((y - top.y) / total_height));
            Corner const& start = y < middle.y ? top : middle;
            Corner const& end = y < middle.y ? middle : bottom;
            double const edge_height = end.y - start.y;
            bool const flat = WITH_UV ? edge_height <= FLAT_EDGE_HEIGHT : edge_height < FLAT_EDGE_HEIGHT;
            Corner short_end;
            double low = 0;
            double high = 0;
            if (flat && !WITH_UV) {
                short_end = start;
                low = std::min({ long_end.x, start.x, end.x });
                high = std::max({ long_end.x, start.x, end.x });
            } else {
                short_end = flat ? start : lerp<WITH_UV>(start, end, clamp_unit((y - start.y) / edge_height));
                low = std::min(long_end.x, short_end.x);
                high = std::max(long_end.x, short_end.x);
            }
            RowSpan span { row, 0, 0, long_end, short_end };
            if (clip_range<floor_in_range>(low, high, width, span.first_column, span.last_column))
                fill_row(span);
        }
    }
}

// The texel column (or row) of a scaled coordinate: raised to 0, lowered to the last texel, truncated; NaN
// gives 0. Saturates by construction, as the last texel is below 2^32.
inline std::uint64_t texel_index(float scaled, float last_texel)
{
    if (!(scaled > 0.0f))
        return 0;
    return static_cast<std::uint64_t>(std::min(scaled, last_texel));
}

} // namespace

void fill_solid_triangles(RgbaImage& target, DrawItem const& item)
{
    auto const [width, height] = target.size();
    std::uint8_t const red = color_channel_byte(item.color[0]);
    std::uint8_t const green = color_channel_byte(item.color[1]);
    std::uint8_t const blue = color_channel_byte(item.color[2]);
    std::uint8_t const alpha = color_channel_byte(item.color[3]);
    if (alpha == 0)
        return;
    std::uint32_t const opaque_word = pack_color_word(red, green, blue, 255);

    // Spans are clipped to the target, so every pixel they name is inside it.
    std::uint8_t* const pixels = target.data();
    for_each_span<FlatEdge::BothEnds>(item, width, height, [&](RowSpan const& span) {
        std::uint8_t* pixel = pixels + (span.row * width + span.first_column) * 4;
        std::uint8_t* const end = pixels + (span.row * width + span.last_column + 1) * 4;
        if (alpha == 255) {
            fill_pixels(pixel, std::size_t(end - pixel) / 4, opaque_word);
        } else {
            blend_span(pixel, end, red, green, blue, alpha);
        }
    });
}

void fill_textured_triangles(RgbaImage& target, DrawItem const& item, RgbaImage const& bitmap)
{
    if (bitmap.empty())
        return;
    auto const [width, height] = target.size();
    float const texture_width = float(bitmap.width());
    float const texture_height = float(bitmap.height());
    float const last_texel_x = float(bitmap.width() - 1);
    float const last_texel_y = float(bitmap.height() - 1);
    std::uint8_t* const pixels = target.data();
    std::uint8_t const* const texels = bitmap.data();
    std::uint64_t const texel_count = bitmap.byte_count() / 4;

    for_each_span<FlatEdge::StartOnly>(item, width, height, [&](RowSpan const& span) {
        std::size_t const last = span.last_column;
        bool const long_is_left = span.long_end.x <= span.short_end.x;
        Corner const& left = long_is_left ? span.long_end : span.short_end;
        Corner const& right = long_is_left ? span.short_end : span.long_end;
        double const span_width = right.x - left.x;
        double const u_change = right.u - left.u;
        double const v_change = right.v - left.v;
        std::uint8_t* pixel = pixels + (span.row * width + span.first_column) * 4;
        for (std::size_t column = span.first_column; column <= last; ++column, pixel += 4) {
            // Not clamped to the span: a column beyond the exact edge continues the triangle's own mapping, so
            // the two triangles of a quad agree on the pixels along their shared diagonal.
            double const p = span_width > FLAT_EDGE_HEIGHT ? (double(column) + 0.5 - left.x) / span_width : 0.0;
            std::uint64_t const texel_x = texel_index(float(left.u + p * u_change) * texture_width, last_texel_x);
            std::uint64_t const texel_y = texel_index(float(left.v + p * v_change) * texture_height, last_texel_y);
            // Cannot wrap: both coordinates and the width are below 2^32. A side above 2^24 rounds in float, so
            // the clamped index may still land one past the last texel.
            std::uint64_t const texel_number = texel_x + std::uint64_t(bitmap.width()) * texel_y;
            if (texel_number >= texel_count)
                continue;
            std::uint8_t const* texel = texels + texel_number * 4;
            if (texel[3] == 255)
                std::memcpy(pixel, texel, 4); // opaque texels are copied, not blended
            else
                blend_pixel(pixel, texel[0], texel[1], texel[2], texel[3]);
        }
    });
}

Result<RenderedFrame> SwfCpuRenderer::render(std::uint32_t background, std::span<DrawItem const> items)
{
    RenderedFrame frame = TRY(background_frame(m_size, background));
    for (DrawItem const& item : items) {
        if (item.bitmap)
            fill_textured_triangles(frame.image, item, *item.bitmap);
        else
            fill_solid_triangles(frame.image, item);
    }
    return frame;
}

Result<RenderedFrame> SwfCpuRenderer::compose_bitmap(RgbaImage const& bitmap, std::uint32_t background)
{
    return compose_bitmap_frame(m_size, bitmap, background);
}

} // namespace vantrel::swf
