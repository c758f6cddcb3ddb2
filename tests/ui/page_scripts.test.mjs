// The page's scripts under Node: the text catalogue and the language object, and the page's pure helpers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { I18N_STRINGS, I18n } from "../../src/ui/i18n.js";
import * as format from "../../src/ui/lib/format.js";
import { parseHandler } from "../../src/ui/lib/actions.js";
import { PollRhythm } from "../../src/ui/lib/poll_rhythm.js";
import { PosterLoader } from "../../src/ui/lib/poster_loader.js";

const page = { ...format, parseHandler };

// Local storage as the language object sees it.
function memoryStorage(initial = {}) {
  const values = new Map(Object.entries(initial));
  return {
    getItem: (key) => (values.has(key) ? values.get(key) : null),
    setItem: (key, value) => values.set(key, String(value)),
    values,
  };
}

test("both tables hold the same keys, every text plain and filled", () => {
  const en = Object.keys(I18N_STRINGS.en).sort();
  const zh = Object.keys(I18N_STRINGS.zh).sort();
  assert.deepEqual(zh, en);
  assert.equal(en.length, 534);
  for (const table of [I18N_STRINGS.en, I18N_STRINGS.zh]) {
    for (const [key, text] of Object.entries(table)) {
      assert.ok(typeof text === "string" && text.length > 0, key);
      assert.doesNotMatch(text, /<[a-z]/i, key);
    }
  }
  // The same placeholders in both languages.
  const names = (text) => (text.match(/\{[A-Za-z]+\}/g) || []).sort().join();
  for (const key of en) assert.equal(names(I18N_STRINGS.zh[key]), names(I18N_STRINGS.en[key]), key);
});

test("a key missing in Chinese falls back to English, an unknown key to itself", () => {
  const strings = { en: { "a.both": "both", "a.english": "english only" }, zh: { "a.both": "都有" } };
  const i18n = new I18n(memoryStorage({ locale: "zh" }), strings);
  assert.equal(i18n.t("a.both"), "都有");
  assert.equal(i18n.t("a.english"), "english only");
  assert.equal(i18n.t("a.nowhere"), "a.nowhere");
});

test("placeholders are filled once, values inserted as they are", () => {
  const strings = { en: { pair: "{first} and {second}", many: "{count} files" }, zh: {} };
  const i18n = new I18n(memoryStorage(), strings);
  const cases = [
    ["many", { count: 3 }, "3 files"],
    ["pair", { first: "{second}", second: "x" }, "{second} and x"],
    ["pair", { first: "$&", second: "$1" }, "$& and $1"],
    ["pair", { first: "$$", second: "{}" }, "$$ and {}"],
    ["pair", { first: 1 }, "1 and {second}"],
  ];
  for (const [key, params, expected] of cases) assert.equal(i18n.t(key, params), expected, JSON.stringify(params));
});

test("the language is taken from storage and only en or zh is accepted", () => {
  assert.equal(new I18n(memoryStorage({ locale: "zh" })).locale, "zh");
  assert.equal(new I18n(memoryStorage({ locale: "fr" })).locale, "en");
  const storage = memoryStorage();
  const i18n = new I18n(storage);
  i18n.setLocale("de");
  assert.equal(i18n.locale, "en");
  assert.equal(storage.values.has("locale"), false);
  i18n.setLocale("zh");
  assert.equal(i18n.locale, "zh");
  assert.equal(storage.values.get("locale"), "zh");
});

test("file counts and content types", () => {
  const i18n = new I18n(memoryStorage());
  assert.equal(i18n.fileCount(0), "0 files");
  assert.equal(i18n.fileCount(1), "1 file");
  assert.equal(i18n.fileCount(3), "3 files");
  assert.equal(i18n.contentType("Video-based SWF"), "Video-based media");
  assert.equal(i18n.contentType("Something new"), "Something new");
  assert.equal(i18n.contentType(""), "Unknown");
});

test("labels of the job cards", () => {
  const cases = [
    [page.formatFileSize(0), "0 B"],
    [page.formatFileSize(512), "512 B"],
    [page.formatFileSize(1536), "1.5 KB"],
    [page.formatFileSize(2 * 1024 ** 4), "2048.0 GB"],
    [page.formatEta(59), "59s"],
    [page.formatEta(61), "1m 1s"],
    [page.formatEta(3661), "1h 1m"],
    [page.formatEta(null), ""],
    [page.jobSpeedSuffix({ speed_fps: 12.3, eta_secs: 65 }), " · 12.3 fps · ETA 1m 5s"],
    [page.jobSpeedSuffix({ speed_fps: 0.04, eta_secs: null }), ""],
    [page.formatJobDuration({ duration_secs: 2.4 }), "00:02"],
    [page.formatJobDuration({ duration_secs: 0, total_frames: 90, fps: 30 }), "00:03"],
    [page.formatJobDuration({ duration_secs: 3725 }), "1:02:05"],
    [page.formatJobDuration({ duration_secs: 0 }), null],
    [page.jobDisplayName({ file_name: "clip.final.mp4" }), "clip.final"],
    [page.jobDisplayName({ file_name: "", file_path: "C:\\videos\\a.mkv" }), "a"],
    [page.jobDisplayName({ file_name: ".mp4" }), ".mp4"],
    [page.jobDisplayName({ file_name: "", file_path: "", job_id: "0123456789ab" }), "01234567"],
    [page.resolutionLabel(1920, 1080), "1080p"],
    [page.resolutionLabel(1000, 500), "1000×500"],
  ];
  for (const [actual, expected] of cases) assert.equal(actual, expected);
});

test("input extensions and the media filter", () => {
  const cases = [
    ["/videos/A.MKV", "mkv"],
    ["C:\\media\\clip.mp4?x=1", "mp4"],
    ["/a.b/folder", ""],
    ["/movie.mp4.part", "part"],
    ["https://host/file.webm#t=3", "webm"],
  ];
  for (const [path, expected] of cases) assert.equal(page.getInputExtension(path), expected, path);
  assert.deepEqual(page.filterUiMediaPaths(["/a.mkv", "/b.swf", "/c.txt", "/d.exe", "/e.MP3"]), ["/a.mkv", "/e.MP3"]);
  assert.equal(page.UI_MEDIA_EXTENSIONS.length, 27);
});

test("event attributes read as a method and its arguments", () => {
  assert.deepEqual(page.parseHandler("addFiles()"), { method: "addFiles", args: [] });
  assert.deepEqual(page.parseHandler("setTheme('dark')"), { method: "setTheme", args: ["'dark'"] });
  assert.deepEqual(page.parseHandler("onModalOverlayClick(event, 'a, b')"), {
    method: "onModalOverlayClick",
    args: ["event", "'a, b'"],
  });
  assert.equal(page.parseHandler("alert(1); x"), null);
});

test("the poll refreshes every tick while a job is active and every second tick otherwise", () => {
  const rhythm = new PollRhythm();
  const ticks = (count, busy) => {
    let refreshes = 0;
    for (let tick = 0; tick < count; tick += 1) if (rhythm.tick(busy)) refreshes += 1;
    return refreshes;
  };
  assert.equal(ticks(6, false), 3);
  assert.equal(ticks(4, true), 4);
  assert.equal(ticks(2, true), 2);
  assert.equal(ticks(8, false), 4);
});

test("posters: at most three requests in flight, each job asked once, a failure asked again later", async () => {
  const pending = [];
  const placed = new Map();
  const loader = new PosterLoader(
    (path) => new Promise((resolve, reject) => pending.push({ path, resolve, reject })),
    (id, poster) => placed.set(id, poster),
  );
  const flush = () => new Promise((resolve) => setImmediate(resolve));
  const jobs = Array.from({ length: 10 }, (_, index) => ({ job_id: "j" + index, file_path: "/media/" + index + ".mp4" }));
  for (const job of jobs) loader.ensure(job);
  for (const job of jobs) loader.ensure(job); // already waiting or in flight
  await flush();
  assert.equal(pending.length, 3);
  const settle = async (entry, poster) => {
    entry.done = true;
    if (poster) entry.resolve(poster);
    else entry.reject("no frame");
    await flush();
  };
  await settle(pending[0], "data:image/jpeg;base64,AAAA");
  assert.equal(pending.length, 4);
  await settle(pending[1], null);
  assert.equal(pending.length, 5);
  while (pending.length < 10 || loader.busy()) {
    const next = pending.find((entry) => !entry.done);
    await settle(next, "data:image/jpeg;base64,BBBB");
  }
  assert.equal(pending.length, 10);
  assert.equal(loader.get("j0"), "data:image/jpeg;base64,AAAA");
  assert.equal(placed.get("j0"), "data:image/jpeg;base64,AAAA");
  assert.equal(loader.has("j1"), false);
  loader.ensure(jobs[0]); // cached
  loader.ensure(jobs[1]); // failed: asked again
  await flush();
  assert.deepEqual(pending.slice(10).map((entry) => entry.path), ["/media/1.mp4"]);
});

test("the markup names only registered actions, and every registered action is a view's", async () => {
  const { readFileSync, readdirSync } = await import("node:fs");
  const actions = await import("../../src/ui/lib/actions.js");
  for (const folder of ["views", "editors"]) {
    for (const file of readdirSync(new URL("../../src/ui/" + folder, import.meta.url))) {
      await import("../../src/ui/" + folder + "/" + file);
    }
  }
  const markup = readFileSync(new URL("../../src/ui/index.html", import.meta.url), "utf8");
  const named = [...markup.matchAll(/data-on-[a-z]+="([^"]*)"/g)].map((match) => parseHandler(match[1]));
  assert.ok(named.length > 150);
  for (const handler of named) assert.ok(handler && actions.hasAction(handler.method), JSON.stringify(handler));
  assert.equal(actions.hasAction("constructor"), false);
  assert.equal(actions.hasAction("refreshJobs"), false);
  assert.throws(() => actions.runAction("refreshJobs"), /no action refreshJobs/);
});

test("the state store: one slice per name, subscribers told once per turn, plain copies", async () => {
  const { store } = await import("../../src/ui/lib/store.js");
  const slice = store.define("test-slice", { count: 0, seen: new Set(["a"]), node: { deep: [1, 2] } });
  assert.throws(() => store.define("test-slice", {}), /defined twice/);
  let calls = 0;
  const stop = store.subscribe("test-slice", (state) => {
    calls += 1;
    assert.equal(state.count, 3);
  });
  slice.count = 1;
  slice.count = 2;
  slice.count = 3;
  await Promise.resolve();
  assert.equal(calls, 1);
  slice.count = 3; // unchanged
  await Promise.resolve();
  assert.equal(calls, 1);
  stop();
  slice.count = 4;
  await Promise.resolve();
  assert.equal(calls, 1);
  assert.deepEqual(store.snapshot("test-slice"), { count: 4, seen: ["a"], node: { deep: [1, 2] } });
});
