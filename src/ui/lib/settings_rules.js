// Pure rules of the settings panel, the editors and the preview drawer: tiers, frame ranges, crop geometry.
import { h } from "./dom.js";

export const QUALITY_FOR_TIER = Object.freeze({ fast: 55, balanced: 75, high: 90 });

// The quality value of a default-settings tier; anything unknown is balanced.
export function qualityValueForTier(tier) {
  return QUALITY_FOR_TIER[tier] || QUALITY_FOR_TIER.balanced;
}

// The default-settings tier of a quality value: up to 62 fast, from 88 high.
export function tierFromQualityValue(value) {
  const quality = Number(value);
  if (value === null || value === undefined || value === "" || !Number.isFinite(quality)) return "balanced";
  if (quality <= 62) return "fast";
  if (quality >= 88) return "high";
  return "balanced";
}

// The per-file basic dialog reads tiers with its own thresholds: up to 60 fast, from 85 high.
export function jobBasicTierFromQuality(value) {
  const quality = Number.isFinite(Number(value)) && value !== null && value !== "" ? Number(value) : 75;
  if (quality >= 85) return "high";
  if (quality <= 60) return "fast";
  return "balanced";
}

// Frame fields count from 1; the native side takes start_frame counted from 0 and end_frame as the frame
// after the last one. range: { start, end }, each a number or null.
export function frameRangeToBackend(range, totalFrames) {
  const total = Number(totalFrames) > 0 ? Math.floor(Number(totalFrames)) : 0;
  const clamp = (value) => (total > 0 ? Math.min(Math.max(value, 1), total) : value);
  const read = (value) => (value === null || value === undefined || value === "" || !Number.isFinite(Number(value)) ? null : Math.floor(Number(value)));
  const start = read(range && range.start);
  const end = read(range && range.end);
  return {
    start_frame: start === null ? null : Math.max(0, clamp(start) - 1),
    end_frame: end === null ? null : Math.max(0, clamp(end)),
  };
}

// The 1-based field values that show a stored range; empty text where the range is open.
export function backendToFrameRange(startFrame, endFrame) {
  const known = (value) => value !== null && value !== undefined && Number.isFinite(Number(value));
  return {
    start: known(startFrame) ? String(Number(startFrame) + 1) : "",
    end: known(endFrame) ? String(Number(endFrame)) : "",
  };
}

// The range a selected job is sent with: the frame fields only once the user edited them, and an empty
// field keeps that end of the stored range.
export function selectedJobFrameRange(stored, fields, edited, totalFrames) {
  const kept = { start_frame: stored ? stored.start_frame ?? null : null, end_frame: stored ? stored.end_frame ?? null : null };
  if (!edited) return kept;
  const typed = frameRangeToBackend(fields, totalFrames);
  return {
    start_frame: typed.start_frame === null ? kept.start_frame : typed.start_frame,
    end_frame: typed.end_frame === null ? kept.end_frame : typed.end_frame,
  };
}

export const clampNumber = (value, low, high) => Math.min(Math.max(value, low), high);

// A rectangle in frame pixels (fW × fH) to source pixels (sW × sH).
export function previewRectToSource(rect, sourceWidth, sourceHeight, frameWidth, frameHeight) {
  const sW = Math.max(1, Number(sourceWidth) || 0);
  const sH = Math.max(1, Number(sourceHeight) || 0);
  const fW = Math.max(1, Number(frameWidth) || 0);
  const fH = Math.max(1, Number(frameHeight) || 0);
  const x1 = clampNumber(Math.round((rect.x * sW) / fW), 0, sW - 1);
  const y1 = clampNumber(Math.round((rect.y * sH) / fH), 0, sH - 1);
  const x2 = clampNumber(Math.round(((rect.x + rect.width) * sW) / fW), x1 + 1, sW);
  const y2 = clampNumber(Math.round(((rect.y + rect.height) * sH) / fH), y1 + 1, sH);
  return { x: x1, y: y1, width: x2 - x1, height: y2 - y1 };
}

// A rectangle in source pixels to frame pixels, clamped to the source first.
export function sourceRectToPreview(rect, sourceWidth, sourceHeight, frameWidth, frameHeight) {
  const sW = Math.max(1, Number(sourceWidth) || 0);
  const sH = Math.max(1, Number(sourceHeight) || 0);
  const fW = Math.max(1, Number(frameWidth) || 0);
  const fH = Math.max(1, Number(frameHeight) || 0);
  const sx1 = clampNumber(Number(rect.x) || 0, 0, sW - 1);
  const sy1 = clampNumber(Number(rect.y) || 0, 0, sH - 1);
  const sx2 = clampNumber((Number(rect.x) || 0) + (Number(rect.width) || 0), sx1 + 1, sW);
  const sy2 = clampNumber((Number(rect.y) || 0) + (Number(rect.height) || 0), sy1 + 1, sH);
  const x1 = clampNumber(Math.round((sx1 * fW) / sW), 0, fW - 1);
  const y1 = clampNumber(Math.round((sy1 * fH) / sH), 0, fH - 1);
  const x2 = clampNumber(Math.round((sx2 * fW) / sW), x1 + 1, fW);
  const y2 = clampNumber(Math.round((sy2 * fH) / sH), y1 + 1, fH);
  return { x: x1, y: y1, width: x2 - x1, height: y2 - y1 };
}

// The rectangle of a width × height box centred in W × H (the box limited to the source first).
export function centredCropRect(sourceWidth, sourceHeight, width, height) {
  const w = clampNumber(Math.round(width) || 1, 1, sourceWidth);
  const h = clampNumber(Math.round(height) || 1, 1, sourceHeight);
  return { x: Math.max(0, Math.floor((sourceWidth - w) / 2)), y: Math.max(0, Math.floor((sourceHeight - h) / 2)), width: w, height: h };
}

// The largest centred rectangle of aspect rw:rh inside W × H.
export function cropRectForAspect(sourceWidth, sourceHeight, rw, rh) {
  const W = Math.max(1, Math.floor(Number(sourceWidth) || 0));
  const H = Math.max(1, Math.floor(Number(sourceHeight) || 0));
  let width = W;
  let height = Math.round((W * rh) / rw);
  if (height > H) {
    height = H;
    width = Math.round((H * rw) / rh);
  }
  return centredCropRect(W, H, clampNumber(width, 1, W), clampNumber(height, 1, H));
}

// "mm:ss", or "h:mm:ss" from one hour on; whole seconds.
export function formatPreviewTime(seconds) {
  const value = Number.isFinite(seconds) && seconds >= 0 ? Math.floor(seconds) : 0;
  const two = (n) => String(n).padStart(2, "0");
  const hours = Math.floor(value / 3600);
  const minutes = Math.floor((value % 3600) / 60);
  if (hours > 0) return hours + ":" + two(minutes) + ":" + two(value % 60);
  return two(minutes) + ":" + two(value % 60);
}

// Playback requests one frame per delay: at most 24 fps, 12 fps when the file names none.
export function previewFrameDelayMs(fps) {
  const rate = Math.min(Number(fps) > 0 ? Number(fps) : 12, 24);
  return Math.max(42, Math.round(1000 / rate));
}

// Interleaved 16-bit samples to one float array per channel.
export function deinterleavePcm(samples, channels) {
  const frames = Math.floor(samples.length / channels);
  const planes = [];
  for (let c = 0; c < channels; c += 1) {
    const plane = new Float32Array(frames);
    for (let i = 0; i < frames; i += 1) plane[i] = clampNumber(samples[i * channels + c] / 32768, -1, 1);
    planes.push(plane);
  }
  return planes;
}

// The --wm-fill of a slider: its value's place in its range, 0 to 100.
export function sliderFillPercent(value, min, max) {
  const span = Number(max) - Number(min);
  if (!(span > 0)) return 0;
  return clampNumber(((Number(value) - Number(min)) / span) * 100, 0, 100);
}

// The largest output size each format allows.
export function resolutionLimitForFormat(format) {
  if (format === "3gp") return { width: 1280, height: 720 };
  if (["avi", "flv", "wmv", "gif", "mpeg"].includes(format)) return { width: 1920, height: 1080 };
  if (format === "avi_alpha") return { width: 3840, height: 2160 };
  return { width: 7680, height: 4320 };
}

// The crop fields of the Advanced tab and of the crop editor: x, y, width, height.
export const DEFAULT_CROP_FIELDS = Object.freeze(["inp-crop-x", "inp-crop-y", "inp-crop-w", "inp-crop-h"]);
export const MODAL_CROP_FIELDS = Object.freeze(["modal-crop-x", "modal-crop-y", "modal-crop-w", "modal-crop-h"]);

// Choices shared by several lists of the page, filled in at start-up: value and text key.
export const WATERMARK_POSITIONS = Object.freeze(["bottom_right", "bottom_left", "top_right", "top_left", "center"]);
export const WATERMARK_FONTS = Object.freeze([
  ["auto", "settings.fontAuto"], ["deng", "settings.fontDeng"], ["candara", "settings.fontCandara"],
  ["calibri", "settings.fontCalibri"], ["georgia", "settings.fontGeorgia"], ["segoe", "settings.fontSegoe"],
  ["hei", "settings.fontHei"],
]);

// The formats of the per-file basic dialog, value and label.
export const JOB_FORMAT_OPTIONS = Object.freeze([
  ["mp4", "MP4"], ["mov", "MOV"], ["mkv", "MKV"], ["webm", "WebM"], ["avi", "AVI"], ["avi_alpha", "AVI Alpha"],
  ["flv", "FLV"], ["wmv", "WMV"], ["gif", "GIF"], ["mpeg", "MPEG"], ["3gp", "3GP"], ["png_seq", "PNG Seq"],
  ["bmp_seq", "BMP Seq"], ["jpg_seq", "JPG Seq"], ["tiff_seq", "TIFF Seq"], ["mp3", "MP3"], ["aac", "AAC"],
  ["m4a", "M4A"], ["flac", "FLAC"], ["wav", "WAV"],
]);

// "fast" and "high" stay; anything else is "balanced".
export function normalizeAiTier(tier) {
  return tier === "fast" || tier === "high" ? tier : "balanced";
}

export function presentModelCount(report) {
  return (Array.isArray(report.models) ? report.models : []).filter((model) => model.present === true).length;
}
