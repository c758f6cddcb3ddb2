#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "core/result.h"
#include "core/rgba_image.h"

// Output files outside the encoder's pipe: the check that a finished video decodes, the short form of ffmpeg's
// error output, removal of incomplete outputs, image-sequence folders and their frame files. All run
// synchronously on the caller's thread.
namespace vantrel::media {

// Decodes the first video frame of a finished output with ffmpeg on one decoder thread (not registered, waited
// for at once). An empty or missing file, or one that does not decode, is removed when below 1 KiB.
// AppError::Encoder.
Result<void> validate_output_video(const std::filesystem::path& ffmpeg, const std::filesystem::path& output);

// The files that an image-sequence pattern names and that exist now, in frame-number order. The pattern's file
// name holds one "%d" conversion, optionally zero-padded ("frame_%06d.png"); a name without one names itself.
std::vector<std::filesystem::path> existing_sequence_files(const std::filesystem::path& pattern);

// The check of validate_output_video for an image sequence written by ffmpeg: at least one frame file exists,
// none is empty, and the first one decodes. AppError::Encoder.
Result<void> validate_output_sequence(const std::filesystem::path& ffmpeg, const std::filesystem::path& pattern);

// Deletes the file when it is below 1024 bytes; a larger partial output stays. Never fails; logs.
void remove_incomplete_output(const std::filesystem::path&);

// Output name `number` in `folder`: "stem.ext", then "stem_1.ext", "stem_2.ext", …; for image sequences the
// folders "stem_ext", "stem_ext_1", ….
std::filesystem::path output_name_candidate(
    const std::filesystem::path& folder, std::string_view stem, OutputFormat, std::size_t number);

// Claims the output file of a run by creating it empty (O_EXCL), so nothing that was there before is ever
// written over: the planned path when it is free, else the next free name of the planned name's family
// ("<stem>_1.<ext>", …, `stem` when the planned name begins with it). Not for image sequences.
// AppError::Io "Cannot write the output {path}: {system error}" when the folder refuses the file.
Result<std::filesystem::path> claim_output_file(
    const std::filesystem::path& planned, std::string_view stem, OutputFormat);

// Removes the file when it is empty (a claim nothing was written into). Never fails.
void remove_empty_output(const std::filesystem::path&);

// True when the file decodes to its first video frame and its container states a duration. A file that does
// not is removed; for the partial output of a stopped run, which may only stay when it plays.
bool keep_if_playable(const std::filesystem::path& ffmpeg, const std::filesystem::path& output);

// The last 12 non-blank lines of ffmpeg's error output, joined by line feeds, cut to 2000 characters.
std::string stderr_tail(std::string_view text);

// Picks and creates the folder of an image-sequence output. The folder is claimed by creating it, so two jobs
// planning the same name get different folders ("<name>_1", "<name>_2", ...). AppError::Encoder.
Result<std::filesystem::path> create_image_sequence_folder(const std::filesystem::path& output_folder,
    const std::optional<std::filesystem::path>& planned_output, std::string_view fallback_name, OutputFormat);

// The frame file's name: "frame_000123.<ext>".
std::string sequence_frame_name(std::uint32_t frame_number, std::string_view extension);

// Writes one RGBA frame as folder/frame_NNNNNN.<ext>: BMP for bmp_seq, JPEG (alpha dropped) for jpg_seq, TIFF
// for tiff_seq, PNG for every other kind. An existing file is overwritten; a frame that fails half-written
// stays.
Result<void> write_sequence_frame(const RgbaImage& frame, const std::filesystem::path& folder,
    std::uint32_t frame_number, OutputFormat, std::uint8_t jpeg_quality);

} // namespace vantrel::media
