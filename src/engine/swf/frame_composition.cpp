#include <cmath>

#include "core/log.h"
#include "engine/swf/saturating_cast.h"
#include "engine/swf/swf_render_engine.h"

// Frame composition: the prepared display lists become draw items in depth order, rendered in one call.
namespace vantrel::swf {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::swf_render_engine";
constexpr FloatColor WHITE { 1, 1, 1, 1 };
constexpr FloatColor PLACEHOLDER_GREY { 0.5F, 0.5F, 0.5F, 1.0F };

std::uint32_t background_word(const Rgba& color)
{
    return pack_color_word(color.r, color.g, color.b, color.a);
}

DrawItem to_item(TessellatedMesh mesh, const FloatColor& color)
{
    DrawItem item;
    item.vertices = std::move(mesh.vertices);
    item.indices = std::move(mesh.indices);
    item.ranges = std::move(mesh.ranges);
    item.bitmap = std::move(mesh.bitmap);
    item.color = color;
    return item;
}

FloatColor color_of(const Rgba& color)
{
    return { color.r / 255.0F, color.g / 255.0F, color.b / 255.0F, color.a / 255.0F };
}

std::string indent(unsigned nesting)
{
    return std::string(2 * nesting, ' ');
}

} // namespace

Matrix compose_matrix(const Matrix& m, const Matrix& o)
{
    constexpr double ONE = 65536.0;
    double ma = m.a / ONE, mb = m.b / ONE, mc = m.c / ONE, md = m.d / ONE;
    double oa = o.a / ONE, ob = o.b / ONE, oc = o.c / ONE, od = o.d / ONE;
    Matrix r;
    r.a = saturating_cast<std::int32_t>((ma * oa + mc * ob) * ONE);
    r.b = saturating_cast<std::int32_t>((mb * oa + md * ob) * ONE);
    r.c = saturating_cast<std::int32_t>((ma * oc + mc * od) * ONE);
    r.d = saturating_cast<std::int32_t>((mb * oc + md * od) * ONE);
    r.tx = saturating_cast<std::int32_t>(ma * o.tx + mc * o.ty + m.tx);
    r.ty = saturating_cast<std::int32_t>(mb * o.tx + md * o.ty + m.ty);
    return r;
}

FloatColor apply_color_transform(const FloatColor& color, const ColorTransform& t)
{
    if (t == ColorTransform::identity())
        return color;
    std::array<int, 4> bytes {};
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = std::clamp(static_cast<int>(std::round(color[i] * 255.0F)), 0, 255);
    if (bytes[3] == 0)
        return { bytes[0] / 255.0F, bytes[1] / 255.0F, bytes[2] / 255.0F, 0.0F };
    const std::array<std::int16_t, 4> multipliers { t.red_mult, t.green_mult, t.blue_mult, t.alpha_mult };
    const std::array<std::int16_t, 4> addends { t.red_add, t.green_add, t.blue_add, t.alpha_add };
    FloatColor out {};
    for (std::size_t i = 0; i < 4; ++i) {
        auto product = static_cast<std::int16_t>((bytes[i] * multipliers[i]) >> 8);
        int sum = std::clamp<int>(product + addends[i], INT16_MIN, INT16_MAX);
        out[i] = static_cast<float>(std::clamp(sum, 0, 255)) / 255.0F;
    }
    return out;
}

std::optional<TessellatedMesh> text_placeholder_mesh(const TextCharacter& text, const Matrix& matrix)
{
    const auto& b = text.bounds;
    if (!(b.width >= 0.5F) || !(b.height >= 0.5F))
        return std::nullopt;
    auto placement = FloatMatrix::from(matrix);
    TessellatedMesh mesh;
    for (auto [x, y] : { std::pair { b.x, b.y }, { b.x + b.width, b.y }, { b.x + b.width, b.y + b.height },
             { b.x, b.y + b.height } }) {
        Vertex vertex;
        vertex.position = placement.map(x, y);
        vertex.color = PLACEHOLDER_GREY;
        mesh.vertices.push_back(vertex);
    }
    mesh.indices = { 0, 1, 2, 0, 2, 3 };
    return mesh;
}

Matrix RenderEngine::view_matrix() const
{
    // The stage rectangle's origin moves to (0, 0) and the stage fills the render size.
    auto size = m_renderer->size();
    double stage_width = double(m_stage.x_max) - m_stage.x_min;
    double stage_height = double(m_stage.y_max) - m_stage.y_min;
    double sx = stage_width > 0 ? size.width * 20.0 / stage_width : 1.0;
    double sy = stage_height > 0 ? size.height * 20.0 / stage_height : 1.0;
    Matrix view;
    view.a = saturating_cast<std::int32_t>(sx * 65536.0);
    view.d = saturating_cast<std::int32_t>(sy * 65536.0);
    view.tx = saturating_cast<std::int32_t>(-m_stage.x_min * sx);
    view.ty = saturating_cast<std::int32_t>(-m_stage.y_min * sy);
    return view;
}

Result<RenderedFrame> RenderEngine::render_frame(std::uint32_t frame)
{
    auto size = m_renderer->size();
    std::uint32_t background = m_backdrop == Backdrop::Transparent ? 0 : background_word(m_background);
    auto stamp = [&](Result<RenderedFrame> made) -> Result<RenderedFrame> {
        RenderedFrame rendered = TRY(std::move(made));
        rendered.frame_index = frame;
        rendered.timestamp_secs = frame / m_fps;
        return rendered;
    };

    if (m_video_based) {
        if (const auto& current = m_video.current_frame()) {
            const auto& video = *current;
            if (frame < 5)
                log::debug(LOG_TARGET, "[Render] Video SWF frame {} rendered: {}x{} video", frame, video.width(),
                    video.height());
            return stamp(m_renderer->compose_bitmap(video, background));
        }
        if (frame < 5)
            log::warn(
                LOG_TARGET, "[Render] Video SWF frame {}: no decoded video frame available, using fallback", frame);
        return stamp(background_frame(size, background));
    }
    if (m_jpeg_frame) {
        if (frame < 5 || frame % 100 == 0)
            log::info(LOG_TARGET, "[Render] JPEG-stream frame {} rendered: {}x{} bitmap", frame, m_jpeg_frame->width(),
                m_jpeg_frame->height());
        return stamp(m_renderer->compose_bitmap(*m_jpeg_frame, background));
    }
    if (!m_movie)
        return AppError::swf_runtime("No SWF loaded");

    std::vector<DrawItem> items;
    Matrix view = view_matrix();
    for (const auto& [depth, object] : m_display_list)
        append_object(items, object, compose_matrix(view, object.matrix), frame, 0, true);
    if (frame <= 2 || frame % 50 == 0)
        log::info(LOG_TARGET, "[ComposeFrame] Frame {}: total {} shapes to render", frame, items.size());
    if (items.empty()) {
        if (frame < 10)
            log::warn(LOG_TARGET, "[Render] Frame {}: no shapes to render, using background color fallback", frame);
        return stamp(background_frame(size, background));
    }
    Result<RenderedFrame> rendered = m_renderer->render(background, items);
    if (frame < 5) {
        bool has_content
            = std::any_of(items.begin(), items.end(), [](const auto& item) { return !item.vertices.empty(); });
        log::info(LOG_TARGET, "[Render] Frame {} rendered: {} shapes, has_content={}, size={}x{}, bg=[{},{},{},{}]",
            frame, items.size(), has_content, size.width, size.height, m_background.r, m_background.g, m_background.b,
            m_background.a);
    }
    return stamp(std::move(rendered));
}

DisplayList RenderEngine::sprite_list_or_first_frame(const SpriteCharacter& sprite)
{
    if (auto tracked = m_sprite_display_lists.find(sprite.id); tracked != m_sprite_display_lists.end())
        return tracked->second;
    DisplayList list;
    if (!sprite.frame_groups.empty())
        apply_display_ops(list, sprite.frame_groups.front());
    return list;
}

// One placed object's draw items. `matrix` is the object's full placement (view and parents composed in);
// `root` selects the root display list's rules (bitmap cache, colour transform on bitmaps).
void RenderEngine::append_object(std::vector<DrawItem>& items, const PlacedObject& object, const Matrix& matrix,
    std::uint32_t frame, unsigned nesting, bool root)
{
    // A mask layer shapes what lies above it; it is never painted itself.
    if (object.clip_depth)
        return;
    auto found = m_movie->dictionary.find(object.character_id);
    if (found == m_movie->dictionary.end()) {
        if (root && frame < 5)
            log::warn(LOG_TARGET, "  [DL] Character id={} (depth={}) NOT FOUND in dictionary", object.character_id,
                object.depth);
        else if (!root && nesting <= 1)
            log::warn(LOG_TARGET, "    [SceneGraph] {}Character id={} NOT FOUND in dictionary", indent(nesting),
                object.character_id);
        return;
    }
    const auto& transform = object.color_transform;
    std::visit(
        [&](const auto& character) {
            using T = std::decay_t<decltype(character)>;
            if constexpr (std::is_same_v<T, ShapeCharacter>) {
                auto color = apply_color_transform(shape_fill_color(character.fill_styles), transform);
                auto mesh = m_shape_cache.cached_tessellate(character, matrix);
                if (mesh)
                    items.push_back(to_item(std::move(*mesh), color));
                else if (!root && nesting <= 1)
                    log::warn(LOG_TARGET, "    [SceneGraph] {}Shape id={}: tessellation returned None", indent(nesting),
                        character.id);
            } else if constexpr (std::is_same_v<T, SpriteCharacter>) {
                DisplayList list = sprite_list_or_first_frame(character);
                auto expanded = expand_sprite(list, matrix, root ? 0 : nesting + 1);
                std::move(expanded.begin(), expanded.end(), std::back_inserter(items));
            } else if constexpr (std::is_same_v<T, BitmapCharacter>) {
                static const RgbaImage NO_PIXELS;
                const RgbaImage& pixels = character.rgba ? *character.rgba : NO_PIXELS;
                if (root) {
                    auto key = make_bitmap_cache_key(pixels, character.id);
                    if (!m_bitmap_cache.get(key, frame))
                        m_bitmap_cache.insert(key, pixels, frame);
                }
                auto mesh = bitmap_quad_mesh(pixels, matrix);
                if (mesh)
                    items.push_back(to_item(std::move(*mesh), root ? apply_color_transform(WHITE, transform) : WHITE));
                else if (!root && nesting <= 2)
                    log::warn(LOG_TARGET, "    [SceneGraph] {}Bitmap id={} ({}x{}) tessellation failed",
                        indent(nesting), character.id, pixels.width(), pixels.height());
            } else if constexpr (std::is_same_v<T, TextCharacter>) {
                append_text(items, character, matrix, frame, nesting, root);
            } else if constexpr (std::is_same_v<T, ButtonCharacter>) {
                append_button(items, character, matrix, root ? transform : ColorTransform::identity());
            }
            // Video streams show only in the video-based mode; fonts draw nothing.
        },
        found->second);
}

void RenderEngine::append_text(
    std::vector<DrawItem>& items, const TextCharacter& text, const Matrix& matrix, std::uint32_t, unsigned, bool)
{
    auto layout = m_text_layout.layout_text_runs(text);
    if (layout && !layout->runs.empty()) {
        auto glyphs = render_text_glyphs(*layout, matrix);
        std::move(glyphs.begin(), glyphs.end(), std::back_inserter(items));
        return;
    }
    if (auto mesh = text_placeholder_mesh(text, matrix))
        items.push_back(to_item(std::move(*mesh), color_of(text.color)));
}

void RenderEngine::append_button(
    std::vector<DrawItem>& items, const ButtonCharacter& button, const Matrix& matrix, const ColorTransform& transform)
{
    for (const auto& part : button.parts) {
        auto found = m_movie->dictionary.find(part.character_id);
        if (found == m_movie->dictionary.end())
            continue;
        Matrix placement = compose_matrix(matrix, part.matrix);
        if (const auto* shape = std::get_if<ShapeCharacter>(&found->second)) {
            if (auto mesh = tessellate_shape(*shape, placement))
                items.push_back(to_item(std::move(*mesh), shape_fill_color(shape->fill_styles)));
        } else if (const auto* bitmap = std::get_if<BitmapCharacter>(&found->second)) {
            if (auto mesh = bitmap->rgba ? bitmap_quad_mesh(*bitmap->rgba, placement) : std::nullopt)
                items.push_back(to_item(std::move(*mesh), apply_color_transform(WHITE, transform)));
        } else if (const auto* text = std::get_if<TextCharacter>(&found->second)) {
            auto layout = m_text_layout.layout_text_runs(*text);
            if (layout && !layout->runs.empty()) {
                auto glyphs = render_text_glyphs(*layout, placement);
                std::move(glyphs.begin(), glyphs.end(), std::back_inserter(items));
            }
        }
    }
}

std::vector<DrawItem> RenderEngine::expand_sprite(const DisplayList& list, const Matrix& parent, unsigned nesting)
{
    if (nesting > MAX_SPRITE_DEPTH) {
        log::warn(LOG_TARGET, "Sprite recursion depth exceeded 10, stopping");
        return {};
    }
    if (nesting == 0)
        log::info(LOG_TARGET, "  [SceneGraph] Expanding sprite: {} items on display list", list.size());
    std::vector<DrawItem> items;
    for (const auto& [depth, object] : list)
        append_object(items, object, compose_matrix(parent, object.matrix), 0, nesting, false);
    return items;
}

} // namespace vantrel::swf
