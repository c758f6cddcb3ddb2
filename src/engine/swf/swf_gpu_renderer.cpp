#include "engine/swf/swf_gpu_renderer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "engine/swf/bitmap_cache.h"
#include "engine/swf/saturating_cast.h"
#include "engine/swf/swf_shaders.h"

namespace vantrel::swf {

namespace gpu = platform::gpu;

namespace {

constexpr std::string_view LOG_TARGET = "vantrel_lib::engine::swf_gpu_renderer";

// A frame that takes longer than this on the GPU counts as a lost device.
constexpr std::chrono::seconds FRAME_TIMEOUT { 60 };

// Source-over with straight alpha: colour src × a + dst × (1 − a), alpha a + dst × (1 − a).
constexpr gpu::BlendState SOURCE_OVER {
    .color = { gpu::BlendFactor::SrcAlpha, gpu::BlendFactor::OneMinusSrcAlpha },
    .alpha = { gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha },
};

std::uint32_t align_to_copy_rows(std::uint64_t bytes)
{
    std::uint64_t const alignment = gpu::COPY_BYTES_PER_ROW_ALIGNMENT;
    return std::uint32_t((bytes + alignment - 1) / alignment * alignment);
}

// A colour channel as the CPU renderer turns it into a byte: clamped, scaled by 255 and truncated.
std::uint8_t channel_byte(float channel)
{
    return saturating_cast<std::uint8_t>(std::clamp(channel * 255.0f, 0.0f, 255.0f));
}

// The item colour goes to the GPU as those same bytes, so both renderers blend the same source colour and
// differ only in the rounding of the blend itself.
FloatColor quantized(const FloatColor& color)
{
    FloatColor result;
    for (std::size_t i = 0; i < 4; ++i)
        result[i] = float(channel_byte(color[i])) / 255.0f;
    return result;
}

gpu::ClearColor clear_color(std::uint32_t word)
{
    auto const bytes = unpack_color_word(word);
    return { bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, bytes[3] / 255.0 };
}

// Column-major orthographic projection from frame pixels (origin top-left, y down) to clip space.
std::array<float, 16> projection(std::uint32_t width, std::uint32_t height)
{
    float const sx = 2.0f / float(width);
    float const sy = -2.0f / float(height);
    return { sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1 };
}

// Buffers kept between frames start at this size, so small frames never grow them.
constexpr std::uint64_t MIN_GROWING_BUFFER_BYTES = 64 * 1024;

std::uint64_t bitmap_texture_key(const RgbaImage& bitmap)
{
    return BitmapCacheKeyHash {}(make_bitmap_cache_key(bitmap, 0));
}

template<typename T>
std::span<const std::uint8_t> as_bytes(std::span<const T> values)
{
    return { reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes() };
}

} // namespace

std::vector<std::uint32_t> drawable_indices(const DrawItem& item)
{
    std::vector<std::uint32_t> kept;
    kept.reserve(item.indices.size() / 3 * 3);
    auto const finite = [&](std::uint32_t index) {
        const Vertex& vertex = item.vertices[index];
        return std::isfinite(vertex.position[0]) && std::isfinite(vertex.position[1]);
    };
    for (std::size_t i = 0; i + 3 <= item.indices.size(); i += 3) {
        std::uint32_t const* triangle = item.indices.data() + i;
        if (std::all_of(triangle, triangle + 3,
                [&](std::uint32_t index) { return index < item.vertices.size() && finite(index); }))
            kept.insert(kept.end(), triangle, triangle + 3);
    }
    return kept;
}

std::optional<gpu::AdapterInfo> preferred_gpu_adapter()
{
    auto instance = gpu::Instance::shared();
    auto adapter = instance ? instance->request_adapter() : std::nullopt;
    if (!adapter)
        return std::nullopt;
    return adapter->info();
}

void unpremultiply(std::span<std::uint8_t> rgba)
{
    for (std::size_t at = 0; at + 4 <= rgba.size(); at += 4) {
        std::uint32_t const alpha = rgba[at + 3];
        if (alpha == 255)
            continue;
        for (std::size_t channel = 0; channel < 3; ++channel)
            rgba[at + channel] = alpha == 0 ? 0
                                            : static_cast<std::uint8_t>(std::min<std::uint32_t>(
                                                (rgba[at + channel] * 255 + alpha / 2) / alpha, 255));
    }
}

Result<std::unique_ptr<SwfGpuRenderer>> SwfGpuRenderer::create(std::uint32_t width, std::uint32_t height)
{
    auto instance = gpu::Instance::shared();
    // An instance the loader cannot start (no driver installed) means no adapter, as in WebGPU.
    std::optional<gpu::Adapter> adapter = instance ? instance->request_adapter() : std::nullopt;
    if (!adapter)
        return AppError::render("No suitable GPU adapter found");
    gpu::Device device = TRY(adapter->request_device("Vantrel GPU Renderer"));

    gpu::Limits const& limits = device.limits();
    std::uint64_t const readback_bytes = std::uint64_t(padded_row_bytes_for(std::min(width, 1u << 24))) * height;
    if (width == 0 || height == 0 || width > limits.max_texture_dimension_2d || height > limits.max_texture_dimension_2d
        || readback_bytes > limits.max_buffer_size)
        return AppError::render(fmt::format(
            "GPU render target {}x{} outside the device limits (1 to {} pixels a side, read-back up to {} bytes)",
            width, height, limits.max_texture_dimension_2d, limits.max_buffer_size));

    std::unique_ptr<SwfGpuRenderer> renderer(new SwfGpuRenderer(width, height, std::move(device)));
    TRY(renderer->create_objects());
    return renderer;
}

SwfGpuRenderer::SwfGpuRenderer(std::uint32_t width, std::uint32_t height, gpu::Device device)
    : m_width(width)
    , m_height(height)
    , m_padded_row_bytes(padded_row_bytes_for(width))
    , m_cpu(width, height)
    , m_device(std::move(device))
{
}

SwfGpuRenderer::~SwfGpuRenderer()
{
    // Nothing may be released while the GPU still uses it.
    m_device.wait_idle();
}

Result<void> SwfGpuRenderer::create_objects()
{
    using gpu::BufferUsage;
    using gpu::TextureUsage;
    m_target = TRY(m_device.create_texture({ "SWF Render Target", m_width, m_height,
        TextureUsage::RenderAttachment | TextureUsage::CopySrc | TextureUsage::CopyDst }));
    m_readback = TRY(m_device.create_buffer({ "SWF Readback Buffer", std::uint64_t(m_padded_row_bytes) * m_height,
        BufferUsage::MapRead | BufferUsage::CopyDst }));
    m_vertex_shader = TRY(m_device.create_shader_module("SWF Solid Fill Shader", FILL_VERT_SPIRV));
    m_solid_shader = TRY(m_device.create_shader_module("SWF Solid Fill Shader", SOLID_FILL_FRAG_SPIRV));
    m_textured_shader = TRY(m_device.create_shader_module("SWF Textured Fill Shader", TEXTURED_FILL_FRAG_SPIRV));

    gpu::BindGroupLayoutEntry const transform_entry { 0, gpu::ShaderStage::Vertex, gpu::BindingType::UniformBuffer };
    m_transform_layout = TRY(m_device.create_bind_group_layout("SWF Transform BGL", { &transform_entry, 1 }));
    gpu::BindGroupLayoutEntry const bitmap_entry { 0, gpu::ShaderStage::Fragment, gpu::BindingType::SampledTexture };
    m_bitmap_layout = TRY(m_device.create_bind_group_layout("SWF Bitmap BGL", { &bitmap_entry, 1 }));

    // The projection never changes, so it is written once.
    auto const matrix = projection(m_width, m_height);
    m_uniform = TRY(m_device.create_buffer_init("SWF Transform Uniform", BufferUsage::Uniform | BufferUsage::CopyDst,
        as_bytes(std::span<const float>(matrix))));
    gpu::BindGroupEntry const uniform_binding { .binding = 0, .buffer = &m_uniform };
    m_transform_group
        = TRY(m_device.create_bind_group("SWF Transform BG", m_transform_layout, { &uniform_binding, 1 }));

    gpu::BindGroupLayout const* solid_groups[] = { &m_transform_layout };
    m_solid_layout = TRY(m_device.create_pipeline_layout("SWF Render Pipeline Layout", solid_groups));
    gpu::BindGroupLayout const* textured_groups[] = { &m_transform_layout, &m_bitmap_layout };
    m_textured_layout = TRY(m_device.create_pipeline_layout("SWF Textured Pipeline Layout", textured_groups));

    std::vector<gpu::VertexAttribute> const attributes {
        { gpu::VertexFormat::Float32x2, offsetof(Vertex, position), 0 },
        { gpu::VertexFormat::Float32x4, offsetof(Vertex, color), 1 },
        { gpu::VertexFormat::Float32x2, offsetof(Vertex, uv), 2 },
    };
    m_solid_pipeline = TRY(m_device.create_render_pipeline({ "SWF Solid Fill Pipeline", &m_solid_layout,
        &m_vertex_shader, &m_solid_shader, sizeof(Vertex), attributes, SOURCE_OVER }));
    m_textured_pipeline = TRY(m_device.create_render_pipeline({ "SWF Textured Fill Pipeline", &m_textured_layout,
        &m_vertex_shader, &m_textured_shader, sizeof(Vertex), attributes, SOURCE_OVER }));
    m_sampler = TRY(m_device.create_nearest_sampler("SWF Bitmap Sampler"));

    // The target starts transparent black rather than undefined.
    TRY(run_without_read_back("SWF Clear Encoder", "SWF Clear Pass", gpu::LoadOp::Clear, 0, {}));
    return {};
}

Result<void> SwfGpuRenderer::write_growing(
    gpu::Buffer& buffer, const std::string& label, gpu::BufferUsage usage, std::span<const std::uint8_t> contents)
{
    if (buffer.size() < contents.size()) {
        std::uint64_t const limit = m_device.limits().max_buffer_size;
        std::uint64_t const size = std::min(
            limit, std::max<std::uint64_t>({ contents.size(), buffer.size() * 2, MIN_GROWING_BUFFER_BYTES }));
        ++m_render_allocations;
        buffer = TRY(m_device.create_buffer({ label, size, usage }));
    }
    return m_device.write_buffer(buffer, 0, contents);
}

Result<gpu::Submission> SwfGpuRenderer::submit_items(const std::string& encoder_label, const std::string& pass_label,
    gpu::LoadOp load, std::uint32_t clear_word, std::span<const DrawItem> items, ItemFill fill, bool read_back)
{
    // One vertex and one index buffer for the whole frame. Each item's colour travels in its vertices, so a run
    // of vector items is one draw; the GPU blends the triangles of a draw in order, so painter's order holds.
    // Each bitmap item is a draw of its own with its texture.
    struct Draw {
        std::uint32_t first_index { 0 };
        std::uint32_t index_count { 0 };
        const RgbaImage* bitmap { nullptr };
        const gpu::BindGroup* group { nullptr };
    };
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<Draw> draws;
    std::uint64_t const max_vertices = m_device.limits().max_buffer_size / sizeof(Vertex);
    for (const DrawItem& item : items) {
        bool const textured = fill == ItemFill::PaintersOrder && item.is_bitmap();
        if (textured ? item.bitmap->empty() : channel_byte(item.color[3]) == 0)
            continue;
        std::vector<std::uint32_t> kept = drawable_indices(item);
        if (kept.empty())
            continue;
        if (vertices.size() + item.vertices.size() > max_vertices)
            return AppError::render(fmt::format("frame of more than {} vertices", max_vertices));
        auto const base = std::uint32_t(vertices.size());
        FloatColor const color = quantized(item.color);
        for (Vertex vertex : item.vertices) {
            vertex.color = color;
            // A NaN would reach texelFetch as an undefined texel address; the CPU samples texel 0 for it.
            for (float& coordinate : vertex.uv) {
                if (std::isnan(coordinate))
                    coordinate = 0.0f;
            }
            vertices.push_back(vertex);
        }
        auto const first_index = std::uint32_t(indices.size());
        for (std::uint32_t index : kept)
            indices.push_back(base + index);
        if (textured) {
            draws.push_back({ first_index, std::uint32_t(kept.size()), &*item.bitmap });
        } else if (!draws.empty() && !draws.back().bitmap) {
            draws.back().index_count += std::uint32_t(kept.size());
        } else {
            draws.push_back({ first_index, std::uint32_t(kept.size()) });
        }
    }

    ++m_frame_serial;
    auto encoder = TRY(m_device.create_command_encoder(encoder_label));
    // Bitmaps not seen before go up through one buffer, each at a 256-byte aligned pitch. Texels the bitmap's
    // bytes do not cover stay transparent, which draws nothing there, as on the CPU. They join the kept
    // textures only once the frame is submitted.
    std::vector<BitmapTexture> made;
    made.reserve(draws.size());
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint8_t> upload;
    for (Draw& draw : draws) {
        if (!draw.bitmap)
            continue;
        const RgbaImage& bitmap = *draw.bitmap;
        auto const same = [&](const BitmapTexture& kept) { return kept.image == bitmap; };
        auto const [first, last] = m_bitmap_textures.equal_range(bitmap_texture_key(bitmap));
        if (auto found = std::find_if(first, last, [&](auto& entry) { return same(entry.second); }); found != last) {
            found->second.last_used_frame = m_frame_serial;
            draw.group = &found->second.group;
            continue;
        }
        if (auto found = std::find_if(made.begin(), made.end(), same); found != made.end()) {
            draw.group = &found->group;
            continue;
        }
        std::uint64_t const row_bytes = bitmap.row_bytes();
        std::uint64_t const pitch = align_to_copy_rows(row_bytes);
        if (upload.size() + pitch * bitmap.height() > m_device.limits().max_buffer_size)
            return AppError::render("the frame's bitmaps exceed the largest GPU buffer");
        offsets.push_back(upload.size());
        upload.resize(upload.size() + pitch * bitmap.height(), 0);
        for (std::uint64_t row = 0; row < bitmap.height(); ++row)
            std::memcpy(upload.data() + offsets.back() + row * pitch, bitmap.data() + row * row_bytes, row_bytes);
        BitmapTexture texture { bitmap, m_frame_serial, {}, {} };
        ++m_render_allocations;
        texture.texture = TRY(m_device.create_texture({ "SWF Bitmap Texture", bitmap.width(), bitmap.height(),
            gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst }));
        gpu::BindGroupEntry const entry { .binding = 0, .texture = &texture.texture, .sampler = &m_sampler };
        texture.group = TRY(m_device.create_bind_group("SWF Bitmap BG", m_bitmap_layout, { &entry, 1 }));
        made.push_back(std::move(texture));
        draw.group = &made.back().group;
    }
    if (!made.empty()) {
        TRY(write_growing(m_bitmap_upload, "SWF Bitmap Upload Buffer", gpu::BufferUsage::CopySrc, upload));
        for (std::size_t i = 0; i < made.size(); ++i)
            encoder.copy_buffer_to_texture(m_bitmap_upload, offsets[i], align_to_copy_rows(made[i].image.row_bytes()),
                made[i].texture, made[i].image.width(), made[i].image.height());
    }
    if (!draws.empty()) {
        TRY(write_growing(
            m_vertices, "SWF Vertex Buffer", gpu::BufferUsage::Vertex, as_bytes(std::span<const Vertex>(vertices))));
        TRY(write_growing(
            m_indices, "SWF Index Buffer", gpu::BufferUsage::Index, as_bytes(std::span<const std::uint32_t>(indices))));
    }

    auto pass = encoder.begin_render_pass(pass_label, m_target, load, clear_color(clear_word));
    const gpu::RenderPipeline* bound = nullptr;
    for (const Draw& draw : draws) {
        const gpu::RenderPipeline& pipeline = draw.bitmap ? m_textured_pipeline : m_solid_pipeline;
        if (bound != &pipeline) {
            pass.set_pipeline(pipeline);
            pass.set_bind_group(0, m_transform_group);
            pass.set_vertex_buffer(0, m_vertices);
            pass.set_index_buffer(m_indices);
            bound = &pipeline;
        }
        if (draw.bitmap)
            pass.set_bind_group(1, *draw.group);
        pass.draw_indexed(draw.index_count, draw.first_index);
    }
    pass.end();
    if (read_back)
        encoder.copy_texture_to_buffer(m_target, m_readback, m_padded_row_bytes);
    // The target's layout is tracked as recorded; work that never ran leaves it unknown, so the device is done.
    auto submitted = m_device.submit(std::move(encoder));
    if (!submitted) {
        mark_lost(submitted.error());
        return submitted;
    }
    for (BitmapTexture& texture : made) {
        std::uint64_t const key = bitmap_texture_key(texture.image);
        m_bitmap_textures.emplace(key, std::move(texture));
    }
    return submitted;
}

void SwfGpuRenderer::release_unused_bitmaps()
{
    std::erase_if(m_bitmap_textures, [&](const auto& entry) { return entry.second.last_used_frame != m_frame_serial; });
}

Result<void> SwfGpuRenderer::run_without_read_back(const std::string& encoder_label, const std::string& pass_label,
    gpu::LoadOp load, std::uint32_t clear_word, std::span<const DrawItem> items)
{
    auto submission = TRY(submit_items(encoder_label, pass_label, load, clear_word, items, ItemFill::SolidOnly, false));
    return submission.wait(FRAME_TIMEOUT);
}

Result<RenderedFrame> SwfGpuRenderer::render_on_gpu(std::uint32_t background, std::span<const DrawItem> items)
{
    auto submission = TRY(submit_items(
        "SWF Draw Encoder", "SWF Draw Pass", gpu::LoadOp::Clear, background, items, ItemFill::PaintersOrder, true));
    if (auto waited = submission.wait(FRAME_TIMEOUT); !waited) {
        mark_lost(waited.error());
        return waited.take_error();
    }
    // The frame is finished, so the textures it did not draw can go.
    release_unused_bitmaps();

    if (m_fail_next_readback) {
        m_fail_next_readback = false;
        return AppError::render("SWF Readback Buffer: mapping failed");
    }
    auto const mapped = TRY(m_readback.map_read());
    // One copy per row, each dropping its padding (none when the width is a multiple of 64).
    std::size_t const row_bytes = std::size_t(m_width) * 4;
    std::vector<std::uint8_t> pixels;
    pixels.reserve(row_bytes * m_height);
    for (std::size_t row = 0; row < m_height; ++row) {
        const std::uint8_t* source = mapped.data() + row * m_padded_row_bytes;
        pixels.insert(pixels.end(), source, source + row_bytes);
    }
    m_readback.unmap();
    // Over a transparent black target the source-over blend leaves premultiplied colours; frames carry straight
    // alpha, as the CPU renderer's do.
    if (background == 0)
        unpremultiply(pixels);
    return RenderedFrame { TRY(RgbaImage::from_bytes(size(), std::move(pixels))) };
}

void SwfGpuRenderer::mark_lost(const AppError& error)
{
    if (m_lost)
        return;
    m_lost = true;
    log::warn(LOG_TARGET, "[Render] GPU renderer lost ({}), rendering on the CPU from now on", error.to_string());
}

void SwfGpuRenderer::clear(std::uint32_t color)
{
    if (m_lost)
        return;
    if (auto cleared = run_without_read_back("SWF Clear Encoder", "SWF Clear Pass", gpu::LoadOp::Clear, color, {});
        !cleared)
        mark_lost(cleared.error());
}

void SwfGpuRenderer::draw(std::span<const DrawItem> items)
{
    if (m_lost)
        return;
    if (auto drawn = run_without_read_back("SWF Draw Encoder", "SWF Draw Pass", gpu::LoadOp::Load, 0, items); !drawn)
        mark_lost(drawn.error());
}

Result<RenderedFrame> SwfGpuRenderer::render(std::uint32_t background, std::span<const DrawItem> items)
{
    if (m_lost)
        return m_cpu.render(background, items);
    auto frame = render_on_gpu(background, items);
    if (frame)
        return frame.take_value();
    // An all-zero frame would go into the video unnoticed; the CPU gives the same picture, only slower. A cause
    // that repeats every frame (a bitmap beyond the texture limit) is logged once and then every 100 frames.
    ++m_failed_frames;
    if (!m_lost && (m_failed_frames == 1 || m_failed_frames % 100 == 0))
        log::warn(LOG_TARGET, "[Render] GPU frame failed ({}), rendered on the CPU{}", frame.error().to_string(),
            m_failed_frames == 1 ? std::string() : fmt::format(" ({} frames so far)", m_failed_frames));
    return m_cpu.render(background, items);
}

Result<RenderedFrame> SwfGpuRenderer::compose_bitmap(const RgbaImage& bitmap, std::uint32_t background)
{
    return compose_bitmap_frame(size(), bitmap, background);
}

} // namespace vantrel::swf
