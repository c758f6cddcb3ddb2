// Pictures of the settings dialog, the per-file editors and the preview drawer in both themes and both
// languages, for looking at; the test checks only that each dialog shows and writes no page error.
import { test } from "node:test";
import assert from "node:assert/strict";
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
    await page.click("#btn-add-files");
    await page.waitForSelector(".job-card");
    for (const theme of ["light", "dark"]) {
      for (const language of ["en", "zh"]) {
        await runAction(page, "setTheme", theme);
        await runAction(page, "setLanguage", language);
        await page.locator(".job-card").first().dblclick();
        await page.waitForSelector("#preview-canvas", { state: "visible", timeout: 30_000 });
        await page.screenshot({ path: path.join(folder, `preview-drawer-${theme}-${language}.png`) });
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
          await page.screenshot({ path: path.join(folder, `${dialog.name}-${theme}-${language}.png`) });
          await runAction(page, ...dialog.close);
          await page.waitForSelector("#" + dialog.modal, { state: "hidden" });
        }
      }
    }
    assert.deepEqual(session.errors, []);
  } finally {
    await session.close();
  }
});
