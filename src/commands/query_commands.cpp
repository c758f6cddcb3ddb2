/*
 * Answers questions about a file or a block of bytes without touching the job list. The two SWF
 * analyses share swf_report_answer, which turns a report or a failure into the command's answer,
 * while the other file queries call one engine function and serialise its record. Commands that
 * need external tools resolve them on each call from a copy of the settings, so changed settings
 * count from the next request.
 */
#include "commands/query_commands.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/convert_settings.h"
#include "engine/pipeline/media_analysis.h"
#include "engine/pipeline/target_size.h"
#include "engine/swf/swf_analyzer.h"
#include "engine/swf/swf_runtime.h"
#include "platform/web_shell.h"

namespace vantrel::commands {

namespace {

// The analyzer's plain failure texts become SWF parse errors.
Result<json::OrderedJson> swf_report_answer(Result<swf::SwfAnalysis> report)
{
    if (!report)
        return AppError::swf_parse(report.error().message());
    // The report's objects keep their ascending key order through the text.
    try {
        // The round trip through text converts the analyzer's JSON type into the ordered one,
        // which keeps keys in the order they are read.
        return json::OrderedJson::parse(swf::serialize_swf_analysis(*report).dump());
    } catch (const json::OrderedJson::exception&) {
        // This is a successful Result whose object has an `error` field, so a caller must look
        // inside the answer to notice it.
        return json::OrderedJson { { "error", "serialization failed" } };
    }
}

} // namespace

Result<json::OrderedJson> analyze_swf_bytes(const CommandContext& context)
{
    auto data = TRY(context.args().required<std::vector<std::uint8_t>>("data"));
    return swf_report_answer(swf::analyze_swf_data(data));
}

Result<json::OrderedJson> analyze_swf(const CommandContext& context)
{
    auto path = TRY(context.args().required<std::string>("path"));
    std::error_code error;
    // A status that cannot be read, for instance behind a folder without search permission, is
    // answered as not found too. A folder passes this test and is left to the analyzer.
    if (auto status = std::filesystem::status(path, error); error || !std::filesystem::exists(status))
        return AppError::system(fmt::format("File not found: {}", path));
    return swf_report_answer(swf::analyze_swf_file(path));
}

Result<json::OrderedJson> get_swf_info(const CommandContext& context)
{
    auto path = TRY(context.args().required<std::string>("path"));
    return TRY(swf::load_swf_summary(path)).to_json();
}

Result<json::OrderedJson> analyze_media(const CommandContext& context)
{
    auto path = TRY(context.args().required<std::string>("path"));
    const auto& state = context.state();
    auto tools = media::resolve_media_tools(state.settings->copy(), state.runtime);
    return TRY(pipeline::analyze_media_file(path, tools)).to_json();
}

Result<json::OrderedJson> estimate_output(const CommandContext& context)
{
    // Read first, so a malformed request returns before any tools are resolved.
    auto request = TRY(context.args().required<OutputEstimateRequest>("request"));
    const auto& state = context.state();
    auto tools = media::resolve_media_tools(state.settings->copy(), state.runtime);
    return TRY(pipeline::estimate_output_for_file(request, tools)).to_json();
}

Result<json::OrderedJson> get_app_version(const CommandContext& context)
{
    return json::OrderedJson(context.app.core().config().version);
}

} // namespace vantrel::commands
