#include "engine/ai/upscaler_command.h"

namespace vantrel::ai {

void append_device_args(std::vector<std::string>& args, std::optional<std::int32_t> gpu_id)
{
    if (!gpu_id)
        return;
    args.emplace_back("-g");
    args.push_back(std::to_string(*gpu_id));
}

std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path)
{
    constexpr std::string_view PREFIX = R"(\\?\)";
    const auto& text = path.native();
    if (std::string_view(text).starts_with(PREFIX))
        return std::filesystem::path(text.substr(PREFIX.size()));
    return path;
}

} // namespace vantrel::ai
