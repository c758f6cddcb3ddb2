// The real program's headless host with its embedded page in Debian's Chromium, driven by playwright-core.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { exitWithin, startProgram } from "./program.mjs";

const BINARY = process.env.VANTREL_BINARY;
const CHROMIUM = process.env.VANTREL_CHROMIUM || "/usr/bin/chromium";
const SCREENSHOT_DIR = process.env.VANTREL_SCREENSHOT_DIR;

test("the page reaches the program through the headless host", { timeout: 120_000 }, async () => {
  assert.ok(BINARY, "VANTREL_BINARY names the program");
  const home = mkdtempSync(path.join(tmpdir(), "vantrel-e2e-"));
  const program = startProgram(BINARY, home);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    // The sandbox needs user namespaces that the superuser's container lacks.
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
  try {
    const url = await program.address;
    const origin = new URL(url).origin;
    const page = await browser.newPage({ viewport: { width: 1200, height: 780 } });
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(String(error)));
    page.on("console", (message) => {
      if (message.type() === "error") pageErrors.push(message.text() + " " + message.location().url);
    });

    // Without the token nothing is served (in a tab of its own: the browser logs the refusals).
    const probe = await browser.newPage();
    assert.equal((await probe.goto(origin + "/")).status(), 403);
    assert.equal((await probe.goto(origin + "/index.html")).status(), 403);

    const response = await page.goto(url);
    assert.equal(response.status(), 200);
    assert.match(response.headers()["content-security-policy"], /script-src 'self'/);
    await page.waitForFunction(() => window.vantrel !== undefined);
    assert.equal(await page.title(), "Vantrel");
    // The page's modules come as JavaScript, each under its own path.
    const types = await page.evaluate(() =>
      Promise.all(["main.js", "views/queue.js", "lang/zh.js"].map((name) => fetch(name).then((reply) => reply.headers.get("content-type")))),
    );
    assert.deepEqual(types, Array(3).fill("text/javascript; charset=utf-8"));

    // A command round-trips: an unknown one is rejected with the shell's text, the capability holds.
    assert.equal(
      await page.evaluate(() => vantrel.invoke("get_jobz", {}).then(() => "resolved", (error) => error)),
      "Command get_jobz not found",
    );
    assert.match(await page.evaluate(() => vantrel.shell.open("/bin/sh").catch((error) => error)), /Refusing to open a program/);
    assert.equal(await page.evaluate(() => vantrel.dialog.open({}).then(String, String)), "null"); // test mode: cancelled

    // An event reaches a listener.
    await page.evaluate(() => {
      window.drops = [];
      return vantrel.listen(vantrel.events.dragDrop, (event) => window.drops.push(event.payload));
    });
    const injected = await fetch(url + "test/drop", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ paths: ["/videos/a.mkv", "/videos/b.mp4"] }),
    });
    assert.equal(injected.status, 200);
    await page.waitForFunction(() => window.drops.length === 1);
    assert.deepEqual(await page.evaluate(() => window.drops), [{ paths: ["/videos/a.mkv", "/videos/b.mp4"] }]);

    // Another origin in the same browser cannot call the program, even knowing the address.
    const other = await browser.newPage();
    await other.goto("about:blank");
    const foreign = await other.evaluate(
      (target) =>
        fetch(target + "ipc", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ cmd: "plugin:window|close", args: {} }),
        }).then(
          (reply) => "answered " + reply.status,
          () => "refused",
        ),
      url,
    );
    assert.equal(foreign, "refused");

    if (SCREENSHOT_DIR) await page.screenshot({ path: path.join(SCREENSHOT_DIR, "headless-page.png") });
    assert.deepEqual(pageErrors, []);

    // The title bar's close button closes the window, which ends the program.
    await page.click("#win-close");
    const ended = await exitWithin(program);
    assert.deepEqual(ended, { code: 0, signal: null });
  } finally {
    await browser.close();
    if (program.child.exitCode === null) program.child.kill("SIGKILL");
    rmSync(home, { recursive: true, force: true });
  }
});
