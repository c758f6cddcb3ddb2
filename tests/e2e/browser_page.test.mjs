// The headless host's page as a user meets it in a browser, without test mode: the page's own path entry
// for the open dialogs, its message dialogs, what it says of desktop drops, and the end of the program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { startProgram } from "./program.mjs";
import { BINARY, dispose, launchBrowser, makeClip, makeHome, waitFor } from "./support.mjs";

test("the browser page asks for paths itself, shows its messages, and says when the program has ended", { timeout: 180_000 }, async () => {
  assert.ok(BINARY, "VANTREL_BINARY names the program");
  const home = makeHome();
  const media = path.join(home, "media");
  mkdirSync(path.join(media, "folder"), { recursive: true });
  const clips = ["one.mp4", "two.mp4"].map((name) => path.join(media, name));
  for (const clip of clips) makeClip(clip, { seconds: 1 });
  makeClip(path.join(media, "folder", "three.mp4"), { seconds: 1 });
  const program = startProgram(BINARY, home, {}, { testMode: false });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 1200, height: 780 } });
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    await page.goto(await program.address);
    await page.waitForSelector("body.is-started");
    assert.equal(await page.evaluate(() => window.vantrelTest), undefined, "no test hook outside test mode");
    assert.equal(await page.textContent("#empty-state .empty-title"), "Add media files or a folder with the buttons below");

    const dialog = "#modal-page-dialog";
    const answer = async (text) => {
      await page.waitForSelector(dialog, { state: "visible" });
      await page.fill("#page-dialog-path", text);
      await page.click("#page-dialog-ok");
      await page.waitForSelector(dialog, { state: "hidden" });
    };
    // Add Files: the page's own entry, one path a line.
    await page.click("#btn-add-files");
    await page.waitForSelector(dialog, { state: "visible" });
    assert.equal(await page.textContent("#page-dialog-title"), "Open Files");
    await answer(clips.join("\n"));
    await waitFor("two cards", async () => (await page.$$(".job-card")).length === 2);
    // Add Folder, from the File menu.
    await page.$eval('[data-on-click="addFolder()"]', (item) => item.click());
    await answer(path.join(media, "folder"));
    await waitFor("three cards", async () => (await page.$$(".job-card")).length === 3);
    // Cancel changes nothing.
    await page.click("#btn-add-files");
    await page.waitForSelector(dialog, { state: "visible" });
    await page.click("#page-dialog-cancel");
    await page.waitForSelector(dialog, { state: "hidden" });
    assert.equal((await page.$$(".job-card")).length, 3);

    // A file dropped from the desktop carries no path here: the page says what to do instead.
    const files = await page.evaluateHandle(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(["x"], "dropped.mp4", { type: "video/mp4" }));
      return transfer;
    });
    await page.dispatchEvent("#file-list-container", "drop", { dataTransfer: files });
    await page.waitForSelector(dialog, { state: "visible" });
    assert.match(await page.textContent("#page-dialog-message"), /do not reach the program/);
    await page.click("#page-dialog-ok");
    await page.waitForSelector(dialog, { state: "hidden" });

    // A message of the AI page shows in the page.
    await page.click("#mode-enhance");
    await page.click("#btn-enhance-start");
    await page.waitForSelector(dialog, { state: "visible" });
    assert.equal(await page.textContent("#page-dialog-message"), "Choose a video first.");
    await page.keyboard.press("Enter");
    await page.waitForSelector(dialog, { state: "hidden" });
    await page.click("#mode-convert");

    // The program ends (its window closed): the page says so.
    await page.click("#win-close");
    assert.deepEqual(await program.exited, { code: 0, signal: null });
    await page.waitForSelector("#host-gone", { state: "visible", timeout: 30_000 });
    assert.equal(await page.textContent(".host-gone-title"), "Vantrel has ended");
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    if (program.child.exitCode === null) program.child.kill("SIGKILL");
    dispose(home);
  }
});
