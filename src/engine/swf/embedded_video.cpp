/*
 * Supplies the picture for each frame of a movie with embedded video. prepare first looks among
 * the frames a bulk decode may have left, then sends a movie with at least one stream that is not
 * screen video to the ffmpeg streaming decoder, and any other to the native decoder. The streaming
 * route falls back to a bulk decode that is tried once per loaded movie. The routes share
 * m_current_frame, and one that yields nothing leaves the previous picture there. load must come
 * before prepare, as it fills the stream table.
 */
#include "engine/swf/embedded_video.h"

#include <algorithm>

#include "core/log.h"
#include "engine/media/bulk_video_decode.h"
#include "engine/swf/swf_ffmpeg_input.h"

namespace vantrel::swf {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::swf_render_engine";

// Splits the streams between the two decoders: true sends a stream to decode_video_stream, false
// to ffmpeg.
bool is_native_codec(std::uint8_t codec)
{
    return codec == media::SWF_VIDEO_SCREEN || codec == media::SWF_VIDEO_SCREEN_V2;
}

} // namespace

EmbeddedVideo::EmbeddedVideo(media::MediaTools tools, ImageSize canvas)
    : m_tools(std::move(tools))
    , m_canvas { std::max<std::uint32_t>(canvas.width, 2), std::max<std::uint32_t>(canvas.height, 2) }
{
}

void EmbeddedVideo::load(const SwfMovie& movie, std::shared_ptr<const std::vector<std::uint8_t>> swf_bytes, double fps)
{
    // Whatever was derived from the previous movie has to go: m_source may hold the old file's
    // bytes, and clearing m_bulk_attempted gives the new movie its own try at a bulk decode.
    m_stream_decoder.reset();
    m_source.reset();
    m_bulk_frames.clear();
    m_bulk_attempted = false;
    m_histories.clear();
    m_current_frame.reset();
    m_swf_bytes = std::move(swf_bytes);
    m_fps = fps;
    m_streams.clear();
    for (const auto& [id, character] : movie.dictionary)
        if (const auto* stream = std::get_if<VideoStreamCharacter>(&character))
            m_streams[id] = { stream->id, stream->width, stream->height, stream->codec };
}

void EmbeddedVideo::reset()
{
    // Bulk frames and m_bulk_attempted survive, since those pictures are looked up by index and a
    // jump does not spoil them.
    m_histories.clear();
    m_current_frame.reset();
    if (!m_stream_decoder)
        return;
    auto stream = std::find_if(
        m_streams.begin(), m_streams.end(), [](const auto& entry) { return !is_native_codec(entry.second.codec); });
    if (stream == m_streams.end())
        return;
    // A decoder that does not start again keeps failing its reads, which sends the next frame to the bulk decode.
    if (auto restarted = media::restart_streaming_decode(*m_stream_decoder, source(), stream->second); !restarted)
        log::warn(LOG_TARGET, "[VideoDecoder] Stream decoder restart failed: {}", restarted.error().message());
}

const media::SwfVideoSource& EmbeddedVideo::source()
{
    // The uncompressed copy is made once per movie, on first use: only movies with video need it.
    if (m_source)
        return *m_source;
    media::SwfVideoSource source;
    source.video_stream_count = m_streams.size();
    if (m_swf_bytes) {
        if (media::is_uncompressed_swf(*m_swf_bytes))
            source.uncompressed_swf = m_swf_bytes;
        else if (auto copy = uncompressed_swf_file(*m_swf_bytes))
            source.uncompressed_swf = std::make_shared<const std::vector<std::uint8_t>>(copy.take_value());
        else
            log::warn(
                LOG_TARGET, "[VideoDecoder] No uncompressed copy of the movie for ffmpeg: {}", copy.error().message());
    }
    // Stored even when no uncompressed copy could be made, so the attempt and its warning are not
    // repeated. The reference stays good until the next load.
    return m_source.emplace(std::move(source));
}

bool EmbeddedVideo::take_bulk_frame(std::uint32_t frame)
{
    // Streams are tried in id order and the first with more than `frame` pictures wins; with 10
    // pictures, frames 0 to 9 are found and frame 10 is not.
    for (const auto& [id, frames] : m_bulk_frames) {
        if (frames.size() > frame) {
            m_current_frame = frames[frame];
            return true;
        }
    }
    return false;
}

void EmbeddedVideo::prepare(const SwfMovie& movie, std::uint32_t frame)
{
    if (m_streams.empty() || take_bulk_frame(frame))
        return;
    auto ffmpeg_stream = std::find_if(
        m_streams.begin(), m_streams.end(), [](const auto& entry) { return !is_native_codec(entry.second.codec); });
    if (ffmpeg_stream != m_streams.end())
        prepare_ffmpeg_stream(movie, ffmpeg_stream->second, frame);
    else
        prepare_native(movie, frame);
}

void EmbeddedVideo::prepare_ffmpeg_stream(
    const SwfMovie& movie, const media::VideoStreamInfo& stream, std::uint32_t frame)
{
    const std::string codec = media::video_codec_name(stream.codec);
    // A decoder is opened only while no bulk decode has been tried; after that the streaming route
    // stays shut until the next load.
    if (!m_stream_decoder && !m_bulk_attempted) {
        log::info(LOG_TARGET, "[VideoDecoder] Opening ffmpeg stream for codec={} (coded {}x{} → canvas {}x{})", codec,
            stream.width, stream.height, m_canvas.width, m_canvas.height);
        auto started = media::start_streaming_decode(m_tools, source(), stream, m_canvas);
        if (started) {
            m_stream_decoder = started.take_value();
        } else {
            log::warn(LOG_TARGET, "[VideoDecoder] Streaming start failed for {} ({}); trying bulk decode", codec,
                started.error().message());
            bulk_decode(movie);
        }
    }
    // The decoder only reads forward: at next index 10, a request for frame 4 needs a restart,
    // while frame 12 is left to skip_to_frame.
    if (m_stream_decoder && frame < m_stream_decoder->next_index()) {
        log::debug(LOG_TARGET, "[VideoDecoder] Restarting stream decoder for backward seek to frame {}", frame);
        if (auto restarted = media::restart_streaming_decode(*m_stream_decoder, source(), stream); !restarted) {
            log::warn(LOG_TARGET, "[VideoDecoder] Stream decoder restart failed: {}", restarted.error().message());
            m_stream_decoder.reset();
        }
    }
    if (m_stream_decoder) {
        auto decoded = m_stream_decoder->skip_to_frame(frame);
        if (decoded) {
            m_current_frame = decoded.take_value();
            return;
        }
        log::warn(LOG_TARGET, "[VideoDecoder] Streaming decode missed frame {} ({}): {}; bulk fallback", frame, codec,
            decoded.error().message());
        // A missed frame ends streaming for this movie: with the decoder gone and the bulk try
        // used, later frames come from the bulk pictures only.
        m_stream_decoder.reset();
        bulk_decode(movie);
    }
    take_bulk_frame(frame);
}

void EmbeddedVideo::prepare_native(const SwfMovie& movie, std::uint32_t frame)
{
    if (!m_bulk_frames.empty() || frame >= movie.frames.size())
        return;
    // Tags are decoded in order with a history per stream, since a screen video frame may build on
    // earlier ones. If several decode within one frame, the last is shown; an empty or failed one
    // leaves the picture alone.
    for (const auto& tag : movie.frames[frame]) {
        const auto* video = std::get_if<VideoFrameControl>(&tag);
        if (!video || video->data.empty())
            continue;
        auto stream = m_streams.find(video->stream_id);
        if (stream == m_streams.end())
            continue;
        auto decoded = media::decode_video_stream(video->data, stream->second, m_histories[video->stream_id]);
        if (!decoded) {
            log::warn(LOG_TARGET, "[VideoDecoder] Frame {} of stream {} not decoded: {}", frame, video->stream_id,
                decoded.error().message());
            continue;
        }
        m_current_frame = decoded.take_value();
        log::debug(LOG_TARGET, "[VideoDecoder] Decoded frame {} for stream {}", frame, video->stream_id);
    }
}

void EmbeddedVideo::bulk_decode(const SwfMovie& movie)
{
    if (m_bulk_attempted || !m_bulk_frames.empty() || m_streams.empty())
        return;
    // Set before the work, so a failure is not tried again on every later frame.
    m_bulk_attempted = true;
    const auto& [id, stream] = *m_streams.begin();
    const std::string codec = media::video_codec_name(stream.codec);
    auto packets = movie.video_frames.find(id);
    if (packets == movie.video_frames.end() || packets->second.empty()) {
        log::warn(LOG_TARGET, "[VideoDecoder] Bulk fallback: no VideoFrame tags for stream {}", id);
        return;
    }
    log::info(LOG_TARGET, "[VideoDecoder] Bulk ffmpeg fallback for codec={}, {} tagged frames → {}x{}", codec,
        packets->second.size(), m_canvas.width, m_canvas.height);
    // Views into the movie's own packets, with no bytes copied; the movie must stay unchanged
    // until the decode call below returns.
    std::vector<std::span<const std::uint8_t>> payloads;
    payloads.reserve(packets->second.size());
    for (const auto& packet : packets->second)
        payloads.emplace_back(packet.data);
    const auto& movie_source = source();
    auto frames = media::decode_video_via_ffmpeg(
        m_tools, stream, payloads, movie_source.uncompressed_swf ? &movie_source : nullptr, m_canvas, m_fps);
    if (!frames) {
        log::error(LOG_TARGET, "[VideoDecoder] Bulk decode failed for codec={} stream {}", codec, id);
        return;
    }
    log::info(LOG_TARGET, "[VideoDecoder] Bulk decode produced {} RGBA frames", frames->size());
    m_bulk_frames[id] = std::move(*frames);
}

} // namespace vantrel::swf
