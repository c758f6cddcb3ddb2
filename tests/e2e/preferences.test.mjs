// The Settings dialog and the output-folder bar against the real program: what Save writes to vantrel.json.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { configDir, makeHome, openSession, waitFor, runAction } from "./page_session.mjs";

const KEYS = [
  "output_dir",
  "default_format",
  "default_quality",
  "max_concurrent_jobs",
  "ffmpeg_path",
  "recent_files",
  "last_import_dir",
  "open_output_on_complete",
  "force_software_encode",
];

function readSettingsFile(home) {
  try {
    return JSON.parse(readFileSync(path.join(configDir(home), "vantrel.json"), "utf8"));
  } catch {
    return null;
  }
}

test("Save writes the nine keys, keeps an unlisted concurrency and the stored folder; Browse updates the bar", { timeout: 120_000 }, async () => {
  const home = makeHome();
  const stored = path.join(home, "stored-out");
  const chosen = path.join(home, "chosen-out");
  mkdirSync(stored);
  mkdirSync(chosen);
  mkdirSync(configDir(home), { recursive: true });
  writeFileSync(
    path.join(configDir(home), "vantrel.json"),
    JSON.stringify({
      output_dir: stored,
      default_format: "mp4",
      default_quality: 75,
      max_concurrent_jobs: 5,
      ffmpeg_path: null,
      recent_files: ["/videos/a.mp4"],
      last_import_dir: null,
      open_output_on_complete: false,
      force_software_encode: false,
    }),
  );
  const session = await openSession(home);
  const { page } = session;
  try {
    await waitFor(() => page.evaluate(() => document.getElementById("convert-output-dir").value), { what: "the bottom bar's folder" });
    assert.equal(await page.inputValue("#convert-output-dir"), stored);

    // 5 is not offered by the list: it is shown as one more choice and saved unchanged.
    await runAction(page, "openSettings");
    await page.waitForSelector("#modal-settings", { state: "visible" });
    await runAction(page, "setSettingsTab", "basic");
    assert.equal(await page.inputValue("#set-max-concurrent"), "5");
    // An emptied folder field sends the stored folder: the command refuses an empty one.
    await page.$eval("#set-output-dir", (field) => (field.value = ""));
    await page.check("#set-open-on-complete");
    await page.click("#btn-save-settings");
    await page.waitForSelector("#modal-settings", { state: "hidden", timeout: 10_000 }).catch((error) => {
      throw new Error(error.message + "\n" + session.consoleLines.join("\n"));
    });
    const saved = await waitFor(() => {
      const file = readSettingsFile(home);
      return file && file.open_output_on_complete === true ? file : null;
    }, { what: "the saved settings" });
    assert.deepEqual(Object.keys(saved), KEYS);
    assert.equal(saved.max_concurrent_jobs, 5);
    assert.equal(saved.output_dir, stored);
    assert.deepEqual(saved.recent_files, ["/videos/a.mp4"]);

    // A chosen concurrency of the list is written as chosen.
    await runAction(page, "openSettings");
    await page.selectOption("#set-max-concurrent", "3");
    await page.click("#btn-save-settings");
    await waitFor(() => (readSettingsFile(home) || {}).max_concurrent_jobs === 3, { what: "concurrency 3 in the file" });

    // Browse in the bottom bar (the dialog answers with a scripted folder) stores it at once.
    await session.injectDialogAnswer(chosen);
    await runAction(page, "browseConvertOutputDir");
    await waitFor(() => page.evaluate((folder) => document.getElementById("convert-output-dir").value === folder, chosen), {
      what: "the bottom bar showing the chosen folder",
    });
    await waitFor(() => (readSettingsFile(home) || {}).output_dir === chosen, { what: "the chosen folder in the file" });
    await runAction(page, "openSettings");
    assert.equal(await page.inputValue("#set-output-dir"), chosen);
    await runAction(page, "closeSettings");
    assert.deepEqual(session.errors, []);
  } finally {
    await session.close();
  }
});
