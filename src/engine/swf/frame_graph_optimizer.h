#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/swf/frame_graph.h"

// Frame-to-frame analysis of a FrameGraph: what each frame adds, removes and changes, how far objects moved, how
// similar neighbouring frames are; runs of near-identical frames are collapsed into one record. Pure function;
// the result never changes the picture, since a frame without a record of its own is prepared from the graph.
namespace vantrel::swf {

enum class MotionKind : std::uint32_t { Translation = 0, ScaleX = 1, ScaleY = 2, Scale = 3 };

struct MotionVector {
    MotionKind kind { MotionKind::Translation };
    float value1 { 0 };
    float value2 { 0 };
    Matrix previous_matrix;
    Matrix current_matrix;
    std::uint16_t depth { 0 };
    std::uint16_t character_id { 0 };
};

struct DeltaFrame {
    std::vector<RenderNode> added;
    std::vector<std::uint16_t> removed;
    std::vector<RenderNode> changed;
    std::vector<MotionVector> motions;
    std::uint32_t frame_index { 0 };
    std::uint32_t run_length { 1 };
    std::vector<RenderNode> nodes; // the frame's complete node list, ascending depth
    float similarity { 1.0F };
    bool structural { false };
};

struct OptimizedFrameGraph {
    std::vector<DeltaFrame> frames; // kept records, frame order
    std::unordered_map<std::uint16_t, std::uint32_t> bitmap_usage;
    double fps { 0 };
    std::uint32_t total_frames { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    Rgba background;
    std::size_t distinct_instances { 0 };
    float reduction_percent { 0 };

    // The kept record of a frame, or nullptr when the frame was merged into a run.
    const DeltaFrame* find(std::uint32_t frame_index) const;
};

// Snaps a matrix value to a multiple of 5 for instance keys: ((v + 2) / 5) × 5, truncating division.
std::int32_t snap_to_five(std::int32_t value);

// Never fails. Logs the "[FrameGraphOptimizer]" summary.
OptimizedFrameGraph optimize_frame_graph(const FrameGraph&);

} // namespace vantrel::swf
