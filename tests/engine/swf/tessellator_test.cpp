/*
 * Checks how SWF outlines, given in twips, become triangle meshes in pixels at 20 twips to the
 * pixel. Small helpers build shape records as relative moves, and mesh_area and mesh_box reduce a
 * mesh to numbers that do not depend on how the tessellator splits it. The table-driven tests
 * cover filling under both fill rules, colour choice, the bounding-box fallback, path building and
 * bitmap quads. A random test and one with extreme coordinates check properties that must hold for
 * whatever mesh comes out.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "engine/swf/tessellator.h"

namespace vantrel::swf {
namespace {

// Collects the log lines written while it lives.
class CapturedLog : public log::Sink {
public:
    // Installs itself as the log sink and removes itself on destruction by setting nullptr, not
    // the previous sink, so use one at a time. The log keeps this object's address, so it must not
    // be moved or copied.
    CapturedLog() { log::replace_for_testing(this); }
    ~CapturedLog() override { log::replace_for_testing(nullptr); }
    // Copies the message, since the view need not outlive the call.
    void write(log::Level, std::string_view, std::string_view message) override { lines.emplace_back(message); }
    std::vector<std::string> lines;
};

// Only the point is set. The four empty fields leave the current fill and line styles untouched.
ShapeRecord move_to(std::int32_t x, std::int32_t y)
{
    return StyleChangeRecord { Point { x, y }, {}, {}, {}, {} };
}
ShapeRecord line(std::int32_t dx, std::int32_t dy)
{
    return StraightEdgeRecord { dx, dy };
}
// The control point is relative to the pen and the end point is relative to the control point, as
// SWF stores them. From (0, 100), curve(0, -100, 100, 0) has its control at (0, 0) and ends at
// (100, 0).
ShapeRecord curve(std::int32_t cx, std::int32_t cy, std::int32_t ax, std::int32_t ay)
{
    return CurvedEdgeRecord { cx, cy, ax, ay };
}

// A square outline of `side` twips from a move-to at (x, y).
std::vector<ShapeRecord> square(std::int32_t x, std::int32_t y, std::int32_t side)
{
    // The four sides sum to zero, so the pen returns exactly to its start and no closing line is
    // needed.
    return { move_to(x, y), line(side, 0), line(0, side), line(-side, 0), line(0, -side) };
}

FillStyle solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
{
    return SolidFill { Rgba { r, g, b, a } };
}

// Sums half the absolute cross product per triangle, so winding does not matter. (0, 0), (10, 0),
// (10, 10) gives |10 * 10 - 10 * 0| / 2 = 50. Overlapping triangles count twice, so area covered
// twice also shows up as a wrong total.
double mesh_area(TessellatedMesh const& mesh)
{
    double area = 0;
    // Written as i + 3 <= size because size - 3 would wrap around for an empty mesh.
    for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
        auto const& p = mesh.vertices[mesh.indices[i]].position;
        auto const& q = mesh.vertices[mesh.indices[i + 1]].position;
        auto const& r = mesh.vertices[mesh.indices[i + 2]].position;
        area += std::abs((q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1])) / 2;
    }
    return area;
}

struct Box {
    float min_x, min_y, max_x, max_y;
};

// Starts from an inverted box so that the first vertex sets all four sides. A mesh without
// vertices returns that inverted box.
Box mesh_box(TessellatedMesh const& mesh)
{
    Box box { std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest() };
    for (auto const& vertex : mesh.vertices) {
        box.min_x = std::min(box.min_x, vertex.position[0]);
        box.min_y = std::min(box.min_y, vertex.position[1]);
        box.max_x = std::max(box.max_x, vertex.position[0]);
        box.max_y = std::max(box.max_y, vertex.position[1]);
    }
    return box;
}

// Scale 1 in 16.16 fixed point, with the offsets in twips.
Matrix translation(std::int32_t tx, std::int32_t ty)
{
    return Matrix { 0x10000, 0, 0, 0x10000, tx, ty };
}

// Compares box and area rather than vertices, since the split into triangles is the tessellator's
// choice. Each mesh must also come in one draw range of the fill colour, with no bitmap and no log
// output.
TEST(TessellateShape, FillsOutlines)
{
    // The second square's move-to starts a new subpath in the same record list. The squares share
    // 5 by 5 pixels, so even-odd leaves 100 + 100 - 2 * 25 = 150 and non-zero gives 200 - 25 =
    // 175.
    std::vector<ShapeRecord> overlapping = square(0, 0, 200);
    for (auto const& record : square(100, 100, 200))
        overlapping.push_back(record);
    // Three edges visit (0, 0), (200, 200), (200, 0) and (0, 200), and the missing fourth side
    // must be added by closing the path. The diagonals cross at pixel (5, 5), leaving two
    // triangles of 25 each.
    std::vector<ShapeRecord> const bow_tie { move_to(0, 0), line(200, 200), line(0, -200), line(-200, 200) };
    std::vector<ShapeRecord> const rounded { move_to(0, 100), curve(0, -100, 100, 0), curve(100, 0, 0, 100),
        curve(0, 100, -100, 0), curve(-100, 0, 0, -100) };
    struct Case {
        char const* name;
        std::vector<ShapeRecord> records;
        FillRule rule;
        Matrix placement;
        Box box;
        double area;
        double area_tolerance;
    };
    // In the scaling case the far corner goes to 10 * 2 + 100 / 20 = 25 and 10 * 2 + 40 / 20 = 22.
    // In the rotation case x becomes -y and y becomes x, so the box lies left of the origin.
    Case const cases[] = {
        { "square of 200 twips covers (0, 0)-(10, 10)", square(0, 0, 200), FillRule::EvenOdd, Matrix {},
            { 0, 0, 10, 10 }, 100, 1e-3 },
        { "placement scales by 2 and moves by (100, 40) twips", square(0, 0, 200), FillRule::EvenOdd,
            Matrix { 0x20000, 0, 0, 0x20000, 100, 40 }, { 5, 2, 25, 22 }, 400, 1e-3 },
        { "rotation by 90 degrees", square(0, 0, 200), FillRule::EvenOdd, Matrix { 0, 0x10000, -0x10000, 0, 0, 0 },
            { -10, 0, 0, 10 }, 100, 1e-3 },
        { "even-odd leaves the overlap of two squares empty", overlapping, FillRule::EvenOdd, Matrix {},
            { 0, 0, 15, 15 }, 150, 1e-3 },
        { "non-zero fills the overlap", overlapping, FillRule::NonZero, Matrix {}, { 0, 0, 15, 15 }, 175, 1e-3 },
        { "a self-intersecting bow tie is split at its crossing", bow_tie, FillRule::EvenOdd, Matrix {},
            { 0, 0, 10, 10 }, 50, 1e-3 },
        // Four quadratic arcs through (0, 5), (5, 0), (10, 5), (5, 10), bulging toward the corners: the outline
        // holds 250/3. At half a pixel each arc becomes two lines, which leave out 25/12 of the area each.
        { "curves are flattened within half a pixel", rounded, FillRule::EvenOdd, Matrix {}, { 0, 0, 10, 10 },
            250.0 / 3 - 25.0 / 3, 1e-3 },
    };
    std::vector<FillStyle> const fills { solid(255, 0, 0, 255) };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        auto const mesh = tessellate_shape({ 7, c.records, fills, c.rule }, c.placement);
        ASSERT_TRUE(mesh);
        EXPECT_TRUE(log.lines.empty());
        EXPECT_EQ(mesh->indices.size() % 3, 0u);
        ASSERT_EQ(mesh->ranges.size(), 1u);
        // The range must span the whole index list, or part of the mesh would not be drawn.
        EXPECT_EQ(mesh->ranges[0], (DrawRange { { 1, 0, 0, 1 }, 0, std::uint32_t(mesh->indices.size()) }));
        EXPECT_FALSE(mesh->bitmap);
        for (auto const& vertex : mesh->vertices)
            EXPECT_EQ(vertex.color, (FloatColor { 1, 0, 0, 1 }));
        Box const box = mesh_box(*mesh);
        EXPECT_NEAR(box.min_x, c.box.min_x, 1e-4);
        EXPECT_NEAR(box.min_y, c.box.min_y, 1e-4);
        EXPECT_NEAR(box.max_x, c.box.max_x, 1e-4);
        EXPECT_NEAR(box.max_y, c.box.max_y, 1e-4);
        EXPECT_NEAR(mesh_area(*mesh), c.area, c.area_tolerance);
    }
}

// The mesh takes its colour from the first fill alone and falls back to grey if that fill yields
// none. shape_fill_color instead moves on to a later fill, so the two differ when the first is a
// bitmap or an empty gradient.
TEST(TessellateShape, ChoosesTheMeshColourFromTheFirstFillStyle)
{
    GradientFill black_to_white;
    black_to_white.stops = { { 0, Rgba { 0, 0, 0, 255 } }, { 255, Rgba { 255, 255, 255, 255 } } };
    struct Case {
        char const* name;
        std::vector<FillStyle> fills;
        FloatColor mesh_color;
        FloatColor shape_color;
    };
    // Channels are divided by 255, so 51 becomes 0.2. The means of 0 and 255 in the gradient give
    // 0.5, with alpha staying 1.
    Case const cases[] = {
        { "solid fill", { solid(255, 0, 51, 255) }, { 1, 0, 0.2f, 1 }, { 1, 0, 0.2f, 1 } },
        { "black and white gradient gives the mean of its stops", { black_to_white, solid(0, 255, 0) },
            { 0.5f, 0.5f, 0.5f, 1 }, { 0.5f, 0.5f, 0.5f, 1 } },
        { "gradient without stops is grey; the shape colour takes the next fill", { GradientFill {}, solid(0, 255, 0) },
            { 0.5f, 0.5f, 0.5f, 1 }, { 0, 1, 0, 1 } },
        { "bitmap fill is grey; the shape colour takes the next solid fill", { BitmapFill {}, solid(0, 0, 255) },
            { 0.5f, 0.5f, 0.5f, 1 }, { 0, 0, 1, 1 } },
        { "no fill styles", {}, { 0.5f, 0.5f, 0.5f, 1 }, { 0.5f, 0.5f, 0.5f, 1 } },
    };
    auto const records = square(0, 0, 200);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const mesh = tessellate_shape({ 1, records, c.fills, FillRule::EvenOdd }, Matrix {});
        ASSERT_TRUE(mesh);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(mesh->vertices.front().color[i], c.mesh_color[i], 1e-6);
            EXPECT_NEAR(mesh->ranges.front().color[i], c.mesh_color[i], 1e-6);
            EXPECT_NEAR(shape_fill_color(c.fills)[i], c.shape_color[i], 1e-6);
        }
    }
}

TEST(TessellateShape, LeavesOutFlatTriangles)
{
    // Closed polygons through random points of a coarse grid cross and overlap along shared lines, where GLU
    // emits triangles of collinear corners; the CPU renderer would draw each as a line.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> grid(0, 4);
    std::vector<FillStyle> const fills { solid(255, 0, 0) };
    for (int polygon = 0; polygon < 40; ++polygon) {
        SCOPED_TRACE(polygon);
        std::vector<ShapeRecord> records { move_to(0, 0) };
        std::int32_t x = 0, y = 0;
        for (int corner = 0; corner < 12; ++corner) {
            // Corners lie on multiples of 200 twips from 0 to 800, so on a grid of 10 pixels. So
            // few positions make shared lines and repeated corners likely.
            std::int32_t const next_x = grid(random) * 200, next_y = grid(random) * 200;
            // Edges are relative, so the previous corner is tracked in x and y to turn grid
            // positions into deltas.
            records.push_back(line(next_x - x, next_y - y));
            x = next_x;
            y = next_y;
        }
        // Returns to the origin, where the move-to began.
        records.push_back(line(-x, -y));
        auto const mesh = tessellate_shape(ShapeOutline { 1, records, fills, FillRule::EvenOdd }, Matrix {});
        ASSERT_TRUE(mesh);
        for (std::size_t i = 0; i + 3 <= mesh->indices.size(); i += 3) {
            auto const& p = mesh->vertices[mesh->indices[i]].position;
            auto const& q = mesh->vertices[mesh->indices[i + 1]].position;
            auto const& r = mesh->vertices[mesh->indices[i + 2]].position;
            // This is twice the triangle's area, and it is zero when the three corners lie on one
            // line.
            EXPECT_GT(std::abs((q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1])), 1e-6)
                << "triangle " << i / 3;
        }
    }
}

// An outline with too few usable edges to enclose an area is drawn as a rectangle around its
// points, or not at all if that rectangle is too thin. None of these cases may write to the log.
TEST(TessellateShape, FallsBackToTheBoundingBox)
{
    struct Case {
        char const* name;
        std::vector<ShapeRecord> records;
        std::optional<Box> box; // none: no mesh
    };
    // Some boxes worked out: (20, 20) to (220, 120) twips is (1, 1) to (11, 6) pixels. A height of
    // 1 twip is 0.05 pixel, below the 0.1 limit, so there is no mesh. The curve's control point at
    // y = 200 twips stretches the box to 10 pixels, though the curve itself only reaches 5.
    Case const cases[] = {
        { "no records", {}, std::nullopt },
        { "single diagonal edge", { move_to(20, 20), line(200, 100) }, Box { 1, 1, 11, 6 } },
        { "single edge thinner than 0.1 pixel", { move_to(0, 0), line(200, 1) }, std::nullopt },
        { "edges dropped as too short do not count", { move_to(0, 0), line(200, 200), line(0, 0), line(0, 0) },
            Box { 0, 0, 10, 10 } },
        { "a curve's control point widens the box", { move_to(0, 0), curve(100, 200, 100, -200) },
            Box { 0, 0, 10, 10 } },
        { "only style changes", { move_to(0, 0), move_to(400, 400) }, Box { 0, 0, 20, 20 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        auto const mesh = tessellate_shape({ 3, c.records, {}, FillRule::EvenOdd }, Matrix {});
        EXPECT_TRUE(log.lines.empty());
        if (!c.box) {
            EXPECT_FALSE(mesh);
            continue;
        }
        ASSERT_TRUE(mesh);
        // Two triangles share the diagonal from corner 0 to corner 2. The corners run from minimum
        // x and y along the top, then down and back.
        EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t> { 0, 1, 2, 0, 2, 3 }));
        ASSERT_EQ(mesh->vertices.size(), 4u);
        EXPECT_EQ(mesh->vertices[0].position, (std::array<float, 2> { c.box->min_x, c.box->min_y }));
        EXPECT_EQ(mesh->vertices[1].position, (std::array<float, 2> { c.box->max_x, c.box->min_y }));
        EXPECT_EQ(mesh->vertices[2].position, (std::array<float, 2> { c.box->max_x, c.box->max_y }));
        EXPECT_EQ(mesh->vertices[3].position, (std::array<float, 2> { c.box->min_x, c.box->max_y }));
    }
}

// Whether a mesh comes out is left open. The test asks that the calls return and that indices stay
// inside the vertex list.
TEST(TessellateShape, SurvivesExtremeCoordinates)
{
    constexpr auto MAX = std::numeric_limits<std::int32_t>::max();
    constexpr auto MIN = std::numeric_limits<std::int32_t>::min();
    // The first line moves from MAX by another MAX, so the running position leaves the 32-bit
    // range. Adding up in std::int32_t would overflow, which is undefined behaviour for signed
    // integers.
    std::vector<ShapeRecord> const records { move_to(MAX, MAX), line(MAX, MAX), curve(MIN, 0, MIN, MAX), line(MAX, MIN),
        curve(MAX, MAX, MIN, MIN), line(1, 1) };
    // No transform, the largest factors of both signs, and a zero matrix that collapses every
    // point onto the origin.
    Matrix const placements[] = { Matrix {}, Matrix { MAX, MIN, MIN, MAX, MAX, MIN }, Matrix { 0, 0, 0, 0, 0, 0 } };
    for (auto const& placement : placements) {
        auto const mesh = tessellate_shape({ 1, records, {}, FillRule::NonZero }, placement);
        if (mesh) {
            for (std::uint32_t index : mesh->indices)
                EXPECT_LT(index, mesh->vertices.size());
        }
    }
}

// The segments of a subpath include the closing line, but edge_count covers only edges taken from
// the records, summed over the subpaths. The two numbers therefore differ wherever a gap was
// closed.
TEST(BuildShapePath, ClosesGapsAboveOneHundredthOfAPixel)
{
    struct Case {
        char const* name;
        std::vector<ShapeRecord> records;
        std::vector<std::size_t> segments_per_subpath;
        std::size_t edges;
    };
    // In the one-twip case the pen ends at (1, 0), a gap of 0.05 pixel, so 3 edges become 4
    // segments. In the move-to case the first subpath has 2 edges and the second 1. Each gains a
    // closing line, which gives 3 and 2 segments from 3 edges.
    Case const cases[] = {
        { "closed square needs no closing line", square(0, 0, 200), { 4 }, 4 },
        // Twips are whole numbers, so the smallest gap a shape can have is 0.05 pixel.
        { "a gap of one twip gets a closing line", { move_to(0, 0), line(200, 0), line(0, 200), line(-199, -200) },
            { 4 }, 3 },
        { "a move-to closes the open subpath",
            { move_to(0, 0), line(200, 0), line(0, 200), move_to(400, 0), line(20, 20) }, { 3, 2 }, 3 },
        { "an edge without a move-to starts at the origin", { line(200, 0), line(0, 200) }, { 3 }, 2 },
        { "edges under 0.001 pixel are dropped", { move_to(0, 0), line(0, 0), curve(0, 0, 0, 0), line(200, 200) },
            { 2 }, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ShapePath const path = build_shape_path(c.records);
        EXPECT_EQ(path.edge_count, c.edges);
        std::vector<std::size_t> segments;
        for (auto const& subpath : path.subpaths)
            segments.push_back(subpath.segments.size());
        EXPECT_EQ(segments, c.segments_per_subpath);
    }
}

// The quad is as large as the bitmap, one unit per bitmap pixel, while the placement's offset is
// in twips: 100 / 20 = 5. A bitmap without pixels gives no mesh.
TEST(BitmapQuadMesh, MapsTheBitmapUnderThePlacement)
{
    // Four bytes per pixel, so the buffer length has to be width * height * 4: 400 bytes here and
    // 32 for the 4 by 2 bitmap.
    RgbaImage const full = MUST(RgbaImage::from_bytes({ 10, 10 }, std::vector<std::uint8_t>(10 * 10 * 4, 9)));
    RgbaImage const wide = MUST(RgbaImage::from_bytes({ 4, 2 }, std::vector<std::uint8_t>(4 * 2 * 4, 3)));
    struct Case {
        char const* name;
        RgbaImage bitmap;
        Matrix placement;
        std::optional<Box> box;
    };
    Case const cases[] = {
        { "tx of 100 twips moves the quad by 5 pixels", full, translation(100, 0), Box { 5, 0, 15, 10 } },
        { "the quad has the bitmap's own size", wide, Matrix {}, Box { 0, 0, 4, 2 } },
        { "no bytes", {}, Matrix {}, std::nullopt },
        { "zero width", MUST(RgbaImage::create({ 0, 10 })), Matrix {}, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const mesh = bitmap_quad_mesh(c.bitmap, c.placement);
        if (!c.box) {
            EXPECT_FALSE(mesh);
            continue;
        }
        ASSERT_TRUE(mesh);
        ASSERT_TRUE(mesh->bitmap);
        // The mesh carries the bitmap along with its geometry.
        EXPECT_EQ(*mesh->bitmap, c.bitmap);
        ASSERT_EQ(mesh->vertices.size(), 4u);
        EXPECT_EQ(mesh->vertices[0].position, (std::array<float, 2> { c.box->min_x, c.box->min_y }));
        EXPECT_EQ(mesh->vertices[2].position, (std::array<float, 2> { c.box->max_x, c.box->max_y }));
        // Vertex 1 has the greatest x and vertex 3 the greatest y, so u grows with x and v with y.
        // Swapping them would mirror the bitmap along its diagonal.
        EXPECT_EQ(mesh->vertices[1].uv, (std::array<float, 2> { 1, 0 }));
        EXPECT_EQ(mesh->vertices[3].uv, (std::array<float, 2> { 0, 1 }));
        EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t> { 0, 1, 2, 0, 2, 3 }));
        // One range covers all 6 indices, and its colour is opaque white because no fill style is
        // involved.
        EXPECT_EQ(mesh->ranges, (std::vector<DrawRange> { { { 1, 1, 1, 1 }, 0, 6 } }));
    }
}

} // namespace
} // namespace vantrel::swf
