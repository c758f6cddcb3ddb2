// The AI Enhance page in Debian's Chromium against the real program, with the real upscaler on lavapipe.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { exitWithin, startProgram } from "./program.mjs";
import { pageStarted, postTest, runAction } from "./support.mjs";

const BINARY = process.env.VANTREL_BINARY;
const CHROMIUM = process.env.VANTREL_CHROMIUM || "/usr/bin/chromium";
const AI_ROOT = process.env.VANTREL_UPSCALER_ROOT;

// The program with the AI root and a recording opener.
function startWithAi(home, aiRoot) {
  const opener = path.join(home, "opener");
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(home, "opened.txt")}'\n`);
  chmodSync(opener, 0o755);
  return startProgram(BINARY, home, { ORBENTA_AI_ROOT: aiRoot, VANTREL_OPENER: opener });
}

async function withPage(aiRoot, body) {
  const home = mkdtempSync(path.join(tmpdir(), "vantrel-ai-e2e-"));
  const program = startWithAi(home, aiRoot);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1200, height: 780 } });
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(String(error)));
    const url = await program.address;
    await page.goto(url);
    await pageStarted(page);
    await body(page, home, url);
    assert.deepEqual(pageErrors, []);
    await page.click("#win-close");
    const ended = await exitWithin(program);
    assert.deepEqual(ended, { code: 0, signal: null });
  } finally {
    await browser.close();
    if (program.child.exitCode === null) program.child.kill("SIGKILL");
    rmSync(home, { recursive: true, force: true });
  }
}

const text = (page, selector) => page.locator(selector).textContent();

// A copy of the real AI root with a tiny input.jpg beside the upscaler, which the smoke test takes first.
function tinyAiRoot() {
  const root = mkdtempSync(path.join(tmpdir(), "vantrel-ai-root-"));
  cpSync(AI_ROOT, root, { recursive: true, dereference: true });
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=16x12",
    "-frames:v", "1", path.join(root, "input.jpg")]);
  return root;
}

test("AI Enhance page with the real upscaler", { timeout: 600_000 }, async () => {
  assert.ok(BINARY && AI_ROOT, "VANTREL_BINARY and VANTREL_UPSCALER_ROOT name the program and the AI root");
  assert.ok(existsSync(path.join(AI_ROOT, "realesrgan-ncnn-vulkan")), "the upscaler is laid out: run scripts/setup.sh");
  const root = tinyAiRoot();
  try {
    await enhanceWithTheRealUpscaler(root);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

async function enhanceWithTheRealUpscaler(root) {
  await withPage(root, async (page, home, url) => {
    // One tiny frame keeps lavapipe's share short.
    const clip = path.join(home, "tiny.mp4");
    execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=16x12:rate=1",
      "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip]);

    await page.click("#mode-enhance");
    await page.waitForFunction(() => document.getElementById("enhance-env-status").textContent.startsWith("Ready"));
    assert.match(await text(page, "#enhance-env-status"), /^Ready — AI is installed \(1 model\(s\)\)$/);
    assert.deepEqual(await page.$$eval("#enhance-model-id option", (options) => options.map((o) => o.value)),
      ["auto", "realesrgan-x4plus"]);
    assert.equal(await page.isVisible("#enhance-recommend"), true);

    await page.evaluate(() => {
      window.percents = [];
      vantrel.listen("ai-enhance-progress", (event) => window.percents.push(event.payload.percent));
    });
    // A drop in the Enhance mode hands the video to the page.
    await postTest(url, "drop", { paths: [clip] });
    await page.waitForFunction(() => document.getElementById("enhance-file-label").textContent === "tiny.mp4");
    assert.equal(await text(page, "#enhance-file-label"), "tiny.mp4");
    await page.click("#btn-enhance-start");
    // The start goes through the native side first: wait for the running state.
    await page.waitForSelector("#btn-enhance-start:disabled", { timeout: 30_000 });
    await page.waitForSelector("#btn-enhance-cancel", { state: "visible", timeout: 30_000 });
    await page.waitForSelector("#enhance-result:not([hidden])", { timeout: 400_000 });
    const output = path.join(home, "Videos", "Vantrel_Output", "tiny_enhanced.mp4");
    assert.equal(await text(page, "#enhance-result"), "Saved: " + output);
    assert.equal(await text(page, "#enhance-progress-pct"), "100%");
    const percents = await page.evaluate(() => window.percents);
    assert.equal(percents.at(-1), 100);
    assert.deepEqual([...percents].sort((a, b) => a - b), percents);
    assert.ok(existsSync(output));
    assert.equal(await page.isDisabled("#btn-enhance-start"), false);
    assert.equal(await page.isVisible("#btn-enhance-cancel"), false);

    await page.click("#btn-enhance-open");
    const opened = path.join(home, "opened.txt");
    await page.waitForFunction(() => true);
    for (let i = 0; i < 200 && !existsSync(opened); ++i) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(readFileSync(opened, "utf8"), path.dirname(output) + "\n");

    // A cancel while the upscaler works.
    await page.evaluate(() => (window.percents = []));
    await page.click("#btn-enhance-start");
    await page.waitForFunction(() => window.percents.includes(12));
    await page.click("#btn-enhance-cancel");
    await page.waitForFunction(() => document.getElementById("enhance-result").textContent === "Enhancement cancelled",
      null, { timeout: 20_000 });
    assert.equal(await page.isVisible("#btn-enhance-open"), false);
    assert.equal(await page.isDisabled("#btn-enhance-start"), false);

    // The Settings dialog's AI tab: both of its lines from one detection, then its smoke test.
    await aiTabLines(page, /^Ready — \d+ model\(s\), Vulkan OK$/, /^Ready — AI is installed \(\d+ model\(s\)\)$/);
    await runAction(page, "runAiEnhanceSmoke");
    assert.match(await text(page, "#lbl-ai-enhance"), /^Smoke OK \(\d+ ms\)$/);
  });
}

// Opens the Settings dialog on its AI tab and checks its two status lines once they have left the loading texts;
// the component is asked once.
async function aiTabLines(page, label, line) {
  let detections = 0;
  const count = (request) => {
    if (request.url().endsWith("/ipc") && JSON.parse(request.postData()).cmd === "detect_ai_enhance") detections += 1;
  };
  page.on("request", count);
  await runAction(page, "openSettings");
  await runAction(page, "setSettingsTab", "ai");
  await page.waitForFunction(() => !document.getElementById("lbl-ai-enhance").textContent.startsWith("Checking")
    && document.getElementById("convert-ai-env-status").textContent !== "Checking the AI component…");
  assert.match(await text(page, "#lbl-ai-enhance"), label);
  assert.match(await text(page, "#convert-ai-env-status"), line);
  assert.equal(detections, 1);
  page.off("request", count);
  await runAction(page, "closeSettings");
}

test("AI Enhance page without the AI component", { timeout: 120_000 }, async () => {
  assert.ok(BINARY, "VANTREL_BINARY names the program");
  const empty = mkdtempSync(path.join(tmpdir(), "vantrel-no-ai-"));
  try {
    await withPage(empty, async (page, home, url) => {
      await page.click("#mode-enhance");
      await page.waitForFunction(() => document.getElementById("enhance-env-status").textContent !== "Checking the AI component…");
      assert.equal(await text(page, "#enhance-env-status"), "The AI component is not installed");
      const labels = await page.$$eval("#enhance-model-id option", (options) =>
        options.map((o) => (o.disabled ? "disabled " : "") + o.textContent));
      assert.equal(labels[0], "Automatic");
      assert.equal(labels.length, 4);
      for (const label of labels.slice(1)) assert.match(label, /^disabled .* \(missing\)$/);

      const alerts = [];
      page.on("dialog", (dialog) => {
        alerts.push(dialog.message());
        dialog.dismiss();
      });
      await page.click("#btn-enhance-start");
      await postTest(url, "drop", { paths: [path.join(home, "x.mp4")] });
      await page.waitForFunction(() => document.getElementById("enhance-file-label").textContent === "x.mp4");
      await page.click("#btn-enhance-start");
      for (let i = 0; i < 100 && alerts.length < 2; ++i) await new Promise((resolve) => setTimeout(resolve, 50));
      assert.deepEqual(alerts, ["Choose a video first.", "Install the AI component first."].slice(0, alerts.length));
      assert.equal(alerts.length, 2);
      assert.equal(await page.isVisible("#enhance-progress"), false);
      await aiTabLines(page, /^Not installed$/, /^The AI component is not installed$/);
    });
  } finally {
    rmSync(empty, { recursive: true, force: true });
  }
});
