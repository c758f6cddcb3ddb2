// swf_render: writes PNG pictures of the meshes of a SWF movie, rasterized by the CPU renderer.
//
//   swf_render <movie.swf> <output folder> [--no-wireframe]
//   swf_render <movie.swf> <output folder> --frame N [--size WxH]
//
// The second form renders frame N of the movie through the render engine (at the stage size unless --size is
// given) to frame_<N>.png.
// One picture per shape (shape_<id>.png), text (text_<id>.png) and bitmap (bitmap_<id>.png) character, each
// scaled to fit 512 pixels, with the triangle edges drawn over the fill unless --no-wireframe is given.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/media/image_codec.h"
#include "engine/media/tool_locator.h"
#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_movie.h"
#include "engine/swf/swf_render_engine.h"
#include "engine/swf/swf_runtime.h"
#include "engine/swf/tag_parser.h"
#include "engine/swf/tessellator.h"
#include "engine/swf/text_layout.h"
#include "platform/files.h"

namespace {

using namespace vantrel;
using namespace vantrel::swf;

// Includes the margin on both sides, which leaves 496 pixels for the drawing.
constexpr float PICTURE_SIDE = 512;
constexpr float MARGIN = 8;

// Starts inside out, so the first finite vertex sets all four sides and empty() holds until then.
struct Bounds {
    float min_x { INFINITY };
    float min_y { INFINITY };
    float max_x { -INFINITY };
    float max_y { -INFINITY };

    void add(std::vector<DrawItem> const& items)
    {
        for (auto const& item : items) {
            for (auto const& vertex : item.vertices) {
                // One infinite coordinate would stretch the box without limit and ruin the scale.
                if (!std::isfinite(vertex.position[0]) || !std::isfinite(vertex.position[1]))
                    continue;
                min_x = std::min(min_x, vertex.position[0]);
                min_y = std::min(min_y, vertex.position[1]);
                max_x = std::max(max_x, vertex.position[0]);
                max_y = std::max(max_y, vertex.position[1]);
            }
        }
    }
    // A single point or a flat line is not empty. The negated form also reports NaN sides as
    // empty.
    bool empty() const { return !(max_x >= min_x && max_y >= min_y); }
};

// A placement that maps the bounds into a picture of at most PICTURE_SIDE pixels, keeping the aspect.
Matrix fitting_matrix(Bounds const& bounds, float& width, float& height)
{
    // The floor of 1 keeps a point or a tiny drawing from causing a division by zero or a huge
    // factor.
    float const side = std::max({ bounds.max_x - bounds.min_x, bounds.max_y - bounds.min_y, 1.0f });
    // The upper limit keeps small drawings small: one 10 pixels wide is drawn 160 wide, not 496.
    // The lower one keeps the fixed-point scale below from rounding to zero.
    float const scale = std::clamp((PICTURE_SIDE - 2 * MARGIN) / side, 1e-4f, 16.0f);
    width = std::ceil((bounds.max_x - bounds.min_x) * scale + 2 * MARGIN);
    height = std::ceil((bounds.max_y - bounds.min_y) * scale + 2 * MARGIN);
    auto const fixed = std::int32_t(std::lround(scale * 65536));
    // The scale is 16.16 fixed point and the offset is in twips, 20 to a pixel. A 992 × 496
    // drawing with min_x 100 gets scale 0.5 (32768), a 512 × 264 picture and an x offset of (8 -
    // 50) * 20 = -840 twips, so its left edge lands at 50 - 42 = 8, the margin.
    return { fixed, 0, 0, fixed, std::int32_t(std::lround((MARGIN - bounds.min_x * scale) * 20)),
        std::int32_t(std::lround((MARGIN - bounds.min_y * scale) * 20)) };
}

// Thin dark quads along every triangle edge of the items.
std::vector<DrawItem> wireframe(std::vector<DrawItem> const& items)
{
    // Gives one item of lines for each input item. An edge shared by two triangles is drawn twice,
    // once for each.
    std::vector<DrawItem> lines;
    for (auto const& item : items) {
        DrawItem edges;
        edges.color = { 0.1f, 0.1f, 0.1f, 0.8f };
        for (std::size_t i = 0; i + 3 <= item.indices.size(); i += 3) {
            for (std::size_t e = 0; e < 3; ++e) {
                std::uint32_t const from = item.indices[i + e];
                std::uint32_t const to = item.indices[i + (e + 1) % 3];
                // A bad index drops only the edges that use it, not the whole triangle.
                if (from >= item.vertices.size() || to >= item.vertices.size())
                    continue;
                auto const p = item.vertices[from].position;
                auto const q = item.vertices[to].position;
                float const length = std::hypot(q[0] - p[0], q[1] - p[1]);
                // Skips edges without length, which have no direction and would divide by zero,
                // and edges whose length is NaN.
                if (!(length > 0))
                    continue;
                // A vector of length 0.35 at right angles to the edge, added on one side and
                // subtracted on the other, so the line is 0.7 pixels wide. The edge (0, 0) to (10,
                // 0) becomes a quad from y = -0.35 to 0.35.
                float const nx = -(q[1] - p[1]) / length * 0.35f;
                float const ny = (q[0] - p[0]) / length * 0.35f;
                // All edges of an item share one vertex list, so the indices of this quad count
                // from its first corner.
                auto const base = std::uint32_t(edges.vertices.size());
                for (auto const& corner : { std::array { p[0] + nx, p[1] + ny }, std::array { q[0] + nx, q[1] + ny },
                         std::array { q[0] - nx, q[1] - ny }, std::array { p[0] - nx, p[1] - ny } })
                    edges.vertices.push_back({ corner, edges.color, { 0, 0 } });
                edges.indices.insert(edges.indices.end(), { base, base + 1, base + 2, base, base + 2, base + 3 });
            }
        }
        lines.push_back(std::move(edges));
    }
    return lines;
}

// Takes the items by value because the lines are appended to them. Failures are reported on
// standard error and returned as false, which lets main go on with the next character.
bool write_picture(
    std::filesystem::path const& path, std::vector<DrawItem> items, float width, float height, bool with_wireframe)
{
    if (with_wireframe) {
        // The lines are built in a vector of their own and then moved to the end, so they are
        // drawn over the fills.
        auto lines = wireframe(items);
        items.insert(items.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
    // fitting_matrix has already rounded both sides up to whole pixels, so the casts lose nothing.
    SwfCpuRenderer renderer { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height) };
    auto const frame = renderer.render(pack_color_word(255, 255, 255, 255), items);
    if (!frame) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), frame.error().to_string().c_str());
        return false;
    }
    auto png = media::encode_png(frame->image);
    if (!png) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), png.error().to_string().c_str());
        return false;
    }
    auto written
        = platform::write_file_atomic(path, std::string_view(reinterpret_cast<char const*>(png->data()), png->size()));
    if (!written) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), written.error().to_string().c_str());
        return false;
    }
    std::printf("%s (%zu items)\n", path.c_str(), items.size());
    return true;
}

// Builds the draw items of one character under a placement. main calls it twice, first to measure
// and then to draw. A character that cannot be tessellated or laid out, or is of another type,
// gives an empty list.
std::vector<DrawItem> character_items(
    Character const& character, TextLayoutEngine const& text_layout, Matrix const& placement)
{
    std::vector<DrawItem> items;
    if (auto const* shape = std::get_if<ShapeCharacter>(&character)) {
        if (auto mesh = tessellate_shape(*shape, placement))
            items.push_back(to_draw_item(std::move(*mesh), shape_fill_color(shape->fill_styles)));
    } else if (auto const* text = std::get_if<TextCharacter>(&character)) {
        if (auto layout = text_layout.layout_text_runs(*text))
            items = render_text_glyphs(*layout, placement);
    } else if (auto const* bitmap = std::get_if<BitmapCharacter>(&character)) {
        if (auto mesh = bitmap_quad_mesh(*bitmap->rgba, placement))
            items.push_back(to_draw_item(std::move(*mesh), { 1, 1, 1, 1 }));
    }
    return items;
}

// An empty name tells main to skip the character. The types named here are those for which
// character_items can build something.
std::string_view kind_name(Character const& character)
{
    if (std::holds_alternative<ShapeCharacter>(character))
        return "shape";
    if (std::holds_alternative<TextCharacter>(character))
        return "text";
    if (std::holds_alternative<BitmapCharacter>(character))
        return "bitmap";
    return {};
}

// The picture is encoded in memory first, so a failed encode leaves the output path untouched.
bool write_png(std::filesystem::path const& path, RgbaImage const& image)
{
    auto png = media::encode_png(image);
    if (!png) {
        std::fprintf(stderr, "%s\n", png.error().to_string().c_str());
        return false;
    }
    auto written
        = platform::write_file_atomic(path, std::string_view(reinterpret_cast<char const*>(png->data()), png->size()));
    if (!written)
        std::fprintf(stderr, "%s\n", written.error().to_string().c_str());
    return static_cast<bool>(written);
}

// Renders one frame the way a conversion does: reset, prepare the target, render.
int render_movie_frame(std::span<std::uint8_t const> file, std::filesystem::path const& output, std::uint32_t frame,
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size)
{
    // The header is read before anything else because the engine needs its picture size when it is
    // created.
    auto header = probe_swf_header(file);
    if (!header) {
        std::fprintf(stderr, "%s\n", header.error().to_string().c_str());
        return 1;
    }
    // Falls back to 550 × 400 when the header's stage gives no size that can be allocated.
    auto stage = allocatable_stage_size(header->width, header->height).value_or(std::pair { 550u, 400u });
    auto [width, height] = size.value_or(stage);
    // A command-line tool has no settings of its own: the tools the default settings find.
    auto engine
        = RenderEngine::create(width, height, media::resolve_media_tools(AppSettings {}, media::new_media_runtime()));
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().to_string().c_str());
        return 1;
    }
    if (auto loaded = (*engine)->load_swf(file); !loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().to_string().c_str());
        return 1;
    }
    // A frame past the end becomes the last one: frame 500 of a 100-frame movie renders frame 99.
    // A movie without frames uses 0.
    auto target = (*engine)->total_frames() == 0 ? 0 : std::min(frame, (*engine)->total_frames() - 1);
    (*engine)->reset();
    // Must come before render_frame, and for the same frame.
    if (auto prepared = (*engine)->prepare_frame(target); !prepared) {
        std::fprintf(stderr, "%s\n", prepared.error().to_string().c_str());
        return 1;
    }
    auto rendered = (*engine)->render_frame(target);
    if (!rendered) {
        std::fprintf(stderr, "%s\n", rendered.error().to_string().c_str());
        return 1;
    }
    // The folder is made only after the frame has rendered, so a movie that fails leaves no empty
    // folder.
    if (auto created = platform::create_dirs(output); !created)
        return 1;
    // The name carries the frame that was rendered, which can be lower than the one asked for.
    auto path = output / ("frame_" + std::to_string(target) + ".png");
    return write_png(path, rendered->image) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Tested before the plain form, which takes the same first two arguments.
    if (argc >= 5 && std::string_view(argv[3]) == "--frame") {
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
        if (argc >= 7 && std::string_view(argv[5]) == "--size") {
            unsigned width = 0, height = 0;
            // Both numbers must parse. Otherwise `size` stays unset and the stage size is used.
            if (std::sscanf(argv[6], "%ux%u", &width, &height) == 2)
                size = std::pair { width, height };
        }
        auto bytes = vantrel::platform::read_file(argv[1]);
        if (!bytes) {
            std::fprintf(stderr, "%s\n", bytes.error().to_string().c_str());
            return 1;
        }
        // The whole file goes to the engine, which loads it itself. A frame argument that is not a
        // number reads as 0.
        return render_movie_frame(std::span(reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size()),
            argv[2], static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)), size);
    }
    if (argc < 3) {
        std::fprintf(
            stderr, "usage: swf_render <movie.swf> <output folder> [--no-wireframe | --frame N [--size WxH]]\n");
        return 2;
    }
    std::filesystem::path const input = argv[1];
    std::filesystem::path const output = argv[2];
    bool const with_wireframe = !(argc > 3 && std::string_view(argv[3]) == "--no-wireframe");

    auto bytes = platform::read_file(input);
    if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().to_string().c_str());
        return 1;
    }
    auto swf = decompress_swf(std::span(reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size()));
    if (!swf) {
        std::fprintf(stderr, "%s\n", swf.error().to_string().c_str());
        return 1;
    }
    auto tags = parse_tags(swf->tags, swf->header.version);
    if (!tags) {
        std::fprintf(stderr, "%s\n", tags.error().to_string().c_str());
        return 1;
    }
    auto const& header = swf->header;
    // The stage rectangle and the frame rate are raw header fields, converted here to pixels and
    // frames per second.
    SwfMovie const movie = parse_movie(*tags, stage_side_pixels(header.stage.x_min, header.stage.x_max),
        stage_side_pixels(header.stage.y_min, header.stage.y_max), frame_rate_from_field(header.frame_rate),
        header.frame_count);
    TextLayoutEngine text_layout;
    // Must run before the first character_items call, since text is laid out with these fonts.
    text_layout.extract_fonts(movie.dictionary);
    if (auto created = platform::create_dirs(output); !created) {
        std::fprintf(stderr, "%s\n", created.error().to_string().c_str());
        return 1;
    }

    std::vector<std::uint16_t> ids;
    for (auto const& [id, character] : movie.dictionary)
        ids.push_back(id);
    // Pictures are written in id order, whatever order the dictionary iterates in.
    std::sort(ids.begin(), ids.end());
    bool all_written = true;
    for (std::uint16_t id : ids) {
        Character const& character = movie.dictionary.at(id);
        std::string_view const kind = kind_name(character);
        if (kind.empty())
            continue;
        Bounds bounds;
        // Measured without scaling, so the bounds are in the movie's own pixels, which
        // fitting_matrix expects.
        bounds.add(character_items(character, text_layout, Matrix::identity()));
        // A character that draws nothing gets no picture and does not count as a failure.
        if (bounds.empty())
            continue;
        float width = 0;
        float height = 0;
        Matrix const placement = fitting_matrix(bounds, width, height);
        auto const name = std::string(kind) + "_" + std::to_string(id) + ".png";
        // The items are built again under the placement instead of scaling the measured ones. `&=`
        // still calls write_picture after an earlier failure, so one bad character does not keep
        // the others from being written; it only turns the exit code to 1.
        all_written &= write_picture(
            output / name, character_items(character, text_layout, placement), width, height, with_wireframe);
    }
    return all_written ? 0 : 1;
}
