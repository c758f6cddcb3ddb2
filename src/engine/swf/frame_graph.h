#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/swf/display_list.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_types.h"

// The root timeline compiled into one full, depth-ordered snapshot per frame, so any frame can be prepared
// without replaying the control tags before it. Built once per load; read-only afterwards.
namespace vantrel::swf {

enum class RenderNodeKind : std::uint16_t {
    Shape = 0,
    Sprite = 1,
    Bitmap = 2,
    Text = 3,
    VideoStream = 4,
    Button = 5,
    Other = 6, // a font, or an id the dictionary does not hold
};

// A placed object of the display list, flattened (no instance name, no ratio).
struct RenderNode {
    std::optional<std::uint16_t> clip_depth;
    RenderNodeKind kind { RenderNodeKind::Other };
    std::uint16_t sprite_frame_count { 0 }; // a sprite's declared frame count; 0 for other kinds
    Matrix matrix;
    ColorTransform color_transform;
    std::uint16_t depth { 0 };
    std::uint16_t character_id { 0 };

    bool operator==(const RenderNode&) const = default;
};

struct SpriteRef {
    std::uint16_t character_id { 0 };
    std::uint16_t depth { 0 };
    std::uint16_t frame_count { 0 };
    Matrix matrix;
    ColorTransform color_transform;

    bool operator==(const SpriteRef&) const = default;
};

struct CompiledFrame {
    std::vector<RenderNode> render_nodes; // ascending depth
    std::vector<SpriteRef> sprite_refs; // one per sprite node, same order
    std::uint32_t frame_index { 0 };
    bool structural { false }; // the frame places, replaces or removes something
};

struct FrameGraph {
    std::vector<CompiledFrame> frames;
    double fps { 0 };
    std::uint32_t total_frames { 0 }; // compiled frames, or the movie's count when it has no frame lists
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    Rgba background;
};

RenderNodeKind render_node_kind(const SwfMovie&, std::uint16_t character_id);

// Never fails. Logs the "[TimelineCompiler]" summary.
FrameGraph compile_timeline(const SwfMovie&);

} // namespace vantrel::swf
