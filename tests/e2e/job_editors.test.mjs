// The per-file editors against the real program: what each stores, and the converted file they lead to.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { makeClip, makeHome, openSession, probe, runAction, viewState, waitFor } from "./page_session.mjs";

const jobDetail = (page, jobId) => page.evaluate((id) => vantrel.invoke("get_job_detail", { jobId: id }), jobId);

const queueJobs = async (page) => (await viewState(page, "queue")).jobs;

async function importFile(session, file) {
  const count = (await queueJobs(session.page)).length;
  await session.injectDialogAnswer([file]);
  await session.page.click("#btn-add-files");
  return waitFor(async () => {
    const jobs = await queueJobs(session.page);
    return jobs.length > count ? jobs[jobs.length - 1].job_id : null;
  }, { what: "the imported job" });
}

// Clicks a button of the job's card.
const onCard = (page, jobId, selector) => page.click(`.job-card[data-job-id="${jobId}"] ${selector}`);
const value = (page, id) => page.$eval("#" + id, (element) => element.value);

// One RGB pixel of the first frame of a video, by ffmpeg.
function pixelAt(file, x, y) {
  const result = spawnSync(
    "ffmpeg",
    ["-v", "error", "-i", file, "-frames:v", "1", "-vf", `format=rgb24,crop=1:1:${x}:${y}`, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
    { maxBuffer: 1 << 20 },
  );
  if (result.status !== 0) throw new Error("ffmpeg failed: " + result.stderr);
  return [...result.stdout.subarray(0, 3)];
}

test("editors: picker, trim, crop and watermarks reach the job and its output", { timeout: 280_000 }, async () => {
  const home = makeHome();
  const clip = makeClip(path.join(home, "wide.mp4"), { size: "1920x1080", rate: 10, seconds: 10 });
  const mark = path.join(home, "mark.png");
  const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x1ec8aa:s=64x64", "-frames:v", "1", mark]);
  assert.equal(made.status, 0, String(made.stderr));
  const session = await openSession(home);
  const { page } = session;
  try {
    const jobId = await importFile(session, clip);

    // Format picker: MOV at 720p, and the search.
    await onCard(page, jobId, ".job-format-btn");
    await page.waitForSelector("#modal-format-picker", { state: "visible" });
    await page.fill("#fmt-picker-search", "hevc");
    assert.deepEqual(await page.$$eval("#fmt-picker-formats .fmt-picker-format", (items) => items.map((b) => b.dataset.fmtId)), [
      "hevc_mp4",
      "hevc_mkv",
    ]);
    await page.fill("#fmt-picker-search", "xyz");
    assert.equal(await page.locator("#fmt-picker-formats .fmt-picker-empty").count(), 1);
    await page.fill("#fmt-picker-search", "");
    await page.click('#fmt-picker-formats .fmt-picker-format[data-fmt-id="mov"]');
    await page.click('#fmt-picker-presets .fmt-picker-preset[data-preset-id="720p"]');
    await page.waitForSelector("#modal-format-picker", { state: "hidden" });
    let detail = await waitFor(async () => {
      const job = await jobDetail(page, jobId);
      return job.settings.output_format === "mov" ? job : null;
    }, { what: "the picker's settings" });
    assert.deepEqual([detail.settings.video_codec, detail.settings.width, detail.settings.height, detail.settings.allow_downscale], [null, 1280, 720, true]);
    assert.match(detail.output_path, /wide\.mov$/);

    // Trim frames 11 to 20 of 100.
    await onCard(page, jobId, ".job-tool-btn:has(.icon-scissors)");
    await page.waitForSelector("#modal-trim", { state: "visible" });
    await waitFor(async () => (await value(page, "trim-end-frame")) === "100", { what: "the trim editor's total" });
    await page.fill("#trim-start-frame", "11");
    await page.dispatchEvent("#trim-start-frame", "change");
    await page.fill("#trim-end-frame", "20");
    await page.dispatchEvent("#trim-end-frame", "change");
    assert.match(await page.textContent("#trim-range-summary"), /^10f/);
    await page.click("#btn-trim-apply");
    detail = await waitFor(async () => {
      const job = await jobDetail(page, jobId);
      return job.settings.start_frame === 10 ? job : null;
    }, { what: "the trimmed range" });
    assert.equal(detail.settings.end_frame, 20);

    // Crop 9:16 of 1920 × 1080.
    await onCard(page, jobId, ".job-tool-btn:has(.icon-crop)");
    await page.waitForSelector("#modal-crop", { state: "visible" });
    await page.waitForSelector("#btn-crop-apply:enabled");
    await page.click('.crop-aspect-btn:text("9:16")');
    assert.deepEqual(
      await Promise.all(["modal-crop-x", "modal-crop-y", "modal-crop-w", "modal-crop-h"].map((id) => value(page, id))),
      ["656", "0", "608", "1080"],
    );
    await page.click("#btn-crop-apply");
    await waitFor(async () => ((await jobDetail(page, jobId)).settings.crop || {}).width === 608, { what: "the stored crop" });

    // Text watermark dialog; blanks alone would remove it.
    await onCard(page, jobId, ".job-tool-pill >> nth=1");
    await page.fill("#job-wm-text", "  Vantrel  ");
    await page.click("#btn-job-text-wm-apply");
    await waitFor(async () => ((await jobDetail(page, jobId)).settings.text_watermark || {}).text === "Vantrel", { what: "the text mark" });

    // Image watermark in the top-left corner at full opacity.
    await onCard(page, jobId, ".job-tool-pill >> nth=2");
    await session.injectDialogAnswer(mark);
    await runAction(page, "selectJobWatermark");
    await page.waitForFunction(() => document.getElementById("job-wm-path").textContent === "mark.png");
    await page.selectOption("#job-wm-img-pos", "top_left");
    await page.$eval("#job-wm-img-opacity", (slider) => (slider.value = "100"));
    await page.click("#btn-job-image-wm-apply");
    detail = await waitFor(async () => {
      const job = await jobDetail(page, jobId);
      return job.settings.watermark ? job : null;
    }, { what: "the image mark" });
    assert.deepEqual([detail.settings.watermark.position, detail.settings.watermark.opacity], ["top_left", 1]);

    // The card's Convert sends the trim made in the editor (the frame fields were never touched).
    await page.click(`.job-card[data-job-id="${jobId}"] .job-card-convert`);
    detail = await waitFor(async () => {
      const job = await jobDetail(page, jobId);
      return ["Completed", "Failed", "Cancelled"].includes(job.status) ? job : null;
    }, { timeout: 180_000, what: "the conversion" });
    assert.equal(detail.status, "Completed", detail.error || "");
    assert.deepEqual([detail.settings.start_frame, detail.settings.end_frame], [10, 20]);
    const info = probe(detail.output_path);
    const video = info.streams.find((stream) => stream.codec_type === "video");
    // The crop is scaled to fill the size asked for by the picker.
    assert.deepEqual([video.width, video.height], [1280, 720]);
    assert.ok(Math.abs(Number(info.format.duration) - 1) < 0.25, "duration " + info.format.duration);
    // 32 × 32 (half the image) 10 pixels in from the corner.
    const corner = pixelAt(detail.output_path, 20, 20);
    const expected = [0x1e, 0xc8, 0xaa];
    assert.ok(corner.every((value, i) => Math.abs(value - expected[i]) < 40), "corner pixel " + corner);
    assert.deepEqual(session.errors, []);
  } finally {
    await session.close();
  }
});

test("an audio card offers no crop, shows no picture size and no video badge", { timeout: 120_000 }, async () => {
  const home = makeHome();
  const tone = path.join(home, "tone.wav");
  const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", tone]);
  assert.equal(made.status, 0, String(made.stderr));
  const session = await openSession(home);
  const { page } = session;
  try {
    const jobId = await importFile(session, tone);
    const card = `.job-card[data-job-id="${jobId}"]`;
    assert.equal(await page.locator(card + " .job-tool-btn:has(.icon-crop)").count(), 0);
    assert.equal(await page.locator(card + " .job-tool-btn:has(.icon-scissors)").count(), 1);
    assert.equal(await page.locator(card + " .job-thumb-badge .icon-note").count(), 1);
    const facts = await page.locator(card + " .job-meta-item").allTextContents();
    assert.ok(!facts.some((fact) => fact.includes("0 × 0")), facts.join(" | "));
    assert.ok(facts.includes("Audio"), facts.join(" | "));
    assert.equal((await jobDetail(page, jobId)).settings.crop, null);
  } finally {
    await session.close();
  }
});
