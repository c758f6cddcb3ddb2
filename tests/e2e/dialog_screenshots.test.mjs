// Pictures of the settings dialog, the per-file editors and the preview drawer in both themes and both
// languages, for looking at; the test checks only that each dialog shows and writes no page error.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { makeClip, makeHome, openSession, SCREENSHOT_DIR, waitFor } from "./page_session.mjs";

const DIALOGS = [
  { name: "settings-basic", modal: "modal-settings", open: () => (app.openSettings(), app.setSettingsTab("basic")), close: () => app.closeSettings() },
  { name: "settings-codec", modal: "modal-settings", open: () => (app.openSettings(), app.setSettingsTab("codec")), close: () => app.closeSettings() },
  {
    name: "settings-advanced",
    modal: "modal-settings",
    open: () => {
      app.openSettings();
      app.setSettingsTab("advanced");
      app.el("inp-text-watermark").value = "Vantrel";
      app.onTextWatermarkInput();
    },
    close: () => app.closeSettings(),
  },
  { name: "settings-ai", modal: "modal-settings", open: () => (app.openSettings(), app.setSettingsTab("ai")), close: () => app.closeSettings() },
  { name: "format-picker", modal: "modal-format-picker", open: (id) => app.openFormatPicker(id), close: () => app.closeFormatPicker() },
  { name: "job-basic", modal: "modal-job-basic", open: (id) => app.openJobBasic(id), close: () => app.closeJobBasic() },
  { name: "crop", modal: "modal-crop", open: (id) => app.openCropForJob(id), close: () => app.closeCropModal() },
  { name: "trim", modal: "modal-trim", open: (id) => app.openTrimForJob(id), close: () => app.closeTrimModal() },
  { name: "text-watermark", modal: "modal-job-text-wm", open: (id) => app.openJobTextWm(id), close: () => app.closeJobWm("modal-job-text-wm") },
  { name: "image-watermark", modal: "modal-job-image-wm", open: (id) => app.openJobImageWm(id), close: () => app.closeJobWm("modal-job-image-wm") },
];

test("dialogs in both themes and both languages", { timeout: 240_000 }, async () => {
  const folder = path.join(SCREENSHOT_DIR || path.join(process.cwd(), "screenshots"), "pageset");
  mkdirSync(folder, { recursive: true });
  const home = makeHome();
  const clip = makeClip(path.join(home, "sample clip.mp4"), { width: 640, height: 360, fps: 10, frames: 30, audio: true });
  const session = await openSession(home);
  const { page } = session;
  try {
    await session.injectDialogAnswer([clip]);
    await page.evaluate(() => app.addFiles());
    const jobId = await waitFor(() => page.evaluate(() => (app.jobs.length ? app.jobs[0].job_id : null)), { what: "the job" });
    for (const theme of ["light", "dark"]) {
      for (const language of ["en", "zh"]) {
        await page.evaluate(([t, l]) => {
          app.setTheme(t);
          app.setLanguage(l);
        }, [theme, language]);
        await page.evaluate((id) => app.previewJob(id), jobId);
        await page.waitForSelector("#preview-canvas", { state: "visible", timeout: 30_000 });
        await page.screenshot({ path: path.join(folder, `preview-drawer-${theme}-${language}.png`) });
        for (const dialog of DIALOGS) {
          await page.evaluate(`(${dialog.open})(${JSON.stringify(jobId)})`);
          await page.waitForSelector("#" + dialog.modal, { state: "visible" });
          if (dialog.name === "crop" || dialog.name === "trim") {
            await waitFor(() => page.evaluate(() => !app.previewLoading && !!app.lastPreviewFrame), { what: "the editor's frame" });
          }
          await page.waitForTimeout(150);
          await page.screenshot({ path: path.join(folder, `${dialog.name}-${theme}-${language}.png`) });
          await page.evaluate(`(${dialog.close})()`);
          await page.waitForSelector("#" + dialog.modal, { state: "hidden" });
        }
      }
    }
    assert.deepEqual(session.errors, []);
  } finally {
    await session.close();
  }
});
