#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/swf/render_backend.h"

namespace vantrel::test {

// A renderer that hands every call to another one (not owned, it must outlive this) and keeps the items of the
// last render call, so a test can render the same items with a second renderer.
class RecordingBackend final : public swf::RenderBackend {
public:
    explicit RecordingBackend(swf::RenderBackend& inner)
        : m_inner(inner)
    {
    }
    void clear(std::uint32_t color) override { m_inner.clear(color); }
    void draw(std::span<const swf::DrawItem> items) override { m_inner.draw(items); }
    Result<swf::RenderedFrame> render(std::uint32_t background, std::span<const swf::DrawItem> items) override
    {
        last_background = background;
        last_items.assign(items.begin(), items.end());
        ++render_calls;
        return m_inner.render(background, items);
    }
    Result<swf::RenderedFrame> compose_bitmap(const RgbaImage& bitmap, std::uint32_t background) override
    {
        return m_inner.compose_bitmap(bitmap, background);
    }
    ImageSize size() const override { return m_inner.size(); }

    std::uint32_t last_background { 0 };
    std::vector<swf::DrawItem> last_items;
    std::size_t render_calls { 0 };

private:
    swf::RenderBackend& m_inner;
};

} // namespace vantrel::test
