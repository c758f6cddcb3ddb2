#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "engine/media/tool_locator.h"
#include "engine/media/video_stream.h"
#include "engine/swf/bitmap_cache.h"
#include "engine/swf/display_list.h"
#include "engine/swf/embedded_video.h"
#include "engine/swf/frame_graph.h"
#include "engine/swf/frame_graph_optimizer.h"
#include "engine/swf/render_backend.h"
#include "engine/swf/rendered_frame.h"
#include "engine/swf/shape_cache.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/text_layout.h"

// Turns one loaded SWF movie into RGBA frames of a fixed output size, one frame at a time.
//
// Calling order: create, load_swf, then for each output frame prepare_frame (advancing prepare_cursor) and
// render_frame; a jump to another position is reset followed by prepare_frame of the target. An engine belongs to
// the thread that created it and is never shared; it takes no locks. Its embedded video starts the tools it was
// made with; dropping it stops the video decoder child.
namespace vantrel::swf {

// The most pixels an engine renders per frame (16384 × 16384 is refused anyway: 1 GiB of RGBA).
inline constexpr std::uint32_t MAX_RENDER_SIDE = 16384;
inline constexpr std::uint64_t MAX_RENDER_FRAME_BYTES = 512ull * 1024 * 1024;

// Sprites inside sprites are drawn (and their display lists tracked) down to this nesting depth.
inline constexpr unsigned MAX_SPRITE_DEPTH = 10;

// A sprite's display-list snapshots, one per frame of the sprite.
struct SpriteTimeline {
    std::vector<DisplayList> snapshots;
    std::uint16_t frame_count { 0 };
};

// Which renderer an engine draws with.
enum class RendererChoice : std::uint8_t {
    Automatic, // the GPU renderer on a GPU; the CPU renderer when the only Vulkan adapters run on the CPU
    Gpu, // the GPU renderer on the preferred adapter of any kind, a CPU implementation of Vulkan included
    Cpu, // the CPU renderer
};

// What a frame shows where the movie draws nothing: the movie's background colour, or transparent black (for
// outputs that keep the alpha channel).
enum class Backdrop : std::uint8_t { MovieBackground, Transparent };

// The renderer for an output size, chosen once per engine: the GPU renderer when the choice allows it and it can be
// created, logged as "[RenderEngine] Using GPU renderer (Vulkan) {w}x{h}"; otherwise the CPU renderer, with the
// warning "[RenderEngine] GPU renderer failed ({error}), falling back to CPU" when a GPU renderer was tried, or
// "[RenderEngine] Using CPU renderer {w}x{h}" and why. The automatic choice passes over an adapter that runs on the
// CPU (lavapipe, SwiftShader): drawing through it costs several milliseconds a frame more than the CPU renderer,
// and converts more slowly end to end. Never fails; blocks while the driver makes the GPU device.
std::unique_ptr<RenderBackend> create_render_backend(
    std::uint32_t width, std::uint32_t height, RendererChoice = RendererChoice::Automatic);

// Whether an engine can render frames of this size: a Render error for a side of 0 or above MAX_RENDER_SIDE, or a
// frame above MAX_RENDER_FRAME_BYTES.
Result<void> check_render_size(std::uint32_t width, std::uint32_t height);

// R = M ∘ O in 64-bit floats; the results saturate to 32 bits (NaN gives 0).
Matrix compose_matrix(const Matrix& parent, const Matrix& child);
// The colour under a SWF colour transform (multipliers 8.8, signed 16-bit addends); a transparent colour and the
// identity transform pass unchanged.
FloatColor apply_color_transform(const FloatColor& color, const ColorTransform& transform);
// The grey rectangle of a text without glyphs; none below half a pixel.
std::optional<TessellatedMesh> text_placeholder_mesh(const TextCharacter& text, const Matrix& matrix);

class RenderEngine {
public:
    // Makes the renderer for the output size. Synchronous: the GPU device is created on this thread. Fails as
    // check_render_size does.
    static Result<std::unique_ptr<RenderEngine>> create(
        std::uint32_t width, std::uint32_t height, media::MediaTools tools, RendererChoice = RendererChoice::Automatic);
    // The same with a given renderer (tests, benchmarks).
    static Result<std::unique_ptr<RenderEngine>> create_with(
        std::unique_ptr<RenderBackend> renderer, media::MediaTools tools);

    RenderEngine(const RenderEngine&) = delete;
    RenderEngine& operator=(const RenderEngine&) = delete;
    ~RenderEngine();

    // Parses the whole SWF file (FWS, CWS or ZWS) and replaces any movie loaded before.
    Result<void> load_swf(std::span<const std::uint8_t> bytes);
    // Forgets the prepared display lists and decoded video state before a jump.
    void reset();
    // Applies to the frames rendered from now on; a new engine shows the movie's background.
    void set_backdrop(Backdrop backdrop) { m_backdrop = backdrop; }
    // Brings the display lists and embedded video to frame n; a frame at or past total_frames changes nothing.
    Result<void> prepare_frame(std::uint32_t frame);
    // Composes and renders the prepared state, with frame index n and timestamp n / fps.
    Result<RenderedFrame> render_frame(std::uint32_t frame);

    std::uint32_t total_frames() const { return m_total_frames; }
    double fps() const { return m_fps; }
    bool video_based() const { return m_video_based; }
    std::optional<std::uint16_t> jpeg_stream_bitmap_id() const { return m_jpeg_stream_bitmap_id; }
    bool has_optimized_graph() const { return m_optimized_graph.has_value(); }
    ImageSize size() const { return m_renderer->size(); }
    const RenderBackend& renderer() const { return *m_renderer; }
    const BitmapCache& bitmap_cache() const { return m_bitmap_cache; }
    const ShapeCache& shape_cache() const { return m_shape_cache; }
    const DisplayList& display_list() const { return m_display_list; }
    const EmbeddedVideo& embedded_video() const { return m_video; }

    // The next frame a caller will prepare; the engine itself never reads it.
    std::uint32_t prepare_cursor { 0 };

private:
    RenderEngine(std::unique_ptr<RenderBackend>, media::MediaTools);

    void update_sprite_display_lists(const DisplayList&, std::uint32_t frame, unsigned nesting);
    void prepare_jpeg_stream(std::uint32_t frame);

    // The root placement maps the stage rectangle onto the render size.
    Matrix view_matrix() const;
    DisplayList sprite_list_or_first_frame(const SpriteCharacter&);
    void append_object(std::vector<DrawItem>& items, const PlacedObject&, const Matrix& matrix, std::uint32_t frame,
        unsigned nesting, bool root);
    std::vector<DrawItem> expand_sprite(const DisplayList&, const Matrix& parent, unsigned nesting);
    void append_button(std::vector<DrawItem>& items, const ButtonCharacter&, const Matrix& matrix,
        const ColorTransform& transform, unsigned nesting);
    void append_text(std::vector<DrawItem>& items, const TextCharacter&, const Matrix& matrix, std::uint32_t frame,
        unsigned nesting, bool root);
    // A field's text drawn with a system font into its bounds; none when no font can draw it.
    std::optional<DrawItem> system_text_item(const TextCharacter&, const Matrix& matrix);

    std::unique_ptr<RenderBackend> m_renderer;
    std::optional<SwfMovie> m_movie;
    EmbeddedVideo m_video;
    Rect m_stage;
    std::uint32_t m_total_frames { 0 };
    double m_fps { 24.0 };
    Rgba m_background { 255, 255, 255, 255 };
    Backdrop m_backdrop { Backdrop::MovieBackground };
    bool m_video_based { false };
    std::optional<std::uint16_t> m_jpeg_stream_bitmap_id;
    std::optional<FrameGraph> m_frame_graph;
    std::optional<OptimizedFrameGraph> m_optimized_graph;
    std::unordered_map<std::uint16_t, SpriteTimeline> m_sprite_timelines;
    TextLayoutEngine m_text_layout;
    DisplayList m_display_list;
    std::unordered_map<std::uint16_t, DisplayList> m_sprite_display_lists;
    ShapeCache m_shape_cache;
    BitmapCache m_bitmap_cache;
    std::optional<RgbaImage> m_jpeg_frame;
    // Fields drawn with a system font, by (character id, image width, image height); none where no font could.
    std::map<std::tuple<std::uint16_t, std::uint32_t, std::uint32_t>, std::optional<RgbaImage>> m_text_images;
};

} // namespace vantrel::swf
