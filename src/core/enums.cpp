/*
 * Answers questions about the enums by using their values as indexes into name and format tables,
 * so enumerator order and table order must agree. Audio formats also convert to and from output
 * formats by a fixed offset. The one lookup that searches is input_format_from_path, which takes
 * an extension from a path and compares it with the input table.
 */
#include "core/enums.h"

#include "core/text.h"

namespace vantrel {

using namespace std::string_view_literals;

namespace {

// Compares lengths only; two entries swapped in a table would still compile and give wrong names.
static_assert(OUTPUT_FORMATS.size() == json::EnumIds<OutputFormat>::ids.size());
static_assert(INPUT_FORMATS.size() == json::EnumIds<InputFormat>::ids.size());

// Its length also sets the upper bound in audio_format_of, so it must have one name per
// AudioFormat.
constexpr std::array AUDIO_FORMAT_NAMES = { "Mp3"sv, "Wav"sv, "Aac"sv, "M4a"sv, "Flac"sv };
constexpr std::array VIDEO_CODEC_NAMES = { "H264"sv, "HEVC"sv, "VP9"sv, "ProRes"sv, "Xvid"sv };
constexpr std::array GOAL_NAMES = { "FormatConvert"sv, "Compress"sv, "DeviceAdapt"sv, "Custom"sv };
constexpr std::array COMPRESS_TIER_NAMES
    = { "HighQuality"sv, "Balanced"sv, "MaxCompress"sv, "TargetSize"sv, "Ratio"sv };
constexpr std::array CONTENT_TYPE_TEXTS = { "Static Banner/Ad"sv, "Timeline Animation"sv, "Courseware/MG Animation"sv,
    "ActionScript Game/App"sv, "Video-based SWF"sv, "Unknown"sv };
constexpr std::array BATCH_STATE_NAMES = { "Pending"sv, "Running"sv, "Completed"sv, "Failed"sv, "Cancelled"sv };

constexpr auto FIRST_AUDIO_OUTPUT = static_cast<std::size_t>(OutputFormat::Mp3);

// The value must be an enumerator that has an entry in the table, because operator[] does no
// bounds check.
template<typename E, std::size_t N>
std::string_view by_index(const std::array<std::string_view, N>& names, E value)
{
    return names[static_cast<std::size_t>(value)];
}

} // namespace

// Only a failed job shows its error, quoted inside the parentheses; other states give the bare
// name, such as "Running".
std::string BatchJobStatus::debug_text() const
{
    if (state == State::Failed)
        return fmt::format("Failed({})", text::debug_quoted(error));
    return std::string(BATCH_STATE_NAMES[static_cast<std::size_t>(state)]);
}

std::string_view display_name(OutputFormat format)
{
    return OUTPUT_FORMATS[static_cast<std::size_t>(format)].display_name;
}

std::string_view output_extension(OutputFormat format)
{
    return OUTPUT_FORMATS[static_cast<std::size_t>(format)].extension;
}

// Relies on the audio outputs standing together from Mp3 onward in AudioFormat's order. Two places
// after Mp3 gives 2, named "Aac"; anything before Mp3 or five or more places after it gives
// nullopt.
std::optional<AudioFormat> audio_format_of(OutputFormat format)
{
    auto index = static_cast<std::size_t>(format);
    if (index < FIRST_AUDIO_OUTPUT || index >= FIRST_AUDIO_OUTPUT + AUDIO_FORMAT_NAMES.size())
        return std::nullopt;
    return static_cast<AudioFormat>(index - FIRST_AUDIO_OUTPUT);
}

// The inverse of audio_format_of, adding the offset that the other subtracts, so it needs no empty
// case.
OutputFormat output_format_of(AudioFormat format)
{
    return static_cast<OutputFormat>(static_cast<std::size_t>(format) + FIRST_AUDIO_OUTPUT);
}

bool is_image_sequence(OutputFormat format)
{
    return format == OutputFormat::PngSeq || format == OutputFormat::BmpSeq || format == OutputFormat::JpgSeq
        || format == OutputFormat::TiffSeq;
}

// Looks at the text alone and never touches the disk. For "clips/Intro.SWF/" the name is
// "Intro.SWF" and the extension looked up is "swf".
std::optional<InputFormat> input_format_from_path(const std::filesystem::path& path)
{
    std::string_view text = path.native();
    // Both separators count; trailing separators are ignored.
    while (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        text.remove_suffix(1);
    auto separator = text.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? text : text.substr(separator + 1);
    // A two-character name ending in a colon, such as "C:", is a drive and not a file name.
    if (name.empty() || name == "." || name == ".." || (name.size() == 2 && name[1] == ':'))
        return std::nullopt;
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file, so ".swf" has no extension, while "a.b.swf" is cut at its
    // last dot.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    // Full Unicode lower-casing maps no non-ASCII scalar onto the ASCII letters of the table except the Kelvin
    // sign (to "k", which no extension holds), so lowering ASCII gives the same answers.
    std::string extension = text::ascii_lower(text::to_valid_utf8(name.substr(dot + 1)));
    // Empty candidates are skipped, so a name that ends in a dot, such as "clip.", matches
    // nothing. The first match in table order wins.
    for (const auto& info : INPUT_FORMATS)
        for (auto candidate : info.extensions)
            if (!candidate.empty() && candidate == extension)
                return info.format;
    return std::nullopt;
}

std::string_view debug_name(AudioFormat value)
{
    return by_index(AUDIO_FORMAT_NAMES, value);
}
std::string_view debug_name(InputFormat value)
{
    return INPUT_FORMATS[static_cast<std::size_t>(value)].debug_name;
}
std::string_view debug_name(VideoCodec value)
{
    return by_index(VIDEO_CODEC_NAMES, value);
}
std::string_view debug_name(Goal value)
{
    return by_index(GOAL_NAMES, value);
}
std::string_view debug_name(CompressTier value)
{
    return by_index(COMPRESS_TIER_NAMES, value);
}
std::string_view display_text(SwfContentType value)
{
    return by_index(CONTENT_TYPE_TEXTS, value);
}
std::string_view display_text(RenderMode value)
{
    // Shows the JSON id itself, so renaming the id changes the displayed text too.
    return json::id_of(value);
}
bool is_active(JobStatus status)
{
    return status == JobStatus::Running || status == JobStatus::Paused;
}

// Not the negation of is_active: a status named in neither function answers false to both.
bool is_finished(JobStatus status)
{
    return status == JobStatus::Completed || status == JobStatus::Failed || status == JobStatus::Cancelled;
}

} // namespace vantrel
