/*
 * Replays the root timeline's control tags once, front to back, and copies the resulting display
 * list into a self-contained node list for each frame. A single display list lives through the
 * whole loop, so frames have to be processed in order: each snapshot is the sum of the tags up to
 * and including its own. Character ids become node kinds through the movie's dictionary, and
 * sprites get a second entry that repeats their placement.
 */
#include "engine/swf/frame_graph.h"

#include "core/log.h"

namespace vantrel::swf {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::frame_graph";

// Judges by the tags alone, not by their effect on the display list: one removal, or one place tag
// whose action is not Modify, is enough. A frame with only Modify tags, or with none, gives false.
bool is_structural(const ControlTags& tags)
{
    for (const auto& tag : tags) {
        if (std::holds_alternative<RemoveControl>(tag))
            return true;
        if (const auto* place = std::get_if<PlaceControl>(&tag); place && place->action.kind != PlaceActionKind::Modify)
            return true;
    }
    return false;
}

// There is no catch-all overload, so a character type added to the variant has to be given a kind
// here before std::visit compiles.
struct KindVisitor {
    RenderNodeKind operator()(const ShapeCharacter&) const { return RenderNodeKind::Shape; }
    RenderNodeKind operator()(const SpriteCharacter&) const { return RenderNodeKind::Sprite; }
    RenderNodeKind operator()(const BitmapCharacter&) const { return RenderNodeKind::Bitmap; }
    RenderNodeKind operator()(const TextCharacter&) const { return RenderNodeKind::Text; }
    RenderNodeKind operator()(const VideoStreamCharacter&) const { return RenderNodeKind::VideoStream; }
    RenderNodeKind operator()(const ButtonCharacter&) const { return RenderNodeKind::Button; }
    RenderNodeKind operator()(const FontCharacter&) const { return RenderNodeKind::Other; }
};

} // namespace

RenderNodeKind render_node_kind(const SwfMovie& movie, std::uint16_t character_id)
{
    auto found = movie.dictionary.find(character_id);
    if (found == movie.dictionary.end())
        return RenderNodeKind::Other;
    return std::visit(KindVisitor {}, found->second);
}

FrameGraph compile_timeline(const SwfMovie& movie)
{
    FrameGraph graph;
    graph.frames.reserve(movie.frames.size());
    DisplayList display_list;
    std::size_t node_total = 0;
    std::size_t sprite_ref_total = 0;
    for (std::size_t index = 0; index < movie.frames.size(); ++index) {
        const auto& tags = movie.frames[index];
        CompiledFrame frame;
        frame.frame_index = static_cast<std::uint32_t>(index);
        frame.structural = is_structural(tags);
        // Has to run before the node loop, so that the snapshot shows this frame's own placements
        // and removals.
        apply_display_ops(display_list, tags);
        frame.render_nodes.reserve(display_list.size());
        for (const auto& [depth, object] : display_list) {
            RenderNode node;
            node.clip_depth = object.clip_depth;
            node.kind = render_node_kind(movie, object.character_id);
            node.matrix = object.matrix;
            node.color_transform = object.color_transform;
            node.depth = depth;
            node.character_id = object.character_id;
            if (node.kind == RenderNodeKind::Sprite) {
                // Neither at() nor get() can throw here: the kind is Sprite only if the dictionary
                // holds this id as a SpriteCharacter.
                node.sprite_frame_count
                    = std::get<SpriteCharacter>(movie.dictionary.at(object.character_id)).num_frames;
                frame.sprite_refs.push_back(
                    { node.character_id, depth, node.sprite_frame_count, node.matrix, node.color_transform });
            }
            frame.render_nodes.push_back(node);
        }
        // Both totals are taken before the move below, which gives the frame's vectors away.
        node_total += frame.render_nodes.size();
        sprite_ref_total += frame.sprite_refs.size();
        graph.frames.push_back(std::move(frame));
    }
    graph.fps = movie.fps;
    // With 10 frame lists and a declared count of 12 the total is 10; with no lists at all it is
    // 12.
    graph.total_frames = graph.frames.empty() ? movie.total_frames : static_cast<std::uint32_t>(graph.frames.size());
    graph.width = movie.width;
    graph.height = movie.height;
    graph.background = movie.background;
    // The average is an integer division, so 7 nodes over 2 frames log as 3. A sprite on stage for
    // 10 frames adds 10 to the reference total.
    log::info(LOG_TARGET, "[TimelineCompiler] Compiled {} frames, {} render nodes avg, {} sprite refs",
        graph.frames.size(), graph.frames.empty() ? 0 : node_total / graph.frames.size(), sprite_ref_total);
    return graph;
}

} // namespace vantrel::swf
