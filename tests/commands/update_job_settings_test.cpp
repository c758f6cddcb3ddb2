// update_job_settings and the output name it chooses.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "job_command_fixture.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// The work of a job in most of these tests: it reports the planned path as its result and writes
// no file, so names are never taken by output of the job itself.
Result<fs::path> succeed(pipeline::PipelineJob& job)
{
    return job.output_path;
}

// Builds full settings for one format. Leaving out output_dir keeps the default, while a JSON null
// or an empty text is put in explicitly, which lets the tests tell these cases apart.
json::Json settings_json(std::string_view format, std::optional<json::Json> output_dir = std::nullopt)
{
    ConvertSettings settings;
    // The id is not checked before it is dereferenced, so callers must pass one that from_id
    // knows.
    settings.output_format = *json::from_id<OutputFormat>(format);
    json::Json out = json::sorted(settings.to_json());
    if (output_dir)
        out["output_dir"] = *output_dir;
    return out;
}

// Returns the whole envelope, so callers can pass it to ok_value or error_text depending on the
// outcome they expect.
json::Json update(JobCommandFixture& fixture, const std::string& id, const json::Json& settings)
{
    return fixture.call("update_job_settings", { { "jobId", id }, { "settings", settings } });
}

// Asks through get_job_detail, so the name is the one a client of the commands would see, without
// its folder.
std::string planned_name(JobCommandFixture& fixture, const std::string& id)
{
    return fs::path(ok_value(fixture.call("get_job_detail", { { "jobId", id } }))["output_path"].get<std::string>())
        .filename()
        .string();
}

// Takes one job through every format and checks the planned path and the stored format after each
// change.
TEST(UpdateJobSettings, TwentyFormatsNameFilesAndFolders)
{
    // Only the last extension of the input is replaced, so "clip.final" stays whole. Image
    // sequences get a folder with an underscore and the image type. The format id is not always
    // the extension: avi_alpha gives .avi and mpeg gives .mpg.
    const std::pair<const char*, const char*> names[] = {
        { "mp4", "clip.final.mp4" },
        { "avi", "clip.final.avi" },
        { "avi_alpha", "clip.final.avi" },
        { "mov", "clip.final.mov" },
        { "flv", "clip.final.flv" },
        { "wmv", "clip.final.wmv" },
        { "mkv", "clip.final.mkv" },
        { "gif", "clip.final.gif" },
        { "webm", "clip.final.webm" },
        { "png_seq", "clip.final_png" },
        { "bmp_seq", "clip.final_bmp" },
        { "jpg_seq", "clip.final_jpg" },
        { "tiff_seq", "clip.final_tiff" },
        { "mp3", "clip.final.mp3" },
        { "wav", "clip.final.wav" },
        { "aac", "clip.final.aac" },
        { "m4a", "clip.final.m4a" },
        { "flac", "clip.final.flac" },
        { "mpeg", "clip.final.mpg" },
        { "3gp", "clip.final.3gp" },
    };
    JobCommandFixture fixture(succeed);
    // One job serves all formats. Each name must be made from the input again, because building on
    // the previous output would pile up endings such as "clip.final_png.mp3".
    auto id = fixture.add("clip.final.mp4");
    for (const auto& [format, name] : names) {
        SCOPED_TRACE(format);
        EXPECT_EQ(ok_value(update(fixture, id, settings_json(format))), nullptr);
        auto job = fixture.job(id);
        EXPECT_EQ(job.output_path, fixture.folder.path() / "out" / name);
        EXPECT_EQ(json::id_of(job.settings.output_format), format);
    }
}

// A name counts as taken when something on disk or another unfinished job has it. The cases fix
// how the number is chosen and which jobs hold a name.
TEST(UpdateJobSettings, TakenNamesAreNumbered)
{
    struct Case {
        const char* name;
        std::vector<std::string> inputs; // one job each, added in order
        const char* format;
        std::vector<std::string> on_disk; // in the output folder; a trailing '/' makes a folder
        std::vector<std::size_t> finished; // jobs marked Completed before the updates
        std::vector<std::size_t> updates; // jobs updated, in order
        std::vector<std::string> expected; // every job's name afterwards
    };
    // In the first case clip.final.mp4 and clip.final_1.mp4 exist, so the number 2 is the first
    // free one. It goes before the extension of a file and at the end of a folder name. In
    // ".hidden" the leading dot starts no extension, so the whole name is kept.
    const Case cases[] = {
        { "file taken twice", { "clip.final.mp4" }, "mp4", { "clip.final.mp4", "clip.final_1.mp4" }, {}, { 0 },
            { "clip.final_2.mp4" } },
        { "image folder taken", { "clip.final.mp4" }, "png_seq", { "clip.final_png/" }, {}, { 0 },
            { "clip.final_png_1" } },
        { "a taken folder blocks a file name too", { "clip.mp4" }, "mp4", { "clip.mp4/" }, {}, { 0 },
            { "clip_1.mp4" } },
        { "only dot first", { ".hidden" }, "mp4", {}, {}, { 0 }, { ".hidden.mp4" } },
        { "two extensions", { "archive.tar.gz" }, "mp4", {}, {}, { 0 }, { "archive.tar.mp4" } },
        { "two Pending jobs of one input", { "clip.mp4", "clip.mp4" }, "mp4", {}, {}, { 0, 1 },
            { "clip.mp4", "clip_1.mp4" } },
        { "a job keeps its own name on a second update", { "clip.mp4", "clip.mp4" }, "mp4", {}, {}, { 0, 0, 1, 1 },
            { "clip.mp4", "clip_1.mp4" } },
        { "a finished job's unwritten name is free", { "clip.mp4", "clip.mp4" }, "mp4", {}, { 0 }, { 1 },
            { "clip.mp4", "clip.mp4" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps jobs and files of one case from taking names in the
        // next.
        JobCommandFixture fixture(succeed);
        auto out = fixture.folder.path() / "out";
        create_entries(out, c.on_disk);
        std::vector<std::string> ids;
        for (const auto& input : c.inputs)
            ids.push_back(fixture.add(input));
        // The status is set directly and the job never runs, so no output exists on disk. That
        // leaves its planned name free for the second job.
        for (auto index : c.finished)
            fixture.manager->with_jobs([&](auto& records) { records[index].job.status = JobStatus::Completed; });
        // The order matters, as the first job updated takes the plain name. An index that appears
        // twice, as in 0, 0, 1, 1, checks that a job does not see its own planned name as taken.
        for (auto index : c.updates)
            EXPECT_EQ(ok_value(update(fixture, ids[index], settings_json(c.format))), nullptr);
        // Names are read after all updates, so a later update that changed another job's name
        // would be noticed.
        std::vector<std::string> names;
        for (const auto& id : ids)
            names.push_back(planned_name(fixture, id));
        EXPECT_EQ(names, c.expected);
    }
}

TEST(UpdateJobSettings, OutputFolderOfTheJobOrOfTheApplication)
{
    JobCommandFixture fixture(succeed);
    auto mine = fixture.folder.path() / "mine";
    // Null and an empty text both stand for the application's folder; only a real path replaces
    // it.
    const std::pair<json::Json, fs::path> cases[] = {
        { nullptr, fixture.folder.path() / "out" },
        { "", fixture.folder.path() / "out" }, // never a bare name relative to the working folder
        { mine.string(), mine },
    };
    auto id = fixture.add("clip.mp4");
    for (const auto& [output_dir, folder] : cases) {
        SCOPED_TRACE(output_dir.dump());
        EXPECT_EQ(ok_value(update(fixture, id, settings_json("mp4", output_dir))), nullptr);
        EXPECT_EQ(fixture.job(id).output_path, folder / "clip.mp4");
    }
    // An import with an empty folder lands in the application's folder as well.
    ConvertSettings empty_folder;
    empty_folder.output_dir = "";
    EXPECT_EQ(
        fixture.job(fixture.add("other.mp4", empty_folder)).output_path, fixture.folder.path() / "out" / "other.mp4");
    // The folder beside the input: the input itself takes the first name.
    auto beside = fixture.add("beside.mp4");
    // The output is sent to the folder of the input with the same format. The input already holds
    // beside.mp4, so the result is numbered and the source cannot be overwritten.
    EXPECT_EQ(
        ok_value(update(fixture, beside, settings_json("mp4", (fixture.folder.path() / "in").string()))), nullptr);
    EXPECT_EQ(fixture.job(beside).output_path, fixture.folder.path() / "in" / "beside_1.mp4");
}

// Covers a finished job, whose settings may still change, then a paused job, an unknown id and
// incomplete settings, which are all refused.
TEST(UpdateJobSettings, RefusalsLeaveTheJobAlone)
{
    // The work lasts until the job is cancelled, so a started job stays active for as long as the
    // checks need it.
    JobCommandFixture fixture([](pipeline::PipelineJob& job) -> Result<fs::path> {
        while (!job.control->cancel.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return AppError::job("Cancelled by user");
    });
    auto done = fixture.add("done.mp4");
    // The finished job is the only one so far, so it is record 0. Its fields are set by hand
    // because real work in this fixture would not end by itself.
    fixture.manager->with_jobs([](auto& records) {
        records[0].job.status = JobStatus::Completed;
        records[0].job.progress = 100;
        records[0].job.completed_at = "2026-12-26T20:00:00+00:00";
    });
    // An update of a finished job changes the planned name but must not reset its status, progress
    // or completion time.
    EXPECT_EQ(ok_value(update(fixture, done, settings_json("mkv"))), nullptr);
    auto updated = fixture.job(done);
    EXPECT_EQ(updated.output_path.filename(), "done.mkv");
    EXPECT_EQ(updated.status, JobStatus::Completed);
    EXPECT_EQ(updated.progress, 100u);
    EXPECT_EQ(updated.completed_at, std::optional<std::string>("2026-12-26T20:00:00+00:00"));

    auto paused = fixture.add("paused.swf");
    fixture.call("start_job", { { "jobId", paused } });
    // Starting is asynchronous, so the job has to be seen running before it is paused.
    ASSERT_TRUE(fixture.wait_for_status(paused, JobStatus::Running));
    fixture.call("pause_job", { { "jobId", paused } });
    // Taken after the pause, so the comparison below shows only what the refused update did.
    auto before = fixture.job(paused);
    // A paused job still counts as running here, since its work has begun with the old settings.
    EXPECT_EQ(error_text(update(fixture, paused, settings_json("gif"))),
        "Job error: Cannot change settings while a job is running");
    EXPECT_EQ(fixture.job(paused).settings, before.settings);
    EXPECT_EQ(fixture.job(paused).output_path, before.output_path);

    EXPECT_EQ(error_text(update(fixture, "nope", settings_json("gif"))), "Job error: Job nope not found");
    EXPECT_EQ(error_text(update(fixture, done, { { "quality", 75 } })),
        "invalid args `settings` for command `update_job_settings`: missing field `output_format`");
    // Ends the loop in the job's work, which watches only the cancel flag, before the fixture goes
    // away.
    fixture.call("cancel_job", { { "jobId", paused } });
}

} // namespace
} // namespace vantrel::test
