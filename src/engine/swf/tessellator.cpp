/*
 * Turns the edge records of a shape into coloured triangle meshes, and bitmaps into textured
 * quads. Records are first joined into closed contours in pixels, then curves are cut into lines
 * and GLU splits the contours into triangles. GLU reports back through C callbacks that share one
 * context per attempt, which collects the mesh and a failure flag. A failed attempt is repeated
 * from scratch at a finer tolerance, and a bounding box quad stands in when no attempt works. The
 * placement matrix is applied as vertices enter the mesh, so flattening and triangulation run in
 * the shape's own space.
 */
#include "engine/swf/tessellator.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <new>

#include "core/log.h"
#include "engine/swf/saturating_cast.h"

namespace vantrel::swf {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::tessellator";
// Record coordinates are in twips: a move-to at x = 200 becomes pixel 10.
constexpr double TWIPS_PER_PIXEL = 20.0;
// Compared per axis, in pixels. One twip is 0.05 pixel, so an edge of a single twip is still kept.
constexpr double MIN_EDGE_MOVE = 0.001;
constexpr double MIN_CLOSING_GAP = 0.01;
constexpr float MIN_BOX_SIDE = 0.1f;
// Twice the area, in output pixels, below which a triangle counts as flat.
constexpr double MIN_DOUBLED_TRIANGLE_AREA = 1e-6;
// Coarsest first: most shapes fill in one attempt with few triangles.
constexpr double TOLERANCES[] = { 0.5, 0.1, 0.01 };
// A curve is cut into at most this many lines, whatever its size.
constexpr int MAX_CURVE_SEGMENTS = 1024;
// Highest index a vertex may get, one below the largest 32-bit value, so 4294967295 is not handed
// out.
constexpr std::uint32_t MAX_VERTEX_INDEX = 4294967294u;
constexpr FloatColor GREY { 0.5f, 0.5f, 0.5f, 1.0f };
constexpr FloatColor WHITE { 1.0f, 1.0f, 1.0f, 1.0f };

using Point2 = std::array<double, 2>;

// Tests each axis separately, not the distance. A NaN difference compares false, so it counts as
// no move unless the other axis exceeds the threshold.
bool moved(Point2 const& from, Point2 const& to, double threshold)
{
    return std::abs(to[0] - from[0]) > threshold || std::abs(to[1] - from[1]) > threshold;
}

FloatColor color_of(Rgba const& rgba)
{
    return { rgba.r / 255.0f, rgba.g / 255.0f, rgba.b / 255.0f, rgba.a / 255.0f };
}

// Plain average over the stops, alpha included; their positions along the gradient carry no
// weight. Black and white stops give 0.5 in red, green and blue. Callers must check for an empty
// list first, since the division would be by zero.
FloatColor mean_of_stops(std::vector<GradientStop> const& stops)
{
    FloatColor sum {};
    for (auto const& stop : stops) {
        FloatColor const color = color_of(stop.color);
        for (std::size_t i = 0; i < 4; ++i)
            sum[i] += color[i];
    }
    for (float& channel : sum)
        channel /= float(stops.size());
    return sum;
}

// The mesh colour: the first fill style only.
FloatColor first_fill_style_color(std::span<FillStyle const> fill_styles)
{
    if (fill_styles.empty())
        return GREY;
    if (auto const* solid = std::get_if<SolidFill>(&fill_styles.front()))
        return color_of(solid->color);
    if (auto const* gradient = std::get_if<GradientFill>(&fill_styles.front()))
        return gradient->stops.empty() ? GREY : mean_of_stops(gradient->stops);
    return GREY;
}

// Walks the records as the path does: a current point from (0, 0), move-to points absolute, edges relative.
template<typename OnMove, typename OnLine, typename OnCurve>
void walk_records(std::span<ShapeRecord const> records, OnMove&& on_move, OnLine&& on_line, OnCurve&& on_curve)
{
    Point2 current { 0, 0 };
    for (ShapeRecord const& record : records) {
        if (auto const* style = std::get_if<StyleChangeRecord>(&record)) {
            // A style change without a move-to calls nothing and leaves the current point alone,
            // so the contour runs on across it.
            if (style->move_to) {
                current = { style->move_to->x / TWIPS_PER_PIXEL, style->move_to->y / TWIPS_PER_PIXEL };
                on_move(current);
            }
        } else if (auto const* line = std::get_if<StraightEdgeRecord>(&record)) {
            Point2 const target { current[0] + line->dx / TWIPS_PER_PIXEL, current[1] + line->dy / TWIPS_PER_PIXEL };
            on_line(current, target);
            current = target;
        } else if (auto const* curve = std::get_if<CurvedEdgeRecord>(&record)) {
            // The control point is relative to the current point, the anchor to the control point.
            // From (0, 0), deltas (100, 0) and (0, 100) give control (5, 0) and anchor (5, 5).
            Point2 const control { current[0] + curve->control_dx / TWIPS_PER_PIXEL,
                current[1] + curve->control_dy / TWIPS_PER_PIXEL };
            Point2 const anchor { control[0] + curve->anchor_dx / TWIPS_PER_PIXEL,
                control[1] + curve->anchor_dy / TWIPS_PER_PIXEL };
            on_curve(current, control, anchor);
            current = anchor;
        }
    }
}

// Points of one contour, curves cut into lines that stay within `tolerance` of the curve.
std::vector<Point2> flatten_subpath(Subpath const& subpath, double tolerance)
{
    std::vector<Point2> points { subpath.start };
    Point2 current = subpath.start;
    for (PathSegment const& segment : subpath.segments) {
        if (segment.curve) {
            // A chord over a parameter step h deviates at most |p0 − 2·p1 + p2|·h²/4 from a quadratic.
            double const ddx = current[0] - 2 * segment.control[0] + segment.to[0];
            double const ddy = current[1] - 2 * segment.control[1] + segment.to[1];
            // With h = 1/n the bound above becomes n = sqrt(|p0 − 2·p1 + p2| / (4·tolerance)). For
            // (0, 0), (10, 0), (10, 10) the length is 14.14, which gives 3 pieces at tolerance 0.5
            // and 19 at 0.01.
            double const pieces = std::ceil(std::sqrt(std::hypot(ddx, ddy) / (4 * tolerance)));
            // A control point midway between the ends gives 0 pieces, hence the lower limit of 1.
            // Where the upper limit cuts in, the tolerance is no longer guaranteed.
            int const count = std::clamp(saturating_cast<int>(pieces), 1, MAX_CURVE_SEGMENTS);
            // Only inner points are computed: the start is already in the list, and the exact end
            // is added below without rounding.
            for (int i = 1; i < count; ++i) {
                double const t = double(i) / count;
                double const u = 1 - t;
                points.push_back({ u * u * current[0] + 2 * u * t * segment.control[0] + t * t * segment.to[0],
                    u * u * current[1] + 2 * u * t * segment.control[1] + t * t * segment.to[1] });
            }
        }
        points.push_back(segment.to);
        current = segment.to;
    }
    return points;
}

bool all_finite(std::vector<Point2> const& points)
{
    return std::all_of(points.begin(), points.end(),
        [](Point2 const& point) { return std::isfinite(point[0]) && std::isfinite(point[1]); });
}

// One vertex handed to GLU; the address must stay put until the polygon ends.
struct TessVertex {
    GLdouble coords[3] {};
    std::optional<std::uint32_t> index;
};

// State of one fill attempt, reached by the callbacks through GLU's polygon data pointer. Once
// `failed` is set it stays set, and the whole attempt is thrown away.
struct TessContext {
    MeshBuilder builder;
    // A deque, because adding at its end leaves existing elements where they are. GLU keeps
    // pointers to them, which a growing vector would break.
    std::deque<TessVertex> vertices;
    bool failed { false };
};

// Nothing to record: with only plain triangles coming, the primitive type is already known.
void GLAPIENTRY on_begin(GLenum, void*)
{
}
// Registering an edge-flag callback makes GLU emit plain triangles (no fans or strips).
void GLAPIENTRY on_edge_flag(GLboolean, void*)
{
}

// Gives a vertex its mesh index the first time GLU emits it and reuses that index afterwards, so
// neighbouring triangles share vertices. Input points that GLU never emits do not enter the mesh.
// A null vertex can follow from a failed combine and fails the attempt.
void GLAPIENTRY on_vertex(void* vertex_data, void* polygon_data)
{
    auto& context = *static_cast<TessContext*>(polygon_data);
    if (context.failed || !vertex_data) {
        context.failed = true;
        return;
    }
    auto& vertex = *static_cast<TessVertex*>(vertex_data);
    // An exception must not travel through GLU's C frames, so running out of memory becomes the
    // failure flag.
    try {
        if (!vertex.index) {
            vertex.index = context.builder.fill_vertex(vertex.coords[0], vertex.coords[1]);
            if (!vertex.index) {
                context.failed = true;
                return;
            }
        }
        context.builder.mesh().indices.push_back(*vertex.index);
    } catch (std::bad_alloc const&) {
        context.failed = true;
    }
}

// Self-intersections: GLU asks for a vertex where two edges cross.
void GLAPIENTRY on_combine(GLdouble coords[3], void* [4], GLfloat[4], void** out_data, void* polygon_data)
{
    auto& context = *static_cast<TessContext*>(polygon_data);
    try {
        // The blend weights are ignored because the whole fill has one colour. The new vertex has
        // no index until GLU emits it.
        context.vertices.push_back({ { coords[0], coords[1], 0.0 }, std::nullopt });
        *out_data = &context.vertices.back();
    } catch (std::bad_alloc const&) {
        context.failed = true;
        *out_data = nullptr;
    }
}

// GLU errors do not stop the calls in progress; the flag is read once the polygon has ended.
void GLAPIENTRY on_error(GLenum, void* polygon_data)
{
    static_cast<TessContext*>(polygon_data)->failed = true;
}

struct TessDeleter {
    void operator()(GLUtesselator* tess) const { gluDeleteTess(tess); }
};

template<typename Callback>
void set_callback(GLUtesselator* tess, GLenum which, Callback callback)
{
    // The cast hides the signature from the compiler, so each callback must match what GLU expects
    // for `which`, including the trailing polygon data pointer of the _DATA variants.
    gluTessCallback(tess, which, reinterpret_cast<_GLUfuncptr>(callback));
}

// Where contours cross and run along each other, GLU emits triangles whose corners are collinear (or one point).
// They cover nothing, but a rasterizer that fills a pixel beyond each edge draws them as lines, up to several
// pixels away from the fill.
void drop_flat_triangles(TessellatedMesh& mesh)
{
    // Cross product of two sides, in double so that little is lost when nearly equal floats are
    // subtracted. Corners (0, 0), (1, 0), (0, 1) give 1; (0, 0), (1, 1), (2, 2) give 0 and are
    // flat.
    auto const flat = [&](std::size_t first) {
        auto const& p = mesh.vertices[mesh.indices[first]].position;
        auto const& q = mesh.vertices[mesh.indices[first + 1]].position;
        auto const& r = mesh.vertices[mesh.indices[first + 2]].position;
        double const doubled_area
            = (double(q[0]) - p[0]) * (double(r[1]) - p[1]) - (double(r[0]) - p[0]) * (double(q[1]) - p[1]);
        return std::abs(doubled_area) < MIN_DOUBLED_TRIANGLE_AREA;
    };
    // Surviving triangles slide to the front in their order. Vertices are not removed, even if no
    // triangle uses them any more, so the remaining indices stay valid.
    std::size_t kept = 0;
    for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
        if (flat(i))
            continue;
        std::copy_n(mesh.indices.begin() + std::ptrdiff_t(i), 3, mesh.indices.begin() + std::ptrdiff_t(kept));
        kept += 3;
    }
    mesh.indices.resize(kept);
}

// One fill attempt; none when GLU reports an error or gives no vertex.
std::optional<TessellatedMesh> fill_path(
    ShapePath const& path, double tolerance, FillRule rule, FloatMatrix const& matrix, FloatColor const& color)
{
    std::unique_ptr<GLUtesselator, TessDeleter> tess(gluNewTess());
    if (!tess)
        return std::nullopt;
    TessContext context { MeshBuilder(matrix, color), {}, false };
    // The _DATA variants hand over the pointer given to gluTessBeginPolygon; the callbacks cast it
    // back to TessContext.
    set_callback(tess.get(), GLU_TESS_BEGIN_DATA, on_begin);
    set_callback(tess.get(), GLU_TESS_EDGE_FLAG_DATA, on_edge_flag);
    set_callback(tess.get(), GLU_TESS_VERTEX_DATA, on_vertex);
    set_callback(tess.get(), GLU_TESS_COMBINE_DATA, on_combine);
    set_callback(tess.get(), GLU_TESS_ERROR_DATA, on_error);
    gluTessProperty(
        tess.get(), GLU_TESS_WINDING_RULE, rule == FillRule::NonZero ? GLU_TESS_WINDING_NONZERO : GLU_TESS_WINDING_ODD);
    // All points lie at z = 0, so the normal is known; without this call GLU would work one out
    // from the points.
    gluTessNormal(tess.get(), 0, 0, 1);

    gluTessBeginPolygon(tess.get(), &context);
    for (Subpath const& subpath : path.subpaths) {
        std::vector<Point2> const points = flatten_subpath(subpath, tolerance);
        // GLU must never see a non-finite coordinate; such a contour is left out.
        if (points.size() < 3 || !all_finite(points))
            continue;
        gluTessBeginContour(tess.get());
        for (Point2 const& point : points) {
            context.vertices.push_back({ { point[0], point[1], 0.0 }, std::nullopt });
            // Both pointers lead into the same deque element: GLU reads the coordinates and later
            // returns the element to on_vertex.
            gluTessVertex(tess.get(), context.vertices.back().coords, &context.vertices.back());
        }
        gluTessEndContour(tess.get());
    }
    // GLU may hold back its output until this call, so the mesh and the failure flag are read only
    // afterwards.
    gluTessEndPolygon(tess.get());

    TessellatedMesh& mesh = context.builder.mesh();
    // Checked before flat triangles are dropped: a mesh that loses all its triangles still counts
    // as a result, with an empty range.
    if (context.failed || mesh.vertices.empty() || mesh.indices.size() % 3 != 0)
        return std::nullopt;
    drop_flat_triangles(mesh);
    mesh.ranges = { DrawRange { color, 0, std::uint32_t(mesh.indices.size()) } };
    return std::move(mesh);
}

// Corners must go round the quad in order, since both triangles share the diagonal from corner 0
// to corner 2.
TessellatedMesh quad_mesh(std::array<std::array<float, 2>, 4> const& corners, FloatColor const& color,
    std::array<std::array<float, 2>, 4> const& uvs)
{
    TessellatedMesh mesh;
    for (std::size_t i = 0; i < 4; ++i)
        mesh.vertices.push_back({ corners[i], color, uvs[i] });
    mesh.indices = { 0, 1, 2, 0, 2, 3 };
    mesh.ranges = { DrawRange { color, 0, 6 } };
    return mesh;
}

} // namespace

DrawItem to_draw_item(TessellatedMesh mesh, FloatColor const& color)
{
    return { std::move(mesh.vertices), std::move(mesh.indices), std::move(mesh.ranges), std::move(mesh.bitmap), color };
}

ShapeOutline outline_of(ShapeCharacter const& shape)
{
    return { shape.id, shape.records, shape.fill_styles,
        shape.non_zero_winding ? FillRule::NonZero : FillRule::EvenOdd };
}

// The first four values are 16.16 fixed point, so 98304 becomes 1.5. The last two are twips, so
// 200 becomes 10 pixels.
FloatMatrix FloatMatrix::from(Matrix const& matrix)
{
    return { float(matrix.a) / 65536.0f, float(matrix.b) / 65536.0f, float(matrix.c) / 65536.0f,
        float(matrix.d) / 65536.0f, float(matrix.tx) / 20.0f, float(matrix.ty) / 20.0f };
}

MeshBuilder::MeshBuilder(FloatMatrix const& matrix, FloatColor const& color)
    : m_matrix(matrix)
    , m_color(color)
{
    m_mesh.vertices.reserve(512);
    m_mesh.indices.reserve(1024);
}

// Maps the point through the matrix and returns its position in the vertex list. No value means
// the index range is used up, which on_vertex turns into a failed attempt.
std::optional<std::uint32_t> MeshBuilder::fill_vertex(double x, double y)
{
    if (m_mesh.vertices.size() > MAX_VERTEX_INDEX)
        return std::nullopt;
    auto const index = std::uint32_t(m_mesh.vertices.size());
    m_mesh.vertices.push_back({ m_matrix.map(float(x), float(y)), m_color, { 0, 0 } });
    return index;
}

// A contour opens at its first edge, not at the move-to, so consecutive move-tos leave no empty
// contours behind.
ShapePath build_shape_path(std::span<ShapeRecord const> records)
{
    ShapePath path;
    std::optional<Subpath> open;
    Point2 last { 0, 0 };
    auto close = [&] {
        if (!open)
            return;
        // The added closing line is not in `edge_count`. Lines (0, 0) to (10, 0) to (10, 10) get a
        // third one back to (0, 0), yet the count stays 2.
        if (moved(last, open->start, MIN_CLOSING_GAP))
            open->segments.push_back({ false, {}, open->start });
        // Moving from the value leaves the optional engaged, so the reset is what lets the next
        // edge open a new contour.
        path.subpaths.push_back(std::move(*open));
        open.reset();
    };
    auto begin_if_needed = [&](Point2 const& current) {
        if (!open)
            open = Subpath { current, {} };
    };
    walk_records(
        records,
        [&](Point2 const& to) {
            close();
            last = to;
        },
        [&](Point2 const& from, Point2 const& to) {
            begin_if_needed(from);
            if (moved(from, to, MIN_EDGE_MOVE)) {
                open->segments.push_back({ false, {}, to });
                ++path.edge_count;
            }
            last = to;
        },
        [&](Point2 const& from, Point2 const& control, Point2 const& anchor) {
            begin_if_needed(from);
            // A curve that ends where it starts runs out and back along one line and encloses
            // nothing, so it can be dropped wherever its control point lies.
            if (moved(from, anchor, MIN_EDGE_MOVE)) {
                open->segments.push_back({ true, control, anchor });
                ++path.edge_count;
            }
            last = anchor;
        });
    // No move-to follows the last contour, so it is closed here.
    close();
    return path;
}

std::optional<TessellatedMesh> tessellate_shape(ShapeOutline const& shape, Matrix const& placement)
{
    if (shape.records.empty())
        return std::nullopt;
    FloatColor const color = first_fill_style_color(shape.fill_styles);
    FloatMatrix const matrix = FloatMatrix::from(placement);
    ShapePath const path = build_shape_path(shape.records);
    // Fewer than two stored edges, a lone curve included, go straight to the box without trying
    // GLU.
    if (path.edge_count < 2 || path.subpaths.empty())
        return bbox_fallback_mesh(shape.records, matrix, color);
    // Each attempt builds its own mesh, so a failed one leaves nothing behind for the next.
    for (double tolerance : TOLERANCES) {
        if (auto mesh = fill_path(path, tolerance, shape.fill_rule, matrix, color))
            return mesh;
    }
    log::warn(
        LOG_TARGET, "[Tessellator] Shape id={}: tessellation failed (all tolerances), using bbox fallback", shape.id);
    return bbox_fallback_mesh(shape.records, matrix, color);
}

// The box is measured before the matrix and its corners are mapped afterwards, so a rotated
// placement gives a rotated quad. Control points count too: the box holds every curve but can be
// larger than the drawn shape.
std::optional<TessellatedMesh> bbox_fallback_mesh(
    std::span<ShapeRecord const> records, FloatMatrix const& matrix, FloatColor const& color)
{
    bool any = false;
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    auto add = [&](Point2 const& point) {
        auto const x = float(point[0]);
        auto const y = float(point[1]);
        // A NaN taken as the first point would stay in the limits, because later comparisons with
        // it are false.
        if (std::isnan(x) || std::isnan(y))
            return;
        if (!any) {
            min_x = max_x = x;
            min_y = max_y = y;
            any = true;
            return;
        }
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    };
    walk_records(
        records, add, [&](Point2 const&, Point2 const& to) { add(to); },
        [&](Point2 const&, Point2 const& control, Point2 const& anchor) {
            add(control);
            add(anchor);
        });
    // Written as a negated comparison so that a NaN side, such as infinity minus infinity, is
    // refused too. No points at all gives sides of 0, and a purely horizontal line has no height;
    // both yield no mesh.
    if (!(max_x - min_x >= MIN_BOX_SIDE) || !(max_y - min_y >= MIN_BOX_SIDE))
        return std::nullopt;
    return quad_mesh(
        { matrix.map(min_x, min_y), matrix.map(max_x, min_y), matrix.map(max_x, max_y), matrix.map(min_x, max_y) },
        color, { { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } });
}

std::optional<TessellatedMesh> bitmap_quad_mesh(RgbaImage const& bitmap, Matrix const& placement)
{
    if (bitmap.empty())
        return std::nullopt;
    FloatMatrix const matrix = FloatMatrix::from(placement);
    auto const w = float(bitmap.width());
    auto const h = float(bitmap.height());
    // One bitmap pixel is one unit before the matrix, so a 64 by 32 image spans (0, 0) to (64,
    // 32), with texture coordinates running from 0 to 1 across it.
    TessellatedMesh mesh = quad_mesh({ matrix.map(0, 0), matrix.map(w, 0), matrix.map(w, h), matrix.map(0, h) }, WHITE,
        { { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } } });
    mesh.bitmap = bitmap;
    return mesh;
}

// Unlike the mesh colour, this searches past styles that give no colour. For a gradient without
// stops followed by solid red it returns red, where first_fill_style_color returns grey.
FloatColor shape_fill_color(std::span<FillStyle const> fill_styles)
{
    for (FillStyle const& style : fill_styles) {
        if (auto const* solid = std::get_if<SolidFill>(&style))
            return color_of(solid->color);
        if (auto const* gradient = std::get_if<GradientFill>(&style); gradient && !gradient->stops.empty())
            return mean_of_stops(gradient->stops);
    }
    return GREY;
}

} // namespace vantrel::swf
