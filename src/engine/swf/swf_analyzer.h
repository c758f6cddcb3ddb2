#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/enums.h"
#include "core/json.h"
#include "core/result.h"
#include "core/swf_feature.h"
#include "engine/swf/swf_tags.h"

// The SWF compatibility analyzer: reads a whole movie without rendering it and says how well it will convert.
// Everything here is a pure function of its input; it runs on the caller's thread and keeps no state.
namespace vantrel::swf {

// The values of SwfFeature::level. Partial exists for the report's readers; the analyzer never produces it.
enum class FeatureLevel : SwfFeatureLevel { Supported, Partial, Warning, Unsupported };

// What the tag walk counts in a movie.
struct SwfStats {
    std::uint64_t shape_count { 0 };
    std::uint64_t bitmap_count { 0 };
    std::uint64_t sprite_count { 0 };
    std::uint64_t text_count { 0 };
    std::uint64_t font_count { 0 };
    std::uint64_t morph_shape_count { 0 };
    std::uint64_t button_count { 0 };
    std::uint64_t video_stream_count { 0 };
    std::uint64_t sound_count { 0 };
    std::uint64_t do_action_count { 0 };
    std::uint64_t do_abc_count { 0 };
    std::uint64_t do_init_action_count { 0 };
    std::uint64_t total_frames { 0 }; // the header's frame count
    bool has_mask { false };
    bool has_blend_mode { false };
    bool has_color_transform { false };
    // Set by a top-level DoAction holding a control-flow or URL action, or by an AS3 block over 1000 bytes.
    bool has_clip_actions { false };
    bool has_external_assets { false };
    bool has_symbol_class { false };
    std::uint64_t max_sprite_depth { 0 };
    bool has_nested_sprites { false };

    bool operator==(const SwfStats&) const = default;
};

struct SwfAnalysis {
    std::uint8_t score { 100 }; // 20 to 100
    SwfContentType content_type { SwfContentType::Unknown };
    RenderMode recommended_mode { RenderMode::Compile };
    std::vector<SwfFeature> supported;
    std::vector<SwfFeature> warnings;
    std::vector<SwfFeature> unsupported;
    SwfStats stats;
    bool is_convertible { true }; // score >= 30
    std::string summary;

    bool operator==(const SwfAnalysis&) const = default;
};

// DoAbc bytecode longer than this marks the movie as scripted beyond what the renderer can follow.
inline constexpr std::size_t LARGE_ABC_BYTES = 1000;

// Analyses the bytes of a whole SWF (or projector) file. Fails with a plain text (AppError::other):
// "SWF decompression failed: {}" or "SWF parsing failed: {}" with the parser's reason. Logs one info line.
Result<SwfAnalysis> analyze_swf_data(std::span<const std::uint8_t> bytes);
// Reads the whole file, then analyze_swf_data; a read failure is "Failed to read file: {}" with the OS text.
Result<SwfAnalysis> analyze_swf_file(const std::filesystem::path&);

// 0 when the tag list of a DefineSprite holds no DefineSprite, else 1 + the deepest nesting among the ones it
// holds. Walks every level without recursing.
std::uint64_t sprite_nesting_depth(const TagList& tags);

// The rules over the counters, in the order the analysis applies them.
std::uint8_t compatibility_score(const SwfStats&);
SwfContentType content_type_of(const SwfStats&);
RenderMode recommended_render_mode(const SwfStats&);
// Score, type, mode, the three feature lists and the summary, all from the counters.
SwfAnalysis analysis_from_stats(const SwfStats&);

// True when the action bytes of a DoAction hold ActionGotoFrame, ActionGetURL, ActionWith, ActionGetURL2,
// ActionIf or ActionCall anywhere (an End action does not stop the walk).
bool has_complex_actions(std::span<const std::uint8_t> actions);

// The report as a JSON value; every object's keys come out in ascending order.
json::Json serialize_swf_analysis(const SwfAnalysis&);

} // namespace vantrel::swf
