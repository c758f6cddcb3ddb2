// What the user chose is what the jobs get: the default format and quality against recommendations and
// saved defaults, audio inputs, the frame range of the checked jobs, the output folder, the AI switch, and
// failed cards that say why. Against `vantrel --headless --test-mode` in Debian's Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import {
  browserForTests,
  ffmpeg,
  makeClip,
  makeOpenerRecorder,
  withOpenPage,
  pageStarted,
  postTest,
  runAction,
  viewState,
  waitFor,
} from "./support.mjs";

const tests = browserForTests();

function freshHome() {
  const home = tests.freshHome();
  mkdirSync(path.join(home, "media"));
  return home;
}

const withPage = (home, body, options = {}) => withOpenPage(tests.browser, home, options, body);

async function importByDialog(session, paths) {
  const before = (await viewState(session.page, "queue")).jobs.length;
  await postTest(session.url, "dialog-answer", { answer: paths });
  await session.page.click("#btn-add-files");
  await waitFor("the imported cards", async () => (await session.page.$$("#file-list .job-card")).length === before + paths.length);
  return (await viewState(session.page, "queue")).jobs.map((job) => job.job_id);
}

const detail = (session, jobId) => session.invoke("get_job_detail", { jobId });
const card = (jobId) => `.job-card[data-job-id="${jobId}"]`;

// Starts one job from its card and waits until it has finished.
async function convertFromCard(session, jobId) {
  await session.page.click(card(jobId) + " .job-card-convert");
  return waitFor("the job to finish", async () => {
    const job = await detail(session, jobId);
    return ["Completed", "Failed", "Cancelled"].includes(job.status) ? job : null;
  }, 120_000, 250);
}

async function chooseDefaults(page, format, tier) {
  await runAction(page, "openSettings");
  await runAction(page, "setSettingsTab", "codec");
  await page.click(`#format-chips .opt-chip[data-format="${format}"]`);
  await page.click(`#quality-tiers .quality-tier[data-tier="${tier}"]`);
}

test("a recommendation never replaces the format and quality the user chose", { timeout: 240_000 }, async () => {
  const home = freshHome();
  const clips = ["first.mp4", "second.mp4"].map((name) => path.join(home, "media", name));
  for (const clip of clips) makeClip(clip, { seconds: 1, size: "320x240" });
  await withPage(home, async (session) => {
    const { page } = session;
    const [, second] = await importByDialog(session, clips);
    await waitFor("the first analysis", async () => (await viewState(page, "panel")).mediaAnalysis !== null);
    const first = JSON.stringify((await viewState(page, "panel")).mediaAnalysis);
    await chooseDefaults(page, "webm", "high");
    await runAction(page, "closeSettings");
    // A card the user had not selected: its analysis comes with a recommendation.
    const analyses = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc") && JSON.parse(request.postData()).cmd === "analyze_media") analyses.push(request);
    });
    await page.click(card(second) + " .job-card-title");
    await waitFor("the second analysis", async () => JSON.stringify((await viewState(page, "panel")).mediaAnalysis) !== first);
    assert.equal(analyses.length, 1);
    assert.equal(await page.inputValue("#sel-format"), "webm");
    assert.equal(await page.inputValue("#rng-quality"), "90");
    assert.match(await page.textContent(card(second) + " .job-format-text"), /^WebM · /);
    const job = await convertFromCard(session, second);
    assert.equal(job.status, "Completed", job.error || "");
    assert.deepEqual([job.settings.output_format, job.settings.quality], ["webm", 90]);
    assert.match(job.output_path, /second\.webm$/);
  });
});

test("saved defaults are read back at the next start", { timeout: 120_000 }, async () => {
  const home = freshHome();
  await withPage(home, async (session) => {
    const { page } = session;
    await chooseDefaults(page, "mkv", "fast");
    await page.click("#btn-save-settings");
    await page.waitForSelector("#modal-settings", { state: "hidden" });
    await waitFor("the saved defaults", async () => (await session.invoke("get_settings")).default_format === "mkv");
    await page.reload();
    await pageStarted(page);
    assert.equal(await page.inputValue("#sel-format"), "mkv");
    assert.equal(await page.inputValue("#rng-quality"), "55");
    await runAction(page, "openSettings");
    await runAction(page, "setSettingsTab", "codec");
    assert.equal(await page.getAttribute("#quality-tiers .quality-tier.is-active", "data-tier"), "fast");
    assert.ok(await page.$eval('#format-chips .opt-chip[data-format="mkv"]', (chip) => chip.classList.contains("is-active")));
  });
});

test("an audio input converts to audio; a failed card shows its error, the way to its settings and its folder", { timeout: 180_000 }, async () => {
  const home = freshHome();
  const recorder = makeOpenerRecorder(home);
  const song = path.join(home, "media", "song.mp3");
  ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:duration=1", song]);
  const gone = path.join(home, "media", "gone.mp4");
  makeClip(gone, { seconds: 1 });
  await withPage(home, async (session) => {
    const { page } = session;
    const [songId, goneId] = await importByDialog(session, [song, gone]);
    assert.match(await page.textContent(card(songId) + " .job-format-text"), /^MP3 · /);
    const job = await convertFromCard(session, songId);
    assert.equal(job.status, "Completed", job.error || "");
    assert.equal(job.settings.output_format, "mp3");
    assert.match(job.output_path, /song\.mp3$/);

    rmSync(gone);
    const failed = await convertFromCard(session, goneId);
    assert.equal(failed.status, "Failed");
    await page.click("#tab-finished");
    const shown = card(goneId) + " .job-card-error";
    await page.waitForSelector(shown + " .job-card-error-title");
    assert.equal(await page.textContent(shown + " .job-card-error-detail"), failed.error);
    await page.click(shown + " .job-card-error-settings");
    await page.waitForSelector("#modal-job-basic", { state: "visible" });
    await runAction(page, "closeJobBasic");

    // Open Folder of the failed card opens the folder its output was to go to.
    await page.click(card(goneId) + " .job-action-btn");
    await waitFor("the folder opened", async () => recorder.calls() === 1);
    assert.deepEqual(recorder.targets(), [path.dirname(failed.output_path)]);
  }, { env: recorder.env });
});

test("the frame range goes to every checked job, clamped to each one's length", { timeout: 180_000 }, async () => {
  const home = freshHome();
  const long = path.join(home, "media", "long.mp4");
  const short = path.join(home, "media", "short.mp4");
  makeClip(long, { seconds: 2, rate: 25 }); // 50 frames
  makeClip(short, { seconds: 1.2, rate: 25 }); // 30 frames
  await withPage(home, async (session) => {
    const { page } = session;
    const [longId, shortId] = await importByDialog(session, [long, short]);
    assert.deepEqual((await viewState(page, "queue")).checkedJobs.sort(), [longId, shortId].sort());
    await waitFor("the analysis", async () => (await viewState(page, "panel")).mediaAnalysis !== null);
    await runAction(page, "openSettings");
    await runAction(page, "setSettingsTab", "advanced");
    assert.match(await page.textContent("#lbl-frame-range-hint"), /applies to all checked/);
    await page.fill("#inp-start-frame", "11");
    await page.dispatchEvent("#inp-start-frame", "change");
    await page.fill("#inp-end-frame", "40");
    await page.dispatchEvent("#inp-end-frame", "change");
    await runAction(page, "closeSettings");
    await page.click("#btn-convert-all");
    const jobs = await waitFor("both jobs done", async () => {
      const all = await Promise.all([longId, shortId].map((id) => detail(session, id)));
      return all.every((job) => job.status === "Completed") ? all : null;
    }, 120_000, 250);
    assert.deepEqual([jobs[0].settings.start_frame, jobs[0].settings.end_frame], [10, 40]);
    assert.deepEqual([jobs[1].settings.start_frame, jobs[1].settings.end_frame], [10, 30]);
  });
});

test("Browse then Cancel in Settings leaves the output folder as it was", { timeout: 180_000 }, async () => {
  const home = freshHome();
  const clip = path.join(home, "media", "clip.mp4");
  makeClip(clip, { seconds: 1 });
  const browsed = path.join(home, "browsed");
  mkdirSync(browsed);
  await withPage(home, async (session) => {
    const { page, url } = session;
    const stored = (await session.invoke("get_settings")).output_dir;
    await runAction(page, "openSettings");
    await runAction(page, "setSettingsTab", "basic");
    await postTest(url, "dialog-answer", { answer: browsed });
    await page.click('#modal-settings [data-on-click="browseOutputDir()"]');
    await waitFor("the browsed folder in the field", async () => (await page.inputValue("#set-output-dir")) === browsed);
    await page.click('#modal-settings [data-on-click="closeSettings()"]');
    assert.equal(await page.inputValue("#convert-output-dir"), stored);
    const [jobId] = await importByDialog(session, [clip]);
    const job = await convertFromCard(session, jobId);
    assert.equal(job.status, "Completed", job.error || "");
    assert.equal(path.dirname(job.output_path), stored);
    await runAction(page, "openSettings");
    assert.equal(await page.inputValue("#set-output-dir"), stored);
  });
});

test("without a ready AI component the AI switches are off and say where the component goes", { timeout: 120_000 }, async () => {
  const home = freshHome();
  const clip = path.join(home, "media", "clip.mp4");
  makeClip(clip, { seconds: 1 });
  await withPage(home, async (session) => {
    const { page } = session;
    const [jobId] = await importByDialog(session, [clip]);
    await runAction(page, "openSettings");
    await runAction(page, "setSettingsTab", "ai");
    await page.waitForSelector("#ai-enhance-unavailable", { state: "visible" });
    assert.equal(await page.isDisabled("#chk-ai-enhance"), true);
    const folder = path.join(home, ".local", "share", "vantrel", "ai-enhance");
    assert.ok((await page.textContent("#ai-enhance-unavailable")).includes(folder));
    await runAction(page, "closeSettings");
    await page.click(card(jobId) + " .job-tool-pill >> nth=0");
    await page.waitForSelector("#modal-job-ai", { state: "visible" });
    await page.waitForSelector("#job-ai-unavailable", { state: "visible" });
    assert.equal(await page.isDisabled("#job-ai-enable"), true);
    await runAction(page, "applyJobAiModal");
    assert.equal((await detail(session, jobId)).settings.ai_enhance, false);
    assert.doesNotMatch(await page.textContent(card(jobId) + " .job-tool-pill >> nth=0"), /✓/);
  }, { env: { ORBENTA_AI_ROOT: path.join(home, "no-ai") } });
});

test("a finished card shows the written file's own size, picture and length", { timeout: 180_000 }, async () => {
  const home = freshHome();
  const clip = path.join(home, "media", "long.mp4");
  makeClip(clip, { seconds: 3, rate: 25, size: "320x240" });
  await withPage(home, async (session) => {
    const { page } = session;
    const [jobId] = await importByDialog(session, [clip]);
    await runAction(page, "openSettings");
    await runAction(page, "setSettingsTab", "advanced");
    await page.fill("#inp-start-frame", "1");
    await page.dispatchEvent("#inp-start-frame", "change");
    await page.fill("#inp-end-frame", "25");
    await page.dispatchEvent("#inp-end-frame", "change");
    await runAction(page, "closeSettings");
    const job = await convertFromCard(session, jobId);
    assert.equal(job.status, "Completed", job.error || "");
    await page.click("#tab-finished");
    const facts = card(jobId) + " .job-card-output .job-meta-item";
    const size = statSync(job.output_path).size;
    const expected = size < 1024 * 1024 ? (size / 1024).toFixed(1) + " KB" : (size / 1048576).toFixed(1) + " MB";
    await waitFor("the output's facts", async () => (await page.locator(facts).allTextContents())[1] === expected, 30_000);
    const shown = await page.locator(facts).allTextContents();
    assert.deepEqual(shown.slice(1), [expected, "320 × 240", "00:01"]);
  });
});
