/*
 * Judges how well a SWF movie can be converted. The bytes are decompressed and parsed into tags,
 * one pass over the tags fills a set of counters and flags, and the verdicts are then derived from
 * those statistics alone: score, content type, render mode and feature lists. The score and the
 * feature lists are driven by constant tables of rules. Only the early steps can fail; once the
 * tags are parsed an analysis always results.
 */
#include "engine/swf/swf_analyzer.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/tag_parser.h"

namespace vantrel::swf {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::swf_analyzer";

// ActionGotoFrame, ActionGetURL, ActionWith, ActionGetURL2, ActionIf, ActionCall.
constexpr std::array<std::uint8_t, 6> COMPLEX_ACTION_CODES = { 0x81, 0x83, 0x94, 0x9A, 0x9D, 0x9E };

// Needs both conditions: the flag, set by a complex action code or a large ABC block, and at least
// 11 action tags. A single complex action in a movie with few scripts therefore does not count as
// complex here.
bool has_complex_scripts(const SwfStats& stats)
{
    return stats.has_clip_actions && stats.do_action_count >= 11;
}

// The range ends just below the 11 that has_complex_scripts() requires, so the two never hold
// together. The bound of the score depends on this: all deductions add up to 85, but the 25 and
// the 5 exclude each other, leaving 80.
bool has_basic_scripts(const SwfStats& stats)
{
    return stats.do_action_count >= 1 && stats.do_action_count <= 10;
}

// Points taken off the score when the predicate holds. Each rule looks at the statistics
// independently, so the order of the table has no effect on the result.
struct ScoreDeduction {
    std::uint8_t points;
    bool (*applies)(const SwfStats&);
};

// At most 80 points in all, so the score never drops below 20.
constexpr ScoreDeduction SCORE_DEDUCTIONS[] = {
    { 30, [](const SwfStats& s) { return s.do_abc_count > 0; } },
    { 25, has_complex_scripts },
    { 15, [](const SwfStats& s) { return s.has_symbol_class; } },
    { 5, has_basic_scripts },
    { 3, [](const SwfStats& s) { return s.button_count > 0; } },
    { 2, [](const SwfStats& s) { return s.sound_count > 0; } },
    { 5, [](const SwfStats& s) { return s.has_external_assets; } },
};

// One possible line of the report: applies decides whether it appears, count supplies the number
// shown and stored with it.
struct FeatureRule {
    FeatureLevel level;
    bool (*applies)(const SwfStats&);
    std::string_view name;
    std::uint64_t (*count)(const SwfStats&);
    std::string_view description; // "{}" takes the count
};

// The count for features that are known only as a flag; their descriptions have no placeholder.
constexpr std::uint64_t one(const SwfStats&)
{
    return 1;
}

// Entries of each list appear in table order.
constexpr FeatureRule FEATURE_RULES[] = {
    { FeatureLevel::Supported, [](const SwfStats& s) { return s.shape_count > 0; }, "Shape",
        [](const SwfStats& s) { return s.shape_count; }, "{} vector shape definitions" },
    { FeatureLevel::Supported, [](const SwfStats& s) { return s.bitmap_count > 0; }, "Bitmap",
        [](const SwfStats& s) { return s.bitmap_count; }, "{} bitmap images" },
    { FeatureLevel::Supported, [](const SwfStats& s) { return s.text_count > 0; }, "Text",
        [](const SwfStats& s) { return s.text_count; }, "{} text elements" },
    { FeatureLevel::Supported, [](const SwfStats& s) { return s.font_count > 0; }, "Font",
        [](const SwfStats& s) { return s.font_count; }, "{} embedded fonts" },
    { FeatureLevel::Supported, [](const SwfStats& s) { return s.sprite_count > 0; }, "Sprite",
        [](const SwfStats& s) { return s.sprite_count; }, "{} movie clips" },
    { FeatureLevel::Supported, [](const SwfStats& s) { return s.morph_shape_count > 0; }, "MorphShape",
        [](const SwfStats& s) { return s.morph_shape_count; }, "{} morph shape animations" },
    { FeatureLevel::Supported, [](const SwfStats& s) { return s.has_mask; }, "Mask", one, "Mask/clipping layers" },
    { FeatureLevel::Supported, [](const SwfStats& s) { return s.has_color_transform; }, "ColorTransform", one,
        "Color transform effects" },
    { FeatureLevel::Supported, [](const SwfStats& s) { return s.has_blend_mode; }, "BlendMode", one,
        "Blend mode effects" },
    { FeatureLevel::Supported, [](const SwfStats& s) { return s.video_stream_count > 0; }, "VideoStream",
        [](const SwfStats& s) { return s.video_stream_count; }, "{} video streams" },

    { FeatureLevel::Warning, has_basic_scripts, "DoAction (basic)", [](const SwfStats& s) { return s.do_action_count; },
        "{} simple ActionScript actions (Play/Stop/GotoFrame)" },
    { FeatureLevel::Warning, [](const SwfStats& s) { return s.button_count > 0; }, "Button",
        [](const SwfStats& s) { return s.button_count; }, "{} button elements (visual only, no interaction)" },
    { FeatureLevel::Warning, [](const SwfStats& s) { return s.sound_count > 0; }, "Sound",
        [](const SwfStats& s) { return s.sound_count; }, "{} sound elements (may not be exported)" },
    { FeatureLevel::Warning, [](const SwfStats& s) { return s.has_external_assets; }, "ExportAssets", one,
        "External asset references" },

    { FeatureLevel::Unsupported, [](const SwfStats& s) { return s.do_abc_count > 0; }, "AVM2 (AS3)",
        [](const SwfStats& s) { return s.do_abc_count; }, "{} ActionScript 3 bytecode blocks" },
    { FeatureLevel::Unsupported, has_complex_scripts, "Complex ActionScript",
        [](const SwfStats& s) { return s.do_action_count; }, "{} complex AS actions (GetURL, Call, With, Function)" },
    { FeatureLevel::Unsupported, [](const SwfStats& s) { return s.has_symbol_class; }, "SymbolClass", one,
        "AS3 class bindings (requires AVM2 runtime)" },
};

// Picks the rules of one level that apply, keeping table order. The caller runs it once per level.
std::vector<SwfFeature> features_at(FeatureLevel level, const SwfStats& stats)
{
    std::vector<SwfFeature> features;
    for (const auto& rule : FEATURE_RULES) {
        if (rule.level != level || !rule.applies(stats))
            continue;
        auto count = rule.count(stats);
        // The count is passed even to descriptions without a placeholder, since fmt ignores unused
        // arguments. The pattern comes from the table at run time, hence fmt::runtime. The level
        // is converted by its numeric value.
        features.push_back({ std::string(rule.name), static_cast<SwfFeatureLevel>(rule.level), count,
            fmt::format(fmt::runtime(rule.description), count) });
    }
    return features;
}

using Counter = std::uint64_t SwfStats::*;

// Links a tag code to the SwfStats member it raises. Several codes may share a member, as the four
// shape versions do.
struct CountedTag {
    std::uint16_t code;
    Counter counter;
};

// Counted by code, so a tag whose body is damaged still counts. DefineFont3 and DefineBitsJPEG4 belong to the
// DefineFont2 and DefineBitsJPEG3 families.
constexpr CountedTag COUNTED_TAGS[] = {
    { tag_code::DEFINE_SHAPE, &SwfStats::shape_count },
    { tag_code::DEFINE_SHAPE2, &SwfStats::shape_count },
    { tag_code::DEFINE_SHAPE3, &SwfStats::shape_count },
    { tag_code::DEFINE_SHAPE4, &SwfStats::shape_count },
    { tag_code::DEFINE_BITS, &SwfStats::bitmap_count },
    { tag_code::DEFINE_BITS_JPEG2, &SwfStats::bitmap_count },
    { tag_code::DEFINE_BITS_JPEG3, &SwfStats::bitmap_count },
    { tag_code::DEFINE_BITS_JPEG4, &SwfStats::bitmap_count },
    { tag_code::DEFINE_BITS_LOSSLESS, &SwfStats::bitmap_count },
    { tag_code::DEFINE_BITS_LOSSLESS2, &SwfStats::bitmap_count },
    { tag_code::DEFINE_SPRITE, &SwfStats::sprite_count },
    { tag_code::DEFINE_EDIT_TEXT, &SwfStats::text_count },
    { tag_code::DEFINE_TEXT, &SwfStats::text_count },
    { tag_code::DEFINE_TEXT2, &SwfStats::text_count },
    { tag_code::DEFINE_FONT, &SwfStats::font_count },
    { tag_code::DEFINE_FONT2, &SwfStats::font_count },
    { tag_code::DEFINE_FONT3, &SwfStats::font_count },
    { tag_code::DEFINE_FONT4, &SwfStats::font_count },
    { tag_code::DEFINE_MORPH_SHAPE, &SwfStats::morph_shape_count },
    { tag_code::DEFINE_MORPH_SHAPE2, &SwfStats::morph_shape_count },
    { tag_code::DEFINE_BUTTON, &SwfStats::button_count },
    { tag_code::DEFINE_BUTTON2, &SwfStats::button_count },
    { tag_code::DEFINE_VIDEO_STREAM, &SwfStats::video_stream_count },
    { tag_code::DEFINE_SOUND, &SwfStats::sound_count },
    { tag_code::SOUND_STREAM_HEAD, &SwfStats::sound_count },
    { tag_code::SOUND_STREAM_BLOCK, &SwfStats::sound_count },
    { tag_code::DO_ACTION, &SwfStats::do_action_count },
    { tag_code::DO_ABC, &SwfStats::do_abc_count },
    { tag_code::DO_ABC2, &SwfStats::do_abc_count },
    { tag_code::DO_INIT_ACTION, &SwfStats::do_init_action_count },
};

// The only tags looked at inside a sprite.
constexpr CountedTag SPRITE_COUNTED_TAGS[] = {
    { tag_code::DO_ABC, &SwfStats::do_abc_count },
    { tag_code::DO_ABC2, &SwfStats::do_abc_count },
    { tag_code::DEFINE_SHAPE, &SwfStats::shape_count },
    { tag_code::DEFINE_SHAPE2, &SwfStats::shape_count },
    { tag_code::DEFINE_SHAPE3, &SwfStats::shape_count },
    { tag_code::DEFINE_SHAPE4, &SwfStats::shape_count },
    { tag_code::DO_ACTION, &SwfStats::do_action_count },
};

// Raises the counter of the entries matching the code; codes not in the table change nothing. The
// loop does not stop at a match, so listing a code twice would count its tag twice.
template<std::size_t N>
void count_tag(SwfStats& stats, const CountedTag (&table)[N], std::uint16_t code)
{
    for (const auto& entry : table)
        if (entry.code == code)
            ++(stats.*entry.counter);
}

// Adds one tag to the statistics in two stages. Counters and two flags depend on the code alone;
// the rest needs the decoded body, and as<>() yields null when the tag does not hold that type.
void inspect_top_level_tag(SwfStats& stats, const Tag& tag)
{
    count_tag(stats, COUNTED_TAGS, tag.code);
    if (tag.code == tag_code::EXPORT_ASSETS)
        stats.has_external_assets = true;
    if (tag.code == tag_code::SYMBOL_CLASS)
        stats.has_symbol_class = true;

    // Bitmap fills in the shape's initial styles count as bitmaps in addition to the bitmap
    // definitions. One DefineBits tag used by two fills of a shape gives a bitmap_count of 3.
    if (auto* shape = tag.as<DefineShapeTag>()) {
        for (const auto& fill : shape->styles.fill_styles)
            if (std::holds_alternative<BitmapFill>(fill))
                ++stats.bitmap_count;
    } else if (auto* sprite = tag.as<DefineSpriteTag>()) {
        // The depth counts levels below this sprite. A sprite holding a sprite that holds another
        // gives 2 and sets the flag; a single inner level gives 1.
        auto depth = sprite_nesting_depth(sprite->tags);
        stats.has_nested_sprites = stats.has_nested_sprites || depth >= 2;
        stats.max_sprite_depth = std::max(stats.max_sprite_depth, depth);
        // Only direct children are counted, and by code only, so bitmap fills of shapes inside a
        // sprite do not add to bitmap_count.
        for (const auto& child : sprite->tags)
            count_tag(stats, SPRITE_COUNTED_TAGS, child.code);
    } else if (auto* action = tag.as<DoActionTag>()) {
        // Flags are combined with their earlier value so that a later harmless tag cannot clear
        // what a previous one set.
        stats.has_clip_actions = stats.has_clip_actions || has_complex_actions(action->actions);
    } else if (auto* abc = tag.as<DoAbcTag>()) {
        // A large bytecode block raises the same flag as a complex action, and so affects both the
        // script rules and the render mode.
        stats.has_clip_actions = stats.has_clip_actions || abc->abc_data.size() > LARGE_ABC_BYTES;
    } else if (auto* place = tag.as<PlaceObjectTag>()) {
        // These three depend on the field being present, not on its value: a colour transform that
        // changes nothing still sets its flag.
        stats.has_mask = stats.has_mask || place->clip_depth.has_value();
        stats.has_color_transform = stats.has_color_transform || place->color_transform.has_value();
        stats.has_blend_mode = stats.has_blend_mode || place->blend_mode.has_value();
    }
}

// The counters and flags of a parsed movie: its top-level tags, and a few kinds directly inside sprites.
SwfStats collect_swf_stats(std::uint16_t frame_count, const TagList& tags)
{
    SwfStats stats;
    stats.total_frames = frame_count;
    for (const auto& tag : tags)
        inspect_top_level_tag(stats, tag);
    return stats;
}

} // namespace

// Returns how many sprite levels lie below the given list: 0 when it has no sprite, 1 when its
// sprites contain none themselves.
std::uint64_t sprite_nesting_depth(const TagList& tags)
{
    // An explicit stack rather than recursion: the nesting comes from the file.
    std::uint64_t deepest = 0;
    // Each pending entry is a list with its level. The pointers refer into the caller's tags,
    // which must stay unchanged during the walk.
    std::vector<std::pair<const TagList*, std::uint64_t>> pending { { &tags, 0 } };
    while (!pending.empty()) {
        // The pair is copied out before pop_back() destroys it. Lists are visited last in, first
        // out, which does not matter because only the maximum is kept.
        auto [list, level] = pending.back();
        pending.pop_back();
        for (const auto& tag : *list) {
            if (tag.code != tag_code::DEFINE_SPRITE)
                continue;
            // The level is counted by code before the body is looked at, so a sprite whose body
            // was not decoded still counts but is not descended into.
            deepest = std::max(deepest, level + 1);
            if (auto* sprite = tag.as<DefineSpriteTag>())
                pending.emplace_back(&sprite->tags, level + 1);
        }
    }
    return deepest;
}

// Runs the whole chain on bytes already in memory. A failure in either of the first two steps is
// returned with a prefix naming the step, and nothing is logged in that case.
Result<SwfAnalysis> analyze_swf_data(std::span<const std::uint8_t> bytes)
{
    auto movie = decompress_swf(bytes);
    if (!movie)
        return AppError::other(fmt::format("SWF decompression failed: {}", movie.error().message()));
    // The movie's version goes along with the tag bytes because the parser takes it as an input.
    auto tags = parse_tags(movie->tags, movie->header.version);
    if (!tags)
        return AppError::other(fmt::format("SWF parsing failed: {}", tags.error().message()));

    auto analysis = analysis_from_stats(collect_swf_stats(movie->header.frame_count, *tags));
    log::info(LOG_TARGET, "[SwfAnalyzer] Analysis complete: score={}%, type={}, mode={}, convertible={}",
        analysis.score, display_text(analysis.content_type), display_text(analysis.recommended_mode),
        analysis.is_convertible);
    return analysis;
}

// Adds the prefix only to read errors; errors of the analysis itself are passed on as
// analyze_swf_data() words them.
Result<SwfAnalysis> analyze_swf_file(const std::filesystem::path& path)
{
    auto content = read_swf_file(path);
    if (!content)
        return AppError::other(fmt::format("Failed to read file: {}", content.error().message()));
    return analyze_swf_data(*content);
}

// Walks the bytecode from action to action and stops at the first complex code. Stepping by whole
// actions matters, since a payload byte may happen to equal one of the codes.
bool has_complex_actions(std::span<const std::uint8_t> actions)
{
    std::size_t offset = 0;
    while (offset < actions.size()) {
        auto code = actions[offset];
        if (std::ranges::find(COMPLEX_ACTION_CODES, code) != COMPLEX_ACTION_CODES.end())
            return true;
        // Codes from 0x80 up are followed by a 16-bit little-endian length and that many payload
        // bytes. In 96 02 00 81 00 9D the first action spans five bytes, so 81 is skipped as
        // payload and 9D is found. A length that runs past the end just finishes the loop.
        if (code >= 0x80 && actions.size() - offset >= 3) {
            std::size_t length = actions[offset + 1] | (std::size_t(actions[offset + 2]) << 8);
            offset += 3 + length;
        } else {
            // Short actions are a single byte. A long code with fewer than two bytes after it also
            // lands here, which keeps the length read within the span.
            offset += 1;
        }
    }
    return false;
}

// Starts at 100 and subtracts every rule that applies. A movie with four action tags and a button
// loses 5 and 3 and scores 92.
std::uint8_t compatibility_score(const SwfStats& stats)
{
    // A signed int, so that a longer table could go below zero and be clamped instead of wrapping
    // round.
    int score = 100;
    for (const auto& deduction : SCORE_DEDUCTIONS)
        if (deduction.applies(stats))
            score -= deduction.points;
    return static_cast<std::uint8_t>(std::clamp(score, 0, 100));
}

// The first matching test wins, so their order is part of the result. A three-frame movie with a
// button is Courseware, not StaticBanner, because the button test comes first.
SwfContentType content_type_of(const SwfStats& stats)
{
    // Shapes directly inside sprites are in shape_count too, so a single one there is enough to
    // make this false.
    bool video_only = stats.video_stream_count > 0 && stats.shape_count == 0;
    // When both conditions hold, video takes precedence: a movie with bytecode and video but no
    // shapes is VideoBased.
    if (stats.do_abc_count > 0 || video_only)
        return video_only ? SwfContentType::VideoBased : SwfContentType::Game;
    if (has_complex_scripts(stats))
        return SwfContentType::Game;
    if (stats.button_count > 0 || stats.do_action_count > 0)
        return SwfContentType::Courseware;
    // Few frames alone are not enough, because a sprite has a timeline of its own.
    if (stats.total_frames < 6 && stats.sprite_count == 0)
        return SwfContentType::StaticBanner;
    return SwfContentType::TimelineAnimation;
}

// Stricter about scripts than the score: one complex action or six plain ones are enough for
// Compatibility, even though the score may then drop by only 5 points.
RenderMode recommended_render_mode(const SwfStats& stats)
{
    if (stats.has_clip_actions || stats.do_action_count >= 6 || stats.do_abc_count > 0)
        return RenderMode::Compatibility;
    return RenderMode::Compile;
}

// Derives the complete report from the statistics, with no access to the tags, so the same
// statistics give the same report.
SwfAnalysis analysis_from_stats(const SwfStats& stats)
{
    SwfAnalysis analysis;
    analysis.score = compatibility_score(stats);
    analysis.content_type = content_type_of(stats);
    analysis.recommended_mode = recommended_render_mode(stats);
    analysis.supported = features_at(FeatureLevel::Supported, stats);
    analysis.warnings = features_at(FeatureLevel::Warning, stats);
    analysis.unsupported = features_at(FeatureLevel::Unsupported, stats);
    analysis.stats = stats;
    // Uses the score set above. Bytecode, complex scripts and a symbol class cost 70 and leave
    // exactly 30, still convertible; adding a sound gives 28, which is not.
    analysis.is_convertible = analysis.score >= 30;
    // The last number adds bytecode blocks to action tags, so it can exceed do_action_count in the
    // statistics.
    analysis.summary = fmt::format(
        "SWF Type: {} | Compatibility: {}% | {} frames | {} shapes, {} bitmaps, {} sprites, {} texts | {} AS actions",
        display_text(analysis.content_type), analysis.score, stats.total_frames, stats.shape_count, stats.bitmap_count,
        stats.sprite_count, stats.text_count, stats.do_action_count + stats.do_abc_count);
    return analysis;
}

// Builds the object sent to the page. The key strings are what the receiver looks up, so renaming
// a field in SwfStats must not change them.
json::Json serialize_swf_analysis(const SwfAnalysis& analysis)
{
    // json::Json keeps object keys sorted, which is the order the page receives.
    const auto& s = analysis.stats;
    json::Json stats = json::Json::object();
    stats["shape_count"] = s.shape_count;
    stats["bitmap_count"] = s.bitmap_count;
    stats["sprite_count"] = s.sprite_count;
    stats["text_count"] = s.text_count;
    stats["font_count"] = s.font_count;
    stats["morph_shape_count"] = s.morph_shape_count;
    stats["button_count"] = s.button_count;
    stats["video_stream_count"] = s.video_stream_count;
    stats["sound_count"] = s.sound_count;
    stats["do_action_count"] = s.do_action_count;
    stats["do_abc_count"] = s.do_abc_count;
    stats["do_init_action_count"] = s.do_init_action_count;
    stats["total_frames"] = s.total_frames;
    stats["has_mask"] = s.has_mask;
    stats["has_blend_mode"] = s.has_blend_mode;
    stats["has_color_transform"] = s.has_color_transform;
    stats["has_clip_actions"] = s.has_clip_actions;
    stats["has_external_assets"] = s.has_external_assets;
    stats["has_symbol_class"] = s.has_symbol_class;
    stats["max_sprite_depth"] = s.max_sprite_depth;
    stats["has_nested_sprites"] = s.has_nested_sprites;

    // Starts from an explicit array, so an empty feature list is written as an empty array rather
    // than null.
    auto feature_array = [](const std::vector<SwfFeature>& features) {
        json::Json array = json::Json::array();
        for (const auto& feature : features)
            array.push_back(feature.to_json());
        return array;
    };

    json::Json out = json::Json::object();
    out["score"] = analysis.score;
    // The enumerations go out as identifiers, whereas the summary and the log line use their
    // display text.
    out["content_type"] = json::id_of(analysis.content_type);
    out["recommended_mode"] = json::id_of(analysis.recommended_mode);
    out["supported"] = feature_array(analysis.supported);
    out["warnings"] = feature_array(analysis.warnings);
    out["unsupported"] = feature_array(analysis.unsupported);
    out["stats"] = std::move(stats);
    out["is_convertible"] = analysis.is_convertible;
    out["summary"] = analysis.summary;
    return out;
}

} // namespace vantrel::swf
