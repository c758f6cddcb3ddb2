// The batch list commands: ids, counts and their JSON answers.
#include <gtest/gtest.h>

#include "command_harness.h"
#include "service/batch_queue.h"
#include "support/temp_home.h"

namespace vantrel::test {
namespace {

json::Json convert_settings()
{
    return json::sorted(ConvertSettings {}.to_json());
}

// Walks one queue through adding, starting, cancelling and clearing. The steps share its ids and
// counts, so an entry added or moved changes the numbers expected later.
TEST(BatchCommands, EntriesAreRecordedAndCounted)
{
    TempHome home;
    AppSettings app;
    app.output_dir = home.path() / "out";
    // The queue is put into the state by the configure callback, which the constructor runs before
    // the shell starts, so capturing local variables by reference is fine.
    CommandHarness harness(
        app, {}, [&](commands::AppState& state) { state.batch_queue = std::make_shared<service::BatchQueue>(app, 2); });
    auto movie = home.path() / "movie.swf";
    write_text(movie, "FWS");
    auto add = [&](const std::string& path) {
        return harness.call("add_batch_job", { { "path", path }, { "settings", convert_settings() } });
    };
    EXPECT_EQ(add(movie.string())["value"], "batch_0");
    // The same path is taken twice and gets a second entry; duplicates are not merged.
    EXPECT_EQ(add(movie.string())["value"], "batch_1");
    EXPECT_EQ(add(home.path().string())["value"], "batch_2"); // a folder exists too
    auto missing = (home.path() / "nope.swf").string();
    // A failed add uses up no id: after this error and the next one, the following entry is still
    // batch_3.
    EXPECT_EQ(add(missing)["error"], "System error: File not found: " + missing);
    EXPECT_NE(harness.call("add_batch_job", { { "path", movie.string() } })["error"].get<std::string>().find(
                  "missing required key settings"),
        std::string::npos);

    const std::string status
        = R"({"completed_jobs":0,"failed_jobs":0,"is_running":false,"pending_jobs":3,"total_jobs":3})";
    EXPECT_EQ(value_text(harness.call_text("get_batch_status")), status);
    // Starting reports the three entries but leaves them pending. The status text is the same
    // after start, cancel and clear, and is_running stays false.
    EXPECT_EQ(value_text(harness.call_text("start_batch")),
        R"({"message":"Batch processing started","pending_jobs":3,"total_jobs":3})");
    EXPECT_EQ(harness.call("cancel_batch")["value"], nullptr);
    EXPECT_EQ(harness.call("clear_batch_completed")["value"], nullptr);
    EXPECT_EQ(value_text(harness.call_text("get_batch_status")), status);
    EXPECT_EQ(value_text(harness.call_text("get_batch_jobs")),
        fmt::format(R"([{{"id":"batch_0","output_path":null,"progress":0,"status":"Pending","swf_path":"{0}"}},)"
                    R"({{"id":"batch_1","output_path":null,"progress":0,"status":"Pending","swf_path":"{0}"}},)"
                    R"({{"id":"batch_2","output_path":null,"progress":0,"status":"Pending","swf_path":"{1}"}}])",
            movie.string(), home.path().string()));
    // Ids are never reused.
    EXPECT_EQ(add(movie.string())["value"], "batch_3");
}

} // namespace
} // namespace vantrel::test
