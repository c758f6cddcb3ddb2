#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/error_hint.h"

namespace vantrel {
namespace {

TEST(AppError, DisplayTexts)
{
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
    EXPECT_EQ(AppError::io_errno(ENOSPC).to_string(), "IO error: No space left on device (os error 28)");
    EXPECT_EQ(AppError::io_errno(ENOSPC).os_code(), ENOSPC);
}

TEST(ErrorHint, Classification)
{
    struct Case {
        std::string text;
        const char* code;
    };
    const Case cases[] = {
        { "", "unknown" },
        { "Cancelled by user", "cancelled" },
        { "Encoder error: cancelled while writing", "encoder" },
        { "permission denied writing to disk", "disk_full" },
        { "There is not enough space on the disk. (os error 112)", "disk_full" },
        { AppError::io_errno(ENOSPC).to_string(), "disk_full" },
        { "Access is denied. (os error 5)", "permission" },
        { "os error 53", "permission" },
        { AppError::io_errno(EACCES).to_string(), "permission" },
        { AppError::io_errno(EPERM).to_string(), "permission" },
        { "Invalid data found when processing input", "source_corrupt" },
        { "moov atom not found", "source_corrupt" },
        { AppError::ffmpeg_not_found().to_string(), "ffmpeg_missing" },
        { "program not found", "ffmpeg_missing" },
        { "h264_NVENC failed", "encoder" },
        { "QSV session failed", "encoder" },
        { "The system cannot find the path specified. (os error 3)", "path" },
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

    std::string wide;
    for (int i = 0; i < 400; ++i)
        wide += "\xE7\xA3\x81"; // 磁, three bytes each
    EXPECT_EQ(job_error_hint(wide).message, wide);
    EXPECT_EQ(job_error_hint(wide + "\xE7\xA3\x81").message, wide);

    auto empty = job_error_hint("");
    EXPECT_EQ(json::dump(empty.to_json()),
        R"({"code":"unknown","message":"","suggestion":"Review the error details, adjust settings if needed, then retry."})");
    EXPECT_EQ(job_error_hint("Cancelled by user").suggestion, "The task was cancelled.");
}

} // namespace
} // namespace vantrel
