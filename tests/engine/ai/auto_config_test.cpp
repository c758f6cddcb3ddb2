/*
 * Checks how a model, scale, device, tile size and segment length are chosen for an AI job,
 * together with the model picker and the parsers for content and quality texts. status_with builds
 * a component status in memory from the real catalogue, so no files or adapters are needed. The
 * table tests pass each case to the function and compare the complete result, including the reason
 * text. Other tests edit catalogue entries by index, 1 for realesrgan-x4plus and 2 for
 * realesrgan-x4plus-anime, and so depend on the catalogue's order.
 */
#include <gtest/gtest.h>

#include "engine/ai/ai_components.h"
#include "engine/ai/auto_config.h"
#include "support/log_capture.h"

namespace vantrel {
namespace {

// A component status with the named catalogue models present, the loader found or not, and these adapters.
AiComponentStatus status_with(
    std::vector<std::string_view> present, bool vulkan = true, std::vector<std::string> adapters = {})
{
    AiComponentStatus status;
    // The whole catalogue stays in the list and absence is marked by `present` alone, so indexes
    // into status.models are the same whichever models a test names.
    status.models = ai::model_catalog();
    // A name that is not in the catalogue matches nothing and raises no error; a mistyped id
    // simply leaves that model absent.
    for (auto& model : status.models)
        model.present = std::ranges::find(present, model.id) != present.end();
    status.vulkan.runtime_found = vulkan;
    // The device id is the position in the list: { "Intel UHD", "NVIDIA Basic Remote Adapter" }
    // get ids 0 and 1.
    for (std::uint32_t i = 0; i < adapters.size(); ++i)
        status.vulkan.gpus.push_back(GpuInfo { i, adapters[i], {}, {}, "discrete_or_integrated" });
    // The status holds the adapters twice. A test that replaces one list later has to know that
    // the other keeps its old content.
    status.gpus = status.vulkan.gpus;
    return status;
}

constexpr std::string_view V3 = "realesr-animevideov3";
constexpr std::string_view X4 = "realesrgan-x4plus";
constexpr std::string_view X4A = "realesrgan-x4plus-anime";

// A scale left open and a scale asked for are judged differently: x4plus comes out at 4x when the
// request names no scale, but a request for 2x or 3x from it is granted.
TEST(AutoConfigure, Cases)
{
    struct Case {
        const char* name;
        AiComponentStatus status;
        ai::AutoConfigRequest request;
        // In the expected values an empty GPU id leaves the choice to Vulkan and -1 means CPU.
        // Tile size 0 appears as "tile=auto" in the reason. A requested id of 1 also ends up
        // empty, with the ignored id named in the label.
        AutoConfig expected;
    };
    using ai::AutoConfigRequest;
    using enum QualityTier;
    // Where no length is requested, it starts from the source size: 8 s at 640x360, 6 s at
    // 1280x720, 5 s at 1920x1080 and 4 s at 3840x2160. At 4x it is multiplied by 0.75, so 1080p
    // gives 5 × 0.75 = 3.75 s; at 2x and 3x it stays as it is. Without the loader it is then
    // capped, 6 s becoming 4 s. The reason rounds to whole seconds, half to even: 3.75 is written
    // as 4, 4.5 as 4 and 2.5 as 2, while the field keeps the exact value.
    const Case cases[] = {
        { "720p balanced prefers the video model at 2x", status_with({ V3, X4 }),
            AutoConfigRequest { .width = 1280, .height = 720 },
            { "realesr-animevideov3", 2, {}, 0, 6, true, "GPU (Vulkan auto)",
                "model=realesr-animevideov3 scale=2x device=GPU (Vulkan auto) tile=auto segment=6s "
                "(GPU preferred, CPU fallback)" } },
        { "high tier on a small source: x4plus at 4x, 8 s × 0.75", status_with({ V3, X4 }),
            AutoConfigRequest { .width = 640, .height = 360, .tier = High },
            { "realesrgan-x4plus", 4, {}, 0, 6, true, "GPU (Vulkan auto)",
                "model=realesrgan-x4plus scale=4x device=GPU (Vulkan auto) tile=auto segment=6s "
                "(GPU preferred, CPU fallback)" } },
        { "anime balanced prefers the video model", status_with({ V3, X4, X4A }),
            AutoConfigRequest { .anime = true, .width = 1920, .height = 1080 },
            { "realesr-animevideov3", 2, {}, 0, 5, true, "GPU (Vulkan auto)",
                "model=realesr-animevideov3 scale=2x device=GPU (Vulkan auto) tile=auto segment=5s "
                "(GPU preferred, CPU fallback)" } },
        { "anime high prefers x4plus-anime; 3.75 s is written as 4", status_with({ V3, X4, X4A }),
            AutoConfigRequest { .anime = true, .width = 1920, .height = 1080, .tier = High },
            { "realesrgan-x4plus-anime", 4, {}, 0, 3.75, true, "GPU (Vulkan auto)",
                "model=realesrgan-x4plus-anime scale=4x device=GPU (Vulkan auto) tile=auto segment=4s "
                "(GPU preferred, CPU fallback)" } },
        { "requested GPU 1 is ignored in favour of Vulkan's choice", status_with({ V3 }),
            AutoConfigRequest { .width = 1280, .height = 720, .gpu_id = 1 },
            { "realesr-animevideov3", 2, {}, 0, 6, true, "GPU preferred (ignore sysfs id 1, use Vulkan auto)",
                "model=realesr-animevideov3 scale=2x device=GPU preferred (ignore sysfs id 1, use Vulkan auto) "
                "tile=auto segment=6s (GPU preferred, CPU fallback)" } },
        { "requested CPU keeps the loader's tile", status_with({ V3 }),
            AutoConfigRequest { .width = 1280, .height = 720, .gpu_id = -1 },
            { "realesr-animevideov3", 2, -1, 0, 6, true, "CPU",
                "model=realesr-animevideov3 scale=2x device=CPU tile=auto segment=6s (GPU preferred, CPU fallback)" } },
        { "no Vulkan loader: CPU, tile 128, at most 4 s", status_with({ V3 }, false),
            AutoConfigRequest { .width = 1280, .height = 720, .gpu_id = -7 },
            { "realesr-animevideov3", 2, -1, 128, 4, true, "CPU (no Vulkan GPU)",
                "model=realesr-animevideov3 scale=2x device=CPU (no Vulkan GPU) tile=128 segment=4s "
                "(no Vulkan GPU — CPU)" } },
        { "a basic remote NVIDIA adapter is named but not strong",
            status_with({ X4, X4A }, true, { "Intel UHD", "NVIDIA Basic Remote Adapter" }),
            AutoConfigRequest { .width = 640, .height = 360 },
            { "realesrgan-x4plus", 4, {}, 0, 6, true, "GPU (NVIDIA Basic Remote Adapter)",
                "model=realesrgan-x4plus scale=4x device=GPU (NVIDIA Basic Remote Adapter) tile=auto segment=6s "
                "(GPU preferred, CPU fallback)" } },
        { "720p at 4x: 6 s × 0.75 = 4.5 s, written as 4 (half to even)", status_with({ X4 }),
            AutoConfigRequest { .width = 1280, .height = 720 },
            { "realesrgan-x4plus", 4, {}, 0, 4.5, true, "GPU (Vulkan auto)",
                "model=realesrgan-x4plus scale=4x device=GPU (Vulkan auto) tile=auto segment=4s "
                "(GPU preferred, CPU fallback)" } },
        { "4K at 4x: 4 s × 0.75 = 3 s", status_with({ X4 }), AutoConfigRequest { .width = 3840, .height = 2160 },
            { "realesrgan-x4plus", 4, {}, 0, 3, true, "GPU (Vulkan auto)",
                "model=realesrgan-x4plus scale=4x device=GPU (Vulkan auto) tile=auto segment=3s "
                "(GPU preferred, CPU fallback)" } },
        { "a requested length is kept as given", status_with({ V3 }),
            AutoConfigRequest { .width = 1280, .height = 720, .segment_secs = 2.5 },
            { "realesr-animevideov3", 2, {}, 0, 2.5, true, "GPU (Vulkan auto)",
                "model=realesr-animevideov3 scale=2x device=GPU (Vulkan auto) tile=auto segment=2s "
                "(GPU preferred, CPU fallback)" } },
        { "fast tier takes the first scale without 2", status_with({ X4 }),
            AutoConfigRequest { .width = 320, .height = 240, .tier = Fast },
            { "realesrgan-x4plus", 4, {}, 0, 6, true, "GPU (Vulkan auto)",
                "model=realesrgan-x4plus scale=4x device=GPU (Vulkan auto) tile=auto segment=6s "
                "(GPU preferred, CPU fallback)" } },
        { "high tier on a large source takes 2 when there", status_with({ V3 }),
            AutoConfigRequest { .width = 1920, .height = 1080, .tier = High },
            { "realesr-animevideov3", 2, {}, 0, 5, true, "GPU (Vulkan auto)",
                "model=realesr-animevideov3 scale=2x device=GPU (Vulkan auto) tile=auto segment=5s "
                "(GPU preferred, CPU fallback)" } },
        { "an x4 model alone serves a requested 2x", status_with({ X4 }),
            AutoConfigRequest { .width = 1280, .height = 720, .scale = 2 },
            { "realesrgan-x4plus", 2, {}, 0, 6, true, "GPU (Vulkan auto)",
                "model=realesrgan-x4plus scale=2x device=GPU (Vulkan auto) tile=auto segment=6s "
                "(GPU preferred, CPU fallback)" } },
        { "a requested x4 model at 3x is taken as asked", status_with({ V3, X4 }),
            AutoConfigRequest { .width = 1280, .height = 720, .model_id = "realesrgan-x4plus", .scale = 3 },
            { "realesrgan-x4plus", 3, {}, 0, 6, true, "GPU (Vulkan auto)",
                "model=realesrgan-x4plus scale=3x device=GPU (Vulkan auto) tile=auto segment=6s "
                "(GPU preferred, CPU fallback)" } },
        { "a requested scale that both serve: the tier's preference", status_with({ V3, X4 }),
            AutoConfigRequest { .width = 640, .height = 360, .scale = 3, .tier = High },
            { "realesrgan-x4plus", 3, {}, 0, 8, true, "GPU (Vulkan auto)",
                "model=realesrgan-x4plus scale=3x device=GPU (Vulkan auto) tile=auto segment=8s "
                "(GPU preferred, CPU fallback)" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = ai::auto_configure(c.status, c.request);
        // A failed case ends the whole test here, because reading the result below needs a value;
        // the cases after it are then not run.
        ASSERT_TRUE(config) << config.error().message();
        // Compares the label and reason too, so a change in their wording has to be carried into
        // the table.
        EXPECT_EQ(*config, c.expected);
    }
}

TEST(AutoConfigure, StrongAdapterLiftsBalancedScale)
{
    // Balanced with a model without 2x: 4x only with a strong adapter on a small source.
    auto request = ai::AutoConfigRequest { .width = 640, .height = 360 };
    // The catalogue entry gives 4x with this adapter and with the basic one below, so these two
    // lines fix the result but do not tell strong from weak. The edited scale list further down
    // does that.
    EXPECT_EQ(MUST(ai::auto_configure(status_with({ X4A }, true, { "Intel(R) Arc(TM) A770" }), request)).scale, 4);
    EXPECT_EQ(MUST(ai::auto_configure(status_with({ X4A }, true, { "Intel(R) Arc(TM) A770" }), request)).device_label,
        "GPU (Intel(R) Arc(TM) A770)");
    EXPECT_EQ(MUST(ai::auto_configure(status_with({ X4A }, true, { "Microsoft Basic Render" }), request)).scale, 4);
    // An estimate above 2048 MB keeps the first scale; that is 4 here too, so build one with 3 and 4.
    auto status = status_with({ X4A }, true, { "GeForce GTX 1060" });
    // With 3 first, 4 also there and no 2, the two outcomes can be told apart: 3 is the plain
    // first scale and 4 is the lifted one.
    status.models[2].supported_scales = { 3, 4 };
    EXPECT_EQ(MUST(ai::auto_configure(status, request)).scale, 4);
    // 4096 is above the 2048 MB limit, so the strong adapter no longer lifts the scale and the
    // first one, 3, is taken.
    status.models[2].estimated_vram_mb = 4096;
    EXPECT_EQ(MUST(ai::auto_configure(status, request)).scale, 3);
    // Puts the estimate back under the limit, so that the weak adapter set next is the one thing
    // left to hold the scale at 3.
    status.models[2].estimated_vram_mb = 1024;
    // Replaces status.gpus alone; status.vulkan.gpus still holds the GTX 1060. The result of 3
    // therefore also shows which list decides whether an adapter is strong.
    status.gpus = { GpuInfo { 0, "NVIDIA Basic Remote Adapter", {}, {}, {} } };
    EXPECT_EQ(MUST(ai::auto_configure(status, request)).scale, 3);
    // With no scales listed there is no first one to take, and the model's native scale is used
    // instead.
    status.models[2].supported_scales = {};
    status.models[2].native_scale = 4;
    EXPECT_EQ(MUST(ai::auto_configure(status, request)).scale, 4);
}

TEST(AutoConfigure, Errors)
{
    struct Case {
        const char* name;
        AiComponentStatus status;
        ai::AutoConfigRequest request;
        const char* error;
    };
    // A catalogue model that is not installed and a name outside the catalogue give the same
    // wording. The message for an unserved scale lists the present models with the scales they can
    // be asked for, so x4plus shows 2 and 3 beside its 4.
    const Case cases[] = {
        { "nothing present", status_with({}), {}, "No AI models installed" },
        { "no present model has the scale", status_with({ V3, X4 }), { .scale = 5 },
            "No installed model supports 5x enhance (have: realesr-animevideov3[2, 3, 4], realesrgan-x4plus[2, 3, "
            "4])" },
        { "a requested model that is not installed", status_with({ V3 }), { .model_id = "realesrgan-x4plus" },
            "Model not available: realesrgan-x4plus" },
        { "a name outside the catalogue", status_with({ V3 }), { .model_id = "other" }, "Model not available: other" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = ai::auto_configure(c.status, c.request);
        // Reading the error needs a failed result, so a case that succeeds stops the test here.
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().message(), c.error);
    }
}

TEST(AutoConfigure, SubstituteForAModelWithoutTheScale)
{
    // Has to exist before auto_configure runs, or the warning checked below would not be captured.
    test::LogCapture log;
    // A model trained for 2x cannot be asked for 3x.
    auto status = status_with({ V3, X4 });
    // Both fields are changed because a model with native scale 4 can be asked for 2x and 3x as
    // well, and would then be taken as requested without a substitute.
    status.models[1].native_scale = 2;
    status.models[1].supported_scales = { 2 };
    auto config = MUST(
        ai::auto_configure(status, { .width = 1280, .height = 720, .model_id = "realesrgan-x4plus", .scale = 3 }));
    // When the requested model and the requested scale cannot both be had, the scale is kept and
    // the model gives way.
    EXPECT_EQ(config.model_id, "realesr-animevideov3");
    EXPECT_EQ(config.scale, 3);
    auto records = log.records();
    // Exactly one warning is expected for the substitution; the check also protects the access to
    // the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].target, "vantrel_lib::engine::ai::auto_config");
    EXPECT_EQ(records[0].message, "[AI] realesrgan-x4plus does not support 3x; using realesr-animevideov3 instead");
}

TEST(PickModel, PreferencesThenContentThenFirst)
{
    auto catalog = ai::model_catalog();
    struct Case {
        const char* name;
        // Index 0 is realesr-animevideov3, 1 is realesrgan-x4plus and 2 is
        // realesrgan-x4plus-anime. The expected ids hold just as long as the catalogue keeps that
        // order.
        std::vector<std::size_t> models; // catalogue indexes
        bool anime;
        QualityTier tier;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "anime high", { 0, 1, 2 }, true, QualityTier::High, "realesrgan-x4plus-anime" },
        { "anime fast", { 0, 1, 2 }, true, QualityTier::Fast, "realesr-animevideov3" },
        { "general high", { 0, 1, 2 }, false, QualityTier::High, "realesrgan-x4plus" },
        { "general balanced", { 0, 1, 2 }, false, QualityTier::Balanced, "realesr-animevideov3" },
        { "anime high without anime models", { 1 }, true, QualityTier::High, "realesrgan-x4plus" },
        { "empty", {}, false, QualityTier::Balanced, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AiModelInfo> models;
        for (auto index : c.models)
            models.push_back(catalog[index]);
        // The result is a pointer, null for an empty list. It is read while `models` is still
        // alive, within the same pass of the loop.
        const auto* picked = ai::pick_model(models, c.anime, c.tier);
        EXPECT_EQ(picked ? std::optional<std::string>(picked->id) : std::nullopt, c.expected);
    }

    // Unknown models: first with the wanted content type, else the first.
    std::vector<AiModelInfo> others { { .id = "a", .content_types = { 1 } }, { .id = "b", .content_types = { 0 } },
        { .id = "c", .content_types = { 2 } } };
    // Content type 0 answers the anime wish and 2 the general one. "b" and "c" are found although
    // "a" comes first, so a content match goes before position.
    EXPECT_EQ(ai::pick_model(others, true, QualityTier::Fast)->id, "b");
    EXPECT_EQ(ai::pick_model(others, false, QualityTier::Fast)->id, "c");
    // Without "c" no entry has type 2, so the general wish falls back to the first entry, "a".
    others.pop_back();
    EXPECT_EQ(ai::pick_model(others, false, QualityTier::Fast)->id, "a");
}

TEST(ContentAndTierTexts, Parse)
{
    // Surrounding white space and letter case are ignored, but the whole word must match: "
    // Cartoon\n" counts as anime and "animes" does not.
    for (auto [text, anime] :
        std::initializer_list<std::pair<std::string_view, bool>> { { "anime", true }, { " Cartoon\n", true },
            { "ANIMATION", true }, { "general", false }, { "", false }, { "animes", false } }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ai::is_anime_content(text), anime);
    }
    // An empty or unknown text is no error and reads as balanced, so "ultra" does not become the
    // high tier.
    for (auto [text, tier] : std::initializer_list<std::pair<std::string_view, QualityTier>> {
             { "fast", QualityTier::Fast }, { " FAST ", QualityTier::Fast }, { "high", QualityTier::High },
             { "High_Quality", QualityTier::High }, { "balanced", QualityTier::Balanced },
             { "", QualityTier::Balanced }, { "ultra", QualityTier::Balanced } }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ai::parse_quality_tier(text), tier);
    }
}

} // namespace
} // namespace vantrel
