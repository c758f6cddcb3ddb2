// get_jobs and get_job_detail: the JSON forms the page reads, key by key.
#include <gtest/gtest.h>

#include "commands/job_summary.h"
#include "job_command_fixture.h"
#include "support/record_json.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Pins down the JSON of job summaries and job details: key order, number forms, and how a job's
// status changes what a summary shows. Tests that care about order compare raw text, the others
// compare parsed values. Records are put into the manager with add_job or edited in place with
// with_jobs, and no job is started, so succeed only fills the fixture's need for a body.
// JobSummary is also checked by itself, without a command.
Result<fs::path> succeed(pipeline::PipelineJob& job)
{
    return job.output_path;
}

// Fixed values, so the expected text can be written out in full. The id given here becomes the
// job's id, and 300 frames at 29.97 a second make the 10.01 seconds. Fields left unset, such as
// version and has_audio, show their defaults in the detail.
SwfInfo clip_info(const fs::path& path)
{
    SwfInfo info;
    info.id = "job-1";
    info.file_path = path;
    info.file_name = "clip.mp4";
    info.file_size = 1234;
    info.width = 640;
    info.height = 360;
    info.fps = 29.97;
    info.total_frames = 300;
    info.duration_secs = 10.01;
    return info;
}

TEST(GetJobs, SummaryKeysInOrder)
{
    JobCommandFixture fixture(succeed);
    // An empty queue gives an empty list, not null.
    EXPECT_EQ(fixture.harness.call_text("get_jobs"), R"({"ok":true,"value":[]})");
    auto input = fixture.folder.path() / "in" / "clip.mp4";
    // The info is handed in ready-made, so the test writes no clip to this path.
    fixture.manager->add_job(input, clip_info(input), {});
    // Compared as text, so a moved key fails, and so does 0 in place of 0.0. The doubled braces
    // are fmt escapes for single ones, and the adjacent raw strings join into one line.
    EXPECT_EQ(value_text(fixture.harness.call_text("get_jobs")),
        fmt::format(R"([{{"job_id":"job-1","file_name":"clip.mp4","file_path":"{}","file_size":1234,"width":640,)"
                    R"("height":360,"fps":29.97,"status":"Pending","progress":0,"current_frame":0,"total_frames":300,)"
                    R"("duration_secs":10.01,"error":null,"output_path":null,"compat_score":100,"is_convertible":true,)"
                    R"("content_type":"MP4","compat_summary":"Compatible","output_format":"mp4","speed_fps":0.0,)"
                    R"("eta_secs":null}}])",
            input.string()));
}

// A summary is not a plain copy of the record: Completed shows 100 whatever was stored, and the
// output path appears only for Completed and Failed. The detail gives both as they are stored.
TEST(GetJobs, ProgressAndOutputPathByStatus)
{
    struct Case {
        JobStatus status;
        std::uint32_t stored_progress;
        json::Json progress;
        bool shows_output;
    };
    // The stored 97 of the Completed row tells the two forms apart: the summary must say 100 and
    // the detail 97. Failed keeps its 12, so only success is rounded up.
    const Case cases[] = {
        { JobStatus::Pending, 0, 0, false },
        { JobStatus::Running, 40, 40, false },
        { JobStatus::Paused, 41, 41, false },
        { JobStatus::Completed, 97, 100, true },
        { JobStatus::Failed, 12, 12, true },
        { JobStatus::Cancelled, 30, 30, false },
    };
    JobCommandFixture fixture(succeed);
    auto id = fixture.add("clip.mp4");
    // The path is planned when the job is added, so the record has one even while the summary
    // shows null.
    auto planned = fixture.job(id).output_path;
    for (const auto& c : cases) {
        SCOPED_TRACE(json::id_of(c.status));
        // The status is written straight into the record, which gives each state without a run and
        // leaves the start time unset.
        fixture.manager->with_jobs([&](auto& records) {
            records[0].job.status = c.status;
            records[0].job.progress = c.stored_progress;
            // All rows reuse one record, so the error has to be reset each time; otherwise the
            // Cancelled row would keep the error of the Failed row before it.
            records[0].job.error
                = c.status == JobStatus::Failed ? std::optional<std::string>("Encoder error: x") : std::nullopt;
        });
        auto summary = ok_value(fixture.call("get_jobs"))[0];
        EXPECT_EQ(summary["progress"], c.progress);
        EXPECT_EQ(summary["output_path"], c.shows_output ? json::Json(planned.string()) : json::Json(nullptr));
        EXPECT_EQ(summary["error"], c.status == JobStatus::Failed ? json::Json("Encoder error: x") : json::Json());
        // Started half a second ago at most (never, here): no speed and no estimate.
        EXPECT_EQ(summary["speed_fps"], 0.0);
        EXPECT_EQ(summary["eta_secs"], nullptr);
        auto detail = ok_value(fixture.call("get_job_detail", { { "jobId", id } }));
        // For the Completed row this is 97, not the summary's 100.
        EXPECT_EQ(detail["progress"], c.stored_progress);
        EXPECT_EQ(detail["output_path"], planned.string());
    }
}

TEST(GetJobDetail, RecordKeysInOrder)
{
    JobCommandFixture fixture(succeed);
    auto input = fixture.folder.path() / "in" / "clip.mp4";
    fixture.manager->add_job(input, clip_info(input), {});
    // The planned path is out/ in the fixture's folder with the input's own name, as the default
    // format is mp4 too.
    auto output = fixture.folder.path() / "out" / "clip.mp4";
    // The detail nests the input's data under swf_info and the options under settings, and calls
    // the id "id" where a summary says job_id. Options that were not set are sent as null, not
    // left out.
    EXPECT_EQ(value_text(fixture.harness.call_text("get_job_detail", { { "jobId", "job-1" } })),
        fmt::format(
            R"({{"id":"job-1","swf_info":{{"id":"job-1","file_path":"{0}","file_name":"clip.mp4",)"
            R"("file_size":1234,"width":640,"height":360,"fps":29.97,"total_frames":300,"version":0,)"
            R"("has_audio":false,"duration_secs":10.01}},"settings":{{"output_format":"mp4",)"
            R"("video_codec":null,"width":null,"height":null,"fps":null,"quality":75,"quality_tier":"balanced",)"
            R"("start_frame":null,"end_frame":null,"watermark":null,"crop":null,"alpha_channel":false,)"
            R"("output_dir":null,"background_color":null,"export_audio_sidecar":false,"text_watermark":null,)"
            R"("goal":"format_convert","compress_tier":"balanced","target_size_bytes":null,"size_ratio":null,)"
            R"("allow_downscale":false,"allow_fps_drop":false,"keep_audio_quality":true,"rate_control":"quality",)"
            R"("video_bitrate_kbps":null,"audio_bitrate_kbps":null,"preserve_subtitles":true,)"
            R"("audio_track_index":null,"accurate_target_size":false,"ai_enhance":false,)"
            R"("ai_quality_tier":"balanced","ai_content_preset":"general"}},"output_path":"{1}",)"
            R"("status":"Pending","progress":0,"current_frame":0,"total_frames":300,"error":null,)"
            R"("started_at":null,"completed_at":null,"compat_score":100,"is_convertible":true,)"
            R"("content_type":"MP4","compat_summary":"Compatible","notices":[]}})",
            input.string(), output.string()));
    EXPECT_EQ(error_text(fixture.call("get_job_detail", { { "jobId", "nope" } })), "Job error: Job nope not found");
}

TEST(JobSummary, JsonRoundTrip)
{
    // Filled by position, so the values must follow the order of the struct's fields; a field
    // added in the middle shifts all those after it. The two empty braces are the error and the
    // output path, and come out as null.
    commands::JobSummary running { "job-9", "b.swf", "/in/b.swf", 777, 550, 400, 24.0, JobStatus::Running, 42, 100, 240,
        10.0, {}, {}, 88, true, "Timeline animation", "Mostly compatible", OutputFormat::Gif, 12.5, 11 };
    // The opposite case: error and output path are set, and the empty last value makes eta_secs
    // null.
    commands::JobSummary failed { "job-10", "c.mp4", "/in/c.mp4", 5, 2, 2, 30.0, JobStatus::Failed, 3, 1, 2, 0.5,
        "Encoder error: x", "/out/c.webm", 100, true, "MP4", "Compatible", OutputFormat::Webm, 0.0, {} };
    // The last row takes a default-built summary and shows what unset fields send: score 0 and not
    // convertible, but Pending and mp4.
    const test::JsonCase<commands::JobSummary> cases[] = {
        { "running", running,
            R"({"job_id":"job-9","file_name":"b.swf","file_path":"/in/b.swf","file_size":777,"width":550,)"
            R"("height":400,"fps":24.0,"status":"Running","progress":42,"current_frame":100,"total_frames":240,)"
            R"("duration_secs":10.0,"error":null,"output_path":null,"compat_score":88,"is_convertible":true,)"
            R"("content_type":"Timeline animation","compat_summary":"Mostly compatible","output_format":"gif",)"
            R"("speed_fps":12.5,"eta_secs":11})" },
        { "failed", failed,
            R"({"job_id":"job-10","file_name":"c.mp4","file_path":"/in/c.mp4","file_size":5,"width":2,"height":2,)"
            R"("fps":30.0,"status":"Failed","progress":3,"current_frame":1,"total_frames":2,"duration_secs":0.5,)"
            R"("error":"Encoder error: x","output_path":"/out/c.webm","compat_score":100,"is_convertible":true,)"
            R"("content_type":"MP4","compat_summary":"Compatible","output_format":"webm","speed_fps":0.0,)"
            R"("eta_secs":null})" },
        { "defaults", {},
            R"({"job_id":"","file_name":"","file_path":"","file_size":0,"width":0,"height":0,"fps":0.0,)"
            R"("status":"Pending","progress":0,"current_frame":0,"total_frames":0,"duration_secs":0.0,)"
            R"("error":null,"output_path":null,"compat_score":0,"is_convertible":false,"content_type":"",)"
            R"("compat_summary":"","output_format":"mp4","speed_fps":0.0,"eta_secs":null})" },
    };
    test::expect_json_round_trips(cases);
}

TEST(GetJobs, PathThatIsNotTextIsRefused)
{
    JobCommandFixture fixture(succeed);
    // The byte FF never occurs in valid UTF-8, yet a Linux file name may hold it. The dot after it
    // is no hex digit and so ends the escape.
    auto input = fixture.folder.path() / "in" / "clip\xFF.mp4";
    // Adding the job works; the path is refused only when it has to be sent as JSON.
    auto id = fixture.manager->add_job(input, file_info(input), {});
    // One such path fails the whole list, not just its own entry.
    EXPECT_EQ(error_text(fixture.call("get_jobs")), "path contains invalid UTF-8 characters");
    EXPECT_EQ(
        error_text(fixture.call("get_job_detail", { { "jobId", id } })), "path contains invalid UTF-8 characters");
}

} // namespace
} // namespace vantrel::test
