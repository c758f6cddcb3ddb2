#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/swf/draw_item.h"
#include "engine/swf/shape_records.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_types.h"

// Shape and bitmap characters as triangle meshes in output pixels. A shape is filled with one colour: strokes
// are not drawn and fill-style changes inside a shape do not split it. Pure functions; any thread.
namespace vantrel::swf {

struct TessellatedMesh {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices; // three per triangle
    std::vector<DrawRange> ranges; // at most one, covering all indices
    std::optional<RgbaImage> bitmap; // bitmap quads only

    bool operator==(const TessellatedMesh&) const = default;
};

enum class FillRule { EvenOdd, NonZero };

// What the tessellator reads of a shape character; glyph outlines come with no fill styles.
struct ShapeOutline {
    std::uint16_t id { 0 };
    std::span<const ShapeRecord> records;
    std::span<const FillStyle> fill_styles;
    FillRule fill_rule { FillRule::EvenOdd };
};

ShapeOutline outline_of(const ShapeCharacter&);

// The placement matrix in floats, pixels: a point (x, y) maps to (a·x + c·y + tx, b·x + d·y + ty).
struct FloatMatrix {
    float a { 1 };
    float b { 0 };
    float c { 0 };
    float d { 1 };
    float tx { 0 };
    float ty { 0 };

    static FloatMatrix from(const Matrix&); // 16.16 scale and skew, twips to pixels
    std::array<float, 2> map(float x, float y) const { return { a * x + c * y + tx, b * x + d * y + ty }; }
};

// A shape's outline as a path in shape pixels: subpaths of lines and quadratic curves, each closed. Edges that
// move less than 0.001 pixel are dropped; a subpath whose end misses its start by more than 0.01 pixel gets a
// closing line, which is not counted as an edge.
struct PathSegment {
    bool curve { false };
    std::array<double, 2> control {}; // curves only
    std::array<double, 2> to {};

    bool operator==(const PathSegment&) const = default;
};

struct Subpath {
    std::array<double, 2> start {};
    std::vector<PathSegment> segments;

    bool operator==(const Subpath&) const = default;
};

struct ShapePath {
    std::vector<Subpath> subpaths;
    std::size_t edge_count { 0 }; // straight and curved edges kept, closing lines not included
};

ShapePath build_shape_path(std::span<const ShapeRecord> records);

// Fills the shape's outline (the path in pixels, curves flattened at 0.5, then 0.1, then 0.01 shape pixels) under
// the placement matrix with the shape's fill rule, in the colour of its first fill style. Falls back to the
// bounding box when the outline has fewer than two edges or every attempt fails (logged). None for a shape
// without records, or when the fallback box is thinner than 0.1 pixel.
std::optional<TessellatedMesh> tessellate_shape(const ShapeOutline& shape, const Matrix& placement);
inline std::optional<TessellatedMesh> tessellate_shape(const ShapeCharacter& shape, const Matrix& placement)
{
    return tessellate_shape(outline_of(shape), placement);
}

// The quad of the bounding box of every point of the records, mapped by the matrix; none below 0.1 pixel.
std::optional<TessellatedMesh> bbox_fallback_mesh(
    std::span<const ShapeRecord> records, const FloatMatrix& matrix, const FloatColor& color);

// The textured quad (0, 0)-(width, height) of a bitmap under the placement matrix, uv (0, 0)-(1, 1), carrying a
// copy of the bitmap. None for an empty bitmap.
std::optional<TessellatedMesh> bitmap_quad_mesh(const RgbaImage& bitmap, const Matrix& placement);

// The one colour that stands for a shape: its first solid fill or gradient with stops (mean of the stops); grey
// (0.5, 0.5, 0.5, 1) when there is none.
FloatColor shape_fill_color(std::span<const FillStyle> fill_styles);

// The draw item of a mesh, filled with `color` (a bitmap mesh stays a bitmap item).
DrawItem to_draw_item(TessellatedMesh mesh, const FloatColor& color);

// Collects the tessellator's output vertices into a mesh, placing each under the matrix in the mesh colour.
class MeshBuilder {
public:
    MeshBuilder(const FloatMatrix& matrix, const FloatColor& color);

    // Appends the vertex at (x, y) in shape pixels and returns its index; none once the mesh holds the most
    // vertices a 32-bit index can reach.
    std::optional<std::uint32_t> fill_vertex(double x, double y);
    TessellatedMesh& mesh() { return m_mesh; }

private:
    FloatMatrix m_matrix;
    FloatColor m_color;
    TessellatedMesh m_mesh;
};

} // namespace vantrel::swf
