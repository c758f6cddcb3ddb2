// What the end-to-end tests share: the real program's headless host with a fresh HOME, Debian's Chromium,
// media made by ffmpeg, the test-mode endpoints and a recorder in place of the desktop's opener.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { startProgram as startHeadlessProgram } from "./program.mjs";

export const BINARY = process.env.VANTREL_BINARY;
export const CHROMIUM = process.env.VANTREL_CHROMIUM || "/usr/bin/chromium";
export const SCREENSHOT_DIR = process.env.VANTREL_SCREENSHOT_DIR;

// A fresh HOME; removed by `dispose`.
export function makeHome() {
  return mkdtempSync(path.join(tmpdir(), "vantrel-e2e-"));
}

// The folder of the settings and language files under a HOME without XDG variables.
export function configDir(home) {
  return path.join(home, ".config", "vantrel");
}

// Starts `vantrel --headless --test-mode` with HOME in `home`; `address` resolves with the page address.
export function startProgram(home, extraEnv = {}) {
  return startHeadlessProgram(BINARY, home, extraEnv);
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    // The sandbox needs user namespaces that the superuser's container lacks.
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
}

// POSTs to one of the test-mode endpoints (dialog-answer, drop, close).
export async function postTest(url, route, body) {
  const reply = await fetch(url + "test/" + route, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (reply.status !== 200) throw new Error("test/" + route + " answered " + reply.status);
}

// One command sent to the program the way the page's bridge sends it; rejects with the error text.
export async function invokeProgram(url, cmd, args = {}) {
  const reply = await fetch(url + "ipc", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ cmd, args }),
  });
  if (reply.status !== 200) throw new Error(cmd + ": HTTP " + reply.status);
  const answer = await reply.json();
  if (answer.ok !== true) throw answer.error;
  return answer.value;
}

// Waits until `probe` gives a truthy value, polling; fails with `what` after the deadline.
export async function waitFor(what, probe, timeoutMs = 30_000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

export function ffmpeg(args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: ["ignore", "ignore", "inherit"] });
}

export function ffprobeDuration(file) {
  const text = execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file]);
  return Number(String(text).trim());
}

// A test clip: `seconds` of a moving pattern at the given size and rate, with a 440 Hz tone when `audio` is set;
// VP8 in WebM, MPEG-4 in AVI, the container's own codec otherwise. Returns `file`.
export function makeClip(file, { seconds = 2, size = "320x240", rate = 25, noise = false, audio = false } = {}) {
  const source = noise
    ? `testsrc2=s=${size}:r=${rate}:d=${seconds},noise=alls=60:allf=t+u` // slow to encode
    : `testsrc=s=${size}:r=${rate}:d=${seconds}`;
  const tone = audio ? ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-shortest"] : [];
  const codec = file.endsWith(".webm") ? ["-c:v", "libvpx", "-b:v", "200k"] : file.endsWith(".avi") ? ["-c:v", "mpeg4", "-q:v", "8"] : [];
  ffmpeg(["-f", "lavfi", "-i", source, ...tone, ...codec, "-pix_fmt", "yuv420p", file]);
  return file;
}

// A WAV file of exactly `bytes` bytes: 8-bit mono silence at 8 kHz.
export function makeWav(file, bytes) {
  const data = bytes - 44;
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(bytes - 8, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(8000, 24);
  header.writeUInt32LE(8000, 28);
  header.writeUInt16LE(1, 32);
  header.writeUInt16LE(8, 34);
  header.write("data", 36);
  header.writeUInt32LE(data, 40);
  writeFileSync(file, Buffer.concat([header, Buffer.alloc(data, 0x80)]));
}

// A minimal valid SWF movie: version 10, 320 × 240 px, 24 fps, one empty frame.
export function makeSwf(file) {
  // RECT with 15-bit fields: 0, 6400, 0, 4800 twips.
  const bits = "01111" + [0, 6400, 0, 4800].map((value) => value.toString(2).padStart(15, "0")).join("");
  const padded = bits.padEnd(Math.ceil(bits.length / 8) * 8, "0");
  const rect = Buffer.from(padded.match(/.{8}/g).map((byte) => parseInt(byte, 2)));
  const tag = (code, body) => {
    const head = Buffer.alloc(2);
    head.writeUInt16LE((code << 6) | body.length);
    return Buffer.concat([head, body]);
  };
  const body = Buffer.concat([
    rect,
    Buffer.from([0x00, 24, 0x01, 0x00]), // frame rate 24.0, one frame
    tag(9, Buffer.from([0xff, 0xff, 0xff])), // SetBackgroundColor
    tag(1, Buffer.alloc(0)), // ShowFrame
    tag(0, Buffer.alloc(0)), // End
  ]);
  const header = Buffer.alloc(8);
  header.write("FWS", 0);
  header.writeUInt8(10, 3);
  header.writeUInt32LE(8 + body.length, 4);
  writeFileSync(file, Buffer.concat([header, body]));
}

// A stand-in for xdg-open that records every target it is started with, one file per call.
export function makeOpenerRecorder(home) {
  const dir = path.join(home, "opener");
  mkdirSync(path.join(dir, "calls"), { recursive: true });
  const program = path.join(dir, "opener");
  writeFileSync(program, '#!/bin/sh\nf=$(mktemp "$VANTREL_OPENER_LOG/call.XXXXXX")\nprintf "%s" "$1" > "$f"\nmv "$f" "$f.done"\n');
  chmodSync(program, 0o755);
  return {
    env: { VANTREL_OPENER: program, VANTREL_OPENER_LOG: path.join(dir, "calls") },
    calls: () => readdirSync(path.join(dir, "calls")).filter((name) => name.endsWith(".done")).length,
    targets: () =>
      readdirSync(path.join(dir, "calls"))
        .filter((name) => name.endsWith(".done"))
        .map((name) => readFileSync(path.join(dir, "calls", name), "utf8")),
  };
}

// One program with one page in a browser context of its own; `close` ends both.
export async function openPage(browser, home, { env = {}, viewport = { width: 1200, height: 780 }, beforeLoad } = {}) {
  const program = startProgram(home, env);
  const url = await program.address;
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("console", (message) => {
    // The browser asks for a favicon on the bare style-sheet page that reaches the local storage.
    if (message.type() === "error" && !message.location().url.endsWith("/favicon.ico")) {
      problems.push(message.text() + " " + message.location().url);
    }
  });
  if (beforeLoad) {
    // Local storage belongs to the origin: reach it through a page of the program that runs no script.
    await page.goto(url + "styles.css");
    await page.evaluate(beforeLoad);
  }
  await page.goto(url);
  await pageStarted(page);
  return {
    url,
    page,
    context,
    program,
    problems,
    // Straight to the program, so the page's own calls can be told apart from the test's.
    invoke: (command, args = {}) => invokeProgram(url, command, args),
    async close() {
      await context.close();
      if (program.child.exitCode === null) program.child.kill("SIGKILL");
      await program.exited;
    },
  };
}

// Runs `body(session)` with a page of a program of its own in `home`; the page must log no error.
export async function withOpenPage(browser, home, options, body) {
  const session = await openPage(browser, home, options);
  try {
    await body(session);
    assert.deepEqual(session.problems, []);
  } finally {
    await session.close();
  }
}

// Waits until the page's start-up has finished (the test-mode hook says so).
export function pageStarted(page) {
  return page.waitForFunction(() => window.vantrelTest !== undefined && vantrelTest.started());
}

// A plain copy of one view's state, through the page's test-mode hook.
export function viewState(page, view) {
  return page.evaluate((name) => vantrelTest.state(name), view);
}

// Runs one of the actions the markup can name, as a click on it would.
export function runAction(page, action, ...args) {
  return page.evaluate(([name, values]) => vantrelTest.run(name, ...values), [action, args]);
}

export function dispose(home) {
  if (existsSync(home)) rmSync(home, { recursive: true, force: true });
}

// One browser for the tests of a file, and the fresh HOMEs they make (`freshHome`), all removed after its last
// test.
export function browserForTests() {
  const shared = { browser: null, homes: [] };
  before(async () => {
    assert.ok(BINARY, "VANTREL_BINARY names the program");
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser.close();
    for (const home of shared.homes) dispose(home);
  });
  shared.freshHome = () => {
    const home = makeHome();
    shared.homes.push(home);
    return home;
  };
  return shared;
}
