// The keyboard in the page (dialogs, menus, Delete) and texts that follow the language (window buttons,
// the audio track list, the AI page's lists, the About dialog offline), against `vantrel --headless
// --test-mode` in Debian's Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { browserForTests, makeClip, openPage, postTest, runAction, viewState, waitFor, withOpenPage } from "./support.mjs";

const tests = browserForTests();

async function withPage(body, options = {}) {
  const home = tests.freshHome();
  mkdirSync(path.join(home, "media"));
  await withOpenPage(tests.browser, home, options, (session) => body(session, home));
}

async function importClip(session, home, name) {
  const clip = path.join(home, "media", name);
  makeClip(clip, { seconds: 1 });
  await postTest(session.url, "dialog-answer", { answer: [clip] });
  await session.page.click("#btn-add-files");
  return waitFor("the card", async () => {
    const { jobs } = await viewState(session.page, "queue");
    return jobs.length ? jobs[jobs.length - 1].job_id : null;
  });
}

const focusedInside = (page, id) => page.evaluate((dialog) => document.getElementById(dialog).contains(document.activeElement), id);
const shown = (page, id) => page.$eval("#" + id, (overlay) => getComputedStyle(overlay).display !== "none");

test("keyboard: menus open from the keyboard, dialogs keep the focus, close on Escape, confirm on Enter; Delete removes", { timeout: 120_000 }, async () => {
  await withPage(async (session, home) => {
    const { page } = session;
    const jobId = await importClip(session, home, "keys.mp4");

    // The menus are in the tab order; Enter opens one on its first item, the arrows move, Enter chooses.
    const menus = await page.$$eval("#menu-bar-nav > .menu-item", (items) => items.map((item) => item.tabIndex));
    assert.deepEqual(menus, [0, 0, 0, 0]);
    await page.focus("#menu-bar-nav > .menu-item:nth-child(4)");
    await page.keyboard.press("Enter");
    const first = await page.evaluate(() => document.activeElement.closest(".dropdown") !== null && document.activeElement.className);
    assert.match(String(first), /dropdown-item/);
    assert.ok(await page.isVisible("#menu-bar-nav > .menu-item:nth-child(4) > .dropdown"));
    // Help: Language ▸, Visit Website, About: three steps down to About.
    for (let step = 0; step < 2; step += 1) await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("data-on-click")), "showAbout()");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#modal-about", { state: "visible" });

    // Tab and Shift+Tab stay inside the open dialog; Escape closes it.
    assert.ok(await focusedInside(page, "modal-about"));
    for (let step = 0; step < 6; step += 1) {
      await page.keyboard.press(step % 2 ? "Shift+Tab" : "Tab");
      assert.ok(await focusedInside(page, "modal-about"), "the focus left the dialog at step " + step);
    }
    await page.keyboard.press("Escape");
    await waitFor("About closed", async () => !(await shown(page, "modal-about")));

    // Enter confirms: the text-watermark dialog stores its text.
    await page.click(`.job-card[data-job-id="${jobId}"] .job-tool-pill >> nth=1`);
    await page.waitForSelector("#modal-job-text-wm", { state: "visible" });
    assert.ok(await focusedInside(page, "modal-job-text-wm"));
    await page.fill("#job-wm-text", "Keys");
    await page.focus("#job-wm-text");
    await page.keyboard.press("Enter");
    await waitFor("the dialog closed", async () => !(await shown(page, "modal-job-text-wm")));
    const job = await session.invoke("get_job_detail", { jobId });
    assert.equal(job.settings.text_watermark.text, "Keys");

    // Escape closes an editor without storing: the crop editor.
    await page.click(`.job-card[data-job-id="${jobId}"] .job-tool-btn:has(.icon-crop)`);
    await page.waitForSelector("#modal-crop", { state: "visible" });
    await page.keyboard.press("Escape");
    await waitFor("the crop editor closed", async () => !(await shown(page, "modal-crop")));

    // Delete on the selected card removes it, as File ▸ Remove Selected does.
    await page.click(`.job-card[data-job-id="${jobId}"] .job-card-title`);
    await page.keyboard.press("Delete");
    await waitFor("the job removed", async () => (await session.invoke("get_jobs")).length === 0);
    await page.waitForSelector(".job-card", { state: "detached" });
  });
});

test("texts follow the language: window buttons, audio tracks, the AI page's lists, About offline", { timeout: 120_000 }, async () => {
  await withPage(async (session, home) => {
    const { page } = session;
    await importClip(session, home, "words.mp4");
    await waitFor("the analysis", async () => (await viewState(page, "panel")).mediaAnalysis !== null);
    await page.click("#mode-enhance");
    await page.waitForFunction(() => document.getElementById("enhance-env-status").textContent !== "Checking the AI component…");
    await page.click("#mode-convert");
    await runAction(page, "setLanguage", "zh");

    assert.equal(await page.getAttribute("#win-minimize", "title"), "最小化");
    assert.equal(await page.getAttribute("#win-close", "title"), "关闭");
    assert.equal(await page.getAttribute("#win-close", "aria-label"), "关闭");
    assert.equal(await page.textContent('#sel-audio-track option[value="default"]'), "默认音轨");
    const devices = await page.$$eval("#enhance-gpu option", (options) => options.map((option) => option.textContent));
    assert.deepEqual(devices, ["自动", "仅 CPU（较慢）"]);
    const models = await page.$$eval("#enhance-model-id option", (options) => options.map((option) => option.textContent));
    assert.ok(models.slice(1).every((label) => label.endsWith("（缺失）")), models.join(", "));

    // Offline (no update site answers): the installed version is the program's own, the error in Chinese.
    const version = await session.invoke("get_app_version");
    assert.match(version, /^\d+\.\d+\.\d+/);
    await runAction(page, "showAbout");
    await waitFor("the check failed", async () => {
      const state = await viewState(page, "update");
      return !state.updateChecking && state.updateError !== null;
    });
    assert.equal(await page.textContent("#about-current-version"), version);
    assert.equal(await page.textContent("#update-current-version"), version);
    const shownError = await page.textContent("#update-error-msg");
    assert.match(shownError, /[\u4e00-\u9fff]/, "the error stayed in English: " + shownError);
    assert.notEqual(shownError, (await viewState(page, "update")).updateError);
  }, { env: { VANTREL_TEST_SITE_BASE: "http://127.0.0.1:9" } });
});

test("a portrait video fills the preview's height instead of a 16:9 box", { timeout: 120_000 }, async () => {
  await withPage(async (session, home) => {
    const { page } = session;
    const clip = path.join(home, "media", "tall.mp4");
    makeClip(clip, { seconds: 1, size: "360x640" });
    await postTest(session.url, "dialog-answer", { answer: [clip] });
    await page.click("#btn-add-files");
    await page.locator(".job-card").first().locator(".job-card-source .job-card-title").dblclick();
    await page.waitForSelector("#preview-canvas", { state: "visible", timeout: 30_000 });
    const boxes = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      return { screen: box("preview-screen"), area: box("preview-area") };
    });
    assert.ok(boxes.screen.height > boxes.screen.width, JSON.stringify(boxes.screen));
    assert.ok(boxes.screen.height >= 0.8 * (boxes.area.height - 20), JSON.stringify(boxes));
    assert.ok(Math.abs(boxes.screen.width / boxes.screen.height - 360 / 640) < 0.02, JSON.stringify(boxes.screen));
  }, { viewport: { width: 1366, height: 768 } });
});

test("Pause is not offered for a running AI-enhanced job, and the page says why", { timeout: 180_000 }, async () => {
  assert.ok(process.env.VANTREL_UPSCALER_STAND_IN, "VANTREL_UPSCALER_STAND_IN names the stand-in upscaler");
  const home = tests.freshHome();
  // An AI root with the stand-in upscaler, which works until it is killed.
  const root = path.join(home, "ai-root");
  mkdirSync(path.join(root, "models"), { recursive: true });
  copyFileSync(process.env.VANTREL_UPSCALER_STAND_IN, path.join(root, "realesrgan-ncnn-vulkan"));
  chmodSync(path.join(root, "realesrgan-ncnn-vulkan"), 0o755);
  for (const name of ["realesrgan-x4plus.bin", "realesrgan-x4plus.param"]) writeFileSync(path.join(root, "models", name), "model");
  const env = { ORBENTA_AI_ROOT: root, UPSCALER_STAND_IN_SLEEP_MS: "120000", UPSCALER_STAND_IN_PIDS: path.join(home, "pids") };
  const session = await openPage(tests.browser, home, { env });
  const { page } = session;
  try {
    mkdirSync(path.join(home, "media"));
    const jobId = await importClip(session, home, "ai.mp4");
    await waitFor("the analysis", async () => (await viewState(page, "panel")).mediaAnalysis !== null);
    await runAction(page, "openSettings");
    await runAction(page, "setSettingsTab", "ai");
    await page.waitForSelector("#chk-ai-enhance:enabled", { timeout: 60_000 });
    await page.check("#chk-ai-enhance");
    await runAction(page, "closeSettings");
    await page.click(`.job-card[data-job-id="${jobId}"] .job-card-convert`);
    await waitFor("the AI job running", async () => (await session.invoke("get_job_detail", { jobId })).status === "Running", 60_000);
    await waitFor("the page sees it running", async () => (await viewState(page, "queue")).jobs[0].status === "Running");
    const pause = '#menu-bar-nav [data-on-click="pauseSelected()"]';
    await page.waitForSelector(pause + ":disabled", { state: "attached" });
    assert.match(await page.getAttribute(pause, "title"), /cannot be paused/);
    // Asked anyway (the action the item names): the page says why, and the job runs on.
    // The action ends once its message is answered.
    const asked = runAction(page, "pauseSelected");
    await page.waitForSelector("#modal-page-dialog", { state: "visible" });
    assert.equal(await page.textContent("#page-dialog-message"), "AI-enhanced jobs cannot be paused: cancel them, or let them finish.");
    await page.click("#page-dialog-ok");
    await asked;
    assert.equal((await session.invoke("get_job_detail", { jobId })).status, "Running");
    await session.invoke("cancel_job", { jobId });
    assert.deepEqual(session.problems, []);
  } finally {
    await session.close();
  }
});
