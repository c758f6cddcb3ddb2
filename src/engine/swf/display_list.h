#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/swf/swf_tags.h"
#include "engine/swf/swf_types.h"

// Display-list operations of a timeline (`ControlTag`), the depth-ordered display list they act on and the
// per-frame snapshots of a timeline. Plain values and functions; no state, any thread.
namespace vantrel::swf {

// A placement. Absent fields are not carried by the tag.
struct PlaceControl {
    std::optional<std::string> name {}; // instance name, valid UTF-8
    std::optional<Matrix> matrix {};
    std::optional<std::uint16_t> ratio {};
    std::optional<std::uint16_t> clip_depth {};
    PlaceAction action {};
    std::optional<ColorTransform> color_transform {};
    std::uint16_t depth { 0 };
    bool operator==(const PlaceControl&) const = default;
};

// A removal: RemoveObject carries the character id, RemoveObject2 does not.
struct RemoveControl {
    std::optional<std::uint16_t> character_id {};
    std::uint16_t depth { 0 };
    bool operator==(const RemoveControl&) const = default;
};

struct SetBackgroundColorControl {
    Rgba color {};
    bool operator==(const SetBackgroundColorControl&) const = default;
};

struct ShowFrameControl {
    bool operator==(const ShowFrameControl&) const = default;
};

struct VideoFrameControl {
    std::uint16_t stream_id { 0 };
    std::uint16_t frame_num { 0 };
    Bytes data {}; // the encoded frame as stored
    bool operator==(const VideoFrameControl&) const = default;
};

using ControlTag
    = std::variant<PlaceControl, RemoveControl, SetBackgroundColorControl, ShowFrameControl, VideoFrameControl>;
using ControlTags = std::vector<ControlTag>;

// One object of a display list.
struct PlacedObject {
    std::optional<std::string> name {};
    Matrix matrix {};
    ColorTransform color_transform {};
    std::optional<std::uint16_t> clip_depth {};
    std::optional<std::uint16_t> ratio {};
    std::uint16_t character_id { 0 };
    std::uint16_t depth { 0 };
    bool operator==(const PlacedObject&) const = default;
};

// Depth → object, at most one per depth, iterated in ascending depth (drawing) order.
using DisplayList = std::map<std::uint16_t, PlacedObject>;

// The state of a timeline after each of its frames.
struct FrameDisplayLists {
    std::vector<DisplayList> frames {}; // one per frame of the input, not per declared frame
    std::uint16_t character_id { 0 };
    std::uint16_t declared_frame_count { 0 };
    bool operator==(const FrameDisplayLists&) const = default;
};

// The control tag of a parser tag: placements, removals, SetBackgroundColor, ShowFrame and VideoFrame; none
// for every other kind. Instance names are decoded as UTF-8 with malformed sequences replaced by U+FFFD.
std::optional<ControlTag> to_control_tag(const Tag&);

// Applies the operations in order: Place inserts a new object (dropping one at the depth), Modify changes the
// carried fields of an existing object, Replace swaps the character and keeps name, ratio and clip depth (or
// places when the depth is empty), Remove empties the depth. Other kinds change nothing.
void apply_display_ops(DisplayList&, std::span<const ControlTag>);

// Snapshots after each frame, starting from an empty list.
FrameDisplayLists build_frame_display_lists(
    std::span<const ControlTags> frames, std::uint16_t character_id, std::uint16_t declared_frame_count);

// "Place(id)", "Modify" or "Replace(id)".
std::string describe_place_action(const PlaceAction&);
// The log form of a control tag: "Place(Place(3), depth=1)", "Remove(depth=2, char=None)", "ShowFrame", ...
std::string describe_control_tag(const ControlTag&);
// An optional character id as the parse log shows it: "Some(5)" or "None".
std::string describe_optional_id(const std::optional<std::uint16_t>&);

} // namespace vantrel::swf
