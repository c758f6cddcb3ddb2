/*
 * Defines the enumerations, the two format tables and the JSON id lists, so that a member can be
 * turned into an id, a label or a file extension, and an id back into its member. The link between
 * them is position: json::id_of uses a member's number as an index into EnumIds<Type>::ids, and
 * the JSON reader casts the index of a matching id back to the enum. Adding, moving or removing a
 * member therefore means changing its id list, and its table row if it has one, at the same
 * position. The tables are constant data viewing string literals, so they need no set-up call.
 */
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

// The closed sets of values every subsystem exchanges. Each member's number is its position; the tables below
// give the JSON ids, debug names and display names in member order.
namespace vantrel {

// id_of(OutputFormat::Mpeg) reads ids[18], which is "mpeg". A member inserted earlier without its
// id in the same spot would make the formats after it write a neighbour's id.
enum class OutputFormat : std::uint8_t {
    Mp4,
    Avi,
    AviAlpha,
    Mov,
    Flv,
    Wmv,
    Mkv,
    Gif,
    Webm,
    PngSeq,
    BmpSeq,
    JpgSeq,
    TiffSeq,
    Mp3,
    Wav,
    Aac,
    M4a,
    Flac,
    Mpeg,
    ThreeGp,
};

// Runs in the same order as Mp3 to Flac in OutputFormat, so member n here pairs with number 13 + n
// there: Flac is 4 here and 17 there. Keep both runs in step.
enum class AudioFormat : std::uint8_t { Mp3, Wav, Aac, M4a, Flac };

// These numbers are unrelated to those of OutputFormat: Mp4 is 3 here and 0 there, so a cast
// between the two gives a wrong format. Audio stands for eleven extensions at once and does not
// tell which audio format a file has.
enum class InputFormat : std::uint8_t { Swf, Flv, Avi, Mp4, WebM, Mkv, Mov, Wmv, MpegTs, Mpeg, ThreeGp, Audio };

enum class VideoCodec : std::uint8_t { H264, Hevc, Vp9, Prores, Xvid };

enum class QualityTier : std::uint8_t { Fast, Balanced, High };

enum class Goal : std::uint8_t { FormatConvert, Compress, DeviceAdapt, Custom };

// The id "balanced" also belongs to QualityTier; the two do not clash because an id is looked up
// only in the list of the type being read.
enum class CompressTier : std::uint8_t { HighQuality, Balanced, MaxCompress, TargetSize, Ratio };

enum class RateControl : std::uint8_t { Quality, Crf, Cbr, Vbr };

enum class WatermarkPosition : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight, Center };

enum class JobStatus : std::uint8_t { Pending, Running, Paused, Completed, Failed, Cancelled };

enum class SwfContentType : std::uint8_t { StaticBanner, TimelineAnimation, Courseware, Game, VideoBased, Unknown };

enum class RenderMode : std::uint8_t { Compile, Compatibility };

enum class EnhancePhase : std::uint8_t {
    Queued,
    Analyzing,
    Extracting,
    Upscaling,
    Encoding,
    Finalizing,
    Done,
    Failed,
    Cancelled,
};

// The state of a batch-list entry; Failed carries the error text.
struct BatchJobStatus {
    // Has no Paused, so the numbers part from JobStatus after Running: Completed is 2 here and 3
    // there. Convert member by member, not with a cast.
    enum class State : std::uint8_t { Pending, Running, Completed, Failed, Cancelled };
    State state { State::Pending };
    std::string error;

    // "Pending", …, or Failed("<error as a quoted debug literal>").
    std::string debug_text() const;
    // Compares the text as well as the state, so two Failed entries with different errors are
    // unequal.
    bool operator==(const BatchJobStatus&) const = default;
};

struct OutputFormatInfo {
    OutputFormat format;
    std::string_view id;
    std::string_view display_name;
    std::string_view extension; // of the output file, or of each image of a sequence
};

// Both Avi and AviAlpha use "avi", so an extension alone cannot be mapped back to one output
// format; the id can, as it is unique.
inline constexpr std::array OUTPUT_FORMATS = {
    OutputFormatInfo { OutputFormat::Mp4, "mp4", "MP4 (H.264)", "mp4" },
    OutputFormatInfo { OutputFormat::Avi, "avi", "AVI (MPEG-4)", "avi" },
    OutputFormatInfo { OutputFormat::AviAlpha, "avi_alpha", "AVI with Alpha (RGBA)", "avi" },
    OutputFormatInfo { OutputFormat::Mov, "mov", "MOV (ProRes)", "mov" },
    OutputFormatInfo { OutputFormat::Flv, "flv", "FLV", "flv" },
    OutputFormatInfo { OutputFormat::Wmv, "wmv", "WMV", "wmv" },
    OutputFormatInfo { OutputFormat::Mkv, "mkv", "MKV (VP9)", "mkv" },
    OutputFormatInfo { OutputFormat::Gif, "gif", "Animated GIF", "gif" },
    OutputFormatInfo { OutputFormat::Webm, "webm", "WebM (VP9)", "webm" },
    OutputFormatInfo { OutputFormat::PngSeq, "png_seq", "PNG Sequence", "png" },
    OutputFormatInfo { OutputFormat::BmpSeq, "bmp_seq", "BMP Sequence", "bmp" },
    OutputFormatInfo { OutputFormat::JpgSeq, "jpg_seq", "JPG Sequence", "jpg" },
    OutputFormatInfo { OutputFormat::TiffSeq, "tiff_seq", "TIFF Sequence", "tiff" },
    OutputFormatInfo { OutputFormat::Mp3, "mp3", "MP3 (Audio)", "mp3" },
    OutputFormatInfo { OutputFormat::Wav, "wav", "WAV (Audio)", "wav" },
    OutputFormatInfo { OutputFormat::Aac, "aac", "AAC (Audio)", "aac" },
    OutputFormatInfo { OutputFormat::M4a, "m4a", "M4A (AAC)", "m4a" },
    OutputFormatInfo { OutputFormat::Flac, "flac", "FLAC (Lossless)", "flac" },
    OutputFormatInfo { OutputFormat::Mpeg, "mpeg", "MPEG (DVD)", "mpg" },
    OutputFormatInfo { OutputFormat::ThreeGp, "3gp", "3GP (Mobile)", "3gp" },
};

// The array size is set by the Audio row, which fills all 11 slots; a twelfth audio extension
// needs a larger array.
struct InputFormatInfo {
    InputFormat format;
    std::string_view id;
    std::string_view debug_name;
    std::array<std::string_view, 11> extensions; // unused slots are empty
};

// No extension stands in two rows, so the result of a search does not depend on row order. A
// search has to pass over the unused slots, or a file name without an extension would match the
// first of them, in the Swf row.
inline constexpr std::array INPUT_FORMATS = {
    InputFormatInfo { InputFormat::Swf, "swf", "Swf", { "swf", "exe" } },
    InputFormatInfo { InputFormat::Flv, "flv", "Flv", { "flv" } },
    InputFormatInfo { InputFormat::Avi, "avi", "Avi", { "avi" } },
    InputFormatInfo { InputFormat::Mp4, "mp4", "Mp4", { "mp4", "m4v" } },
    InputFormatInfo { InputFormat::WebM, "webm", "WebM", { "webm" } },
    InputFormatInfo { InputFormat::Mkv, "mkv", "Mkv", { "mkv" } },
    InputFormatInfo { InputFormat::Mov, "mov", "Mov", { "mov" } },
    InputFormatInfo { InputFormat::Wmv, "wmv", "Wmv", { "wmv" } },
    InputFormatInfo { InputFormat::MpegTs, "mpegts", "MpegTs", { "ts", "m2ts", "mts" } },
    InputFormatInfo { InputFormat::Mpeg, "mpeg", "Mpeg", { "mpeg", "mpg", "vob" } },
    InputFormatInfo { InputFormat::ThreeGp, "3gp", "ThreeGp", { "3gp", "3g2" } },
    InputFormatInfo { InputFormat::Audio, "audio", "Audio",
        { "mp3", "wav", "aac", "m4a", "flac", "ogg", "oga", "wma", "opus", "aiff", "aif" } },
};

std::string_view display_name(OutputFormat);
// The file extension of each output kind (avi_alpha writes avi, mpeg writes mpg).
std::string_view output_extension(OutputFormat);
// The audio-only kind of members 13 to 17; none for every other format.
std::optional<AudioFormat> audio_format_of(OutputFormat);
OutputFormat output_format_of(AudioFormat);
bool is_image_sequence(OutputFormat);

// The input kind by file-name extension (the last component's text after its last dot, Unicode-lowered).
std::optional<InputFormat> input_format_from_path(const std::filesystem::path&);

std::string_view debug_name(AudioFormat);
std::string_view debug_name(InputFormat);
std::string_view debug_name(VideoCodec);
std::string_view debug_name(Goal);
std::string_view debug_name(CompressTier);
std::string_view display_text(SwfContentType);
std::string_view display_text(RenderMode);
bool is_active(JobStatus);
// Completed, Failed or Cancelled.
bool is_finished(JobStatus);

} // namespace vantrel

namespace vantrel::json {

// Specialises EnumIds, which is what makes a type satisfy JsonEnum; without it write_json stops at
// its static_assert. The stringised type name appears in reader errors such as "enum
// OutputFormat". to_array takes its length from the arguments, not from the enum, so list exactly
// one id per member.
#define VANTREL_ENUM_IDS(Type, ...)                                                                                    \
    template<>                                                                                                         \
    struct EnumIds<Type> {                                                                                             \
        static constexpr std::string_view name = #Type;                                                                \
        static constexpr auto ids = std::to_array<std::string_view>({ __VA_ARGS__ });                                  \
    }

// Repeats the id column of OUTPUT_FORMATS, so change both together.
VANTREL_ENUM_IDS(OutputFormat, "mp4", "avi", "avi_alpha", "mov", "flv", "wmv", "mkv", "gif", "webm", "png_seq",
    "bmp_seq", "jpg_seq", "tiff_seq", "mp3", "wav", "aac", "m4a", "flac", "mpeg", "3gp");
VANTREL_ENUM_IDS(
    InputFormat, "swf", "flv", "avi", "mp4", "webm", "mkv", "mov", "wmv", "mpegts", "mpeg", "3gp", "audio");
VANTREL_ENUM_IDS(VideoCodec, "h264", "hevc", "vp9", "prores", "xvid");
VANTREL_ENUM_IDS(QualityTier, "fast", "balanced", "high");
VANTREL_ENUM_IDS(Goal, "format_convert", "compress", "device_adapt", "custom");
VANTREL_ENUM_IDS(CompressTier, "high_quality", "balanced", "max_compress", "target_size", "ratio");
VANTREL_ENUM_IDS(RateControl, "quality", "crf", "cbr", "vbr");
VANTREL_ENUM_IDS(WatermarkPosition, "top_left", "top_right", "bottom_left", "bottom_right", "center");
// Ids are matched byte for byte, so the capitals count: "pending" is an unknown variant here.
VANTREL_ENUM_IDS(JobStatus, "Pending", "Running", "Paused", "Completed", "Failed", "Cancelled");
VANTREL_ENUM_IDS(SwfContentType, "StaticBanner", "TimelineAnimation", "Courseware", "Game", "VideoBased", "Unknown");
VANTREL_ENUM_IDS(RenderMode, "Compile", "Compatibility");
// Lower case, unlike JobStatus: "failed" is valid here and "Failed" is not.
VANTREL_ENUM_IDS(EnhancePhase, "queued", "analyzing", "extracting", "upscaling", "encoding", "finalizing", "done",
    "failed", "cancelled");
#undef VANTREL_ENUM_IDS

} // namespace vantrel::json
