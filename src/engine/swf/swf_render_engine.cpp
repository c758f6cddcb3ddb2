#include "engine/swf/swf_render_engine.h"

#include <algorithm>

#include "core/log.h"
#include "engine/media/bulk_video_decode.h"
#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_ffmpeg_input.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_gpu_renderer.h"
#include "engine/swf/swf_runtime.h"
#include "engine/swf/tag_parser.h"

namespace vantrel::swf {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::swf_render_engine";

media::VideoStreamInfo stream_info(const VideoStreamCharacter& stream)
{
    return { stream.id, stream.width, stream.height, stream.codec };
}

bool is_native_codec(std::uint8_t codec)
{
    return codec == media::SWF_VIDEO_SCREEN || codec == media::SWF_VIDEO_SCREEN_V2;
}

} // namespace

std::unique_ptr<RenderBackend> create_render_backend(std::uint32_t width, std::uint32_t height)
{
    auto gpu = SwfGpuRenderer::create(width, height);
    if (gpu) {
        log::info(LOG_TARGET, "[RenderEngine] Using GPU renderer (Vulkan) {}x{}", width, height);
        log::debug(LOG_TARGET, "[RenderEngine] GPU adapter: {} ({})", gpu.value()->adapter_info().name,
            platform::gpu::adapter_type_name(gpu.value()->adapter_info().type));
        return gpu.take_value();
    }
    log::warn(LOG_TARGET, "[RenderEngine] GPU renderer failed ({}), falling back to CPU", gpu.error().to_string());
    return std::make_unique<SwfCpuRenderer>(width, height);
}

RenderEngine::RenderEngine(std::unique_ptr<RenderBackend> renderer)
    : m_renderer(std::move(renderer))
{
}

RenderEngine::~RenderEngine() = default;

Result<std::unique_ptr<RenderEngine>> RenderEngine::create(std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0 || width > MAX_RENDER_SIDE || height > MAX_RENDER_SIDE)
        return AppError::render(fmt::format("Invalid render size {}x{}", width, height));
    if (std::uint64_t(width) * height * 4 > MAX_RENDER_FRAME_BYTES)
        return AppError::render(fmt::format("Render size {}x{} exceeds the frame memory limit", width, height));
    return create_with(create_render_backend(width, height));
}

Result<std::unique_ptr<RenderEngine>> RenderEngine::create_with(std::unique_ptr<RenderBackend> renderer)
{
    if (!renderer)
        return AppError::render("No renderer");
    return std::unique_ptr<RenderEngine>(new RenderEngine(std::move(renderer)));
}

Result<void> RenderEngine::load_swf(std::span<const std::uint8_t> bytes)
{
    m_swf_bytes.reset();
    m_video_source.reset();
    m_stream_decoder.reset();
    m_bulk_attempted = false;
    m_bulk_frames.clear();

    auto decompressed = decompress_swf(bytes);
    if (!decompressed)
        return AppError::swf_parse(fmt::format("SWF decompression failed: {}", decompressed.error().message()));
    const auto& header = decompressed->header;
    auto tags = parse_tags(decompressed->tags, header.version);
    if (!tags)
        return AppError::swf_parse(fmt::format("SWF parsing failed: {}", tags.error().message()));

    std::uint32_t width = stage_side_pixels(header.stage.x_min, header.stage.x_max);
    std::uint32_t height = stage_side_pixels(header.stage.y_min, header.stage.y_max);
    double fps = frame_rate_from_field(header.frame_rate);
    log::info(
        LOG_TARGET, "[RenderEngine] SWF header: {}x{}, {:.1f}fps, {} frames", width, height, fps, header.frame_count);
    log::info(LOG_TARGET, "[RenderEngine] Stage rect: x_min={}, y_min={}, x_max={}, y_max={} twips", header.stage.x_min,
        header.stage.y_min, header.stage.x_max, header.stage.y_max);

    SwfMovie movie = parse_movie(*tags, width, height, fps, header.frame_count);
    std::size_t shapes = 0, bitmaps = 0, sprites = 0, texts = 0, videos = 0;
    for (const auto& [id, character] : movie.dictionary) {
        shapes += std::holds_alternative<ShapeCharacter>(character);
        bitmaps += std::holds_alternative<BitmapCharacter>(character);
        sprites += std::holds_alternative<SpriteCharacter>(character);
        texts += std::holds_alternative<TextCharacter>(character);
        videos += std::holds_alternative<VideoStreamCharacter>(character);
    }
    log::info(LOG_TARGET,
        "[RenderEngine] SWF loaded: {} characters ({} shapes, {} bitmaps, {} sprites, {} texts, {} video streams)",
        movie.dictionary.size(), shapes, bitmaps, sprites, texts, videos);

    // Kept for the embedded-video decoders, which make their uncompressed copy from it on first use.
    m_swf_bytes = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    m_stage = header.stage;
    m_total_frames = movie.total_frames;
    m_background = movie.background;
    m_fps = fps;
    m_video_based = movie.is_video_swf;
    m_jpeg_stream_bitmap_id.reset();
    m_jpeg_frame.reset();

    if (!movie.redefined_jpeg_ids.empty()) {
        std::size_t count = 0;
        for (const auto& entry : movie.frame_bitmaps) {
            if (!entry)
                continue;
            m_jpeg_stream_bitmap_id = entry->bitmap_id;
            ++count;
        }
        if (count >= 2)
            log::debug(LOG_TARGET, "[RenderEngine] JPEG-stream video detected: bitmap id={} updated in {} frames",
                *m_jpeg_stream_bitmap_id, count);
    }

    m_video_streams.clear();
    for (const auto& [id, character] : movie.dictionary)
        if (const auto* stream = std::get_if<VideoStreamCharacter>(&character))
            m_video_streams[id] = stream_info(*stream);
    if (m_video_based)
        log::info(LOG_TARGET,
            "[RenderEngine] Detected video-based SWF with {} video stream(s); using streaming ffmpeg decode",
            m_video_streams.size());

    m_shape_cache.clear();
    m_movie = std::move(movie);
    prepare_cursor = 0;
    m_display_list.clear();
    m_sprite_display_lists.clear();
    m_last_decoded_frames.clear();
    m_current_video_frame.reset();
    m_sprite_timelines.clear();
    m_text_layout = TextLayoutEngine {};

    if (m_video_based) {
        m_frame_graph.reset();
        m_optimized_graph.reset();
        log::debug(LOG_TARGET, "[RenderEngine] Skipping FrameGraph compilation for video-based SWF");
        return {};
    }

    FrameGraph graph = compile_timeline(*m_movie);
    log::info(LOG_TARGET, "[RenderEngine] FrameGraph compiled: {} frames, {}x{}, {:.1f}fps", graph.frames.size(),
        graph.width, graph.height, graph.fps);
    for (const auto& [id, character] : m_movie->dictionary) {
        const auto* sprite = std::get_if<SpriteCharacter>(&character);
        if (!sprite)
            continue;
        auto lists = build_frame_display_lists(sprite->frame_groups, sprite->id, sprite->num_frames);
        m_sprite_timelines[id] = SpriteTimeline { std::move(lists.frames), sprite->num_frames };
    }
    m_frame_graph = std::move(graph);
    if (m_jpeg_stream_bitmap_id) {
        m_optimized_graph.reset();
        log::debug(LOG_TARGET, "[RenderEngine] FrameGraph optimization skipped (JPEG-stream video)");
    } else {
        m_optimized_graph = optimize_frame_graph(*m_frame_graph);
    }
    m_text_layout.extract_fonts(m_movie->dictionary);
    return {};
}

void RenderEngine::reset()
{
    m_display_list.clear();
    m_sprite_display_lists.clear();
    m_last_decoded_frames.clear();
    m_current_video_frame.reset();
    if (!m_video_streams.empty() && m_stream_decoder && m_swf_bytes) {
        auto stream = std::find_if(m_video_streams.begin(), m_video_streams.end(),
            [](const auto& entry) { return !is_native_codec(entry.second.codec); });
        if (stream != m_video_streams.end())
            (void)media::restart_streaming_decode(*m_stream_decoder, video_source(), stream->second);
    }
}

Result<void> RenderEngine::prepare_frame(std::uint32_t frame)
{
    if (!m_movie)
        return AppError::swf_runtime("No SWF loaded");
    if (frame >= m_total_frames)
        return {};

    const std::vector<RenderNode>* nodes = nullptr;
    if (m_optimized_graph)
        if (const auto* record = m_optimized_graph->find(frame))
            nodes = &record->nodes;
    if (!nodes && m_frame_graph && m_frame_graph->frames.size() > frame)
        nodes = &m_frame_graph->frames[frame].render_nodes;
    if (nodes) {
        m_display_list.clear();
        for (const auto& node : *nodes) {
            PlacedObject object;
            object.character_id = node.character_id;
            object.matrix = node.matrix;
            object.color_transform = node.color_transform;
            object.clip_depth = node.clip_depth;
            object.depth = node.depth;
            m_display_list[node.depth] = object;
        }
    } else if (frame < m_movie->frames.size()) {
        apply_display_ops(m_display_list, m_movie->frames[frame]);
    }

    m_sprite_display_lists.clear();
    DisplayList root = m_display_list;
    update_sprite_display_lists(root, frame, 0);

    if (m_video_based && !m_video_streams.empty())
        prepare_video(frame);
    if (m_jpeg_stream_bitmap_id)
        prepare_jpeg_stream(frame);
    return {};
}

void RenderEngine::update_sprite_display_lists(const DisplayList& list, std::uint32_t frame, unsigned nesting)
{
    // Sprites are drawn down to MAX_SPRITE_DEPTH; a sprite that places itself must not recurse without end.
    if (nesting > MAX_SPRITE_DEPTH)
        return;
    for (const auto& [depth, object] : list) {
        auto timeline = m_sprite_timelines.find(object.character_id);
        if (timeline == m_sprite_timelines.end() || timeline->second.snapshots.empty())
            continue;
        const auto& snapshots = timeline->second.snapshots;
        const DisplayList& snapshot = snapshots[std::min<std::size_t>(frame, snapshots.size() - 1)];
        m_sprite_display_lists[object.character_id] = snapshot;
        update_sprite_display_lists(snapshot, frame, nesting + 1);
    }
}

ImageSize RenderEngine::canvas_size() const
{
    auto size = m_renderer->size();
    return { std::max<std::uint32_t>(size.width, 2), std::max<std::uint32_t>(size.height, 2) };
}

const media::SwfVideoSource& RenderEngine::video_source()
{
    // The uncompressed copy is made once per movie, on first use: only movies with video need it.
    if (m_video_source)
        return *m_video_source;
    media::SwfVideoSource source;
    source.video_stream_count = m_video_streams.size();
    if (m_swf_bytes) {
        if (media::is_uncompressed_swf(*m_swf_bytes))
            source.uncompressed_swf = m_swf_bytes;
        else if (auto copy = uncompressed_swf_file(*m_swf_bytes))
            source.uncompressed_swf = std::make_shared<const std::vector<std::uint8_t>>(copy.take_value());
    }
    return m_video_source.emplace(std::move(source));
}

bool RenderEngine::take_bulk_frame(std::uint32_t frame)
{
    for (const auto& [id, frames] : m_bulk_frames) {
        if (frames.size() > frame) {
            m_current_video_frame = frames[frame];
            return true;
        }
    }
    return false;
}

void RenderEngine::prepare_video(std::uint32_t frame)
{
    if (take_bulk_frame(frame))
        return;
    auto ffmpeg_stream = std::find_if(m_video_streams.begin(), m_video_streams.end(),
        [](const auto& entry) { return !is_native_codec(entry.second.codec); });
    if (ffmpeg_stream != m_video_streams.end()) {
        const auto& stream = ffmpeg_stream->second;
        auto canvas = canvas_size();
        std::string codec = media::video_codec_name(stream.codec);
        if (!m_swf_bytes) {
            bulk_decode_video();
            take_bulk_frame(frame);
            return;
        }
        if (!m_stream_decoder && !m_bulk_attempted) {
            log::info(LOG_TARGET, "[VideoDecoder] Opening ffmpeg stream for codec={} (coded {}x{} → canvas {}x{})",
                codec, stream.width, stream.height, canvas.width, canvas.height);
            m_stream_decoder = media::start_streaming_decode(video_source(), stream, canvas);
            if (!m_stream_decoder) {
                log::warn(LOG_TARGET, "[VideoDecoder] Streaming start failed for {}; trying bulk decode", codec);
                bulk_decode_video();
            }
        }
        if (m_stream_decoder && frame < m_stream_decoder->next_index()) {
            log::debug(LOG_TARGET, "[VideoDecoder] Restarting stream decoder for backward seek to frame {}", frame);
            if (!media::restart_streaming_decode(*m_stream_decoder, video_source(), stream))
                m_stream_decoder.reset();
        }
        if (m_stream_decoder) {
            if (auto decoded = m_stream_decoder->skip_to_frame(frame)) {
                m_current_video_frame = std::move(*decoded);
                return;
            }
            log::warn(LOG_TARGET, "[VideoDecoder] Streaming decode missed frame {} ({}); bulk fallback", frame, codec);
            m_stream_decoder.reset();
            bulk_decode_video();
        }
        take_bulk_frame(frame);
        return;
    }
    if (!m_bulk_frames.empty() || frame >= m_movie->frames.size())
        return;
    for (const auto& tag : m_movie->frames[frame]) {
        const auto* video = std::get_if<VideoFrameControl>(&tag);
        if (!video)
            continue;
        auto stream = m_video_streams.find(video->stream_id);
        if (stream == m_video_streams.end())
            continue;
        auto decoded = media::decode_video_stream(video->data, stream->second, m_last_decoded_frames[video->stream_id]);
        if (!decoded)
            continue;
        m_current_video_frame = std::move(*decoded);
        log::debug(LOG_TARGET, "[VideoDecoder] Decoded frame {} for stream {}", frame, video->stream_id);
    }
}

void RenderEngine::bulk_decode_video()
{
    if (m_bulk_attempted || !m_bulk_frames.empty() || m_video_streams.empty())
        return;
    m_bulk_attempted = true;
    const auto& [id, stream] = *m_video_streams.begin();
    std::string codec = media::video_codec_name(stream.codec);
    auto packets = m_movie ? m_movie->video_frames.find(id) : decltype(m_movie->video_frames.end()) {};
    if (!m_movie || packets == m_movie->video_frames.end() || packets->second.empty()) {
        log::warn(LOG_TARGET, "[VideoDecoder] Bulk fallback: no VideoFrame tags for stream {}", id);
        return;
    }
    auto canvas = canvas_size();
    log::info(LOG_TARGET, "[VideoDecoder] Bulk ffmpeg fallback for codec={}, {} tagged frames → {}x{}", codec,
        packets->second.size(), canvas.width, canvas.height);
    std::vector<std::span<const std::uint8_t>> payloads;
    payloads.reserve(packets->second.size());
    for (const auto& packet : packets->second)
        payloads.emplace_back(packet.data);
    const auto& source = video_source();
    auto frames
        = media::decode_video_via_ffmpeg(stream, payloads, source.uncompressed_swf ? &source : nullptr, canvas, m_fps);
    if (!frames) {
        log::error(LOG_TARGET, "[VideoDecoder] Bulk decode failed for codec={} stream {}", codec, id);
        return;
    }
    log::info(LOG_TARGET, "[VideoDecoder] Bulk decode produced {} RGBA frames", frames->size());
    m_bulk_frames[id] = std::move(*frames);
}

void RenderEngine::prepare_jpeg_stream(std::uint32_t frame)
{
    if (frame >= m_movie->frame_bitmaps.size() || !m_movie->frame_bitmaps[frame])
        return;
    const FrameBitmap& bitmap = *m_movie->frame_bitmaps[frame];
    m_jpeg_frame = *bitmap.rgba;
    BitmapCharacter character;
    character.id = bitmap.bitmap_id;
    character.rgba = bitmap.rgba;
    m_movie->dictionary[bitmap.bitmap_id] = std::move(character);
    bool shown = std::any_of(m_display_list.begin(), m_display_list.end(),
        [&](const auto& entry) { return entry.second.character_id == bitmap.bitmap_id; });
    if (shown)
        return;
    PlacedObject object;
    object.character_id = bitmap.bitmap_id;
    object.depth = m_display_list.empty() ? 1 : static_cast<std::uint16_t>(m_display_list.rbegin()->first + 1);
    m_display_list[object.depth] = object;
}

} // namespace vantrel::swf
