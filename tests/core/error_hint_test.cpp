/*
 * Pins the texts an AppError shows and the way classify_error_text and job_error_hint turn such a
 * text into a short code with advice. The classifier works from plain text, so error objects first
 * go through to_string(), and the table mixes those with raw messages. The errno cases rest on
 * Linux numbers and wording.
 */
#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/error_hint.h"

namespace vantrel {
namespace {

TEST(AppError, DisplayTexts)
{
    // Each kind puts its own prefix before the detail, except other(), which shows the detail
    // unchanged, and ffmpeg_not_found(), which takes no detail and has a fixed sentence.
    const std::pair<AppError, const char*> cases[] = {
        { AppError::io("unexpected end of file"), "IO error: unexpected end of file" },
        { AppError::swf_parse("x"), "SWF parse error: x" },
        { AppError::swf_runtime("x"), "SWF runtime error: x" },
        { AppError::render("x"), "Render error: x" },
        { AppError::audio("x"), "Audio error: x" },
        { AppError::encoder("x"), "Encoder error: x" },
        { AppError::ffmpeg_not_found(), "FFmpeg not found. Please place ffmpeg in 3rd/ffmpeg/ directory." },
        { AppError::pipeline("x"), "Pipeline error: x" },
        { AppError::job("x"), "Job error: x" },
        { AppError::config("x"), "Config error: x" },
        { AppError::system("x"), "System error: x" },
        { AppError::other("x"), "x" },
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.to_string(), text);
    // io_errno() adds the system's text and the number, 28 for ENOSPC on Linux. The number also
    // stays readable through os_code().
    EXPECT_EQ(AppError::io_errno(ENOSPC).to_string(), "IO error: No space left on device (os error 28)");
    EXPECT_EQ(AppError::io_errno(ENOSPC).os_code(), ENOSPC);
}

TEST(ErrorHint, Classification)
{
    struct Case {
        std::string text;
        const char* code;
    };
    // A text can hold several clues, so precedence matters: a full disk behind "Encoder error:" is
    // disk_full, while "cancelled" behind that same prefix remains an encoder error.
    const Case cases[] = {
        { "", "unknown" },
        { "Cancelled by user", "cancelled" },
        { "Encoder error: cancelled while writing", "encoder" },
        { "Encoder error: FFmpeg exited with error: out.avi: No space left on device", "disk_full" },
        { AppError::io_errno(ENOSPC).to_string(), "disk_full" },
        { AppError::io_errno(EDQUOT).to_string(), "disk_full" },
        { AppError::io_errno(EACCES).to_string(), "permission" },
        { AppError::io_errno(EPERM).to_string(), "permission" },
        { AppError::io_errno(EROFS).to_string(), "permission" },
        { "Encoder error: Fast transcode failed: /out/clip.mp4: Permission denied", "permission" },
        // Linux codes: 5 is EIO, 53 is EBADR; neither is a permission problem.
        { AppError::io_errno(EIO).to_string(), "unknown" },
        { "Failed to read (os error 53)", "unknown" },
        // Words inside a path are no cause.
        { "Job error: Output /media/disk/Permission denied/clip.mp4 is the job's own input file", "unknown" },
        { "Job error: Output /home/u/cancelled/no such file or directory.avi is busy", "unknown" },
        { "Job error: Output /videos/h264_nvenc/clip.mp4 is being written by another running job", "unknown" },
        { "Encoder error: Output video validation failed: /media/disk/clip.avi", "encoder" },
        { "Invalid data found when processing input", "source_corrupt" },
        { "moov atom not found", "source_corrupt" },
        { AppError::ffmpeg_not_found().to_string(), "ffmpeg_missing" },
        { "program not found", "ffmpeg_missing" },
        { "h264_NVENC failed", "encoder" },
        { "QSV session failed", "encoder" },
        { "Job error: Cancelled by user", "cancelled" },
        { AppError::io_errno(ENOENT).to_string(), "path" },
        { "ÄNCODER", "unknown" }, // capitals outside ASCII are not lowered
        { "something odd", "unknown" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classify_error_text(c.text), c.code);
    }
}

TEST(ErrorHint, MessageIsCutToFourHundredCharacters)
{
    auto hint = job_error_hint(std::string(1000, 'x'));
    EXPECT_EQ(hint.message.size(), 400U);
    EXPECT_EQ(hint.code, "unknown");
    EXPECT_EQ(hint.suggestion, "Review the error details, adjust settings if needed, then retry.");

    // The limit counts characters, not bytes: 400 of these take 1200 bytes and must come back
    // whole. A cut at 400 bytes would keep 133 characters and one stray byte.
    std::string wide;
    for (int i = 0; i < 400; ++i)
        wide += "\xE7\xA3\x81"; // 磁, three bytes each
    EXPECT_EQ(job_error_hint(wide).message, wide);
    // The 401st character is dropped as a unit, with no partial bytes and no ellipsis left behind.
    EXPECT_EQ(job_error_hint(wide + "\xE7\xA3\x81").message, wide);

    // An empty text is still valid input: message is written as an empty string, not null, and the
    // keys come out in alphabetical order.
    auto empty = job_error_hint("");
    EXPECT_EQ(json::dump(empty.to_json()),
        R"({"code":"unknown","message":"","suggestion":"Review the error details, adjust settings if needed, then retry."})");
    EXPECT_EQ(job_error_hint("Cancelled by user").suggestion, "The task was cancelled.");
}

} // namespace
} // namespace vantrel
