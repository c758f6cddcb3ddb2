// The About dialog's update panel against the real program and an update site the test serves.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

import { exitWithin, startProgram } from "./program.mjs";
import { pageStarted, runAction, waitFor } from "./support.mjs";

const BINARY = process.env.VANTREL_BINARY;
const CHROMIUM = process.env.VANTREL_CHROMIUM || "/usr/bin/chromium";

// Serves `routes` (path -> body) on 127.0.0.1, anything else as 404, each answer after `site.delay` ms;
// counts the requests of each path.
async function startSite(routes) {
  const site = { delay: 0, hits: new Map() };
  site.server = createServer((request, response) => {
    const name = new URL(request.url, "http://x").pathname;
    site.hits.set(name, (site.hits.get(name) || 0) + 1);
    const body = routes.get(name);
    setTimeout(() => {
      response.writeHead(body === undefined ? 404 : 200, { "Content-Type": "application/octet-stream" });
      response.end(body === undefined ? "Not Found" : body);
    }, site.delay);
  });
  await new Promise((resolve) => site.server.listen(0, "127.0.0.1", resolve));
  site.base = `http://127.0.0.1:${site.server.address().port}`;
  return site;
}

test("About: a failed check shows its error, a new check clears it, Install hands the package over", { timeout: 120_000 }, async () => {
  assert.ok(BINARY, "VANTREL_BINARY names the program");
  const home = mkdtempSync(path.join(tmpdir(), "vantrel-update-e2e-"));
  const record = path.join(home, "launched");
  const recorder = path.join(home, "recorder");
  writeFileSync(recorder, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done > "${record}.tmp"\nmv "${record}.tmp" "${record}"\n`);
  chmodSync(recorder, 0o755);
  const routes = new Map();
  const site = await startSite(routes);
  const program = startProgram(BINARY, home, { VANTREL_TEST_SITE_BASE: site.base, VANTREL_UPDATE_LAUNCHER: recorder });
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1200, height: 780 } });
    const confirms = [];
    // The install's confirmation shows in the page: noted, then accepted.
    const confirmInPage = async () => {
      await page.waitForSelector("#modal-page-dialog", { state: "visible" });
      confirms.push(await page.textContent("#page-dialog-message"));
      await page.click("#page-dialog-ok");
    };
    await page.goto(await program.address);
    await pageStarted(page);
    // Waits until the update panel's state, as the page's test hook shows it, passes `probe`.
    const updateReaches = (probe, what) => waitFor(what, async () => probe(await page.evaluate(() => vantrelTest.state("update"))), 20_000, 50);
    const shown = (selector) => page.isVisible(selector);
    const text = (selector) => page.textContent(selector);

    // No version list yet: the check fails and the error line shows. About opened twice during one slow
    // check starts no second one.
    await updateReaches((state) => !state.updateChecking && state.updateError !== null, "!state.updateChecking && state.updateError !== null");
    const listHits = site.hits.get("/products/version.json");
    site.delay = 1000;
    await page.$eval('[data-on-click="showAbout()"]', (item) => item.click());
    await runAction(page, "closeModal", "modal-about");
    await page.$eval('[data-on-click="showAbout()"]', (item) => item.click());
    await updateReaches((state) => !state.updateChecking, "!state.updateChecking");
    site.delay = 0;
    assert.equal(site.hits.get("/products/version.json"), listHits + 1);
    assert.ok(await shown("#update-error-msg"));
    assert.equal(await text("#update-error-msg"), "Version server returned HTTP 404");
    assert.equal(await shown("#btn-install-update"), false);

    // A new check clears the error and offers the installer.
    routes.set("/products/version.json", JSON.stringify(["Vantrel_Setup_1.3.0.exe", "vantrel_1.4.0.exe"]));
    await page.click("#btn-check-update");
    await updateReaches((state) => !state.updateChecking && state.updateCheckDone, "!state.updateChecking && state.updateCheckDone");
    assert.equal(await shown("#update-error-msg"), false);
    assert.ok(await shown("#update-available-msg"));
    assert.equal(await text("#update-latest-version"), "1.3.0");
    assert.equal(await text("#update-current-version"), "1.2.3");

    // The package is missing: the install fails, shows why and re-enables both buttons.
    await page.click("#btn-install-update");
    await confirmInPage();
    await updateReaches((state) => !state.updateInstalling && state.updateError !== null, "!state.updateInstalling && state.updateError !== null");
    assert.equal(await text("#update-error-msg"), "Download failed with HTTP 404");
    assert.equal(await page.isEnabled("#btn-check-update"), true);
    assert.equal(await page.isEnabled("#btn-install-update"), true);
    await page.click("#btn-check-update");
    await updateReaches((state) => !state.updateChecking && state.updateError === null, "!state.updateChecking && state.updateError === null");
    assert.equal(await shown("#update-error-msg"), false);

    // Published with its digest: confirmed, verified and handed to the launcher; the program ends with 0.
    const packageBytes = Buffer.from("installer bytes");
    routes.set("/products/Vantrel_Setup_1.3.0.exe", packageBytes);
    routes.set("/products/Vantrel_Setup_1.3.0.exe.sha256", createHash("sha256").update(packageBytes).digest("hex"));
    await page.click("#btn-install-update");
    await confirmInPage();
    const ended = await exitWithin(program);
    assert.deepEqual(ended, { code: 0, signal: null });
    await waitFor("the launcher's record", () => existsSync(record), 20_000, 50);
    const args = readFileSync(record, "utf8").trim().split("\n");
    assert.match(args[0], /\/Vantrel_Setup_1\.3\.0\.exe$/);
    assert.deepEqual(args.slice(1), ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS"]);
    assert.deepEqual(confirms, [
      "Download and install Vantrel 1.3.0 now? The app will close during installation.",
      "Download and install Vantrel 1.3.0 now? The app will close during installation.",
    ]);
  } finally {
    await browser.close();
    site.server.close();
    if (program.child.exitCode === null) program.child.kill("SIGKILL");
    rmSync(home, { recursive: true, force: true });
  }
});

test("About: without an installer set, Download and Install keeps the program and shows where the package is", { timeout: 120_000 }, async () => {
  assert.ok(BINARY, "VANTREL_BINARY names the program");
  const home = mkdtempSync(path.join(tmpdir(), "vantrel-update-e2e-"));
  const routes = new Map();
  const packageBytes = Buffer.from("installer bytes");
  routes.set("/products/version.json", JSON.stringify(["Vantrel_Setup_1.3.0.exe"]));
  routes.set("/products/Vantrel_Setup_1.3.0.exe", packageBytes);
  routes.set("/products/Vantrel_Setup_1.3.0.exe.sha256", createHash("sha256").update(packageBytes).digest("hex"));
  const site = await startSite(routes);
  const program = startProgram(BINARY, home, { VANTREL_TEST_SITE_BASE: site.base, VANTREL_UPDATE_LAUNCHER: "" });
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1200, height: 780 } });
    await page.goto(await program.address);
    await pageStarted(page);
    await runAction(page, "showAbout");
    await page.waitForSelector("#btn-install-update:enabled");
    await page.click("#btn-install-update");
    await page.waitForSelector("#modal-page-dialog", { state: "visible" });
    await page.click("#page-dialog-ok");
    await page.waitForSelector("#update-package-row", { state: "visible", timeout: 60_000 });
    const shown = await page.textContent("#update-package-msg");
    const kept = shown.match(/ at (\/.*Vantrel_Setup_1\.3\.0\.exe)\.$/);
    assert.ok(kept, shown);
    assert.deepEqual(readFileSync(kept[1]), packageBytes);
    // The program stays: it still answers, and the install button is offered again.
    assert.equal(program.child.exitCode, null);
    assert.equal(await page.evaluate(() => vantrel.invoke("get_app_version").then(() => "answered")), "answered");
    assert.equal(await page.isEnabled("#btn-install-update"), true);
  } finally {
    await browser.close();
    site.server.close();
    if (program.child.exitCode === null) program.child.kill("SIGKILL");
    rmSync(home, { recursive: true, force: true });
  }
});
