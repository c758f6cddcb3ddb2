/*
 * Builds the argument list of one ffmpeg run from a request; nothing here starts ffmpeg.
 * single_process_args lays the options out in the order ffmpeg needs, since an option applies to
 * the input or output file that follows it. It takes the filter graph from video_graph, which
 * joins labelled chains, and the subtitle options from plan_subtitles. Two separate helpers
 * convert between pixel shapes and picture sizes.
 */
#include "engine/pipeline/single_process.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/media/tool_locator.h"

namespace vantrel::pipeline {

namespace {

using namespace std::string_view_literals;

// Names are matched exactly, in the lower-case spelling ffmpeg uses.
constexpr std::array TEXT_SUBTITLE_CODECS
    = { "subrip"sv, "srt"sv, "ass"sv, "ssa"sv, "webvtt"sv, "mov_text"sv, "text"sv, "microdvd"sv, "subviewer"sv,
          "subviewer1"sv, "jacosub"sv, "realtext"sv, "sami"sv, "stl"sv, "mpl2"sv, "pjs"sv, "vplayer"sv };
// Text codecs the Matroska muxer stores as they are.
constexpr std::array MKV_TEXT_CODECS = { "subrip"sv, "srt"sv, "ass"sv, "ssa"sv, "webvtt"sv };
constexpr std::array PICTURE_SUBTITLE_CODECS = { "dvd_subtitle"sv, "hdmv_pgs_subtitle"sv, "dvb_subtitle"sv, "xsub"sv };

template<std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The codec a subtitle stream is written with in the kind, "copy" to keep it, empty when the kind has no place
// for it.
std::string_view subtitle_codec(OutputFormat format, std::string_view codec)
{
    // A codec in neither list gets an empty answer for every kind, so its stream is left out.
    const bool text = one_of(TEXT_SUBTITLE_CODECS, codec);
    switch (format) {
    case OutputFormat::Mkv:
        // For example, ass is copied, while mov_text is rewritten as srt.
        if (text)
            return one_of(MKV_TEXT_CODECS, codec) ? "copy"sv : "srt"sv;
        return one_of(PICTURE_SUBTITLE_CODECS, codec) ? "copy"sv : ""sv;
    case OutputFormat::Mp4:
    case OutputFormat::Mov:
    case OutputFormat::ThreeGp:
        return text ? "mov_text"sv : ""sv;
    case OutputFormat::Webm:
        return text ? "webvtt"sv : ""sv;
    default:
        return {};
    }
}

// Appends one chain to the graph, with a semicolon before all but the first. An empty filter list
// still needs a filter between its labels, so ffmpeg's pass-through is used: no filters from 0:v:0
// to v0 gives [0:v:0]null[v0].
void push_filters(
    std::string& graph, std::string_view in, const std::vector<std::string>& filters, std::string_view out)
{
    if (!graph.empty())
        graph += ';';
    graph += fmt::format("[{}]{}[{}]", in, filters.empty() ? "null" : fmt::format("{}", fmt::join(filters, ",")), out);
}

// The video graph: crop, scale, rate, pixel shape; each watermark laid over; the pixel format and the recipe's
// own filter last.
std::string video_graph(const SingleProcessRequest& request, const media::RecipeArgs& recipe, std::string_view pix_fmt)
{
    const auto& config = request.encoder;
    std::vector<std::string> filters;
    // Follows the picture size through the chain, so the scale test below compares with the
    // cropped size. A 1920x1080 source cropped to 1280x720 for a 1280x720 output gets no scale
    // filter.
    ImageSize picture = request.source;
    if (request.crop) {
        // exact=1 stops ffmpeg from rounding an odd size or offset on formats with subsampled
        // chroma.
        filters.push_back(fmt::format(
            "crop={}:{}:{}:{}:exact=1", request.crop->width, request.crop->height, request.crop->x, request.crop->y));
        picture = { request.crop->width, request.crop->height };
    }
    if (picture != ImageSize { config.width, config.height })
        filters.push_back(fmt::format("scale={}:{}:flags={}", config.width, config.height, request.scale_flags));
    // Both passes of a two-pass encode must see the same frames, so they get a constant rate from the graph.
    if (request.pass != 0 || (request.source_fps > 0 && std::abs(config.fps - request.source_fps) > 0.05))
        filters.push_back(fmt::format("fps={:.3f}", config.fps));
    // ffmpeg's scale filter changes the sample aspect to preserve the display aspect, so the
    // wanted shape is set again after scaling, even when it is square.
    if (config.sample_aspect_num != config.sample_aspect_den || picture != ImageSize { config.width, config.height })
        filters.push_back(fmt::format("setsar={}/{}", config.sample_aspect_num, config.sample_aspect_den));

    std::string graph;
    std::string label = "v0";
    push_filters(graph, "0:v:0", filters, label);
    // Input 0 is the media file, so layer i is input i + 1. Two layers give [v0][1:v]...[v1] and
    // then [v1][2:v]...[v2], the later layer on top. Their positions count in output pixels
    // because crop and scale have already run.
    for (std::size_t i = 0; i < request.overlays.size(); ++i) {
        const auto& layer = request.overlays[i];
        auto next = fmt::format("v{}", i + 1);
        graph += fmt::format(";[{}][{}:v]overlay=x={}:y={}:format=auto[{}]", label, i + 1, layer.x, layer.y, next);
        label = next;
    }
    // The pixel format comes after the overlays, so the encoder gets it whatever format the
    // overlay filter chose. With nothing to add, the last chain just renames the label to vout,
    // the one the command line maps.
    std::vector<std::string> last;
    if (!pix_fmt.empty())
        last.push_back(fmt::format("format={}", pix_fmt));
    if (!recipe.video_filter.empty())
        last.push_back(recipe.video_filter);
    push_filters(graph, label, last, "vout");
    return graph;
}

} // namespace

SubtitlePlan plan_subtitles(OutputFormat format, const std::vector<media::MediaTrack>& tracks, std::string_view input)
{
    SubtitlePlan plan;
    // The index i serves as ffmpeg's number of the subtitle stream, so tracks must list the
    // input's subtitle streams in order and without gaps.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        auto codec = subtitle_codec(format, tracks[i].codec_name);
        if (codec.empty()) {
            plan.left_out += 1;
            continue;
        }
        // The input side counts all tracks and the output side only the carried ones. For mp4, the
        // tracks subrip, hdmv_pgs_subtitle and ass map 0:s:0 to output subtitle 0 and 0:s:2 to
        // output subtitle 1.
        plan.args.insert(plan.args.end(),
            { "-map", fmt::format("{}:s:{}", input, i), fmt::format("-c:s:{}", plan.carried), std::string(codec) });
        plan.carried += 1;
    }
    return plan;
}

media::SampleAspect output_sample_aspect(media::SampleAspect source, ImageSize picture, ImageSize output)
{
    // A zero would make the ratio meaningless or divide by zero, so the default shape is returned.
    if (source.num == 0 || source.den == 0 || picture.is_empty() || output.is_empty())
        return {};
    // The display aspect of the picture divided by the size ratio of the output. For 720x576 with
    // 16:15 pixels stored at 768x576, both products come to 6635520, which reduces to 1:1.
    std::uint64_t num = std::uint64_t(source.num) * picture.width * output.height;
    std::uint64_t den = std::uint64_t(source.den) * picture.height * output.width;
    auto divisor = std::gcd(num, den);
    num /= divisor;
    den /= divisor;
    // Halving both sides keeps the ratio up to rounding until they fit the 32-bit fields; the
    // lower bound keeps a zero out.
    while (num > std::numeric_limits<std::uint32_t>::max() || den > std::numeric_limits<std::uint32_t>::max()) {
        num = std::max<std::uint64_t>(num / 2, 1);
        den = std::max<std::uint64_t>(den / 2, 1);
    }
    return { static_cast<std::uint32_t>(num), static_cast<std::uint32_t>(den) };
}

ImageSize square_pixel_size(ImageSize picture, media::SampleAspect aspect)
{
    if (aspect.square() || aspect.num == 0 || aspect.den == 0)
        return picture;
    // Only the width changes: 720x576 with 16:15 pixels becomes 768x576.
    double width = std::round(static_cast<double>(picture.width) * aspect.num / aspect.den);
    // The clamp comes before the cast because converting a double outside the integer's range is
    // undefined.
    return { static_cast<std::uint32_t>(std::clamp(width, 1.0, 4294967295.0)), picture.height };
}

std::vector<std::string> single_process_args(const SingleProcessRequest& request, const media::UsableHwEncoders& hw)
{
    const auto& config = request.encoder;
    auto recipe = media::recipe_args(config, hw);
    std::string pix_fmt = recipe.pix_fmt;
    if (config.output_format == OutputFormat::Mp4) {
        // The MP4 recipe as the fast road has always run it: the source's depth kept for HEVC.
        recipe.video.clear();
        // Only the video options and the pixel format are replaced; the recipe's sound options and
        // its own video filter stay in use.
        auto encoder = media::encoder_codec_args(recipe.video, hw, config, request.source_pix_fmt);
        pix_fmt = media::output_pix_fmt(request.source_pix_fmt, encoder);
    }

    // -progress pipe:1 writes progress as key=value lines to standard output, every half second,
    // and -nostats turns off the usual status line. The thread and queue options stand before the
    // first -i and apply to that input.
    std::vector<std::string> args { "-y", "-hide_banner", "-loglevel", "warning", "-filter_threads", "0", "-threads",
        "0", "-thread_queue_size", "512", "-stats_period", "0.5", "-progress", "pipe:1", "-nostats" };
    args.insert(args.end(), request.decode_args.begin(), request.decode_args.end());
    // Before -i this seeks in the input, so output time starts at zero at the cut and -t below
    // counts from there.
    if (request.start_secs > 0)
        args.insert(args.end(), { "-ss", fmt::format("{:.6f}", request.start_secs) });
    // The media file has to be the first input: the graph and the sound and subtitle maps address
    // it as 0, and the pictures follow from 1.
    args.insert(args.end(), { "-i", media::ffmpeg_file_arg(request.input) });
    for (const auto& layer : request.overlays)
        args.insert(args.end(), { "-i", media::ffmpeg_file_arg(layer.image) });
    // After the last -i, so it limits the output and not one of the inputs.
    if (request.duration_secs && *request.duration_secs > 0)
        args.insert(args.end(), { "-t", fmt::format("{:.6f}", *request.duration_secs) });
    args.insert(args.end(), { "-filter_complex", video_graph(request, recipe, pix_fmt), "-map", "[vout]" });
    args.insert(args.end(), recipe.video.begin(), recipe.video.end());

    // The graph already fixes the rate, so passthrough keeps ffmpeg from dropping or repeating
    // frames afterwards, which would put the two passes out of step.
    if (request.pass != 0)
        args.insert(args.end(),
            { "-fps_mode", "passthrough", "-pass", std::to_string(request.pass), "-passlogfile",
                request.pass_log.string() });
    // The first pass is run for its statistics file alone. Sound and subtitles are off, the
    // encoded stream is thrown away, and the request's output path is not used.
    if (request.pass == 1) {
        args.insert(args.end(), { "-an", "-sn", "-f", "null", "/dev/null" });
        return args;
    }

    if (request.has_audio && !recipe.audio.empty()) {
        // The track number counts audio streams only, and the question mark keeps a missing track
        // from failing the run.
        args.insert(args.end(), { "-map", fmt::format("0:a:{}?", request.audio_track.value_or(0)) });
        args.insert(args.end(), recipe.audio.begin(), recipe.audio.end());
        if (config.picture_secs && *config.picture_secs > 0)
            args.insert(args.end(), { "-af", media::sound_length_filter(*config.picture_secs) });
    }
    auto subtitles = plan_subtitles(config.output_format, request.subtitles, "0");
    args.insert(args.end(), subtitles.args.begin(), subtitles.args.end());
    // The output path must come last, since the output options before it apply to the file that
    // follows.
    args.insert(args.end(), { "-map_metadata", "0", media::ffmpeg_file_arg(request.output) });
    return args;
}

} // namespace vantrel::pipeline
