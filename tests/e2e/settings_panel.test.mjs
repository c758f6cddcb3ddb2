// The default conversion settings against the real program: what a started job stores, format limits,
// tiers, presets and the debounced size estimate.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { makeClip, makeHome, openSession, waitFor } from "./page_session.mjs";

async function importClip(session, clip) {
  await session.injectDialogAnswer([clip]);
  await session.page.evaluate(() => app.addFiles());
  const jobId = await waitFor(() => session.page.evaluate(() => (app.jobs.length === 1 ? app.jobs[0].job_id : null)), {
    what: "the imported job",
  });
  // The selection's media analysis applies its recommendation to the defaults once; let it land first.
  await waitFor(() => session.page.evaluate(() => app.mediaAnalysis !== null), { what: "the media analysis" });
  return jobId;
}

async function openCodecTab(page) {
  await page.evaluate(() => {
    app.openSettings();
    app.setSettingsTab("codec");
  });
}

test("settings panel: audio-only and format limits, tiers, presets, estimate", { timeout: 240_000 }, async () => {
  const home = makeHome();
  const clip = makeClip(path.join(home, "clip.mp4"), { width: 320, height: 240, fps: 10, frames: 50, audio: true });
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
    await page.evaluate(() => {
      app.el("chk-crop").checked = true;
      app.el("inp-text-watermark").value = "mark";
    });
    await page.evaluate((id) => app.convertOneJob(id), jobId);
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
    await page.click('#format-chips .opt-chip[data-format="mp4"]');
    assert.equal(await page.isDisabled("#sel-fps"), false, "mp4 enables the picture controls again");

    // AVI allows at most 1920 × 1080: a chosen 4K falls back to original.
    await page.click('#resolution-chips .opt-chip[data-res="3840x2160"]');
    assert.equal(await page.inputValue("#sel-resolution"), "3840x2160");
    await page.click('#format-chips .opt-chip[data-format="avi"]');
    assert.equal(await page.inputValue("#sel-resolution"), "original");
    const disabled = await page.evaluate(() => [...app.el("sel-resolution").options].filter((o) => o.disabled).map((o) => o.value));
    assert.deepEqual(disabled, ["7680x4320", "3840x2160", "2560x1440"]);

    // Tier boundaries of the quality value.
    const tiers = await page.evaluate(() =>
      [62, 63, 88].map((value) => {
        app.el("rng-quality").value = String(value);
        app.syncQualityTierFromSlider();
        return app.qualityTier;
      }),
    );
    assert.deepEqual(tiers, ["fast", "balanced", "high"]);
    await page.click('#quality-tiers .quality-tier[data-tier="fast"]');
    assert.equal(await page.inputValue("#rng-quality"), "55");
    assert.equal(await page.inputValue("#sel-compress-tier"), "max_compress");

    // The TikTok platform of the social preset.
    await page.click('#format-chips .opt-chip[data-format="mp4"]');
    await page.selectOption("#sel-preset", "social");
    await page.selectOption("#sel-social", "tiktok");
    const tiktok = await page.evaluate(() => app.getBatchSettings());
    assert.deepEqual([tiktok.width, tiktok.height, tiktok.fps, tiktok.quality, tiktok.video_codec], [1080, 1920, 30, 75, "h264"]);
    assert.equal(await page.inputValue("#sel-preset"), "social");
    assert.equal(await page.evaluate(() => app.qualityTier), "balanced");

    // Twenty quick changes send one estimate.
    await page.waitForTimeout(500);
    const before = estimates.length;
    await page.evaluate(() => {
      for (let n = 0; n < 20; n += 1) {
        app.el("sel-fps").value = n % 2 ? "30" : "25";
        app.onFpsChange();
      }
    });
    await waitFor(() => estimates.length > before, { what: "an estimate request" });
    await page.waitForTimeout(1000);
    assert.equal(estimates.length - before, 1, "rapid changes sent more than one estimate");

    // A target the planner cannot reach shows its warning.
    await page.evaluate(() => {
      app.setSettingsTab("advanced");
      app.setProcessingGoal("compress");
      app.el("sel-compress-tier").value = "ratio";
      app.onCompressTierChange();
      app.el("inp-size-ratio").value = "5";
      app.scheduleEstimate();
    });
    await page.waitForSelector("#lbl-compress-warning", { state: "visible", timeout: 30_000 });
    assert.match(await page.textContent("#lbl-compress-warning"), /unreachable/);
    assert.deepEqual(session.errors, []);
  } finally {
    await session.close();
  }
});
