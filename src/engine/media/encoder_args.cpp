/*
 * Turns an encoder config and the set of usable hardware encoders into ffmpeg argument lists.
 * OUTPUT_RECIPES gives each output format a video recipe, which appends codec, rate control and
 * pixel format options, and a fixed audio option list that audio_args adjusts. build_encoder_args
 * assembles a full command line in the order ffmpeg needs: input options, inputs, maps, recipe,
 * filters, audio, output path. recipe_args runs the same recipe and splits its output into parts.
 * No state is kept between calls, but the order of pushes matters: ffmpeg lets the last of a
 * repeated option win, and some recipes rely on it.
 */
#include "engine/media/encoder_args.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "engine/media/tool_locator.h"

namespace vantrel::media {

namespace {

// Maps 0 to 1 and 255 to 100. The formulas in crf_value and qscale_value rely on this limit: they
// subtract at most 3100 and 3000 in unsigned arithmetic, so they cannot wrap below zero.
std::uint32_t clamp_quality(std::uint8_t quality)
{
    return std::clamp<std::uint32_t>(quality, 1, 100);
}

// The views may refer to temporaries such as kbps(bitrate): these live until the calling
// expression ends, and emplace_back copies their text into owned strings before that. A view must
// not point into args itself, whose strings can move as it grows.
void push(Args& args, std::initializer_list<std::string_view> values)
{
    for (std::string_view value : values)
        args.emplace_back(value);
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Preset option and values by tier (fast, balanced, high), one row per encoder.
struct PresetRow {
    std::string_view encoder;
    std::string_view option;
    std::array<std::string_view, 3> by_tier;
};

// An encoder without a row, such as libvpx-vp9, gets no preset option from push_preset; its
// recipes push "-cpu-used" themselves.
constexpr PresetRow PRESETS[] = {
    { "h264_nvenc", "-preset", { "p4", "p5", "p6" } },
    { "hevc_nvenc", "-preset", { "p4", "p5", "p6" } },
    { "h264_qsv", "-preset", { "faster", "medium", "slow" } },
    { "hevc_qsv", "-preset", { "faster", "medium", "slow" } },
    { "vp9_qsv", "-preset", { "faster", "medium", "slow" } },
    { "mpeg2_qsv", "-preset", { "faster", "medium", "slow" } },
    { "h264_amf", "-quality", { "speed", "quality", "quality" } },
    { "hevc_amf", "-quality", { "speed", "quality", "quality" } },
    { "libx264", "-preset", { "veryfast", "fast", "medium" } },
    { "libx265", "-preset", { "veryfast", "fast", "medium" } },
};

// "-cpu-used" of libvpx-vp9: the MP4 recipe and the MKV/WebM recipe differ at the high tier only.
constexpr std::array<std::string_view, 3> VP9_CPU_USED_MP4 = { "6", "5", "4" };
constexpr std::array<std::string_view, 3> VP9_CPU_USED_MKV = { "6", "5", "3" };

// The enumerator's value is the array index, unchecked, so QualityTier has to count from 0 in the
// order fast, balanced, high used by the tables above.
std::size_t tier_index(QualityTier tier)
{
    return static_cast<std::size_t>(tier);
}

void push_preset(Args& args, std::string_view encoder, QualityTier tier)
{
    for (const PresetRow& row : PRESETS) {
        if (row.encoder == encoder) {
            push(args, { row.option, row.by_tier[tier_index(tier)] });
            return;
        }
    }
}

// First usable of NVENC, QSV, AMF for H.264, else libx264.
std::string_view choose_h264(const UsableHwEncoders& hw)
{
    if (hw.h264_nvenc)
        return "h264_nvenc";
    if (hw.h264_qsv)
        return "h264_qsv";
    if (hw.h264_amf)
        return "h264_amf";
    return "libx264";
}

// Same vendor order as choose_h264, with libx265 as the fallback, so the result is never empty.
std::string_view choose_hevc(const UsableHwEncoders& hw)
{
    if (hw.hevc_nvenc)
        return "hevc_nvenc";
    if (hw.hevc_qsv)
        return "hevc_qsv";
    if (hw.hevc_amf)
        return "hevc_amf";
    return "libx265";
}

// One side above the limit is enough, and the limit itself still counts as normal: 4096x2160 is
// not large, 4097x100 is.
bool is_large(std::uint32_t width, std::uint32_t height)
{
    return width > 4096 || height > 4096;
}

bool is_h264_encoder(std::string_view encoder)
{
    return encoder.starts_with("h264_") || encoder == "libx264";
}

bool is_hevc_encoder(std::string_view encoder)
{
    return encoder.starts_with("hevc_") || encoder == "libx265";
}

std::string kbps(std::uint32_t value)
{
    return fmt::format("{}k", value);
}

// Average bitrate with a peak of twice it (saturating), in the form the encoder family takes.
void push_bitrate_args(Args& args, std::string_view encoder, std::uint32_t bitrate)
{
    // The comparison comes before the doubling because the product could wrap: 4000 gives a peak
    // of 8000, while anything above 2147483647 gives 4294967295.
    const std::uint32_t peak = bitrate > std::numeric_limits<std::uint32_t>::max() / 2
        ? std::numeric_limits<std::uint32_t>::max()
        : bitrate * 2;
    // NVENC and AMF name their rate control mode explicitly. The AMF form passes no peak, and the
    // last branch serves the QSV and software encoders with the generic options.
    if (encoder == "h264_nvenc" || encoder == "hevc_nvenc")
        push(
            args, { "-rc", "vbr", "-b:v", kbps(bitrate), "-maxrate", kbps(peak), "-bufsize", kbps(peak), "-gpu", "0" });
    else if (encoder == "h264_amf" || encoder == "hevc_amf")
        push(args, { "-rc", "vbr_peak", "-b:v", kbps(bitrate) });
    else
        push(args, { "-b:v", kbps(bitrate), "-maxrate", kbps(peak), "-bufsize", kbps(peak) });
}

// An asked bitrate of 0 counts as none, so callers fall back to the quality setting instead of
// passing "0k".
std::optional<std::uint32_t> bitrate_of(const EncoderConfig& config)
{
    if (config.video_bitrate_kbps && *config.video_bitrate_kbps > 0)
        return config.video_bitrate_kbps;
    return std::nullopt;
}

// The fixed-quantiser encoders (mpeg4, msmpeg4v3, mpeg2video): the quality scale, or the asked bitrate. Their
// rate control only keeps to an average within a buffer of one second at that rate; a looser one overshoots a
// short clip by a quarter.
void push_qscale_or_bitrate(Args& args, const EncoderConfig& config)
{
    if (auto bitrate = bitrate_of(config)) {
        push(args, { "-b:v", kbps(*bitrate), "-maxrate", kbps(*bitrate), "-bufsize", kbps(*bitrate) });
        return;
    }
    push(args, { "-qscale:v" });
    args.push_back(std::to_string(qscale_value(config.quality)));
}

// Holds references only, so a recipe must not keep it beyond its call.
struct RecipeContext {
    const EncoderConfig& config;
    const UsableHwEncoders& hw;
};

using VideoRecipe = void (*)(Args&, const RecipeContext&);

// Passes no source pixel format to encoder_codec_args, so the MP4 output here is yuv420p even with
// an HEVC encoder.
void mp4_recipe(Args& args, const RecipeContext& context)
{
    const EncoderConfig& config = context.config;
    std::string encoder = encoder_codec_args(args, context.hw, config);
    // This has to follow encoder_codec_args, which already pushed "-threads 0" and, at the fast
    // tier, "-tune fastdecode" for libx264. Being later, "zerolatency" and 4 threads win.
    if (encoder == "libx264" && is_large(config.width, config.height))
        push(args, { "-tune", "zerolatency", "-threads", "4" });
}

void avi_recipe(Args& args, const RecipeContext& context)
{
    push(args, { "-c:v", "mpeg4" });
    push_qscale_or_bitrate(args, context.config);
    push(args, { "-pix_fmt", "yuv420p" });
}

// Stores the frames uncompressed with their alpha, so quality and bitrate have no effect.
void avi_alpha_recipe(Args& args, const RecipeContext&)
{
    push(args, { "-c:v", "rawvideo", "-pix_fmt", "rgba" });
}

void mov_recipe(Args& args, const RecipeContext&)
{
    push(args, { "-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le" });
}

// Shared by the FLV and 3GP recipes. Unlike encoder_codec_args it stays with H.264 at any frame
// size, and it leaves pixel format, profile and level to the caller.
void h264_choice(Args& args, const RecipeContext& context)
{
    std::string_view encoder = choose_h264(context.hw);
    push(args, { "-c:v", encoder });
    push_preset(args, encoder, context.config.quality_tier);
    if (auto bitrate = bitrate_of(context.config))
        push_bitrate_args(args, encoder, *bitrate);
    else
        push_quality_args(args, encoder, context.config.quality);
    // Comes after the quality options on purpose: for h264_nvenc those push "-bf 3", and the fast
    // tier then overrides it with "-bf 0".
    push_tier_tuning_args(args, encoder, context.config.quality_tier);
}

void flv_recipe(Args& args, const RecipeContext& context)
{
    h264_choice(args, context);
    const EncoderConfig& config = context.config;
    push(args,
        { "-pix_fmt", "yuv420p", "-profile:v", "high", "-level", h264_level(config.width, config.height, config.fps) });
}

void three_gp_recipe(Args& args, const RecipeContext& context)
{
    h264_choice(args, context);
    push(args, { "-pix_fmt", "yuv420p", "-profile:v", "baseline", "-f", "3gp" });
}

void wmv_recipe(Args& args, const RecipeContext& context)
{
    push(args, { "-c:v", "msmpeg4v3" });
    push_qscale_or_bitrate(args, context.config);
    push(args, { "-pix_fmt", "yuv420p" });
}

// Serves both MKV and WebM. The hardware encoder is preferred when usable; otherwise libvpx-vp9 is
// tuned by frame size, quality and tier.
void vp9_recipe(Args& args, const RecipeContext& context)
{
    const EncoderConfig& config = context.config;
    const std::string crf = std::to_string(crf_value(config.quality));
    const auto bitrate = bitrate_of(config);
    if (context.hw.vp9_qsv) {
        push(args, { "-c:v", "vp9_qsv" });
        push_preset(args, "vp9_qsv", config.quality_tier);
        if (bitrate)
            push_bitrate_args(args, "vp9_qsv", *bitrate);
        else
            push(args, { "-global_quality", crf });
    } else {
        const bool large = is_large(config.width, config.height);
        // Alternate reference frames need frames buffered ahead, so the two options are switched
        // together. Quality 75 at 1920x1080 gives "-auto-alt-ref 1" and "-lag-in-frames 16";
        // quality 60, or a large frame, gives 0 for both.
        const bool open = clamp_quality(config.quality) > 60 && !large;
        push(args, { "-c:v", "libvpx-vp9" });
        // In quality mode "-b:v 0" goes with "-crf" because libvpx treats the pair as constant
        // quality; with a nonzero bitrate the CRF would only act as a floor under a rate target.
        if (bitrate)
            push_bitrate_args(args, "libvpx-vp9", *bitrate);
        else
            push(args, { "-crf", crf, "-b:v", "0" });
        // A large frame takes speed 8 whatever the tier. The tile option is a base-2 logarithm, so
        // 3 allows up to 8 tile columns and 2 up to 4.
        push(args,
            { "-deadline", "good", "-cpu-used", large ? "8" : VP9_CPU_USED_MKV[tier_index(config.quality_tier)],
                "-row-mt", "1", "-auto-alt-ref", open ? "1" : "0", "-lag-in-frames", open ? "16" : "0", "-tile-columns",
                large ? "3" : "2", "-threads", "0" });
    }
    // With alpha asked, no format is forced, since yuv420p would drop the alpha plane.
    // build_encoder_args then finds no pixel format and adds no padding.
    if (!config.alpha_channel)
        push(args, { "-pix_fmt", "yuv420p" });
    if (config.output_format == OutputFormat::Webm)
        push(args, { "-f", "webm" });
}

// "stats_mode=single" makes a palette for every frame and "new=1" makes paletteuse take a new one
// each time, so the two settings belong together. "-loop 0" repeats the GIF endlessly. The callers
// look for this "-vf" by name.
void gif_recipe(Args& args, const RecipeContext&)
{
    push(args,
        { "-vf",
            "split[s0][s1];[s0]palettegen=stats_mode=single:max_colors=256[p];[s1][p]paletteuse=new=1:"
            "dither=bayer:bayer_scale=5",
            "-loop", "0" });
}

// Names no codec, so ffmpeg picks the encoder from the output file name.
void png_sequence_recipe(Args& args, const RecipeContext&)
{
    push(args, { "-compression_level", "3" });
}

void no_video_recipe(Args&, const RecipeContext&)
{
}

// Both branches work on the qscale_value range of 1 to 31, so the QSV quality here is that value
// and not the CRF: quality 75 gives 9.
void mpeg_recipe(Args& args, const RecipeContext& context)
{
    const std::string qscale = std::to_string(qscale_value(context.config.quality));
    if (context.hw.mpeg2_qsv) {
        push(args, { "-c:v", "mpeg2_qsv" });
        push_preset(args, "mpeg2_qsv", context.config.quality_tier);
        if (auto bitrate = bitrate_of(context.config))
            push_bitrate_args(args, "mpeg2_qsv", *bitrate);
        else
            push(args, { "-global_quality", qscale });
    } else {
        push(args, { "-c:v", "mpeg2video" });
        push_qscale_or_bitrate(args, context.config);
    }
    push(args, { "-pix_fmt", "yuv420p" });
}

// In these lists each option stands directly before its value, because audio_args finds "-b:a" and
// overwrites the element after it. OUTPUT_RECIPES keeps spans into the arrays, which therefore
// need static storage.
constexpr std::string_view AUDIO_AAC[] = { "-c:a", "aac", "-b:a", "128k" };
// Opus does not accept 44.1 kHz input, so the sound is resampled to 48 kHz.
constexpr std::string_view AUDIO_OPUS[] = { "-c:a", "libopus", "-b:a", "128k", "-ar", "48000" };
constexpr std::string_view AUDIO_MP3[] = { "-c:a", "libmp3lame", "-b:a", "128k" };
// The FLV muxer stores MP3 at 44.1, 22.05 or 11.025 kHz only.
constexpr std::string_view AUDIO_MP3_FLV[] = { "-c:a", "libmp3lame", "-b:a", "128k", "-ar", "44100" };
// Has no "-b:a", so an asked audio bitrate leaves it unchanged.
constexpr std::string_view AUDIO_PCM[] = { "-c:a", "pcm_s16le" };
constexpr std::string_view AUDIO_WMA[] = { "-c:a", "wmav2", "-b:a", "128k" };
constexpr std::string_view AUDIO_MP2[] = { "-c:a", "mp2", "-b:a", "128k" };
constexpr std::string_view AUDIO_AAC_MOBILE[] = { "-c:a", "aac", "-b:a", "64k" };

// The recipe of each output kind: its video arguments and, when an audio file is muxed in, its audio arguments
// (empty: the kind takes no audio).
struct OutputRecipe {
    OutputFormat format;
    VideoRecipe video;
    std::span<const std::string_view> audio;
};

// The rows must stand in the order of the OutputFormat values, because recipe_of uses the value as
// the index.
constexpr OutputRecipe OUTPUT_RECIPES[] = {
    { OutputFormat::Mp4, mp4_recipe, AUDIO_AAC },
    { OutputFormat::Avi, avi_recipe, AUDIO_MP3 },
    { OutputFormat::AviAlpha, avi_alpha_recipe, AUDIO_PCM },
    { OutputFormat::Mov, mov_recipe, AUDIO_AAC },
    { OutputFormat::Flv, flv_recipe, AUDIO_MP3_FLV },
    { OutputFormat::Wmv, wmv_recipe, AUDIO_WMA },
    { OutputFormat::Mkv, vp9_recipe, AUDIO_AAC },
    { OutputFormat::Gif, gif_recipe, {} },
    { OutputFormat::Webm, vp9_recipe, AUDIO_OPUS },
    { OutputFormat::PngSeq, png_sequence_recipe, {} },
    { OutputFormat::BmpSeq, png_sequence_recipe, {} },
    { OutputFormat::JpgSeq, no_video_recipe, {} },
    { OutputFormat::TiffSeq, no_video_recipe, {} },
    { OutputFormat::Mp3, no_video_recipe, AUDIO_AAC },
    { OutputFormat::Wav, no_video_recipe, AUDIO_AAC },
    { OutputFormat::Aac, no_video_recipe, AUDIO_AAC },
    { OutputFormat::M4a, no_video_recipe, AUDIO_AAC },
    { OutputFormat::Flac, no_video_recipe, AUDIO_AAC },
    { OutputFormat::Mpeg, mpeg_recipe, AUDIO_MP2 },
    { OutputFormat::ThreeGp, three_gp_recipe, AUDIO_AAC_MOBILE },
};

// Catches a missing or surplus row at compile time, but not two rows in the wrong order; the
// assert in recipe_of covers that in debug builds.
static_assert(std::size(OUTPUT_RECIPES) == std::size(OUTPUT_FORMATS));

const OutputRecipe& recipe_of(OutputFormat format)
{
    const OutputRecipe& recipe = OUTPUT_RECIPES[static_cast<std::size_t>(format)];
    assert(recipe.format == format);
    return recipe;
}

// The kind's sound options, with the asked bitrate in place of the kind's own (mobile 3GP keeps at most 64k).
Args audio_args(const OutputRecipe& recipe, const EncoderConfig& config)
{
    Args args(recipe.audio.begin(), recipe.audio.end());
    if (!config.audio_bitrate_kbps)
        return args;
    // Lists without a bitrate option, such as PCM or the empty list of a kind without sound, are
    // returned as they are.
    auto rate = std::find(args.begin(), args.end(), "-b:a");
    if (rate == args.end() || rate + 1 == args.end())
        return args;
    // The floor is applied before the 3GP ceiling: asking 8 gives 32, and asking 128 for 3GP gives
    // 64.
    auto asked = std::max<std::uint32_t>(*config.audio_bitrate_kbps, 32);
    if (config.output_format == OutputFormat::ThreeGp)
        asked = std::min<std::uint32_t>(asked, 64);
    if (std::find(args.begin(), args.end(), "mp2") != args.end()) {
        // MPEG audio layer II has a fixed set of bitrates: the nearest one at or above the asked.
        constexpr std::uint32_t MP2_RATES[] = { 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 };
        // The table must stay sorted for the binary search. Asking 100 gives 112, and 500 lies
        // past the end and gives 384.
        auto at = std::lower_bound(std::begin(MP2_RATES), std::end(MP2_RATES), asked);
        asked = at == std::end(MP2_RATES) ? 384 : *at;
    }
    *(rate + 1) = kbps(asked);
    return args;
}

// The value after the last "-pix_fmt" from `from` on; empty when there is none.
std::string_view last_pix_fmt(const Args& args, std::size_t from)
{
    // The last match is kept because ffmpeg honours the last of a repeated option. The result is a
    // view into args, valid only until args changes.
    std::string_view found;
    for (std::size_t i = from; i + 1 < args.size(); ++i)
        if (args[i] == "-pix_fmt")
            found = args[i + 1];
    return found;
}

} // namespace

// Quality 75 gives (4600 - 2325 + 50) / 100 = 23. The clamp makes the ends flat: qualities up to
// 53 give 30, and from 92 on they give 17.
std::uint32_t crf_value(std::uint8_t quality)
{
    // round(46 - 31q/100) in integers: the value is positive, so adding half rounds halves away from zero.
    std::uint32_t value = (4600 - 31 * clamp_quality(quality) + 50) / 100;
    return std::clamp<std::uint32_t>(value, 17, 30);
}

// Same rounding as crf_value: quality 75 gives (3100 - 2250 + 50) / 100 = 9, quality 1 gives 31
// and quality 100 gives 1.
std::uint32_t qscale_value(std::uint8_t quality)
{
    std::uint32_t value = (3100 - 30 * clamp_quality(quality) + 50) / 100;
    return std::max<std::uint32_t>(value, 1);
}

std::string_view h264_level(std::uint32_t width, std::uint32_t height, double fps)
{
    struct Level {
        std::string_view name;
        std::uint64_t max_frame_size;
        double max_macroblock_rate;
    };
    // Ordered from lowest to highest, since the loop returns the first row that satisfies both
    // limits.
    constexpr Level LEVELS[] = {
        { "4.1", 8192, 245760 },
        { "4.2", 8704, 522240 },
        { "5.0", 22080, 589824 },
        { "5.1", 36864, 983040 },
        { "5.2", 36864, 2073600 },
        { "6.0", 139264, 4177920 },
        { "6.1", 139264, 8355840 },
    };
    // Counts 16x16 macroblocks, rounding partial ones up; widening first keeps the +15 from
    // wrapping. 1920x1080 gives 120 * 68 = 8160. At 30 fps that is 244800 per second and fits
    // "4.1"; at 60 fps it is 489600 and needs "4.2".
    const std::uint64_t frame_size
        = ((static_cast<std::uint64_t>(width) + 15) / 16) * ((static_cast<std::uint64_t>(height) + 15) / 16);
    const double macroblock_rate = std::max(fps, 1.0) * static_cast<double>(frame_size);
    for (const Level& level : LEVELS)
        if (frame_size <= level.max_frame_size && macroblock_rate <= level.max_macroblock_rate)
            return level.name;
    return "6.2";
}

// Looks for bit depth markers inside the lower-cased format name, so "yuv420p10le" and "P010LE"
// both count as deep. An empty or unknown name counts as 8-bit, and encoders other than HEVC get
// yuv420p whatever the source.
std::string output_pix_fmt(std::string_view source_pix_fmt, std::string_view encoder)
{
    const std::string source = text::ascii_lower(source_pix_fmt);
    const std::string name = text::ascii_lower(encoder);
    constexpr std::string_view DEEP_MARKERS[] = { "p10", "10le", "10be", "p12", "12le", "p16", "16le" };
    const bool deep = std::any_of(std::begin(DEEP_MARKERS), std::end(DEEP_MARKERS),
        [&](std::string_view marker) { return contains(source, marker); });
    if (deep && (contains(name, "hevc") || contains(name, "h265") || name == "libx265"))
        return "yuv420p10le";
    return "yuv420p";
}

std::string format_fps(double fps)
{
    // Large enough for any finite double in fixed notation: the largest has 309 digits before the
    // point, and tiny ones need fewer than 400 characters in all.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, fps, std::chars_format::fixed);
    if (error != std::errc {})
        return fmt::format("{}", fps);
    return std::string(buffer, end);
}

// Each encoder family has its own name for a constant quality target. NVENC also gets "-b:v 0", so
// that the quality value governs and not a default bitrate. A name not listed falls through to
// "-crf".
void push_quality_args(Args& args, std::string_view encoder, std::uint8_t quality)
{
    const std::string value = std::to_string(crf_value(quality));
    if (encoder == "h264_nvenc")
        push(args,
            { "-rc", "vbr", "-cq", value, "-b:v", "0", "-bf", "3", "-spatial-aq", "1", "-temporal-aq", "1", "-gpu",
                "0" });
    else if (encoder == "h264_qsv")
        push(args, { "-global_quality", value, "-look_ahead", "1" });
    else if (encoder == "h264_amf")
        push(args, { "-rc", "qvbr", "-qvbr_quality_level", value });
    else
        push(args, { "-crf", value });
}

// Uses the same options as push_quality_args with a value two steps higher, so quality 75 gives 25
// and the range is 19 to 32.
void push_hevc_quality_args(Args& args, std::string_view encoder, std::uint8_t quality)
{
    const std::string value = std::to_string(crf_value(quality) + 2);
    if (encoder == "hevc_nvenc")
        push(args,
            { "-rc", "vbr", "-cq", value, "-b:v", "0", "-bf", "3", "-spatial-aq", "1", "-temporal-aq", "1", "-gpu",
                "0" });
    else if (encoder == "hevc_qsv")
        push(args, { "-global_quality", value, "-look_ahead", "1" });
    else if (encoder == "hevc_amf")
        push(args, { "-rc", "qvbr", "-qvbr_quality_level", value });
    else
        push(args, { "-crf", value });
}

// Encoders not named here, such as QSV, AMF and VP9, get nothing; libx265 gets the same options at
// every tier.
void push_tier_tuning_args(Args& args, std::string_view encoder, QualityTier tier)
{
    if (encoder == "h264_nvenc" || encoder == "hevc_nvenc") {
        if (tier == QualityTier::Fast)
            push(args, { "-tune", "ll", "-rc-lookahead", "0", "-bf", "0" });
        else
            push(args, { "-rc-lookahead", tier == QualityTier::Balanced ? "12" : "20" });
    } else if (encoder == "libx264") {
        if (tier == QualityTier::Fast)
            push(args, { "-tune", "fastdecode", "-threads", "0" });
        else
            push(args, { "-aq-mode", "2", "-threads", "0" });
    } else if (encoder == "libx265") {
        push(args, { "-threads", "0", "-x265-params", "frame-threads=auto:pools=+" });
    }
}

// Works in a fixed sequence: choose the encoder and its speed, then rate control, tuning, pixel
// format and container flags. The later steps test the encoder's name and not the asked codec,
// because a large H.264 request may end up with an HEVC encoder.
std::string encoder_codec_args(
    Args& args, const UsableHwEncoders& hw, const EncoderConfig& config, std::string_view source_pix_fmt)
{
    const std::uint32_t width = config.width, height = config.height;
    const std::uint8_t quality = config.quality;
    const QualityTier tier = config.quality_tier;
    const bool large = is_large(width, height);
    std::string_view encoder;
    switch (config.video_codec) {
    case VideoCodec::H264:
        // A large frame goes to the first usable HEVC hardware encoder, and to libx264 when there
        // is none. These branches use fixed fast presets and ignore the tier.
        if (!large) {
            encoder = choose_h264(hw);
            push(args, { "-c:v", encoder });
            push_preset(args, encoder, tier);
        } else if (hw.hevc_nvenc) {
            encoder = "hevc_nvenc";
            push(args, { "-c:v", encoder, "-preset", "p2" });
        } else if (hw.hevc_qsv) {
            encoder = "hevc_qsv";
            push(args, { "-c:v", encoder, "-preset", "fast" });
        } else if (hw.hevc_amf) {
            encoder = "hevc_amf";
            push(args, { "-c:v", encoder, "-quality", "speed" });
        } else {
            encoder = "libx264";
            push(args, { "-c:v", encoder, "-preset", "ultrafast" });
        }
        break;
    case VideoCodec::Hevc:
        encoder = choose_hevc(hw);
        push(args, { "-c:v", encoder });
        push_preset(args, encoder, tier);
        break;
    // Stays with the software encoder even when vp9_qsv is usable.
    case VideoCodec::Vp9:
        encoder = "libvpx-vp9";
        push(args, { "-c:v", encoder, "-cpu-used", VP9_CPU_USED_MP4[tier_index(tier)] });
        break;
    case VideoCodec::Prores:
        encoder = "prores_ks";
        push(args, { "-c:v", encoder, "-profile:v", "2" });
        break;
    case VideoCodec::Xvid:
        encoder = "mpeg4";
        push(args, { "-c:v", encoder });
        break;
    }

    // Folds a missing bitrate and 0 into one case, which selects the quality options below.
    const std::uint32_t bitrate = config.video_bitrate_kbps.value_or(0);
    if (bitrate > 0) {
        push_bitrate_args(args, encoder, bitrate);
    } else if (is_hevc_encoder(encoder)) {
        push_hevc_quality_args(args, encoder, quality);
    } else if (encoder == "mpeg4") {
        // Without a scale mpeg4 runs at ffmpeg's default ~200 kbit/s whatever the quality.
        push(args, { "-qscale:v", std::to_string(qscale_value(quality)) });
    } else if (encoder != "prores_ks") {
        push_quality_args(args, encoder, quality);
    }

    // Replaces the tier tuning, so even the high tier runs without lookahead or multipass here.
    // Both a large H.264 request and an HEVC request can arrive at this point.
    if (encoder == "hevc_nvenc" && large)
        push(args, { "-tune", "ll", "-rc-lookahead", "0", "-multipass", "disabled", "-surfaces", "4" });
    else
        push_tier_tuning_args(args, encoder, tier);

    // Needs the final encoder: a "yuv420p10le" source asked as H.264 stays 10-bit when its size
    // moved it to HEVC, and becomes yuv420p otherwise.
    push(args, { "-pix_fmt", output_pix_fmt(source_pix_fmt, encoder) });
    if (is_h264_encoder(encoder))
        push(args, { "-profile:v", "high", "-level", h264_level(width, height, config.fps) });
    else if (is_hevc_encoder(encoder))
        push(args, { "-tag:v", "hvc1" });
    // Moves the index to the front of the file, so that playback can start before the whole file
    // has arrived.
    push(args, { "-movflags", "+faststart" });
    return std::string(encoder);
}

std::optional<std::string> even_size_pad_filter(std::uint32_t width, std::uint32_t height, std::string_view pix_fmt)
{
    // Matched by exact name, so the yuv422p10le of ProRes, rgba and an empty format are never
    // padded.
    constexpr std::string_view SUBSAMPLED_420[] = { "yuv420p", "yuv420p10le", "nv12", "p010le" };
    const bool subsampled
        = std::find(std::begin(SUBSAMPLED_420), std::end(SUBSAMPLED_420), pix_fmt) != std::end(SUBSAMPLED_420);
    if (!subsampled || (width % 2 == 0 && height % 2 == 0))
        return std::nullopt;
    // The pad filter places the picture at the top left by default, so the extra column or row
    // lands at the right or bottom. Widening to 64 bits keeps an odd 4294967295 from wrapping to
    // 0.
    return fmt::format(
        "pad={}:{}", static_cast<std::uint64_t>(width) + width % 2, static_cast<std::uint64_t>(height) + height % 2);
}

// Has to agree with the recipes: a format belongs here when its recipe reads the video bitrate. A
// new format reports false until it is listed.
bool takes_video_bitrate(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mp4:
    case OutputFormat::Avi:
    case OutputFormat::Flv:
    case OutputFormat::Wmv:
    case OutputFormat::Mkv:
    case OutputFormat::Webm:
    case OutputFormat::Mpeg:
    case OutputFormat::ThreeGp:
        return true;
    default:
        return false;
    }
}

// apad alone would never end, so atrim must follow it: 2.5 gives "apad,atrim=end=2.500000". A
// negative length counts as 0.
std::string sound_length_filter(double picture_secs)
{
    return fmt::format("apad,atrim=end={:.6f}", std::max(picture_secs, 0.0));
}

RecipeArgs recipe_args(const EncoderConfig& config, const UsableHwEncoders& hw)
{
    const OutputRecipe& recipe = recipe_of(config.output_format);
    Args all;
    recipe.video(all, { config, hw });
    RecipeArgs result;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The extra increment steps over the filter text, so neither the option nor its value
        // reaches the codec options.
        if (all[i] == "-vf" && i + 1 < all.size()) {
            result.video_filter = all[++i];
            continue;
        }
        // The pixel format is reported separately and also stays in the video options; a later one
        // replaces an earlier.
        if (all[i] == "-pix_fmt" && i + 1 < all.size())
            result.pix_fmt = all[i + 1];
        result.video.push_back(all[i]);
    }
    // Filled in whether or not the config names an audio file.
    result.audio = audio_args(recipe, config);
    return result;
}

Args build_encoder_args(const EncoderConfig& config, const UsableHwEncoders& hw)
{
    Args args;
    // Raw frames carry no header, so format, size and rate must be given, and before "-i", where
    // ffmpeg applies them to the input.
    push(args, { "-y", "-loglevel", "warning", "-f", "rawvideo", "-pix_fmt", "rgba", "-s" });
    args.push_back(fmt::format("{}x{}", config.width, config.height));
    push(args, { "-r", format_fps(config.fps), "-i", "pipe:0" });
    const OutputRecipe& recipe = recipe_of(config.output_format);
    const bool with_audio = config.audio_path && !recipe.audio.empty();
    // The file becomes the second input even for a kind without sound; the explicit video map then
    // keeps its streams out of the output.
    if (config.audio_path) {
        // The piped frames are the video whatever the sound file holds besides its sound (a picture, a clip).
        push(args, { "-i", ffmpeg_file_arg(*config.audio_path), "-map", "0:v:0" });
        // The question mark makes the map optional, so a file without an audio stream does not
        // stop the run.
        if (with_audio)
            push(args, { "-map", "1:a:0?" });
    }
    // Searches start here so that the input's own "-pix_fmt rgba" is not taken for the output
    // format.
    const std::size_t recipe_start = args.size();
    recipe.video(args, { config, hw });
    std::vector<std::string> filters;
    if (auto pad = even_size_pad_filter(config.width, config.height, last_pix_fmt(args, recipe_start)))
        filters.push_back(*pad);
    // Square pixels need no filter, and a zero on either side is ignored. A ratio of 16 to 15
    // gives "setsar=16/15", placed after any padding.
    if (config.sample_aspect_num != config.sample_aspect_den && config.sample_aspect_num != 0
        && config.sample_aspect_den != 0)
        filters.push_back(fmt::format("setsar={}/{}", config.sample_aspect_num, config.sample_aspect_den));
    if (!filters.empty()) {
        // A recipe's own filter (the GIF palette) runs last.
        auto own = std::find(args.begin() + static_cast<std::ptrdiff_t>(recipe_start), args.end(), "-vf");
        // Merged into one option because a second "-vf" would replace the first. A GIF gets
        // "setsar=16/15,split[s0][s1];..." this way.
        if (own != args.end() && own + 1 != args.end())
            *(own + 1) = fmt::format("{},{}", fmt::join(filters, ","), *(own + 1));
        else
            push(args, { "-vf", fmt::format("{}", fmt::join(filters, ",")) });
    }

    if (with_audio) {
        auto audio = audio_args(recipe, config);
        args.insert(args.end(), audio.begin(), audio.end());
        // The output lasts as long as the video: longer sound is cut, shorter sound is padded with silence.
        if (config.picture_secs)
            push(args, { "-af", sound_length_filter(*config.picture_secs), "-shortest" });
        else
            push(args, { "-af", "apad", "-shortest" });
    }
    // Comes last because ffmpeg applies the options after the last input to the output that
    // follows them.
    args.push_back(ffmpeg_file_arg(config.output_path));
    return args;
}

} // namespace vantrel::media
