/*
 * Turns parsed SWF tags into control tags and replays them on a depth-keyed map to get what is on
 * stage after each frame. to_control_tag converts, apply_display_ops walks a run of control tags
 * and hands placements to apply_place, and build_frame_display_lists repeats that for a whole
 * timeline. Operations build on the results of earlier ones, so they must be applied in timeline
 * order to the same list. The describe functions only make text.
 */
#include "engine/swf/display_list.h"

#include <fmt/format.h>

#include "core/text.h"

namespace vantrel::swf {

namespace {

// Joins several lambdas into one object for std::visit. The using line puts their call operators
// into one overload set; without it a call would be ambiguous between the bases.
template<class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template<class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Fields the tag leaves out get a neutral value: identity for the matrix and colour transform,
// empty for name, ratio and clip depth.
PlacedObject new_object(const PlaceControl& place, std::uint16_t character_id)
{
    PlacedObject object;
    object.character_id = character_id;
    object.depth = place.depth;
    object.name = place.name;
    object.matrix = place.matrix.value_or(Matrix::identity());
    object.color_transform = place.color_transform.value_or(ColorTransform::identity());
    object.ratio = place.ratio;
    object.clip_depth = place.clip_depth;
    return object;
}

void apply_place(DisplayList& list, const PlaceControl& place)
{
    auto existing = list.find(place.depth);
    switch (place.action.kind) {
    case PlaceActionKind::Place:
        list.insert_or_assign(place.depth, new_object(place, place.action.character_id));
        return;
    case PlaceActionKind::Modify:
        // A Modify at an empty depth is ignored; unlike Replace, it does not create an object.
        if (existing == list.end())
            return;
        // A field is overwritten only when the tag carries it. With a matrix and no ratio, the
        // object moves and keeps its old ratio; its character id and name stay.
        if (place.matrix)
            existing->second.matrix = *place.matrix;
        if (place.color_transform)
            existing->second.color_transform = *place.color_transform;
        if (place.ratio)
            existing->second.ratio = place.ratio;
        if (place.clip_depth)
            existing->second.clip_depth = place.clip_depth;
        return;
    case PlaceActionKind::Replace: {
        if (existing == list.end()) {
            list.insert_or_assign(place.depth, new_object(place, place.action.character_id));
            return;
        }
        PlacedObject& old = existing->second;
        // Built aside because several fields are read from `old`, which must stay intact until the
        // move. The map node is reused, so the key and the object's depth keep agreeing.
        PlacedObject object;
        object.character_id = place.action.character_id;
        object.depth = old.depth;
        object.name = old.name;
        object.ratio = old.ratio;
        object.clip_depth = old.clip_depth;
        object.matrix = place.matrix.value_or(old.matrix);
        object.color_transform = place.color_transform.value_or(old.color_transform);
        old = std::move(object);
        return;
    }
    }
}

} // namespace

std::string describe_optional_id(const std::optional<std::uint16_t>& id)
{
    return id ? fmt::format("Some({})", *id) : std::string("None");
}

std::optional<ControlTag> to_control_tag(const Tag& tag)
{
    // The generic lambda takes the tag kinds that have no lambda of their own; overload resolution
    // prefers an exact non-template match, so it cannot shadow the others.
    return std::visit(Overloaded {
                          [](const ShowFrameTag&) -> std::optional<ControlTag> { return ShowFrameControl {}; },
                          [](const PlaceObjectTag& place) -> std::optional<ControlTag> {
                              PlaceControl control;
                              if (place.name)
                                  control.name = text::to_valid_utf8(*place.name);
                              control.matrix = place.matrix;
                              control.ratio = place.ratio;
                              control.clip_depth = place.clip_depth;
                              control.action = place.action;
                              control.color_transform = place.color_transform;
                              control.depth = place.depth;
                              return control;
                          },
                          [](const RemoveObjectTag& remove) -> std::optional<ControlTag> {
                              return RemoveControl { remove.character_id, remove.depth };
                          },
                          [](const SetBackgroundColorTag& background) -> std::optional<ControlTag> {
                              return SetBackgroundColorControl { background.color };
                          },
                          [](const VideoFrameTag& frame) -> std::optional<ControlTag> {
                              return VideoFrameControl { frame.stream_id, frame.frame_num, frame.data };
                          },
                          [](const auto&) -> std::optional<ControlTag> { return std::nullopt; },
                      },
        tag.body);
}

void apply_display_ops(DisplayList& list, std::span<const ControlTag> tags)
{
    for (const auto& tag : tags) {
        // Removal goes by depth alone: the character id is not compared, and erasing an empty
        // depth does nothing.
        if (const auto* place = std::get_if<PlaceControl>(&tag))
            apply_place(list, *place);
        else if (const auto* remove = std::get_if<RemoveControl>(&tag))
            list.erase(remove->depth);
    }
}

FrameDisplayLists build_frame_display_lists(
    std::span<const ControlTags> frames, std::uint16_t character_id, std::uint16_t declared_frame_count)
{
    FrameDisplayLists result;
    result.character_id = character_id;
    result.declared_frame_count = declared_frame_count;
    result.frames.reserve(frames.size());
    // Kept across the loop, so each snapshot is a full copy. If frame 0 places depth 1 and frame 1
    // places depth 2, the snapshots hold one and two objects; a frame without operations repeats
    // the one before.
    DisplayList list;
    for (const auto& frame : frames) {
        apply_display_ops(list, frame);
        result.frames.push_back(list);
    }
    return result;
}

std::string describe_place_action(const PlaceAction& action)
{
    switch (action.kind) {
    case PlaceActionKind::Place:
        return fmt::format("Place({})", action.character_id);
    case PlaceActionKind::Modify:
        return "Modify";
    case PlaceActionKind::Replace:
        return fmt::format("Replace({})", action.character_id);
    }
    return {};
}

std::string describe_control_tag(const ControlTag& tag)
{
    // std::visit needs one return type from all the lambdas, hence the explicit std::string around
    // the literals.
    return std::visit(Overloaded {
                          [](const PlaceControl& place) {
                              return fmt::format(
                                  "Place({}, depth={})", describe_place_action(place.action), place.depth);
                          },
                          [](const RemoveControl& remove) {
                              return fmt::format(
                                  "Remove(depth={}, char={})", remove.depth, describe_optional_id(remove.character_id));
                          },
                          [](const SetBackgroundColorControl&) { return std::string("SetBackgroundColor"); },
                          [](const ShowFrameControl&) { return std::string("ShowFrame"); },
                          [](const VideoFrameControl&) { return std::string("VideoFrame"); },
                      },
        tag);
}

} // namespace vantrel::swf
