// The command table and its argument reader, through the real dispatch path of the headless host.
#include <gtest/gtest.h>

#include <cmath>

#include "command_harness.h"
#include "commands/command_args.h"
#include "support/temp_home.h"

using namespace vantrel;

namespace {

// Reports an unexpected success but still returns, with an empty text if there is no error, so the
// caller's comparison fails too instead of throwing.
std::string error_of(const json::Json& envelope)
{
    EXPECT_EQ(envelope["ok"], false) << envelope.dump();
    return envelope.value("error", std::string());
}

} // namespace

// Case, spaces and a trailing newline all count, and nothing is trimmed. The error repeats the
// name as given, so the empty name leaves two spaces in a row in the message.
TEST(InvokeHandler, NamesAreMatchedExactly)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    for (std::string name : { "Pause_job", "pause_job ", "", " get_settings", "get_settings\n", "GET_SETTINGS" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of(harness.call(name)), fmt::format("Command {} not found", name));
    }
    EXPECT_EQ(harness.call("get_output_formats")["ok"], true);
}

// Separates an argument that is absent from one of the wrong type: the first names the missing
// key, the second names the type found and the type expected.
TEST(InvokeHandler, MissingArgumentNamesKeyAndCommand)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    EXPECT_EQ(error_of(harness.call("classify_job_error", json::Json::object())),
        "invalid args `message` for command `classify_job_error`: command classify_job_error missing required key "
        "message");
    // null counts as absent; so does an argument object that is not an object at all.
    EXPECT_NE(error_of(harness.call("open_path", { { "path", nullptr } })).find("missing required key path"),
        std::string::npos);
    EXPECT_NE(error_of(harness.call_raw(R"({"cmd":"open_path","args":[1]})")).find("missing required key path"),
        std::string::npos);
    EXPECT_EQ(error_of(harness.call("open_path", { { "path", 7 } })),
        "invalid args `path` for command `open_path`: invalid type: integer `7`, expected a string");
    // Extra keys change nothing.
    auto hint = harness.call("classify_job_error", { { "message", "No space left on device" }, { "jobId", "x" } });
    EXPECT_EQ(hint["value"]["code"], "disk_full");
}

TEST(InvokeHandler, TextsHoldingANulAreRefusedBeforeAnyPathIsUsed)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    // Built by count, because a "\0" literal read as a C string would end at once and give an
    // empty text.
    const std::string nul(1, '\0');
    // As a C++ string this ends in ".mp4", but a system call that takes a C string would stop at
    // the NUL and open /etc/passwd. A check of the ending and the later open would then concern
    // different files.
    const std::string passwd = "/etc/passwd" + nul + ".mp4";
    struct Case {
        const char* command;
        const char* key;
        json::Json args;
    };
    // Every row names a command and the key its error must mention. In add_files the NUL sits
    // inside a list, so elements are checked as well as single texts.
    const Case cases[] = {
        { "add_files", "paths", { { "paths", { passwd } } } },
        { "add_folder", "path", { { "path", "/etc" + nul + "/x" } } },
        { "get_swf_info", "path", { { "path", "/etc/passwd" + nul + ".swf" } } },
        { "analyze_media", "path", { { "path", passwd } } },
        { "get_media_poster", "path", { { "path", passwd } } },
        { "load_preview", "path", { { "path", passwd } } },
        { "open_path", "path", { { "path", "/tmp" + nul + "/etc" } } },
        { "reveal_in_folder", "path", { { "path", "/tmp" + nul + "/etc" } } },
        { "add_batch_job", "path", { { "path", passwd } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(error_of(harness.call(c.command, c.args)),
            fmt::format("invalid args `{}` for command `{}`: a text holds a NUL character", c.key, c.command));
    }
}

// Uses the argument reader directly, without a harness, since converting numbers needs no running
// shell.
TEST(CommandArgs, NumbersOutOfRangeAreRefused)
{
    struct Case {
        const char* name;
        json::Json value;
        bool accepted;
    };
    // The limits of an unsigned 32-bit number: 4294967295 is 2^32 - 1 and fits, while the next
    // number must be refused and not wrapped to 0. Digits inside a string are not converted.
    const Case frames[] = {
        { "zero", 0, true },
        { "largest u32", 4294967295u, true },
        { "minus one", -1, false },
        { "fraction", 2.5, false },
        { "2^32", 4294967296ull, false },
        { "a string", "3", false },
    };
    for (const auto& c : frames) {
        SCOPED_TRACE(c.name);
        json::Json args { { "frame", c.value } };
        auto frame = commands::CommandArgs("seek_preview", args).required<std::uint32_t>("frame");
        EXPECT_EQ(static_cast<bool>(frame), c.accepted);
        if (!frame) {
            EXPECT_TRUE(frame.error().to_string().starts_with("invalid args `frame` for command `seek_preview`: "))
                << frame.error().to_string();
        }
    }
    // 256 is one more than a byte holds, and that single element makes the whole list fail; it is
    // neither cut to 0 nor left out.
    json::Json bytes { { "data", { 70, 87, 256 } } };
    auto data = commands::CommandArgs("analyze_swf_bytes", bytes).required<std::vector<std::uint8_t>>("data");
    ASSERT_FALSE(data);
    EXPECT_TRUE(data.error().to_string().starts_with("invalid args `data` for command `analyze_swf_bytes`: "));

    // An optional argument given as null or left out is absent.
    for (const auto& args : { json::Json { { "request", nullptr } }, json::Json::object() }) {
        auto request = commands::CommandArgs("run_ai_enhance_smoke", args).optional<std::string>("request");
        // There are two layers here: reading must succeed, and the optional inside must be empty.
        // Absence is therefore not an error, as it would be for a required argument.
        ASSERT_TRUE(request);
        EXPECT_FALSE(*request);
    }
}

// Pins the order as well as the content, so a new format has to be added here at its exact place
// and the count raised.
TEST(InvokeHandler, OutputFormatsInThePagesOrder)
{
    test::TempHome home;
    test::CommandHarness harness(test::settings_in(home));
    auto formats = harness.call("get_output_formats")["value"];
    ASSERT_EQ(formats.size(), 20u);
    std::string ids;
    for (const auto& entry : formats)
        ids += entry["id"].get<std::string>() + "." + entry["ext"].get<std::string>() + " ";
    // The id and the file extension are joined by a dot because they can differ: avi_alpha is
    // written as avi, and mpeg as mpg.
    EXPECT_EQ(ids,
        "mp4.mp4 avi.avi avi_alpha.avi mov.mov flv.flv wmv.wmv mkv.mkv webm.webm gif.gif png_seq.png bmp_seq.bmp "
        "jpg_seq.jpg tiff_seq.tiff mpeg.mpg 3gp.3gp mp3.mp3 aac.aac m4a.m4a flac.flac wav.wav ");
    // Searches the text as sent, so the order of the keys ext, id and name is checked too.
    EXPECT_NE(harness.call_text("get_output_formats")
                  .find(R"x({"ext":"avi","id":"avi_alpha","name":"AVI with Alpha (RGBA)"})x"),
        std::string::npos);
}
