/*
 * Builds a render engine around a GPU or CPU backend, loads a movie into it and sets up the state
 * each frame is drawn from. Loading decompresses and parses the bytes into a movie, then derives a
 * frame graph, sprite timelines and fonts from it, except for a video-based movie, which stops
 * after the movie and its video state are stored. Preparing a frame rebuilds or advances the root
 * display list, picks a snapshot for the sprites in it, then updates embedded video or the
 * JPEG-stream bitmap. A movie has to be loaded before a frame can be prepared.
 */
#include "engine/swf/swf_render_engine.h"

#include <algorithm>

#include "core/log.h"
#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_gpu_renderer.h"
#include "engine/swf/swf_runtime.h"
#include "engine/swf/tag_parser.h"

namespace vantrel::swf {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::swf_render_engine";

} // namespace

// A GPU failure is not passed on to the caller: it is logged as a warning and a CPU renderer of
// the same size is returned. Only Automatic checks the adapter type first, so another non-CPU
// choice may still end up on a Vulkan adapter that runs on the CPU.
std::unique_ptr<RenderBackend> create_render_backend(std::uint32_t width, std::uint32_t height, RendererChoice choice)
{
    if (choice == RendererChoice::Cpu) {
        log::info(LOG_TARGET, "[RenderEngine] Using CPU renderer {}x{}", width, height);
        return std::make_unique<SwfCpuRenderer>(width, height);
    }
    // The preferred adapter is a CPU one only when every adapter is.
    if (choice == RendererChoice::Automatic)
        if (auto adapter = preferred_gpu_adapter(); adapter && adapter->type == platform::gpu::AdapterType::Cpu) {
            log::info(LOG_TARGET,
                "[RenderEngine] Using CPU renderer {}x{}: the only Vulkan adapter ({}) runs on the CPU", width, height,
                adapter->name);
            return std::make_unique<SwfCpuRenderer>(width, height);
        }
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

Result<void> check_render_size(std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0 || width > MAX_RENDER_SIDE || height > MAX_RENDER_SIDE)
        return AppError::render(fmt::format("Invalid render size {}x{}", width, height));
    // Widened before multiplying, since four bytes per pixel can pass 32 bits: 32768 x 32768 x 4
    // is 2^32, which would wrap to 0 and pass the limit.
    if (std::uint64_t(width) * height * 4 > MAX_RENDER_FRAME_BYTES)
        return AppError::render(fmt::format("Render size {}x{} exceeds the frame memory limit", width, height));
    return {};
}

// The size is read through m_renderer because the parameter has already been moved from. This
// needs m_renderer to be declared before m_video in the class, and a non-null renderer, which
// create_with checks.
RenderEngine::RenderEngine(std::unique_ptr<RenderBackend> renderer, media::MediaTools tools)
    : m_renderer(std::move(renderer))
    , m_video(std::move(tools), m_renderer->size())
{
}

RenderEngine::~RenderEngine() = default;

Result<std::unique_ptr<RenderEngine>> RenderEngine::create(
    std::uint32_t width, std::uint32_t height, media::MediaTools tools, RendererChoice choice)
{
    // Checked before a backend is built for that size. create_with makes no such check, so a
    // caller that brings its own renderer answers for its dimensions.
    TRY(check_render_size(width, height));
    return create_with(create_render_backend(width, height, choice), std::move(tools));
}

Result<std::unique_ptr<RenderEngine>> RenderEngine::create_with(
    std::unique_ptr<RenderBackend> renderer, media::MediaTools tools)
{
    if (!renderer)
        return AppError::render("No renderer");
    return std::unique_ptr<RenderEngine>(new RenderEngine(std::move(renderer), std::move(tools)));
}

Result<void> RenderEngine::load_swf(std::span<const std::uint8_t> bytes)
{
    // Both steps that can fail come before any member is written, so a failed load leaves the
    // previous movie and its state in place.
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
    // Each test adds 0 or 1. Buttons and fonts have no counter, so the groups logged below can add
    // up to less than the dictionary size.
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
    m_video.load(movie, std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()), fps);
    m_stage = header.stage;
    m_total_frames = movie.total_frames;
    m_background = movie.background;
    m_fps = fps;
    m_video_based = movie.is_video_swf;
    // The scan below only ever sets the id, so without this reset an id from the previous movie
    // would keep the new one in JPEG-stream mode.
    m_jpeg_stream_bitmap_id.reset();
    m_jpeg_frame.reset();

    if (!movie.redefined_jpeg_ids.empty()) {
        std::size_t count = 0;
        for (const auto& entry : movie.frame_bitmaps) {
            if (!entry)
                continue;
            // The last filled entry wins. The count decides only whether the message is logged; a
            // single entry is enough to set the id.
            m_jpeg_stream_bitmap_id = entry->bitmap_id;
            ++count;
        }
        if (count >= 2)
            log::debug(LOG_TARGET, "[RenderEngine] JPEG-stream video detected: bitmap id={} updated in {} frames",
                *m_jpeg_stream_bitmap_id, count);
    }

    if (m_video_based)
        log::info(LOG_TARGET,
            "[RenderEngine] Detected video-based SWF with {} video stream(s); using streaming ffmpeg decode",
            m_video.stream_count());

    m_shape_cache.clear();
    // The video setup and the bitmap scan above read the local movie, so the move has to follow
    // them. From here on the movie is reached through m_movie.
    m_movie = std::move(movie);
    prepare_cursor = 0;
    m_display_list.clear();
    // Both maps are keyed by character id, and ids are numbered per movie, so leftovers would
    // attach to unrelated characters.
    m_sprite_display_lists.clear();
    m_sprite_timelines.clear();
    m_text_layout = TextLayoutEngine {};
    m_text_images.clear();

    if (m_video_based) {
        // With both graphs gone, prepare_frame falls through to applying the control tags of each
        // frame. Graphs kept from an earlier movie would be used instead.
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
        // prepare_frame prefers the optimized graph, so an old one must be dropped for frames to
        // come from m_frame_graph.
        m_optimized_graph.reset();
        log::debug(LOG_TARGET, "[RenderEngine] FrameGraph optimization skipped (JPEG-stream video)");
    } else {
        m_optimized_graph = optimize_frame_graph(*m_frame_graph);
    }
    m_text_layout.extract_fonts(m_movie->dictionary);
    return {};
}

// Drops playback state but keeps the movie, graphs and timelines, so the same movie can be played
// again without loading.
void RenderEngine::reset()
{
    m_display_list.clear();
    m_sprite_display_lists.clear();
    m_video.reset();
}

Result<void> RenderEngine::prepare_frame(std::uint32_t frame)
{
    if (!m_movie)
        return AppError::swf_runtime("No SWF loaded");
    // A frame past the end counts as success and leaves the lists of the last prepared frame as
    // they were.
    if (frame >= m_total_frames)
        return {};

    const std::vector<RenderNode>* nodes = nullptr;
    if (m_optimized_graph)
        if (const auto* record = m_optimized_graph->find(frame))
            nodes = &record->nodes;
    // Also reached when the optimized graph has no record for this frame. The size test covers a
    // declared total larger than the number of compiled frames.
    if (!nodes && m_frame_graph && m_frame_graph->frames.size() > frame)
        nodes = &m_frame_graph->frames[frame].render_nodes;
    if (nodes) {
        // Nodes describe the whole frame, so the list is rebuilt from nothing and frames may be
        // prepared in any order.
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
        // These operations change the list left by the previous frame. Frames on this path must be
        // prepared in sequence from 0, after a reset when starting over: skipping frame 2 would
        // lose whatever it placed for frame 3.
        apply_display_ops(m_display_list, m_movie->frames[frame]);
    }

    // Cleared so that sprites no longer on the list do not keep an entry.
    m_sprite_display_lists.clear();
    DisplayList root = m_display_list;
    update_sprite_display_lists(root, frame, 0);

    if (m_video_based)
        m_video.prepare(*m_movie, frame);
    if (m_jpeg_stream_bitmap_id)
        prepare_jpeg_stream(frame);
    return {};
}

void RenderEngine::update_sprite_display_lists(const DisplayList& list, std::uint32_t frame, unsigned nesting)
{
    // Sprites are drawn down to MAX_SPRITE_DEPTH; a sprite that places itself must not recurse without end.
    if (nesting > MAX_SPRITE_DEPTH)
        return;
    auto track = [&](std::uint16_t id) {
        auto timeline = m_sprite_timelines.find(id);
        if (timeline == m_sprite_timelines.end() || timeline->second.snapshots.empty())
            return;
        const auto& snapshots = timeline->second.snapshots;
        // The root frame number indexes the sprite's snapshots and stops at the last: with 5
        // snapshots, root frame 7 shows index 4. The empty check above keeps size() - 1 from
        // wrapping.
        const DisplayList& snapshot = snapshots[std::min<std::size_t>(frame, snapshots.size() - 1)];
        m_sprite_display_lists[id] = snapshot;
        update_sprite_display_lists(snapshot, frame, nesting + 1);
    };
    for (const auto& [depth, object] : list) {
        track(object.character_id);
        // A button's sprites play as they would on the display list.
        auto found = m_movie->dictionary.find(object.character_id);
        if (found == m_movie->dictionary.end())
            continue;
        if (const auto* button = std::get_if<ButtonCharacter>(&found->second))
            for (const auto& part : button->parts)
                track(part.character_id);
    }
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
    // Placed objects name the bitmap by id, so replacing the dictionary entry changes what they
    // show without touching the list. The pixels are shared with the frame record here, while
    // m_jpeg_frame takes its own copy.
    m_movie->dictionary[bitmap.bitmap_id] = std::move(character);
    bool shown = std::any_of(m_display_list.begin(), m_display_list.end(),
        [&](const auto& entry) { return entry.second.character_id == bitmap.bitmap_id; });
    if (shown)
        return;
    PlacedObject object;
    object.character_id = bitmap.bitmap_id;
    // A bitmap the root list does not show is put above everything else: with a highest depth of 7
    // it goes to 8, and on an empty list to 1.
    object.depth = m_display_list.empty() ? 1 : static_cast<std::uint16_t>(m_display_list.rbegin()->first + 1);
    m_display_list[object.depth] = object;
}

} // namespace vantrel::swf
