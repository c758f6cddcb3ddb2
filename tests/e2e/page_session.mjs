// One page session for the settings, editor, preview and Settings dialog tests: the real program in headless
// test mode with a fresh HOME, Debian's Chromium on its page, and media made or read by ffmpeg.
import { spawnSync } from "node:child_process";
import { rmSync } from "node:fs";
import * as shared from "./support.mjs";
import { launchBrowser, pageStarted, postTest, startProgram } from "./support.mjs";

export { configDir, makeClip, makeHome, runAction, SCREENSHOT_DIR, viewState } from "./support.mjs";

// The program, a browser and its page at 1200 × 780; close() ends all three and removes the home. errors
// collects uncaught page errors, consoleLines the console's warnings and errors.
export async function openSession(home, { viewport = { width: 1200, height: 780 } } = {}) {
  const program = startProgram(home);
  const browser = await launchBrowser();
  const url = await program.address;
  const page = await browser.newPage({ viewport });
  const errors = [];
  const consoleLines = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") consoleLines.push(message.type() + ": " + message.text());
  });
  await page.goto(url);
  await pageStarted(page);
  const injectDialogAnswer = (answer) => postTest(url, "dialog-answer", { answer });
  const close = async () => {
    await browser.close();
    if (program.child.exitCode === null) program.child.kill("SIGKILL");
    await program.exited;
    rmSync(home, { recursive: true, force: true });
  };
  return { program, browser, page, url, errors, consoleLines, injectDialogAnswer, close };
}

export function probe(file) {
  const result = spawnSync(
    "ffprobe",
    ["-v", "error", "-show_entries", "stream=codec_type,width,height,nb_frames,r_frame_rate:format=duration", "-of", "json", file],
    { encoding: "utf8" },
  );
  if (result.status !== 0) throw new Error("ffprobe failed: " + result.stderr);
  return JSON.parse(result.stdout);
}

// Polls fn until it returns a truthy value or the deadline passes.
export function waitFor(fn, { timeout = 60_000, interval = 200, what = "condition" } = {}) {
  return shared.waitFor(what, fn, timeout, interval);
}
