#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "engine/swf/swf_types.h"

// Shape outlines and their styles as the tag parser delivers them (DefineShape 1-4, the start and end shapes of
// DefineMorphShape 1-2, and font glyphs). Coordinates are twips; edges are relative to the current point, which
// starts at (0, 0) for every shape.
namespace vantrel::swf {

struct GradientStop {
    std::uint8_t ratio { 0 }; // 0..255 along the gradient square
    Rgba color {};
    bool operator==(const GradientStop&) const = default;
};

enum class GradientKind : std::uint8_t { Linear = 0x10, Radial = 0x12, Focal = 0x13 };
enum class SpreadMode : std::uint8_t { Pad = 0, Reflect = 1, Repeat = 2 };
enum class InterpolationMode : std::uint8_t { Normal = 0, Linear = 1 };

struct SolidFill {
    Rgba color {};
    bool operator==(const SolidFill&) const = default;
};

// Gradients live in a square from (-16384, -16384) to (16384, 16384) mapped by `matrix`.
struct GradientFill {
    GradientKind kind { GradientKind::Linear };
    Matrix matrix {};
    SpreadMode spread { SpreadMode::Pad };
    InterpolationMode interpolation { InterpolationMode::Normal };
    std::vector<GradientStop> stops {};
    std::int16_t focal_point { 0 }; // 8.8 fixed point, -1.0..1.0; Focal only
    bool operator==(const GradientFill&) const = default;
};

// Fill types 0x40 to 0x43: repeating or clipped, smoothed or not. `matrix` maps bitmap pixels to twips.
struct BitmapFill {
    std::uint16_t bitmap_id { 0 };
    Matrix matrix {};
    bool repeating { true };
    bool smoothed { true };
    bool operator==(const BitmapFill&) const = default;
};

using FillStyle = std::variant<SolidFill, GradientFill, BitmapFill>;

enum class CapStyle : std::uint8_t { Round = 0, None = 1, Square = 2 };
enum class JoinStyle : std::uint8_t { Round = 0, Bevel = 1, Miter = 2 };

// LINESTYLE and LINESTYLE2. A plain line style carries its colour as a SolidFill in `fill`.
struct LineStyle {
    std::uint16_t width { 0 }; // twips
    FillStyle fill { SolidFill {} };
    CapStyle start_cap { CapStyle::Round };
    CapStyle end_cap { CapStyle::Round };
    JoinStyle join { JoinStyle::Round };
    std::uint16_t miter_limit { 0 }; // 8.8 fixed point; Miter joins only
    bool no_h_scale { false };
    bool no_v_scale { false };
    bool pixel_hinting { false };
    bool no_close { false };
    bool operator==(const LineStyle&) const = default;
};

struct ShapeStyles {
    std::vector<FillStyle> fill_styles {};
    std::vector<LineStyle> line_styles {};
    bool operator==(const ShapeStyles&) const = default;
};

// A style-change record. Style indices are 1-based into the current style lists, 0 = no style; a record with
// `new_styles` replaces the current lists (and the indices that follow refer to the new ones).
struct StyleChangeRecord {
    std::optional<Point> move_to {}; // absolute, twips
    std::optional<std::uint32_t> fill_style0 {};
    std::optional<std::uint32_t> fill_style1 {};
    std::optional<std::uint32_t> line_style {};
    std::optional<ShapeStyles> new_styles {};
    bool operator==(const StyleChangeRecord&) const = default;
};

struct StraightEdgeRecord {
    std::int32_t dx { 0 };
    std::int32_t dy { 0 };
    bool operator==(const StraightEdgeRecord&) const = default;
};

// Control point = current + (control_dx, control_dy); anchor = control + (anchor_dx, anchor_dy).
struct CurvedEdgeRecord {
    std::int32_t control_dx { 0 };
    std::int32_t control_dy { 0 };
    std::int32_t anchor_dx { 0 };
    std::int32_t anchor_dy { 0 };
    bool operator==(const CurvedEdgeRecord&) const = default;
};

using ShapeRecord = std::variant<StyleChangeRecord, StraightEdgeRecord, CurvedEdgeRecord>;
using ShapeRecords = std::vector<ShapeRecord>;

} // namespace vantrel::swf
