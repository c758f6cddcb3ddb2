// The default conversion settings against the real program: what a started job stores, format limits,
// tiers, presets and the debounced size estimate.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { makeClip, makeHome, openSession, runAction, viewState, waitFor } from "./page_session.mjs";

async function importClip(session, clip) {
  await session.injectDialogAnswer([clip]);
  await session.page.click("#btn-add-files");
  const jobId = await waitFor(async () => {
    const { jobs } = await viewState(session.page, "queue");
    return jobs.length === 1 ? jobs[0].job_id : null;
  }, { what: "the imported job" });
  // The selection's media analysis; let it land first.
  await waitFor(async () => (await viewState(session.page, "panel")).mediaAnalysis !== null, { what: "the media analysis" });
  return jobId;
}

async function openCodecTab(page) {
  await runAction(page, "openSettings");
  await runAction(page, "setSettingsTab", "codec");
}

test("settings panel: audio-only and format limits, tiers, presets, estimate", { timeout: 240_000 }, async () => {
  const home = makeHome();
  const clip = makeClip(path.join(home, "clip.mp4"), { size: "320x240", rate: 10, seconds: 5, audio: true });
  const session = await openSession(home);
  const { page } = session;
  const estimates = [];
  page.on("request", (request) => {
    if (/\/ipc(-bytes)?$/.test(request.url()) && /"cmd":"estimate_output"/.test(request.postData() || "")) estimates.push(request);
  });
  try {
    const jobId = await importClip(session, clip);
    await openCodecTab(page);

    // mp3 switches the picture controls off, and the started job stores no picture settings.
    await page.click('#format-chips .opt-chip[data-format="mp3"]');
    for (const id of ["sel-fps", "chk-crop", "chk-bg-color", "inp-text-watermark", "btn-select-watermark", "sel-resolution"]) {
      assert.equal(await page.isDisabled("#" + id), true, id + " stays enabled for mp3");
    }
    // Even when a disabled control is set behind the page's back.
    await page.evaluate(() => {
      document.getElementById("chk-crop").checked = true;
      document.getElementById("inp-text-watermark").value = "mark";
    });
    await runAction(page, "closeSettings");
    await page.click(`.job-card[data-job-id="${jobId}"] .job-card-convert`);
    const detail = await waitFor(
      async () => {
        const job = await page.evaluate((id) => vantrel.invoke("get_job_detail", { jobId: id }), jobId);
        return ["Completed", "Failed", "Cancelled"].includes(job.status) ? job : null;
      },
      { timeout: 120_000, what: "the mp3 job to finish" },
    );
    assert.equal(detail.status, "Completed", detail.error || "");
    assert.equal(detail.settings.output_format, "mp3");
    for (const key of ["width", "height", "fps", "crop", "watermark", "text_watermark", "background_color"]) {
      assert.equal(detail.settings[key], null, key);
    }
    assert.equal(detail.settings.alpha_channel, false);
    await openCodecTab(page);
    await page.click('#format-chips .opt-chip[data-format="mp4"]');
    assert.equal(await page.isDisabled("#sel-fps"), false, "mp4 enables the picture controls again");

    // AVI allows at most 1920 × 1080: a chosen 4K falls back to original.
    await page.click('#resolution-chips .opt-chip[data-res="3840x2160"]');
    assert.equal(await page.inputValue("#sel-resolution"), "3840x2160");
    await page.click('#format-chips .opt-chip[data-format="avi"]');
    assert.equal(await page.inputValue("#sel-resolution"), "original");
    const disabled = await page.$$eval("#sel-resolution option", (options) => options.filter((o) => o.disabled).map((o) => o.value));
    assert.deepEqual(disabled, ["7680x4320", "3840x2160", "2560x1440"]);

    // A tier sets the quality value.
    await page.click('#quality-tiers .quality-tier[data-tier="fast"]');
    assert.equal(await page.inputValue("#rng-quality"), "55");
    assert.equal(await page.inputValue("#sel-compress-tier"), "max_compress");

    // The TikTok platform of the social preset.
    await page.click('#format-chips .opt-chip[data-format="mp4"]');
    await page.selectOption("#sel-preset", "social");
    await page.selectOption("#sel-social", "tiktok");
    const fields = ["#sel-resolution", "#inp-width", "#inp-height", "#sel-fps", "#rng-quality", "#sel-video-codec"];
    const tiktok = await Promise.all(fields.map((id) => page.inputValue(id)));
    assert.deepEqual(tiktok, ["custom", "1080", "1920", "30", "75", "h264"]);
    assert.equal(await page.inputValue("#sel-preset"), "social");
    assert.equal((await viewState(page, "panel")).qualityTier, "balanced");

    // Twenty quick changes send one estimate.
    const settled = () => waitFor(async () => (await viewState(page, "panel"))._estimateTimer === null, { what: "no estimate waiting" });
    await settled();
    const before = estimates.length;
    await page.$eval("#sel-fps", (select) => {
      for (let n = 0; n < 20; n += 1) {
        select.value = n % 2 ? "30" : "25";
        select.dispatchEvent(new Event("change", { bubbles: true }));
      }
    });
    await waitFor(() => estimates.length > before, { what: "an estimate request" });
    await settled();
    assert.equal(estimates.length - before, 1, "rapid changes sent more than one estimate");

    // A target the planner cannot reach shows its warning.
    await runAction(page, "setSettingsTab", "advanced");
    await runAction(page, "setProcessingGoal", "compress");
    await page.selectOption("#sel-compress-tier", "ratio");
    await page.fill("#inp-size-ratio", "5");
    await page.waitForSelector("#lbl-compress-warning", { state: "visible", timeout: 30_000 });
    assert.match(await page.textContent("#lbl-compress-warning"), /unreachable/);
    assert.deepEqual(session.errors, []);
  } finally {
    await session.close();
  }
});
