// Pictures of every view (the queue with its cards, the finished tab, the preview drawer, each dialog and
// editor, About, the AI page) in both themes and both languages at 1000 and 1366 px, for looking at; the test
// checks that each view shows, that no dialog is wider than the window, and that the page writes no error.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { makeClip, makeHome, openSession, runAction, SCREENSHOT_DIR, viewState, waitFor } from "./page_session.mjs";

// Each dialog: how it opens (an action, or a button of the job's card) and the action that closes it.
const DIALOGS = [
  { name: "settings-basic", modal: "modal-settings", actions: [["openSettings"], ["setSettingsTab", "basic"]], close: ["closeSettings"] },
  { name: "settings-codec", modal: "modal-settings", actions: [["openSettings"], ["setSettingsTab", "codec"]], close: ["closeSettings"] },
  { name: "settings-advanced", modal: "modal-settings", actions: [["openSettings"], ["setSettingsTab", "advanced"]], text: ["#inp-text-watermark", "Vantrel"], close: ["closeSettings"] },
  { name: "settings-ai", modal: "modal-settings", actions: [["openSettings"], ["setSettingsTab", "ai"]], close: ["closeSettings"] },
  { name: "format-picker", modal: "modal-format-picker", card: ".job-format-btn", close: ["closeFormatPicker"] },
  { name: "job-basic", modal: "modal-job-basic", card: ".job-tool-gear", close: ["closeJobBasic"] },
  { name: "crop", modal: "modal-crop", card: ".job-tool-btn:has(.icon-crop)", close: ["closeCropModal"] },
  { name: "trim", modal: "modal-trim", card: ".job-tool-btn:has(.icon-scissors)", close: ["closeTrimModal"] },
  { name: "text-watermark", modal: "modal-job-text-wm", card: ".job-tool-pill >> nth=1", close: ["closeJobWm", "modal-job-text-wm"] },
  { name: "image-watermark", modal: "modal-job-image-wm", card: ".job-tool-pill >> nth=2", close: ["closeJobWm", "modal-job-image-wm"] },
  { name: "job-ai", modal: "modal-job-ai", card: ".job-tool-pill >> nth=0", close: ["closeModal", "modal-job-ai"] },
  { name: "about", modal: "modal-about", actions: [["showAbout"]], close: ["closeModal", "modal-about"] },
];

test("every view in both themes and both languages at 1000 and 1366 px", { timeout: 290_000 }, async () => {
  const folder = path.join(SCREENSHOT_DIR || path.join(process.cwd(), "screenshots"), "pageset");
  mkdirSync(folder, { recursive: true });
  const home = makeHome();
  const clip = makeClip(path.join(home, "sample clip.mp4"), { size: "640x360", rate: 10, seconds: 3, audio: true });
  const tall = makeClip(path.join(home, "portrait.mp4"), { size: "360x640", rate: 10, seconds: 2 });
  const tone = path.join(home, "tone.mp3");
  spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", tone]);
  const session = await openSession(home, { viewport: { width: 1366, height: 768 } });
  const { page } = session;
  const shot = (name) => page.screenshot({ path: path.join(folder, name + ".png") });
  try {
    await session.injectDialogAnswer([clip, tall, tone, path.join(home, "movie.swf")]);
    await page.click("#btn-add-files");
    await waitFor(async () => (await page.$$(".job-card")).length === 3, { what: "three cards" });
    // One finished card: the first clip converted.
    const first = (await viewState(page, "queue")).jobs[0].job_id;
    await page.evaluate((id) => vantrel.invoke("start_jobs", { jobIds: [id] }), first);
    await waitFor(async () => (await viewState(page, "queue")).jobs.some((job) => job.status === "Completed"), { timeout: 120_000, what: "a finished job" });
    await page.click("#tab-queue");
    for (const width of [1000, 1366]) {
      await page.setViewportSize({ width, height: 768 });
      for (const theme of ["light", "dark"]) {
        for (const language of ["en", "zh"]) {
          const tag = `${theme}-${language}-${width}`;
          await runAction(page, "setTheme", theme);
          await runAction(page, "setLanguage", language);
          await runAction(page, "setAppMode", "convert");
          await page.click("#tab-queue");
          await shot("queue-" + tag);
          await page.click("#tab-finished");
          await page.waitForSelector(".job-card.status-completed");
          await shot("finished-" + tag);
          await page.click("#tab-queue");
          await page.locator(".job-card").first().locator(".job-card-source .job-card-title").dblclick();
          await page.waitForSelector("#preview-canvas", { state: "visible", timeout: 30_000 });
          await shot("preview-drawer-" + tag);
          for (const dialog of DIALOGS) {
            if (dialog.card) await page.locator(".job-card").first().locator(dialog.card).click();
            for (const [action, ...args] of dialog.actions || []) await runAction(page, action, ...args);
            if (dialog.text) await page.fill(...dialog.text);
            await page.waitForSelector("#" + dialog.modal, { state: "visible" });
            if (dialog.name === "crop" || dialog.name === "trim") {
              await waitFor(async () => {
                const preview = await viewState(page, "preview");
                return !preview.previewLoading && !!preview.lastPreviewFrame;
              }, { what: "the editor's frame" });
            }
            const box = await page.$eval("#" + dialog.modal + " .modal", (node) => node.getBoundingClientRect().right);
            assert.ok(box <= width, `${dialog.name} at ${width} px reaches ${box}`);
            await shot(`${dialog.name}-${tag}`);
            await runAction(page, ...dialog.close);
            await page.waitForSelector("#" + dialog.modal, { state: "hidden" });
          }
          // The portrait clip in the drawer.
          await page.locator(".job-card").nth(1).locator(".job-card-source .job-card-title").dblclick();
          await page.waitForFunction(() => document.getElementById("preview-screen").classList.contains("is-portrait"));
          await shot("preview-portrait-" + tag);
          await runAction(page, "togglePreviewPanel", false);
          await runAction(page, "setAppMode", "enhance");
          await page.waitForFunction(() => !/^(Checking|正在检测)/.test(document.getElementById("enhance-env-status").textContent));
          await shot("enhance-" + tag);
        }
      }
    }
    await runAction(page, "setAppMode", "convert");
    assert.deepEqual(session.errors, []);
  } finally {
    await session.close();
  }
});
