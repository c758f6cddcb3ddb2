/*
 * Compares the GPU renderer with the CPU renderer, which serves as the reference, on the corpus
 * movies. One test draws the characters of a movie directly; the other lets the render engine
 * compose frames, records what it sends to the GPU and replays those items on the CPU. Both leave
 * out masked pixels and allow each remaining pixel its own tolerance, derived from the same items
 * that were drawn. GPU renderers are kept in a map by size and shared by the movies of a test.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/swf/swf_cpu_renderer.h"
#include "engine/swf/swf_gpu_renderer.h"
#include "engine/swf/swf_render_engine.h"
#include "support/frame_diff.h"
#include "support/movie_items.h"
#include "support/recording_backend.h"
#include "support/swf_corpus.h"

namespace vantrel::swf {
namespace {

// Every corpus movie's shapes, texts and bitmaps, drawn in one frame by both renderers: the background is
// identical and every pixel away from triangle edges agrees within one step per translucent layer.
TEST(SwfGpuCorpus, MatchesTheCpuRenderer)
{
    auto const files = test::swf_corpus_movies();
    VANTREL_NEED_SWF_CORPUS(!files.empty());
    // Unscaled at the origin, and scaled by 1.5 and moved by (12, 7) pixels.
    Matrix const placements[] = { Matrix::identity(), { 0x18000, 0, 0, 0x18000, 245, 145 } };
    // One renderer per size, as an engine would have.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<SwfGpuRenderer>> renderers;
    std::size_t movies = 0, items_drawn = 0, compared = 0;
    for (const auto& path : files) {
        auto movie = test::load_movie_file(path);
        if (!movie)
            continue;
        auto const items = test::movie_items(*movie, placements);
        if (items.empty())
            continue;
        SCOPED_TRACE(path.string());
        std::uint32_t const width = std::clamp<std::uint32_t>(movie->width, 1, 640);
        std::uint32_t const height = std::clamp<std::uint32_t>(movie->height, 1, 480);
        // Looking up a new size inserts a null pointer, and the reference lets the assignment
        // below fill that slot. Map references stay valid when other sizes are added later.
        auto& gpu = renderers[{ width, height }];
        if (!gpu) {
            auto created = SwfGpuRenderer::create(width, height);
            ASSERT_TRUE(created) << created.error().to_string();
            gpu = created.take_value();
        }
        std::uint32_t const background
            = pack_color_word(movie->background.r, movie->background.g, movie->background.b, 255);
        // The GPU renderer has already drawn other movies of this size, so anything left over from
        // them would show up against the CPU renderer, which is new each time.
        RenderedFrame const on_gpu = gpu->render(background, items).value();
        RenderedFrame const on_cpu = SwfCpuRenderer(width, height).render(background, items).value();
        auto const diff = test::compare_frames(
            on_cpu, on_gpu, test::edge_mask(width, height, items), test::pixel_tolerances(width, height, items));
        EXPECT_EQ(diff.mismatched, 0u) << diff.first << " (largest difference " << diff.largest_delta << ", "
                                       << items.size() << " items)";
        ++movies;
        items_drawn += items.size();
        compared += diff.compared;
    }
    std::printf("[corpus] %zu movies, %zu items, %zu interior pixels compared\n", movies, items_drawn, compared);
}

// The first frames of every corpus movie as the render engine composes them, rendered on the GPU and, from the
// same items, on the CPU.
TEST(SwfGpuCorpus, EngineFramesMatchTheCpuRenderer)
{
    auto const files = test::swf_corpus_movies();
    VANTREL_NEED_SWF_CORPUS(!files.empty());
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<SwfGpuRenderer>> renderers;
    std::size_t movies = 0, frames = 0, compared = 0;
    for (const auto& path : files) {
        // The engine loads the raw bytes itself; the parsed movie is needed only for the frame
        // size.
        auto bytes = platform::read_file(path);
        auto movie = test::load_movie_file(path);
        if (!bytes || !movie)
            continue;
        SCOPED_TRACE(path.string());
        std::uint32_t const width = std::clamp<std::uint32_t>(movie->width, 1, 640);
        std::uint32_t const height = std::clamp<std::uint32_t>(movie->height, 1, 480);
        auto& gpu = renderers[{ width, height }];
        if (!gpu) {
            auto created = SwfGpuRenderer::create(width, height);
            ASSERT_TRUE(created) << created.error().to_string();
            gpu = created.take_value();
        }
        // The recorder wraps the renderer owned by the map, which outlives the engine. Moving the
        // unique_ptr into the engine does not move the recorder itself, so the reference taken
        // here stays usable while the engine exists.
        auto recorder = std::make_unique<test::RecordingBackend>(*gpu);
        test::RecordingBackend& recorded = *recorder;
        auto engine = RenderEngine::create_with(std::move(recorder), media::MediaTools {});
        ASSERT_TRUE(engine);
        if (!(*engine)->load_swf({ reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size() }))
            continue;
        ++movies;
        // At most three frames are drawn: a movie of 2 frames gives frames 0 and 1.
        for (std::uint32_t frame = 0; frame < std::min<std::uint32_t>((*engine)->total_frames(), 3); ++frame) {
            SCOPED_TRACE(frame);
            // Remembered so that a frame which never reached the backend can be told apart.
            // Without it, last_items would still hold an earlier frame's items and be compared
            // with the wrong picture.
            std::size_t const calls = recorded.render_calls;
            // A frame must be prepared before it is rendered. A failure here ends the movie,
            // whereas a failed render below skips only that frame.
            if (!(*engine)->prepare_frame(frame))
                break;
            auto on_gpu = (*engine)->render_frame(frame);
            if (!on_gpu || recorded.render_calls == calls)
                continue; // a background frame or a video image: no items to compare
            RenderedFrame on_cpu
                = SwfCpuRenderer(width, height).render(recorded.last_background, recorded.last_items).value();
            // The CPU frame did not pass through the engine, so it takes over the index and time,
            // leaving only the image to differ.
            on_cpu.frame_index = on_gpu->frame_index;
            on_cpu.timestamp_secs = on_gpu->timestamp_secs;
            auto mask = test::edge_mask(width, height, recorded.last_items);
            // Extends the edge mask in place, so it must run before the comparison. On a texel
            // boundary a tiny rounding difference is enough to pick the neighbouring texel.
            test::mask_texel_boundaries(mask, width, height, recorded.last_items);
            auto const diff = test::compare_frames(
                on_cpu, *on_gpu, mask, test::pixel_tolerances(width, height, recorded.last_items));
            EXPECT_EQ(diff.mismatched, 0u) << diff.first << " (largest difference " << diff.largest_delta << ", "
                                           << recorded.last_items.size() << " items)";
            ++frames;
            compared += diff.compared;
        }
    }
    std::printf("[corpus] %zu movies, %zu frames, %zu interior pixels compared\n", movies, frames, compared);
}

} // namespace
} // namespace vantrel::swf
