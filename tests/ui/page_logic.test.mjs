// The pure helpers of the settings panel, the editors and the preview drawer, and the presets, under Node.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as presets from "../../src/ui/presets.js";
import * as rules from "../../src/ui/lib/settings_rules.js";

const page = { ...rules, ...presets };
const plain = (value) => JSON.parse(JSON.stringify(value));

test("frame fields count from 1, the native range from 0 with an exclusive end", () => {
  const cases = [
    { name: "10 to 20 of 100", range: { start: 10, end: 20 }, total: 100, expected: { start_frame: 9, end_frame: 20 } },
    { name: "11 to 20 of 100", range: { start: 11, end: 20 }, total: 100, expected: { start_frame: 10, end_frame: 20 } },
    { name: "a start of 0 is clamped to 1", range: { start: 0, end: 5 }, total: 100, expected: { start_frame: 0, end_frame: 5 } },
    { name: "an end past the total is clamped", range: { start: 1, end: 150 }, total: 100, expected: { start_frame: 0, end_frame: 100 } },
    { name: "both empty", range: { start: null, end: null }, total: 100, expected: { start_frame: null, end_frame: null } },
    { name: "only an end", range: { start: "", end: 7 }, total: 100, expected: { start_frame: null, end_frame: 7 } },
    { name: "no total: unclamped", range: { start: 150, end: 300 }, total: 0, expected: { start_frame: 149, end_frame: 300 } },
    { name: "no total: never below 0", range: { start: 0, end: null }, total: 0, expected: { start_frame: 0, end_frame: null } },
  ];
  for (const c of cases) assert.deepEqual(plain(page.frameRangeToBackend(c.range, c.total)), c.expected, c.name);
});

test("the selected job keeps its stored range until the user edits the fields", () => {
  const trimmed = { start_frame: 10, end_frame: 20 };
  const cases = [
    { name: "unedited empty fields keep a trim", stored: trimmed, fields: { start: null, end: null }, edited: false, expected: trimmed },
    { name: "edited fields replace it", stored: trimmed, fields: { start: 31, end: 40 }, edited: true, expected: { start_frame: 30, end_frame: 40 } },
    { name: "an emptied field keeps that end", stored: trimmed, fields: { start: null, end: 50 }, edited: true, expected: { start_frame: 10, end_frame: 50 } },
    { name: "no stored range, no fields", stored: null, fields: { start: null, end: null }, edited: true, expected: { start_frame: null, end_frame: null } },
  ];
  for (const c of cases) assert.deepEqual(plain(page.selectedJobFrameRange(c.stored, c.fields, c.edited, 100)), c.expected, c.name);
  // What the fields show for a stored range, and back.
  assert.deepEqual(plain(page.backendToFrameRange(10, 20)), { start: "11", end: "20" });
  assert.deepEqual(plain(page.backendToFrameRange(null, undefined)), { start: "", end: "" });
  assert.deepEqual(plain(page.frameRangeToBackend({ start: 11, end: 20 }, 100)), { start_frame: 10, end_frame: 20 });
});

test("frame rectangles map to source pixels and back", () => {
  const toSource = [
    { name: "left half of a half-size frame", rect: { x: 0, y: 0, width: 480, height: 540 }, expected: { x: 0, y: 0, width: 960, height: 1080 } },
    { name: "whole frame", rect: { x: 0, y: 0, width: 960, height: 540 }, expected: { x: 0, y: 0, width: 1920, height: 1080 } },
    { name: "past the right edge is clamped", rect: { x: 900, y: 500, width: 200, height: 200 }, expected: { x: 1800, y: 1000, width: 120, height: 80 } },
    { name: "a zero rectangle keeps one pixel", rect: { x: 960, y: 540, width: 0, height: 0 }, expected: { x: 1919, y: 1079, width: 1, height: 1 } },
  ];
  for (const c of toSource) assert.deepEqual(plain(page.previewRectToSource(c.rect, 1920, 1080, 960, 540)), c.expected, c.name);
  assert.deepEqual(plain(page.sourceRectToPreview({ x: 656, y: 0, width: 608, height: 1080 }, 1920, 1080, 960, 540)), {
    x: 328,
    y: 0,
    width: 304,
    height: 540,
  });
  // An unknown source size falls back to one pixel rather than dividing by zero.
  assert.deepEqual(plain(page.previewRectToSource({ x: 0, y: 0, width: 10, height: 10 }, 0, 0, 10, 10)), { x: 0, y: 0, width: 1, height: 1 });
});

test("crop aspects give the largest centred rectangle", () => {
  const cases = [
    { name: "9:16 on 1920x1080", size: [1920, 1080], ratio: [9, 16], expected: { x: 656, y: 0, width: 608, height: 1080 } },
    { name: "4:3 on 1920x1080", size: [1920, 1080], ratio: [4, 3], expected: { x: 240, y: 0, width: 1440, height: 1080 } },
    { name: "16:9 on 1920x1080 is the whole frame", size: [1920, 1080], ratio: [16, 9], expected: { x: 0, y: 0, width: 1920, height: 1080 } },
    { name: "1:1 on a portrait 720x1280", size: [720, 1280], ratio: [1, 1], expected: { x: 0, y: 280, width: 720, height: 720 } },
    { name: "16:9 on a 1x1 source", size: [1, 1], ratio: [16, 9], expected: { x: 0, y: 0, width: 1, height: 1 } },
  ];
  for (const c of cases) assert.deepEqual(plain(page.cropRectForAspect(...c.size, ...c.ratio)), c.expected, c.name);
});

test("quality tiers and values", () => {
  const toTier = [
    [55, "fast"],
    [62, "fast"],
    [63, "balanced"],
    [75, "balanced"],
    [87, "balanced"],
    [88, "high"],
    [100, "high"],
    ["x", "balanced"],
    [null, "balanced"],
  ];
  for (const [value, tier] of toTier) assert.equal(page.tierFromQualityValue(value), tier, String(value));
  for (const [tier, value] of [["fast", 55], ["balanced", 75], ["high", 90], ["recommended", 75], ["other", 75]]) {
    assert.equal(page.qualityValueForTier(tier), value, tier);
  }
  // The per-file dialog has thresholds of its own: 85 and 60.
  for (const [value, tier] of [[85, "high"], [84, "balanced"], [61, "balanced"], [60, "fast"], [null, "balanced"]]) {
    assert.equal(page.jobBasicTierFromQuality(value), tier, String(value));
  }
});

test("preview pacing and time text", () => {
  for (const [fps, delay] of [[30, 42], [10, 100], [undefined, 83], [0, 83], [24, 42], [60, 42]]) {
    assert.equal(page.previewFrameDelayMs(fps), delay, String(fps));
  }
  for (const [seconds, text] of [[3725, "1:02:05"], [65, "01:05"], [0, "00:00"], [-3, "00:00"], [NaN, "00:00"], [59.9, "00:59"]]) {
    assert.equal(page.formatPreviewTime(seconds), text, String(seconds));
  }
});

test("presets are frozen tables with the platform sizes", () => {
  assert.ok(Object.isFrozen(page.VEL_PRESETS) && Object.isFrozen(page.VEL_PRESETS.social));
  assert.deepEqual(plain(page.VEL_SOCIAL_PRESETS.tiktok), {
    format: "mp4",
    resolution: "custom",
    width: 1080,
    height: 1920,
    fps: "30",
    quality: 75,
    codec: "h264",
  });
  const hevc = page.VEL_FORMAT_PICKER.video.filter((item) => [item.label, item.format, item.id].some((t) => t.toLowerCase().includes("hevc")));
  assert.deepEqual(plain(hevc.map((item) => item.id)), ["hevc_mp4", "hevc_mkv"]);
  const mov720 = page.VEL_FORMAT_PICKER.video.find((item) => item.id === "mov").presets.find((p) => p.id === "720p");
  assert.deepEqual(plain(mov720), { id: "720p", labelKey: "fmtPicker.720p", detail: "1280 × 720", width: 1280, height: 720 });
});
