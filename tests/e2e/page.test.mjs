// The real page against `vantrel --headless --test-mode` in Debian's Chromium: start-up, import, the queue,
// and the layout in both themes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  browserForTests,
  configDir,
  ffprobeDuration,
  makeClip,
  makeOpenerRecorder,
  makeSwf,
  makeWav,
  withOpenPage,
  pageStarted,
  postTest,
  runAction,
  SCREENSHOT_DIR,
  viewState,
  waitFor,
} from "./support.mjs";

const tests = browserForTests();

const freshHome = () => tests.freshHome();

// A fresh HOME with a media folder holding clips that take a while to encode.
function homeWithNoiseClips(names, seconds) {
  const home = freshHome();
  const media = path.join(home, "media");
  mkdirSync(media);
  const clips = names.map((name) => path.join(media, name));
  for (const clip of clips) makeClip(clip, { seconds, size: "640x480", noise: true });
  return { home, clips };
}

// Runs `body` with a page of a program of its own; the page must log no error.
const withPage = (home, options, body) => withOpenPage(tests.browser, home, options, body);

const cardTitles = (page) => page.$$eval("#file-list .job-card .job-card-source .job-card-title", (nodes) => nodes.map((node) => node.textContent));

test("start-up: a pending language wins once, the theme and the migrated settings tab persist", { timeout: 120_000 }, async () => {
  const home = freshHome();
  mkdirSync(configDir(home), { recursive: true });
  const pending = path.join(configDir(home), "ui_locale_pending");
  writeFileSync(pending, "zh\n");
  await withPage(home, {
    beforeLoad: () => {
      localStorage.setItem("locale", "en");
      localStorage.setItem("settingsTab", "app");
    },
  }, async (session) => {
    const { page } = session;
    await page.waitForFunction(() => document.documentElement.lang === "zh-CN");
    assert.equal(await page.textContent("#btn-add-files"), "添加文件");
    assert.equal(await page.title(), "Vantrel");
    assert.equal(await page.evaluate(() => localStorage.getItem("locale")), "zh");
    assert.equal(existsSync(pending), false);
    assert.equal(await page.evaluate(() => document.querySelector(".lang-option.checked").dataset.lang), "zh");

    // "app" of an older release is the Basic tab now.
    assert.equal((await viewState(page, "prefs")).settingsTab, "basic");
    assert.equal(await page.evaluate(() => localStorage.getItem("settingsTabMigratedV2")), "1");
    if (await page.$("#tab-settings-basic")) {
      await runAction(page, "openSettings");
      assert.ok(await page.$eval("#tab-settings-basic", (tab) => tab.classList.contains("is-active")));
      await runAction(page, "closeModal", "modal-settings");
    }

    // Light at first; the toolbar switches to dark, which survives a reload.
    assert.equal(await page.evaluate(() => document.body.classList.contains("light-theme")), true);
    await page.click("#btn-theme");
    assert.equal(await page.evaluate(() => localStorage.getItem("theme")), "dark");
    await page.reload();
    await pageStarted(page);
    assert.equal(await page.evaluate(() => document.body.classList.contains("light-theme")), false);
    assert.equal(await page.evaluate(() => document.querySelector(".theme-option.checked").dataset.theme), "dark");
    // The stored Chinese now holds without the one-shot file.
    await page.waitForFunction(() => document.documentElement.lang === "zh-CN");

    // English again from the Help menu, written back to storage.
    await runAction(page, "setLanguage", "en");
    assert.equal(await page.textContent("#btn-add-files"), "Add Files");
    assert.equal(await page.evaluate(() => localStorage.getItem("locale")), "en");
  });
});

test("import: dialogs, folders and drops keep Flash and other files out; names show as text", { timeout: 180_000 }, async () => {
  const home = freshHome();
  const media = path.join(home, "media");
  const folder = path.join(media, "folder");
  const dropped = path.join(media, "dropped");
  mkdirSync(folder, { recursive: true });
  mkdirSync(dropped);
  for (const name of ["one.avi", "two.mp4", "three.webm"]) makeClip(path.join(media, name), { seconds: 2, size: "320x240" });
  makeSwf(path.join(media, "movie.swf"));
  writeFileSync(path.join(media, "notes.txt"), "not media\n");
  makeClip(path.join(folder, "a.mp4"));
  makeSwf(path.join(folder, "b.swf"));
  makeClip(path.join(media, "drop.mkv"));
  makeWav(path.join(media, "tiny.wav"), 1536);
  makeClip(path.join(media, "<b>&x.mp4"));
  makeClip(path.join(dropped, "inside.mp4"));

  await withPage(home, {}, async (session) => {
    const { page, url, invoke } = session;
    const jobNames = async () => (await invoke("get_jobs")).map((job) => job.file_name).sort();
    const leftOut = () =>
      page.$$eval("#import-notice:not([hidden]) #import-notice-list li", (items) =>
        items.map((item) => [item.querySelector(".import-notice-name").textContent, item.querySelector(".import-notice-reason").textContent]),
      );

    // The Add Files dialog answers three clips, a SWF and a text file: three cards.
    await postTest(url, "dialog-answer", {
      answer: ["one.avi", "two.mp4", "three.webm", "movie.swf", "notes.txt"].map((name) => path.join(media, name)),
    });
    await page.click("#btn-add-files");
    await waitFor("three cards", async () => (await page.$$("#file-list .job-card")).length === 3);
    assert.deepEqual(await jobNames(), ["one.avi", "three.webm", "two.mp4"]);
    const card = page.locator('.job-card:has(.job-card-title:text-is("one"))').first();
    const facts = await card.locator(".job-card-source .job-meta-item").allTextContents();
    assert.deepEqual([facts[0], facts[2], facts[3]], ["AVI", "320 × 240", "00:02"]);
    assert.equal(await page.textContent("#file-count"), "3 files");
    assert.equal(await page.textContent("#queue-count"), "3");
    // The page says which files it left out, and why.
    assert.deepEqual(await leftOut(), [
      ["movie.swf", "SWF movies and projectors are not converted from the queue"],
      ["notes.txt", "not a media file the queue takes"],
    ]);

    // A folder holding a.mp4 and b.swf: the SWF's job is removed at once.
    await postTest(url, "dialog-answer", { answer: folder });
    await runAction(page, "addFolder");
    await waitFor("a.mp4 from the folder", async () => (await jobNames()).includes("a.mp4"));
    await waitFor("no SWF job", async () => !(await jobNames()).some((name) => name.endsWith(".swf")));
    assert.equal((await page.$$("#file-list .job-card")).length, 4);
    await waitFor("the folder's SWF named", async () => JSON.stringify(await leftOut()) === JSON.stringify([["b.swf", "SWF movies and projectors are not converted from the queue"]]));

    // A drop of .mkv, .swf and .txt imports the .mkv only.
    await postTest(url, "drop", { paths: ["drop.mkv", "movie.swf", "notes.txt"].map((name) => path.join(media, name)) });
    await waitFor("drop.mkv", async () => (await jobNames()).includes("drop.mkv"));
    assert.equal((await jobNames()).length, 5);
    assert.deepEqual((await leftOut()).map(([name]) => name), ["movie.swf", "notes.txt"]);
    await page.click(".import-notice-close");
    assert.equal(await page.isVisible("#import-notice"), false);

    // A dropped folder is imported like Add Folder.
    await postTest(url, "drop", { paths: [dropped] });
    await waitFor("inside.mp4 from the dropped folder", async () => (await jobNames()).includes("inside.mp4"));

    // Sizes, and a name that looks like markup.
    await postTest(url, "dialog-answer", { answer: [path.join(media, "tiny.wav"), path.join(media, "<b>&x.mp4")] });
    await page.click("#btn-add-files");
    await waitFor("eight cards", async () => (await page.$$("#file-list .job-card")).length === 8);
    const tiny = page.locator('.job-card:has(.job-card-title:text-is("tiny"))').first();
    assert.equal(await tiny.locator(".job-card-source .job-meta-item").nth(1).textContent(), "1.5 KB");
    const marked = page.locator('.job-card:has(.job-card-title:text-is("<b>&x"))');
    assert.equal(await marked.count(), 1);
    assert.equal(await marked.locator("b").count(), 0);
    assert.ok((await cardTitles(page)).includes("<b>&x"));
  });
});

// Settings changed through the native side, then the page loaded again so that it starts from them.
async function configure(session, changes) {
  const settings = { ...(await session.invoke("get_settings")), ...changes };
  await session.invoke("save_settings", { settings });
  await session.page.reload();
  await pageStarted(session.page);
}

async function importByDialog(session, paths, count) {
  await postTest(session.url, "dialog-answer", { answer: paths });
  await session.page.click("#btn-add-files");
  await waitFor(count + " cards", async () => (await session.page.$$("#file-list .job-card")).length === count);
}

const PROGRESS_TEXT = /^\d{1,2}% · \d+\.\d fps · ETA \d+(s|m \d+s|h \d+m)$/;

test("queue: Convert All runs one job at a time with progress, then shows the Finished tab", { timeout: 300_000 }, async () => {
  const { home, clips } = homeWithNoiseClips(["a.avi", "b.avi", "c.avi"], 10);
  const output = path.join(home, "out");

  await withPage(home, {}, async (session) => {
    const { page } = session;
    await configure(session, { max_concurrent_jobs: 1, output_dir: output, open_output_on_complete: false });
    const polls = [];
    page.on("request", (request) => {
      if (request.method() === "POST" && request.url().endsWith("/ipc") && JSON.parse(request.postData()).cmd === "get_jobs") {
        polls.push(Date.now());
      }
    });
    await importByDialog(session, clips, 3);

    await page.click("#btn-convert-all");
    await page.waitForSelector("#btn-convert-all.stop");
    assert.equal(await page.textContent("#btn-convert-all"), "Stop");
    let progressText = null;
    let busyFrom = null;
    const jobs = await waitFor(
      "every job completed",
      async () => {
        const list = await session.invoke("get_jobs");
        const running = list.filter((job) => job.status === "Running" || job.status === "Paused");
        assert.ok(running.length <= 1, "at most one job runs: " + list.map((job) => job.status).join(" "));
        if (running.length && busyFrom === null) busyFrom = Date.now();
        if (running.length && !progressText) {
          const text = await page.$eval(".job-card.status-running .mini-progress-text", (node) => node.textContent).catch(() => null);
          if (text && PROGRESS_TEXT.test(text)) progressText = text;
        }
        return list.every((job) => job.status === "Completed") ? list : null;
      },
      240_000,
      250,
    );
    const busyUntil = Date.now();
    assert.ok(progressText, "a running card showed its percent, speed and remaining time");

    await page.waitForSelector("#tab-finished.is-active");
    assert.ok(await page.evaluate(() => document.body.classList.contains("queue-finished")));
    assert.equal((await page.$$("#file-list .job-card")).length, 3);
    assert.equal(await page.textContent("#btn-convert-all"), "Convert All");
    // With every job finished, the Queue tab invites dropping files again.
    await page.click("#tab-queue");
    assert.ok(await page.isVisible("#empty-state"));
    assert.equal(await page.textContent("#file-count"), "0 files");
    await page.click("#tab-finished");
    for (const job of jobs) {
      assert.ok(job.output_path && job.output_path.startsWith(output), job.output_path);
      assert.ok(existsSync(job.output_path), job.output_path);
      assert.ok(Math.abs(ffprobeDuration(job.output_path) - 10) < 0.5, job.output_path);
    }

    // The poll: once a second while a job runs, every two seconds once all are done.
    await waitFor("four idle polls", () => polls.filter((time) => time > busyUntil + 2500).length >= 4, 30_000);
    const gaps = (from, to) => {
      const times = polls.filter((time) => time >= from && time <= to);
      return times.slice(1).map((time, index) => time - times[index]);
    };
    const median = (values) => values.slice().sort((x, y) => x - y)[Math.floor(values.length / 2)];
    const busy = gaps(busyFrom + 1500, busyUntil - 1500);
    const idle = gaps(busyUntil + 2500, Date.now());
    // Bounds wide enough for a loaded machine, apart enough to tell the two cadences.
    const within = (value, low, high) => value >= low && value <= high;
    assert.ok(busy.length >= 3 && within(median(busy), 750, 1450), "busy gaps " + busy);
    assert.ok(idle.length >= 2 && within(median(idle), 1650, 2700), "idle gaps " + idle + " polls " + polls.map((time) => time - busyUntil));
  });
});

test("queue: one refresh that sees several jobs completed opens the output folder once", { timeout: 240_000 }, async () => {
  const { home, clips } = homeWithNoiseClips(["d.avi", "e.avi", "f.avi"], 6);
  const recorder = makeOpenerRecorder(home);
  await withPage(home, { env: recorder.env }, async (session) => {
    const { page } = session;
    await configure(session, { max_concurrent_jobs: 3, output_dir: path.join(home, "out"), open_output_on_complete: true });
    await importByDialog(session, clips, 3);
    // The test refreshes by itself from here on, so all three completions fall between two refreshes.
    const opens = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc") && JSON.parse(request.postData()).cmd === "open_output_folder") opens.push(request);
    });
    await page.evaluate(() => vantrelTest.stopPolling());
    await runAction(page, "startAll");
    const seen = (await viewState(page, "queue")).jobs.map((job) => job.status);
    assert.ok(!seen.includes("Completed"), "a job completed before the first refresh: " + seen);
    await waitFor(
      "every job completed",
      async () => (await session.invoke("get_jobs")).every((job) => job.status === "Completed"),
      200_000,
      250,
    );
    assert.equal(recorder.calls(), 0);
    await page.evaluate(() => vantrelTest.refreshJobs());
    await waitFor("the folder opened", async () => recorder.calls() === 1, 10_000);
    // A second refresh sees nothing newly completed: the page asks for no second opening.
    await page.evaluate(() => vantrelTest.refreshJobs());
    assert.equal(opens.length, 1);
    assert.equal(recorder.calls(), 1);
  });
});

test("queue: Convert All while a job runs becomes Stop and cancels all", { timeout: 240_000 }, async () => {
  const { home, clips } = homeWithNoiseClips(["g.avi", "h.avi", "i.avi"], 20);
  await withPage(home, {}, async (session) => {
    const { page } = session;
    await configure(session, { max_concurrent_jobs: 1, output_dir: path.join(home, "out") });
    await importByDialog(session, clips, 3);
    await page.click("#btn-convert-all");
    await page.waitForSelector("#btn-convert-all.stop", { timeout: 60_000 });
    assert.equal(await page.textContent("#btn-convert-all"), "Stop");
    await page.click("#btn-convert-all");
    await waitFor("nothing active", async () => {
      const list = await session.invoke("get_jobs");
      return !list.some((job) => job.status === "Running" || job.status === "Paused");
    });
    // Nothing starts afterwards either: every poll of the next three seconds sees no active job.
    let list;
    for (const until = Date.now() + 3_000; Date.now() < until; ) {
      list = await session.invoke("get_jobs");
      assert.deepEqual(
        list.map((job) => job.status === "Running" || job.status === "Paused"),
        [false, false, false],
        "statuses " + list.map((job) => job.status),
      );
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.ok(list.some((job) => job.status === "Cancelled"));
    await page.waitForSelector("#btn-convert-all.primary");
  });
});

test("layout: cards side by side at 1200 and 1000 px, in both themes; a failed card says why", { timeout: 180_000 }, async () => {
  const home = freshHome();
  const media = path.join(home, "media");
  mkdirSync(media);
  const clips = ["Holiday at the sea.avi", "interview.mp4", "gone.mp4"].map((name) => path.join(media, name));
  for (const clip of clips) makeClip(clip, { seconds: 3, size: "640x360" });
  await withPage(home, {}, async (session) => {
    const { page } = session;
    await configure(session, { output_dir: path.join(home, "out") });
    await importByDialog(session, clips, 3);
    await waitFor("posters", async () => (await page.$$(".job-thumb-img")).length === 3);

    // A source that vanished before its conversion fails; the card shows the category and the advice.
    rmSync(clips[2]);
    const gone = page.locator('.job-card:has(.job-card-title:text-is("gone"))');
    await page.click("#tab-queue");
    await gone.locator(".job-card-convert").click();
    await page.click("#tab-finished");
    await page.waitForSelector(".job-card.status-failed .job-card-error .job-card-error-title", { timeout: 60_000 });
    const failed = await session.invoke("get_jobs").then((list) => list.find((job) => job.file_name === "gone.mp4"));
    const hint = await session.invoke("classify_job_error", { message: failed.error });
    const strings = await page.evaluate(async () => (await import("./lang/en.js")).EN);
    assert.equal(await page.textContent(".job-card.status-failed .job-card-error-title"), strings["error." + hint.code]);
    assert.equal(await page.textContent(".job-card.status-failed .job-card-error-tip"), strings["error." + hint.code + ".tip"]);
    assert.equal(await page.getAttribute(".job-card.status-failed .job-card-error", "title"), hint.message);
    await page.click("#tab-queue");

    // The job menu opened near the bottom-right corner stays inside the window.
    await page.locator(".job-card").first().dispatchEvent("contextmenu", { clientX: 1195, clientY: 775, button: 2 });
    const menu = await page.$eval("#job-context-menu", (node) => {
      const box = node.getBoundingClientRect();
      return { hidden: node.hidden, right: box.right, bottom: box.bottom, items: [...node.children].map((item) => item.textContent) };
    });
    assert.deepEqual(menu.items, ["Remove", "Open File", "Show in Folder", "File Information"]);
    assert.ok(!menu.hidden && menu.right <= 1200 && menu.bottom <= 780, JSON.stringify(menu));
    await page.mouse.click(600, 700);
    assert.ok(await page.$eval("#job-context-menu", (node) => node.hidden));

    const columns = () =>
      page.$eval(".job-card", (card) => {
        const source = card.querySelector(".job-card-source").getBoundingClientRect();
        const output = card.querySelector(".job-card-output").getBoundingClientRect();
        return { sideBySide: output.left >= source.right, stacked: output.top >= source.bottom };
      });
    const shots = [];
    for (const theme of ["light", "dark"]) {
      await runAction(page, "setTheme", theme);
      await page.setViewportSize({ width: 1200, height: 780 });
      await page.locator(".job-card").first().click();
      assert.deepEqual(await columns(), { sideBySide: true, stacked: false }, theme + " at 1200 px");
      shots.push(await page.screenshot({ path: SCREENSHOT_DIR && path.join(SCREENSHOT_DIR, `page-queue-${theme}-1200.png`) }));
      await page.setViewportSize({ width: 1000, height: 768 });
      assert.deepEqual(await columns(), { sideBySide: true, stacked: false }, theme + " at 1000 px");
      // Compact enough for three cards at 1000 × 768; the output column is labelled and names the output file.
      const height = await page.$eval(".job-card", (node) => node.getBoundingClientRect().height);
      assert.ok(height <= 190, "a card is " + height + " px tall at 1000 px");
      const names = await page.$eval(".job-card", (node) => [
        node.querySelector(".job-card-source .job-card-title").textContent,
        node.querySelector(".job-card-out-label").textContent,
        node.querySelector(".job-card-output .job-card-title").textContent,
      ]);
      assert.equal(names[1], "Output");
      assert.notEqual(names[2], names[0]);
      assert.match(names[2], /\.mp4$/);
      shots.push(await page.screenshot({ path: SCREENSHOT_DIR && path.join(SCREENSHOT_DIR, `page-queue-${theme}-1000.png`) }));
    }
    await page.click("#tab-finished");
    shots.push(await page.screenshot({ path: SCREENSHOT_DIR && path.join(SCREENSHOT_DIR, "page-finished-dark-1000.png") }));
    assert.equal(shots.length, 5);

    // With the preview drawer open the three pills keep together and nothing of the output tools overlaps.
    await page.click("#tab-queue");
    await page.locator(".job-card").first().locator(".job-card-source .job-card-title").dblclick();
    await page.waitForSelector("#preview-drawer", { state: "visible" });
    for (const width of [1200, 1366]) {
      await page.setViewportSize({ width, height: 768 });
      const tools = await page.$eval(".job-card", (node) => {
        const boxes = [...node.querySelectorAll(".job-card-out-tools button")].map((b) => b.getBoundingClientRect());
        const pills = [...node.querySelectorAll(".job-tool-pill")].map((b) => Math.round(b.getBoundingClientRect().top));
        const overlap = boxes.some((a, i) => boxes.some((b, j) => i < j && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom));
        return { pills, overlap };
      });
      assert.equal(new Set(tools.pills).size, 1, width + " px: the pills split over lines " + tools.pills);
      assert.equal(tools.overlap, false, width + " px: output tools overlap");
    }
  });
});
