/*
 * Makes the final picture of a frame from one of three sources: the current video picture, a
 * decoded JPEG, or the display list. For the last, render_frame composes the view matrix with each
 * object's matrix and append_object turns the object into draw items by character kind, through
 * expand_sprite, append_text and append_button; sprites lead back to append_object. Items are
 * appended in ascending depth, so later ones paint over earlier ones. Matrices hold scale and
 * rotation as 16.16 fixed point and translation in twips, 20 to the pixel.
 */
#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/text.h"
#include "engine/media/frame_ops.h"
#include "engine/media/system_text.h"
#include "engine/media/watermark.h"
#include "engine/swf/saturating_cast.h"
#include "engine/swf/swf_render_engine.h"

// Frame composition: the prepared display lists become draw items in depth order, rendered in one call.
namespace vantrel::swf {

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::swf_render_engine";
constexpr FloatColor WHITE { 1, 1, 1, 1 };
constexpr FloatColor BLACK { 0, 0, 0, 1 };
constexpr FloatColor PLACEHOLDER_GREY { 0.5F, 0.5F, 0.5F, 1.0F };
// A text field keeps this much room (pixels) between its bounds and its text.
constexpr float FIELD_GUTTER = 2.0F;
constexpr std::uint32_t MAX_TEXT_IMAGE_SIDE = 4096;
// At this many cached text images the whole cache is emptied, not just the oldest entry.
constexpr std::size_t MAX_TEXT_IMAGES = 256;

std::uint32_t background_word(const Rgba& color)
{
    return pack_color_word(color.r, color.g, color.b, color.a);
}

// Takes the mesh by value and empties it into the item. A bitmap carried by the mesh is what makes
// the result a bitmap item.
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

// The rectangle (x, y)-(x + width, y + height) of the character's space (pixels) under the matrix.
TessellatedMesh rect_mesh(const TextBounds& rect, const Matrix& matrix, const FloatColor& vertex_color)
{
    auto placement = FloatMatrix::from(matrix);
    TessellatedMesh mesh;
    // Corners go round the rectangle from (x, y), and each is mapped by itself, so rotation and
    // skew come out right. The indices below split it along the diagonal from corner 0 to corner
    // 2.
    for (auto [x, y] : { std::pair { rect.x, rect.y }, { rect.x + rect.width, rect.y },
             { rect.x + rect.width, rect.y + rect.height }, { rect.x, rect.y + rect.height } }) {
        Vertex vertex;
        vertex.position = placement.map(x, y);
        vertex.color = vertex_color;
        mesh.vertices.push_back(vertex);
    }
    mesh.indices = { 0, 1, 2, 0, 2, 3 };
    return mesh;
}

// How far one pixel of the character's space reaches on the output, across and down.
std::pair<double, double> output_scale(const Matrix& matrix)
{
    // The length of each transformed unit vector, so rotation does not disturb it: a quarter turn
    // at double size has a = 0 and b = 131072, which still gives 2.0.
    return { std::hypot(double(matrix.a), double(matrix.b)) / 65536.0,
        std::hypot(double(matrix.c), double(matrix.d)) / 65536.0 };
}

// HTML text as it reads: tags dropped (a line break for <br> and the end of a paragraph), the common entities
// replaced.
std::u32string plain_text_of_html(std::u32string_view html)
{
    static constexpr std::pair<std::u32string_view, char32_t> ENTITIES[] = { { U"&lt;", U'<' }, { U"&gt;", U'>' },
        { U"&amp;", U'&' }, { U"&quot;", U'"' }, { U"&apos;", U'\'' }, { U"&nbsp;", U' ' } };
    std::u32string out;
    // One pass that never rereads its own output, so an escaped ampersand followed by the letters
    // of another entity stays as plain text and is not replaced a second time.
    for (std::size_t i = 0; i < html.size();) {
        if (html[i] == U'<') {
            const auto close = html.find(U'>', i);
            // A tag that is never closed ends the text here; what follows it is dropped.
            if (close == std::u32string_view::npos)
                break;
            std::u32string tag;
            for (char32_t c : html.substr(i + 1, close - i - 1))
                tag += c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
            if (tag.starts_with(U"br") || tag == U"/p" || tag == U"/li")
                out += U'\n';
            i = close + 1;
            continue;
        }
        const auto entity = std::find_if(std::begin(ENTITIES), std::end(ENTITIES),
            [&](const auto& e) { return html.substr(i).starts_with(e.first); });
        if (entity != std::end(ENTITIES)) {
            out += entity->second;
            i += entity->first.size();
            continue;
        }
        out += html[i++];
    }
    // A closing paragraph tag at the very end would otherwise leave an empty last line.
    while (!out.empty() && out.back() == U'\n')
        out.pop_back();
    return out;
}

// The characters a field shows: line breaks as '\n', HTML reduced to its text, a password as asterisks.
std::u32string shown_characters(const TextCharacter& text)
{
    std::u32string characters;
    for (std::size_t i = 0; i < text.content.size(); ++i) {
        const char32_t c = text.content[i];
        // The '\r' of a "\r\n" pair is dropped and the '\n' copied on the next turn, so the pair
        // counts as one break; a '\r' alone becomes '\n'.
        if (c == U'\r' && i + 1 < text.content.size() && text.content[i + 1] == U'\n')
            continue;
        characters += c == U'\r' ? U'\n' : c;
    }
    if (text.field && text.field->html)
        characters = plain_text_of_html(characters);
    // Masking comes after the HTML step, or the tags would turn into asterisks before they could
    // be removed. Line breaks stay, so "ab\ncd" shows as "**\n**".
    if (text.field && text.field->password)
        std::replace_if(
            characters.begin(), characters.end(), [](char32_t c) { return c != U'\n'; }, U'*');
    return characters;
}

// The field's text in an image of `size` that spans its bounds.
Result<RgbaImage> draw_field_text(const TextCharacter& text, ImageSize size)
{
    const TextFieldStyle& field = *text.field;
    // Image pixels per pixel of the character's space on each axis. The bounds must be wider and
    // taller than 0 because of the division; system_text_item sees to that.
    const float kx = static_cast<float>(size.width) / text.bounds.width;
    const float ky = static_cast<float>(size.height) / text.bounds.height;
    media::TextBlock block;
    block.text = shown_characters(text);
    // Field measures are in twips: 240 with ky = 2 gives 240 / 20 * 2 = 24 image pixels, and 240
    // also serves when the field has no height. Vertical measures scale by ky, horizontal ones by
    // kx.
    block.em_size = static_cast<float>(field.font_height.value_or(240)) / 20.0F * ky;
    block.color = { text.color.r, text.color.g, text.color.b, text.color.a };
    block.align = static_cast<media::TextAlign>(std::min<std::uint8_t>(field.layout.align, 3));
    block.top_margin = FIELD_GUTTER * ky;
    block.left_margin = (FIELD_GUTTER + static_cast<float>(field.layout.left_margin) / 20.0F) * kx;
    block.right_margin = (FIELD_GUTTER + static_cast<float>(field.layout.right_margin) / 20.0F) * kx;
    block.indent = static_cast<float>(field.layout.indent) / 20.0F * kx;
    block.leading = static_cast<float>(field.layout.leading) / 20.0F * ky;
    block.word_wrap = field.word_wrap;
    // Fonts are sought for the characters actually shown, so a password field asks for asterisks,
    // not for its content.
    const auto fonts = media::system_font_candidates("", text::encode_utf8(block.text));
    return media::draw_text_block(block, size, fonts);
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

// Works on 8-bit channels with 8.8 fixed-point multipliers, where 256 is 1.0. For a byte of 200, a
// multiplier of 128 and an addend of 30: 200 * 128 >> 8 is 100, plus 30 is 130, returned as 130 /
// 255.
FloatColor apply_color_transform(const FloatColor& color, const ColorTransform& t)
{
    // Returned untouched, so a colour without a transform is spared the rounding to 8 bits.
    if (t == ColorTransform::identity())
        return color;
    std::array<int, 4> bytes {};
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = std::clamp(static_cast<int>(std::round(color[i] * 255.0F)), 0, 255);
    // Fully transparent stays so: neither multipliers nor addends are applied, and an alpha addend
    // cannot bring the colour back.
    if (bytes[3] == 0)
        return { bytes[0] / 255.0F, bytes[1] / 255.0F, bytes[2] / 255.0F, 0.0F };
    const std::array<std::int16_t, 4> multipliers { t.red_mult, t.green_mult, t.blue_mult, t.alpha_mult };
    const std::array<std::int16_t, 4> addends { t.red_add, t.green_add, t.blue_add, t.alpha_add };
    FloatColor out {};
    for (std::size_t i = 0; i < 4; ++i) {
        // The narrowing loses nothing: at the extreme, 255 * -32768 >> 8 is -32640, which fits 16
        // bits.
        auto product = static_cast<std::int16_t>((bytes[i] * multipliers[i]) >> 8);
        int sum = std::clamp<int>(product + addends[i], INT16_MIN, INT16_MAX);
        out[i] = static_cast<float>(std::clamp(sum, 0, 255)) / 255.0F;
    }
    return out;
}

std::optional<TessellatedMesh> text_placeholder_mesh(const TextCharacter& text, const Matrix& matrix)
{
    const auto& b = text.bounds;
    // Written as a negated >= so that a NaN side is refused along with one under half a pixel.
    if (!(b.width >= 0.5F) || !(b.height >= 0.5F))
        return std::nullopt;
    return rect_mesh(b, matrix, PLACEHOLDER_GREY);
}

Matrix RenderEngine::view_matrix() const
{
    // The stage rectangle's origin moves to (0, 0) and the stage fills the render size.
    auto size = m_renderer->size();
    double stage_width = double(m_stage.x_max) - m_stage.x_min;
    double stage_height = double(m_stage.y_max) - m_stage.y_min;
    // A stage 11000 twips wide rendered at 1100 pixels gives 1100 * 20 / 11000 = 2.0, so view.a is
    // 131072. An empty or inverted range falls back to scale 1 instead of dividing by zero.
    double sx = stage_width > 0 ? size.width * 20.0 / stage_width : 1.0;
    double sy = stage_height > 0 ? size.height * 20.0 / stage_height : 1.0;
    Matrix view;
    view.a = saturating_cast<std::int32_t>(sx * 65536.0);
    view.d = saturating_cast<std::int32_t>(sy * 65536.0);
    // The shift is scaled too, since translation is applied after the scale: x_min = 200 at scale
    // 2 gives tx = -400, and x = 200 lands on 0.
    view.tx = saturating_cast<std::int32_t>(-m_stage.x_min * sx);
    view.ty = saturating_cast<std::int32_t>(-m_stage.y_min * sy);
    return view;
}

Result<RenderedFrame> RenderEngine::render_frame(std::uint32_t frame)
{
    auto size = m_renderer->size();
    std::uint32_t background = m_backdrop == Backdrop::Transparent ? 0 : background_word(m_background);
    // Successful results pass through here to get their frame index and time; frame 48 at 24 fps
    // is stamped 2.0 seconds.
    auto stamp = [&](Result<RenderedFrame> made) -> Result<RenderedFrame> {
        RenderedFrame rendered = TRY(std::move(made));
        rendered.frame_index = frame;
        rendered.timestamp_secs = frame / m_fps;
        return rendered;
    };

    // A video-based movie never reaches the display list: without a picture it shows plain
    // background. A JPEG frame comes next and also returns early.
    if (m_video_based) {
        if (const auto& current = m_video.current_frame()) {
            const auto& video = *current;
            if (frame < 5)
                log::debug(LOG_TARGET, "[Render] Video SWF frame {} rendered: {}x{} video", frame, video.width(),
                    video.height());
            RenderedFrame shown = TRY(m_renderer->compose_bitmap(video, background));
            // Video with an alpha channel (VP6A) is laid over the background, not put in its place.
            if (unpack_color_word(background)[3] == 255)
                media::composite_background(shown.image, background & 0x00FF'FFFFU);
            return stamp(std::move(shown));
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
    // Needed from here on, because append_object looks characters up in the movie's dictionary
    // without checking m_movie itself.
    if (!m_movie)
        return AppError::swf_runtime("No SWF loaded");

    std::vector<DrawItem> items;
    Matrix view = view_matrix();
    // The map's ascending order does the layering. The view is the left argument, so it is applied
    // last, after the object's own placement.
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
    // A tracked sprite shows its current list; any other shows what its first frame group places
    // on an empty list, or nothing when it has no groups. The caller gets its own copy.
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
    // The branch is picked at compile time for each character type, so a body may use members that
    // only its own type has. A kind without a branch adds no items.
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
                // Expansion starts at nesting 0 for a root object and counts up by one per level
                // below, which is what lets expand_sprite stop a long chain.
                auto expanded = expand_sprite(list, matrix, root ? 0 : nesting + 1);
                std::move(expanded.begin(), expanded.end(), std::back_inserter(items));
            } else if constexpr (std::is_same_v<T, BitmapCharacter>) {
                // Stands in for a bitmap without decoded pixels; static, as `pixels` binds to it
                // by reference.
                static const RgbaImage NO_PIXELS;
                const RgbaImage& pixels = character.rgba ? *character.rgba : NO_PIXELS;
                if (root) {
                    // The cache is used for root objects alone, as only their calls carry the real
                    // frame number; expand_sprite passes 0.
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
                append_button(items, character, matrix, root ? transform : ColorTransform::identity(), nesting);
            }
            // Video streams show only in the video-based mode; fonts draw nothing.
        },
        found->second);
}

// Tries the ways of showing text in turn and stops at the first that works: laid-out glyphs, a
// system font for fields, then a filled box in the text's colour. The border goes in first, so it
// lies beneath the text, and an empty bordered field still shows its frame.
void RenderEngine::append_text(
    std::vector<DrawItem>& items, const TextCharacter& text, const Matrix& matrix, std::uint32_t, unsigned, bool)
{
    const auto& b = text.bounds;
    if (text.field && text.field->border && b.width >= 0.5F && b.height >= 0.5F) {
        // One output pixel of black frame around the white background.
        const auto [sx, sy] = output_scale(matrix);
        // One output pixel expressed in the character's space: at scale 2 the inset is 0.5, so a
        // field 100 wide gets an inner rectangle 99 wide. A zero scale gives no inset, and the
        // inner sides are kept from going negative.
        const auto inset_x = static_cast<float>(sx > 0 ? 1.0 / sx : 0.0);
        const auto inset_y = static_cast<float>(sy > 0 ? 1.0 / sy : 0.0);
        items.push_back(to_item(rect_mesh(b, matrix, BLACK), BLACK));
        const TextBounds inner { b.x + inset_x, b.y + inset_y, std::max(b.width - 2 * inset_x, 0.0F),
            std::max(b.height - 2 * inset_y, 0.0F) };
        items.push_back(to_item(rect_mesh(inner, matrix, WHITE), WHITE));
    }
    auto layout = m_text_layout.layout_text_runs(text);
    if (layout && !layout->runs.empty()) {
        auto glyphs = render_text_glyphs(*layout, matrix);
        std::move(glyphs.begin(), glyphs.end(), std::back_inserter(items));
        return;
    }
    // Without glyphs: an empty text shows nothing, a field's text is drawn with a system font.
    if (text.content.empty())
        return;
    if (text.field) {
        if (auto item = system_text_item(text, matrix)) {
            items.push_back(std::move(*item));
            return;
        }
    }
    if (auto mesh = text_placeholder_mesh(text, matrix))
        items.push_back(to_item(std::move(*mesh), color_of(text.color)));
}

std::optional<DrawItem> RenderEngine::system_text_item(const TextCharacter& text, const Matrix& matrix)
{
    const auto& b = text.bounds;
    const auto [sx, sy] = output_scale(matrix);
    // Bounds of 100 by 20 at scale 2 give an image of 200 by 40, the field's size on the output.
    // Rounding up makes a thin side one pixel, so only zero, negative or NaN sides are refused
    // below.
    const double width = std::ceil(b.width * sx);
    const double height = std::ceil(b.height * sy);
    if (!(width >= 1 && height >= 1))
        return std::nullopt;
    // The cap is applied to the double before the conversion, since converting a value too large
    // for 32 bits is undefined.
    const ImageSize size { static_cast<std::uint32_t>(std::min<double>(width, MAX_TEXT_IMAGE_SIDE)),
        static_cast<std::uint32_t>(std::min<double>(height, MAX_TEXT_IMAGE_SIDE)) };
    // Content is not part of the key: one image serves an id at a given size, whatever its
    // position or rotation.
    const auto key = std::tuple { text.id, size.width, size.height };
    auto found = m_text_images.find(key);
    if (found == m_text_images.end()) {
        if (m_text_images.size() >= MAX_TEXT_IMAGES)
            m_text_images.clear();
        auto drawn = draw_field_text(text, size);
        if (!drawn)
            log::warn(LOG_TARGET, "  [DL] Text id={}: no system font draws it ({}), drawn as a box", text.id,
                drawn.error().message());
        // A failure is cached too, as an empty optional, so a field no font can draw is not
        // retried and logged on each frame while the entry lasts.
        found = m_text_images.emplace(key, drawn ? std::optional(drawn.take_value()) : std::nullopt).first;
    }
    if (!found->second)
        return std::nullopt;
    // The image's pixels span the field's bounds.
    Matrix local;
    // Maps image pixels back onto the bounds: 100 pixels over a 200 pixel image is 0.5, so a is
    // 32768, and scale 2 in `matrix` then gives one output pixel per image pixel.
    local.a = saturating_cast<std::int32_t>(b.width / size.width * 65536.0);
    local.d = saturating_cast<std::int32_t>(b.height / size.height * 65536.0);
    local.tx = saturating_cast<std::int32_t>(b.x * 20.0);
    local.ty = saturating_cast<std::int32_t>(b.y * 20.0);
    auto mesh = bitmap_quad_mesh(*found->second, compose_matrix(matrix, local));
    if (!mesh)
        return std::nullopt;
    return to_item(std::move(*mesh), WHITE);
}

void RenderEngine::append_button(std::vector<DrawItem>& items, const ButtonCharacter& button, const Matrix& matrix,
    const ColorTransform& transform, unsigned nesting)
{
    for (const auto& part : button.parts) {
        // A part whose character is not in the dictionary is left out without a log line; the
        // other parts still show.
        auto found = m_movie->dictionary.find(part.character_id);
        if (found == m_movie->dictionary.end())
            continue;
        // The part's matrix is relative to the button, so the button's full placement is the left
        // argument.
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
        } else if (const auto* sprite = std::get_if<SpriteCharacter>(&found->second)) {
            // Counts one level deeper, so a button that leads back to itself through a sprite
            // still reaches the limit in expand_sprite.
            auto expanded = expand_sprite(sprite_list_or_first_frame(*sprite), placement, nesting + 1);
            std::move(expanded.begin(), expanded.end(), std::back_inserter(items));
        }
    }
}

std::vector<DrawItem> RenderEngine::expand_sprite(const DisplayList& list, const Matrix& parent, unsigned nesting)
{
    // Ends the recursion for sprites that contain themselves or nest too deep. Only this level
    // comes back empty; items gathered by the outer levels are still drawn.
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
