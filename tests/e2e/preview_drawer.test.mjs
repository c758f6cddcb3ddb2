// The preview drawer against the real preview service: the picture, the pace of playback, resync after a
// pause, crop drags and the release around a conversion.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { makeClip, makeHome, openSession, viewState, waitFor } from "./page_session.mjs";

// The first frame of a video at width × height as RGBA, by ffmpeg.
function firstFrameRgba(file, width, height) {
  const result = spawnSync(
    "ffmpeg",
    ["-v", "error", "-i", file, "-frames:v", "1", "-vf", `scale=${width}:${height}`, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
    { maxBuffer: 64 << 20 },
  );
  if (result.status !== 0) throw new Error("ffmpeg failed: " + result.stderr);
  return result.stdout;
}

test("preview drawer: picture, pacing, resync, crop drag, conversion release", { timeout: 240_000 }, async () => {
  const home = makeHome();
  const clip = makeClip(path.join(home, "ten.mp4"), { size: "640x360", rate: 10, seconds: 10, audio: true });
  const session = await openSession(home);
  const { page } = session;
  const calls = [];
  page.on("request", (request) => {
    const match = /\/ipc(-bytes)?$/.test(request.url()) && /"cmd":"([a-z_]+)"/.exec(request.postData() || "");
    if (match) calls.push({ cmd: match[1], at: Date.now() });
  });
  try {
    await session.injectDialogAnswer([clip]);
    await page.click("#btn-add-files");
    const jobId = await waitFor(async () => {
      const { jobs } = await viewState(page, "queue");
      return jobs.length ? jobs[0].job_id : null;
    }, { what: "the job" });

    // Double-clicking the card opens the drawer with the first frame.
    await page.dblclick(`.job-card[data-job-id="${jobId}"] .job-card-title`);
    await page.waitForSelector("#preview-drawer", { state: "visible" });
    await page.waitForSelector("#preview-canvas", { state: "visible", timeout: 30_000 });
    const shown = await page.evaluate(() => {
      const canvas = document.getElementById("preview-canvas");
      const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      return { width: canvas.width, height: canvas.height, pixels: Array.from(pixels) };
    });
    const expected = firstFrameRgba(clip, shown.width, shown.height);
    let difference = 0;
    for (let i = 0; i < expected.length; i += 4) {
      for (let c = 0; c < 3; c += 1) difference += Math.abs(expected[i + c] - shown.pixels[i + c]);
    }
    const mean = difference / ((expected.length / 4) * 3);
    assert.ok(mean < 12, "the canvas differs from the clip's first frame by " + mean.toFixed(1) + " per channel");

    // Playback of a 10 fps clip asks for a frame about every 100 ms.
    const playStart = Date.now();
    await page.click("#btn-play");
    const played = () => calls.filter((call) => call.cmd === "advance_preview_frame" && call.at >= playStart).map((call) => call.at);
    await waitFor(() => played().length >= 20, { what: "twenty frames played" });
    await page.click("#btn-play");
    const advances = played();
    const gaps = advances.slice(1).map((at, i) => at - advances[i]).sort((a, b) => a - b);
    const median = gaps[Math.floor(gaps.length / 2)];
    assert.ok(median >= 80 && median <= 130, "median gap " + median + " ms");

    // Playing again after a pause first puts the native position back to the frame on screen.
    const resumeStart = Date.now();
    await page.click("#btn-play");
    await waitFor(() => calls.some((call) => call.cmd === "advance_preview_frame" && call.at >= resumeStart), { what: "playback again" });
    await page.click("#btn-play");
    const resumed = calls.filter((call) => call.at >= resumeStart && ["seek_preview", "advance_preview_frame"].includes(call.cmd));
    assert.equal(resumed[0].cmd, "seek_preview");

    // A drag over the left half of the picture, with crop drawing on, sets the crop in source pixels.
    const cropDrawing = (on) =>
      page.$eval("#chk-crop", (box, checked) => {
        box.checked = checked;
        box.dispatchEvent(new Event("change", { bubbles: true }));
      }, on);
    await cropDrawing(true);
    const box = await page.locator("#preview-canvas").boundingBox();
    await page.mouse.move(box.x + 1, box.y + 1);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height - 1, { steps: 5 });
    await page.mouse.up();
    const crop = await page.evaluate(() => ["inp-crop-x", "inp-crop-y", "inp-crop-w", "inp-crop-h"].map((id) => Number(document.getElementById(id).value)));
    assert.ok(crop[0] <= 4 && crop[1] <= 4, "crop origin " + crop);
    assert.ok(Math.abs(crop[2] - 320) <= 6 && Math.abs(crop[3] - 360) <= 6, "crop size " + crop);
    await cropDrawing(false);

    // A conversion releases the preview, keeps the picture, and loads it again when it is over.
    const convertStart = Date.now();
    await page.click(`.job-card[data-job-id="${jobId}"] .job-card-convert`);
    await waitFor(() => calls.some((call) => call.cmd === "unload_preview" && call.at >= convertStart), { what: "the preview released" });
    await page.waitForSelector("#preview-controls", { state: "hidden" });
    assert.equal(await page.isVisible("#preview-canvas"), true, "the picture went away");
    await waitFor(() => calls.some((call) => call.cmd === "load_preview" && call.at >= convertStart), {
      timeout: 120_000,
      what: "the preview to load again after the conversion",
    });
    await page.waitForSelector("#preview-controls", { state: "visible", timeout: 30_000 });
    const status = await page.evaluate((id) => vantrel.invoke("get_job_detail", { jobId: id }).then((job) => job.status), jobId);
    assert.equal(status, "Completed");
    assert.deepEqual(session.errors, []);
  } finally {
    await session.close();
  }
});
