/*
 * Compares each compiled frame with the one before it, then folds near-identical neighbours into
 * runs. The first pass matches nodes by depth and sorts them into added, removed and changed,
 * derives motion vectors and a similarity score, and counts usage over all compiled frames. The
 * second pass walks those records in order and either lengthens the run of the last kept record or
 * starts a new one. Both passes depend on frame order, and the second needs the scores of the
 * first. The graph must stay alive and unmodified during the first pass, which holds pointers into
 * its node lists.
 */
#include "engine/swf/frame_graph_optimizer.h"

#include <array>
#include <cstdlib>
#include <map>

#include "core/log.h"

namespace vantrel::swf {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::frame_graph_optimizer";

// The tolerances form two layers: up to 10 raw units per matrix value is no change at all, while
// the STILL limits allow a change without calling it motion. A node shifted by 15 twips is listed
// as changed but gets no motion vector.
constexpr std::int32_t UNCHANGED_MATRIX_TOLERANCE = 10;
constexpr std::int32_t STILL_TRANSLATION_TWIPS = 20;
constexpr std::int32_t STILL_SCALE_UNITS = 50;
constexpr float MOTION_SCALE_THRESHOLD = 10.0F;
constexpr float MERGE_SIMILARITY = 0.98F;

// Differences in 64 bits: two 32-bit values can be further apart than a 32-bit difference holds.
struct Delta {
    std::int64_t tx, ty, a, d;

    Delta(const RenderNode& previous, const RenderNode& current)
        : tx(std::int64_t(current.matrix.tx) - previous.matrix.tx)
        , ty(std::int64_t(current.matrix.ty) - previous.matrix.ty)
        , a(std::int64_t(current.matrix.a) - previous.matrix.a)
        , d(std::int64_t(current.matrix.d) - previous.matrix.d)
    {
    }

    // All four limits are inclusive: a shift of exactly 20 twips, one pixel, is still, and 21 is
    // not. The matrix values b and c play no part.
    bool still() const
    {
        return std::llabs(tx) <= STILL_TRANSLATION_TWIPS && std::llabs(ty) <= STILL_TRANSLATION_TWIPS
            && std::llabs(a) <= STILL_SCALE_UNITS && std::llabs(d) <= STILL_SCALE_UNITS;
    }
};

std::array<std::int32_t, 6> matrix_values(const Matrix& m)
{
    return { m.a, m.b, m.c, m.d, m.tx, m.ty };
}

bool matrices_within(const Matrix& left, const Matrix& right, std::int64_t tolerance)
{
    auto l = matrix_values(left);
    auto r = matrix_values(right);
    for (std::size_t i = 0; i < l.size(); ++i)
        if (std::llabs(std::int64_t(l[i]) - r[i]) > tolerance)
            return false;
    return true;
}

// Colour transform and clip depth must be equal exactly; the matrix alone has a tolerance. Depth
// is not compared because the caller has already paired the nodes by it.
bool unchanged(const RenderNode& previous, const RenderNode& current)
{
    return previous.character_id == current.character_id
        && matrices_within(previous.matrix, current.matrix, UNCHANGED_MATRIX_TOLERANCE)
        && previous.color_transform == current.color_transform && previous.clip_depth == current.clip_depth;
}

// Expects a pair with the same character whose delta is not still. Scale wins over translation: if
// a or d changed by more than 10 units, a simultaneous shift can be read only from the two stored
// matrices.
MotionVector motion_of(const RenderNode& previous, const RenderNode& current, const Delta& delta)
{
    MotionVector motion;
    auto da = static_cast<float>(delta.a);
    auto dd = static_cast<float>(delta.d);
    if (std::abs(da) > MOTION_SCALE_THRESHOLD && std::abs(dd) > MOTION_SCALE_THRESHOLD) {
        motion.kind = MotionKind::Scale;
    } else if (std::abs(da) > MOTION_SCALE_THRESHOLD) {
        motion.kind = MotionKind::ScaleX;
        // Matrix scale is 16.16 fixed point, so a delta of 16384 becomes 0.25.
        motion.value1 = da / 65536.0F;
    } else if (std::abs(dd) > MOTION_SCALE_THRESHOLD) {
        motion.kind = MotionKind::ScaleY;
        motion.value1 = dd / 65536.0F;
        motion.value2 = motion.value1;
    } else {
        // Reached only when both scale deltas are at most 10, so tx or ty must have moved by more
        // than 20 twips. The values are in pixels: a tx delta of 30 twips gives 1.5.
        motion.kind = MotionKind::Translation;
        motion.value1 = static_cast<float>(delta.tx) / 20.0F;
        motion.value2 = static_cast<float>(delta.ty) / 20.0F;
    }
    motion.previous_matrix = previous.matrix;
    motion.current_matrix = current.matrix;
    motion.depth = current.depth;
    motion.character_id = current.character_id;
    return motion;
}

using InstanceKey = std::array<std::int32_t, 7>;

// Depth, colour and clip depth are left out, so the same character at nearly the same place shares
// a key across depths and frames.
InstanceKey instance_key(const RenderNode& node)
{
    const auto& m = node.matrix;
    return { node.character_id, snap_to_five(m.a), snap_to_five(m.b), snap_to_five(m.c), snap_to_five(m.d),
        snap_to_five(m.tx), snap_to_five(m.ty) };
}

// Each current node scores 1 if the same character sits still at its depth, 0.5 if it moved, and 0
// if it is new or replaced. Dividing by the larger node count makes removals lower the score as
// well. Four nodes of which one moved give 3.5 / 4 = 0.875, below the merge limit.
float similarity(const std::vector<RenderNode>* previous, const std::vector<RenderNode>& current,
    const std::unordered_map<std::uint16_t, const RenderNode*>& previous_by_depth)
{
    if (previous == nullptr)
        return 1.0F;
    if (previous->empty() && current.empty())
        return 1.0F;
    if (previous->empty() || current.empty())
        return 0.0F;
    float sum = 0;
    for (const auto& node : current) {
        auto found = previous_by_depth.find(node.depth);
        if (found == previous_by_depth.end() || found->second->character_id != node.character_id)
            continue;
        sum += Delta(*found->second, node).still() ? 1.0F : 0.5F;
    }
    return sum / static_cast<float>(std::max(previous->size(), current.size()));
}

bool matches_node_by_node(const DeltaFrame& kept, const DeltaFrame& record)
{
    if (record.nodes.size() != kept.nodes.size())
        return false;
    for (std::size_t i = 0; i < record.nodes.size(); ++i) {
        const auto& left = kept.nodes[i];
        const auto& right = record.nodes[i];
        if (left.depth != right.depth || left.character_id != right.character_id
            || !matrices_within(left.matrix, right.matrix, UNCHANGED_MATRIX_TOLERANCE))
            return false;
    }
    return true;
}

} // namespace

std::int32_t snap_to_five(std::int32_t value)
{
    // The sum is 64-bit so that adding 2 cannot overflow near the top of the range. 7 becomes 9 /
    // 5 * 5 = 5, and 8 becomes 10.
    return static_cast<std::int32_t>((std::int64_t(value) + 2) / 5 * 5);
}

const DeltaFrame* OptimizedFrameGraph::find(std::uint32_t frame_index) const
{
    for (const auto& frame : frames)
        if (frame.frame_index == frame_index)
            return &frame;
    return nullptr;
}

OptimizedFrameGraph optimize_frame_graph(const FrameGraph& graph)
{
    OptimizedFrameGraph result;
    std::map<InstanceKey, std::uint32_t> instance_counts;
    std::vector<DeltaFrame> records;
    records.reserve(graph.frames.size());
    // Stays null for the first frame, which therefore lists all its nodes as added.
    const std::vector<RenderNode>* previous = nullptr;
    for (const auto& frame : graph.frames) {
        const auto& current = frame.render_nodes;
        std::unordered_map<std::uint16_t, const RenderNode*> previous_by_depth;
        std::unordered_map<std::uint16_t, const RenderNode*> current_by_depth;
        if (previous)
            for (const auto& node : *previous)
                previous_by_depth[node.depth] = &node;
        for (const auto& node : current)
            current_by_depth[node.depth] = &node;

        DeltaFrame record;
        // Iterates a hash map, so the removed depths come out in no particular order.
        for (const auto& [depth, node] : previous_by_depth)
            if (!current_by_depth.contains(depth))
                record.removed.push_back(depth);
        for (const auto& node : current) {
            auto found = previous_by_depth.find(node.depth);
            if (found == previous_by_depth.end()) {
                record.added.push_back(node);
                continue;
            }
            const RenderNode& before = *found->second;
            if (unchanged(before, node))
                continue;
            record.changed.push_back(node);
            Delta delta(before, node);
            // A different character at the same depth is a replacement: it counts as changed, but
            // there is no movement to describe.
            if (before.character_id == node.character_id && !delta.still())
                record.motions.push_back(motion_of(before, node, delta));
        }
        for (const auto& node : current) {
            if (node.kind == RenderNodeKind::Bitmap)
                ++result.bitmap_usage[node.character_id];
            // Counts one appearance per frame, so an object resting for three frames reaches 3.
            ++instance_counts[instance_key(node)];
        }
        record.similarity = similarity(previous, current, previous_by_depth);
        record.frame_index = frame.frame_index;
        record.nodes = current;
        record.structural = frame.structural;
        records.push_back(std::move(record));
        previous = &current;
    }

    for (auto& record : records) {
        // The first record is kept unconditionally, as back() below needs an element.
        if (result.frames.empty()) {
            result.frames.push_back(std::move(record));
            continue;
        }
        DeltaFrame& kept = result.frames.back();
        // Similarity was measured against the directly preceding frame, while the node-by-node
        // test compares with the record that opened the run. Only the second test refuses
        // structural frames.
        bool merge = record.similarity >= MERGE_SIMILARITY
            || (!record.structural && (record.nodes.empty() || matches_node_by_node(kept, record))
                && record.nodes.size() == kept.nodes.size());
        if (merge)
            ++kept.run_length;
        else
            result.frames.push_back(std::move(record));
    }

    result.fps = graph.fps;
    result.total_frames = graph.total_frames;
    result.width = graph.width;
    result.height = graph.height;
    result.background = graph.background;
    result.distinct_instances = instance_counts.size();
    auto compiled = graph.frames.size();
    // 100 compiled frames with 25 kept records give 75 percent; the zero check avoids dividing by
    // an empty graph.
    result.reduction_percent = compiled == 0
        ? 0.0F
        : (1.0F - static_cast<float>(result.frames.size()) / static_cast<float>(compiled)) * 100.0F;
    std::size_t reused = 0;
    for (const auto& [key, count] : instance_counts)
        reused += count >= 2;
    std::size_t motions = 0;
    // Motions of merged records are gone by now, so the logged count covers kept records only.
    for (const auto& frame : result.frames)
        motions += frame.motions.size();
    log::info(LOG_TARGET,
        "[FrameGraphOptimizer] {} -> {} frames ({:.1f}% reduction), {} reused subtrees, {} motion vectors", compiled,
        result.frames.size(), result.reduction_percent, reused, motions);
    return result;
}

} // namespace vantrel::swf
