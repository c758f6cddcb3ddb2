// The page's controller: one `App` (global `app`) that owns the page's state and talks to the native side
// only through the shell bridge (`vantrel.invoke`, bridge.js). The markup's data-on-<event> attributes call
// its methods. Sections below follow the areas of the page; every text that comes from a file or from the
// native side goes into the page as text (textContent, attributes), never as markup.
// Loads under Node as well (module.exports), where nothing of the page starts.
"use strict";

// ---- Constants and pure helpers ----

const UI_MEDIA_EXTENSIONS = Object.freeze([
  "flv", "avi", "mp4", "m4v", "webm", "mkv", "mov", "wmv", "ts", "m2ts", "mts", "mpg", "mpeg", "vob", "3gp",
  "3g2", "mp3", "wav", "aac", "m4a", "flac", "ogg", "oga", "wma", "opus", "aiff", "aif",
]);
const PRIMARY_OUTPUT_FORMATS = Object.freeze(["mp4", "mov", "mkv", "webm", "avi", "mp3"]);
const AUDIO_ONLY_FORMATS = Object.freeze(["mp3", "wav", "aac", "m4a", "flac"]);
const PRIMARY_RESOLUTIONS = Object.freeze(["original", "1280x720", "1920x1080", "3840x2160"]);
const HIDDEN_FLASH_EXTENSIONS = Object.freeze(["swf", "exe"]);
const IMAGE_EXTENSIONS = Object.freeze(["png", "jpg", "jpeg", "webp", "bmp", "gif", "tif", "tiff"]);
const SHORT_FORMAT_LABELS = Object.freeze([
  "MP4", "MOV", "MKV", "WEBM", "AVI", "MP3", "WAV", "GIF", "FLV", "WMV", "MPEG", "3GP",
]);
const PRODUCT_PAGE_URL = "https://www.orbenta.com/products/vantrel";
const POLL_PERIOD_MS = 1000;
const SETTINGS_TABS = Object.freeze(["basic", "codec", "advanced", "ai"]);

// The extension of a path or file name: after a "?" or "#" nothing counts, then the last path part's text
// after its last dot, lower-cased; "" without a dot.
function getInputExtension(path) {
  let text = String(path || "");
  const cut = text.search(/[?#]/);
  if (cut >= 0) text = text.slice(0, cut);
  const name = text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

function filterUiMediaPaths(paths) {
  return (paths || []).filter((path) => UI_MEDIA_EXTENSIONS.includes(getInputExtension(path)));
}

function isHiddenFlashInput(job) {
  return HIDDEN_FLASH_EXTENSIONS.includes(getInputExtension(job && job.file_name));
}

function isFinishedStatus(status) {
  return status === "Completed" || status === "Failed" || status === "Cancelled";
}

function isActiveStatus(status) {
  return status === "Running" || status === "Paused";
}

function formatFileSize(bytes) {
  const size = Number(bytes) || 0;
  if (size <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let unit = 0;
  while (unit < units.length - 1 && size >= Math.pow(1024, unit + 1)) unit += 1;
  if (unit === 0) return size + " B";
  return (size / Math.pow(1024, unit)).toFixed(1) + " " + units[unit];
}

function twoDigits(value) {
  return String(value).padStart(2, "0");
}

// "MM:SS", or "H:MM:SS" from one hour on; null without a duration.
function formatJobDuration(job) {
  let seconds = Number(job && job.duration_secs) || 0;
  if (!(seconds > 0)) {
    const frames = Number(job && job.total_frames) || 0;
    const fps = Number(job && job.fps) || 0;
    seconds = frames > 0 && fps > 0 ? frames / fps : 0;
  }
  if (!(seconds > 0)) return null;
  const whole = Math.floor(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = whole % 60;
  if (hours > 0) return hours + ":" + twoDigits(minutes) + ":" + twoDigits(rest);
  return twoDigits(minutes) + ":" + twoDigits(rest);
}

function formatEta(seconds) {
  if (seconds === null || seconds === undefined || !Number.isFinite(Number(seconds)) || Number(seconds) < 0) return "";
  const whole = Math.floor(Number(seconds));
  if (whole < 60) return whole + "s";
  if (whole < 3600) return Math.floor(whole / 60) + "m " + (whole % 60) + "s";
  return Math.floor(whole / 3600) + "h " + (Math.floor(whole / 60) % 60) + "m";
}

function hasEta(job) {
  return job && job.eta_secs !== null && job.eta_secs !== undefined && Number(job.eta_secs) >= 0;
}

function jobSpeedSuffix(job) {
  const parts = [];
  const speed = Number(job && job.speed_fps) || 0;
  if (speed > 0.05) parts.push(speed.toFixed(1) + " fps");
  if (hasEta(job)) parts.push("ETA " + formatEta(job.eta_secs));
  return parts.length ? " · " + parts.join(" · ") : "";
}

function jobSpeedTitle(job) {
  const parts = [(Number(job && job.progress) || 0) + "%"];
  const speed = Number(job && job.speed_fps) || 0;
  if (speed !== 0) parts.push(speed.toFixed(2) + " fps");
  if (hasEta(job)) parts.push("ETA " + formatEta(job.eta_secs));
  return parts.join(" · ");
}

function fileNameOf(path) {
  const text = String(path || "");
  return text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
}

function jobDisplayName(job) {
  const name = fileNameOf((job && (job.file_name || job.file_path)) || "");
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  if (stem) return stem;
  if (name) return name;
  return String((job && job.job_id) || "").slice(0, 8);
}

function getInputExt(job) {
  const name = (job && (job.file_name || job.file_path)) || "";
  const match = /\.([A-Za-z0-9]+)$/.exec(fileNameOf(name));
  return match ? match[1].toUpperCase() : "";
}

function isImageJob(job) {
  return IMAGE_EXTENSIONS.includes(getInputExt(job).toLowerCase());
}

function resolutionLabel(width, height) {
  const known = { "1280x720": "720p", "1920x1080": "1080p", "2560x1440": "2K", "3840x2160": "4K", "7680x4320": "8K" };
  return known[width + "x" + height] || width + "×" + height;
}

// The facts line of the file information box.
function formatVideoInfoLine(job) {
  const parts = [];
  const width = Number(job.width) || 0;
  const height = Number(job.height) || 0;
  if (width > 0 && height > 0) {
    if (height >= 2160) parts.push("4K");
    else if (height >= 1440) parts.push("2K");
    else if (height >= 1080) parts.push("1080p");
    else if (height >= 720) parts.push("720p");
    else parts.push(width + "×" + height);
  }
  const fps = Number(job.fps) || 0;
  if (fps > 0) parts.push(Math.round(fps) + " FPS");
  const duration = formatJobDuration(job);
  if (duration) parts.push(duration);
  if (Number(job.file_size) > 0) parts.push(formatFileSize(job.file_size));
  return parts.length ? parts.join(" · ") : "—";
}

// Splits "a, 'b, c', 3" at the commas outside quotes.
function splitHandlerArgs(text) {
  const args = [];
  let current = "";
  let quote = null;
  for (const char of text) {
    if (quote) {
      current += char;
      if (char === quote) quote = null;
    } else if (char === "'" || char === '"') {
      quote = char;
      current += char;
    } else if (char === ",") {
      args.push(current.trim());
      current = "";
    } else {
      current += char;
    }
  }
  if (current.trim()) args.push(current.trim());
  return args;
}

// "method(arg, …)" of a data-on-<event> attribute; null when it does not read as one.
function parseHandler(text) {
  const match = /^\s*([A-Za-z_$][\w$]*)\s*(?:\((.*)\))?\s*$/s.exec(String(text || ""));
  return match ? { method: match[1], args: splitHandlerArgs(match[2] || "") } : null;
}

function handlerArgValue(token, element, event) {
  if (token === "this") return element;
  if (token === "event") return event;
  if (token === "this.value") return element.value;
  if (token === "this.checked") return element.checked;
  const data = /^this\.dataset\.([A-Za-z]\w*)$/.exec(token);
  if (data) return element.dataset[data[1]];
  if (token.length >= 2 && token.startsWith("'") && token.endsWith("'")) return token.slice(1, -1);
  return JSON.parse(token);
}

const HANDLED_EVENTS = Object.freeze(["click", "dblclick", "change", "input", "contextmenu", "keydown"]);

// ---- Pure helpers of the settings panel, the editors and the preview drawer ----

const QUALITY_FOR_TIER = Object.freeze({ fast: 55, balanced: 75, high: 90 });

// The quality value of a default-settings tier; anything unknown is balanced.
function qualityValueForTier(tier) {
  return QUALITY_FOR_TIER[tier] || QUALITY_FOR_TIER.balanced;
}

// The default-settings tier of a quality value: up to 62 fast, from 88 high.
function tierFromQualityValue(value) {
  const quality = Number(value);
  if (value === null || value === undefined || value === "" || !Number.isFinite(quality)) return "balanced";
  if (quality <= 62) return "fast";
  if (quality >= 88) return "high";
  return "balanced";
}

// The per-file basic dialog reads tiers with its own thresholds: up to 60 fast, from 85 high.
function jobBasicTierFromQuality(value) {
  const quality = Number.isFinite(Number(value)) && value !== null && value !== "" ? Number(value) : 75;
  if (quality >= 85) return "high";
  if (quality <= 60) return "fast";
  return "balanced";
}

// Frame fields count from 1; the native side takes start_frame counted from 0 and end_frame as the frame
// after the last one. range: { start, end }, each a number or null.
function frameRangeToBackend(range, totalFrames) {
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
function backendToFrameRange(startFrame, endFrame) {
  const known = (value) => value !== null && value !== undefined && Number.isFinite(Number(value));
  return {
    start: known(startFrame) ? String(Number(startFrame) + 1) : "",
    end: known(endFrame) ? String(Number(endFrame)) : "",
  };
}

// The range a selected job is sent with: the frame fields only once the user edited them, and an empty
// field keeps that end of the stored range.
function selectedJobFrameRange(stored, fields, edited, totalFrames) {
  const kept = { start_frame: stored ? stored.start_frame ?? null : null, end_frame: stored ? stored.end_frame ?? null : null };
  if (!edited) return kept;
  const typed = frameRangeToBackend(fields, totalFrames);
  return {
    start_frame: typed.start_frame === null ? kept.start_frame : typed.start_frame,
    end_frame: typed.end_frame === null ? kept.end_frame : typed.end_frame,
  };
}

const clampNumber = (value, low, high) => Math.min(Math.max(value, low), high);

// A rectangle in frame pixels (fW × fH) to source pixels (sW × sH).
function previewRectToSource(rect, sourceWidth, sourceHeight, frameWidth, frameHeight) {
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
function sourceRectToPreview(rect, sourceWidth, sourceHeight, frameWidth, frameHeight) {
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
function centredCropRect(sourceWidth, sourceHeight, width, height) {
  const w = clampNumber(Math.round(width) || 1, 1, sourceWidth);
  const h = clampNumber(Math.round(height) || 1, 1, sourceHeight);
  return { x: Math.max(0, Math.floor((sourceWidth - w) / 2)), y: Math.max(0, Math.floor((sourceHeight - h) / 2)), width: w, height: h };
}

// The largest centred rectangle of aspect rw:rh inside W × H.
function cropRectForAspect(sourceWidth, sourceHeight, rw, rh) {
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
function formatPreviewTime(seconds) {
  const value = Number.isFinite(seconds) && seconds >= 0 ? Math.floor(seconds) : 0;
  const two = (n) => String(n).padStart(2, "0");
  const hours = Math.floor(value / 3600);
  const minutes = Math.floor((value % 3600) / 60);
  if (hours > 0) return hours + ":" + two(minutes) + ":" + two(value % 60);
  return two(minutes) + ":" + two(value % 60);
}

// Playback requests one frame per delay: at most 24 fps, 12 fps when the file names none.
function previewFrameDelayMs(fps) {
  const rate = Math.min(Number(fps) > 0 ? Number(fps) : 12, 24);
  return Math.max(42, Math.round(1000 / rate));
}

// Interleaved 16-bit samples to one float array per channel.
function deinterleavePcm(samples, channels) {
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
function sliderFillPercent(value, min, max) {
  const span = Number(max) - Number(min);
  if (!(span > 0)) return 0;
  return clampNumber(((Number(value) - Number(min)) / span) * 100, 0, 100);
}

// The largest output size each format allows.
function resolutionLimitForFormat(format) {
  if (format === "3gp") return { width: 1280, height: 720 };
  if (["avi", "flv", "wmv", "gif", "mpeg"].includes(format)) return { width: 1920, height: 1080 };
  if (format === "avi_alpha") return { width: 3840, height: 2160 };
  return { width: 7680, height: 4320 };
}

// The crop fields of the Advanced tab and of the crop editor: x, y, width, height.
const DEFAULT_CROP_FIELDS = Object.freeze(["inp-crop-x", "inp-crop-y", "inp-crop-w", "inp-crop-h"]);
const MODAL_CROP_FIELDS = Object.freeze(["modal-crop-x", "modal-crop-y", "modal-crop-w", "modal-crop-h"]);

// Choices shared by several lists of the page, filled in at start-up: value and text key.
const WATERMARK_POSITIONS = Object.freeze(["bottom_right", "bottom_left", "top_right", "top_left", "center"]);
const WATERMARK_FONTS = Object.freeze([
  ["auto", "settings.fontAuto"], ["deng", "settings.fontDeng"], ["candara", "settings.fontCandara"],
  ["calibri", "settings.fontCalibri"], ["georgia", "settings.fontGeorgia"], ["segoe", "settings.fontSegoe"],
  ["hei", "settings.fontHei"],
]);

// The formats of the per-file basic dialog, value and label.
const JOB_FORMAT_OPTIONS = Object.freeze([
  ["mp4", "MP4"], ["mov", "MOV"], ["mkv", "MKV"], ["webm", "WebM"], ["avi", "AVI"], ["avi_alpha", "AVI Alpha"],
  ["flv", "FLV"], ["wmv", "WMV"], ["gif", "GIF"], ["mpeg", "MPEG"], ["3gp", "3GP"], ["png_seq", "PNG Seq"],
  ["bmp_seq", "BMP Seq"], ["jpg_seq", "JPG Seq"], ["tiff_seq", "TIFF Seq"], ["mp3", "MP3"], ["aac", "AAC"],
  ["m4a", "M4A"], ["flac", "FLAC"], ["wav", "WAV"],
]);

// Small SVG icons of the cards (24 × 24 strokes).
const ICONS = Object.freeze({
  bin: "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6",
  camera: "M3 7h12v10H3zM15 10l6-3v10l-6-3",
  picture: "M3 5h18v14H3zM3 16l5-5 4 4 3-3 6 6M15 9h.01",
  scissors: "M6 6m-2.5 0a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0-5 0M6 18m-2.5 0a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0-5 0M8 8l12 10M8 16L20 6",
  crop: "M6 2v16h16M2 6h16v16",
  gear: "M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1",
  edit: "M4 20h4L19 9l-4-4L4 16zM14 6l4 4",
  folder: "M3 6h6l2 2h10v11H3z",
  film: "M4 4h16v16H4zM8 4v16M16 4v16M4 8h4M4 12h4M4 16h4M16 8h4M16 12h4M16 16h4",
  disk: "M5 3h11l3 3v15H5zM8 3v5h7V3M8 14h8v7H8z",
  size: "M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5",
  clock: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M12 7v5l3 3",
});

// ---- The controller ----

class App {
  constructor() {
    // Page shell and start-up
    this.settings = null;
    this.swfImportDefaultPath = null;
    this.appMode = "convert";
    this.currentTheme = this.readStorage("theme") === "dark" ? "dark" : "light";
    this._idlePollSkip = false;
    this._pollTimer = null;
    this.outputFormats = null;
    this.settingsTab = this.migrateSettingsTab();

    // Job queue view
    this.jobs = [];
    this.selectedJobId = null;
    this.checkedJobs = new Set();
    this.queueTab = "queue";
    this.jobThumbs = new Map();
    this._thumbQueue = [];
    this._thumbLoading = new Set();
    this._thumbActive = 0;
    this._thumbMaxParallel = 3;
    this._lastListSignature = "";
    this._seenCompletedIds = new Set();
    this._refreshToken = 0;
    this._appliedRefreshToken = 0;
    this._errorHints = new Map();
    this._contextMenu = null;
    this._contextMenuJobId = null;

    // Application update (About dialog)
    this.updateInfo = null;
    this.updateChecking = false;
    this.updateInstalling = false;
    this.updateError = null;
    this.updateCheckDone = false;

    // Conversion settings panel and presets
    this.processingGoal = "format_convert";
    this.qualityTier = "balanced";
    this._presetVideoCodec = undefined;
    this._applyingPreset = false;
    this.watermarkPath = null;
    this.jobOverrides = new Map();
    this.mediaAnalysis = null;
    this._autoAppliedRecommend = new Set();
    this._estimateTimer = null;
    this._frameRangeEdited = false;
    this._frameRangeJobId = null;

    // Per-job editors
    this._formatPickerJobId = null;
    this._jobBasicId = null;
    this._cropModalJobId = null;
    this._trimModalJobId = null;
    this._jobWmId = null;
    this._formatPickerTab = "video";
    this._formatPickerFormatId = null;
    this._formatPickerQuery = "";
    this._jobBasicTier = "balanced";
    this._jobWmPath = null;

    // Preview drawer
    this.previewPanelOpen = false;
    this.previewInfo = null;
    this.previewInfoJobId = null;
    this.previewLoading = false;
    this.previewLoadToken = 0;
    this.currentPreviewFrame = 0;
    this.lastPreviewFrame = null;
    this.previewImageData = null;
    this.previewPlaying = false;
    this.previewPlaybackToken = 0;
    this.previewNeedsResync = false;
    this.previewSeekDragging = false;
    this.previewAudioEnabled = true;
    this.previewAudioContext = null;
    this.previewAudioSources = new Set();
    this.previewAudioNextTime = 0;
    this.previewSuspendedForConversion = false;
    this.previewConversionStarting = false;
    this.previewConversionJobIds = new Set();
    this.previewRestoreInProgress = false;
    this.cropDrag = null;
    this._cropDragCanvas = null;

    // Preferences
    this.jobOutputDir = null;

    // AI Enhance page
    this.enhanceFile = null;
    this.enhanceReport = null;
    this.enhanceJobId = null;
    this.enhanceOutputPath = null;
    this.enhanceQualityTier = "balanced";
    this._enhanceListenBound = false;
    this.aiEnhance = false;
    this.aiQualityTier = "balanced";
    this._jobAiId = null;
    this._jobAiTier = "balanced";

    if (typeof document === "undefined") return;
    this.applyTheme(); // at once, so a dark page does not show light while the start-up awaits
    this.bindEventAttributes();
    if (i18n.seeded) i18n.apply();
    this.init().catch((error) => console.warn("start-up failed:", error));
  }

  // ---- Bridge and storage ----

  // Resolves with the command's answer; rejects with its error text.
  invoke(command, args) {
    return vantrel.invoke(command, args || {});
  }

  readStorage(key) {
    try {
      return typeof localStorage !== "undefined" ? localStorage.getItem(key) : null;
    } catch (error) {
      return null;
    }
  }

  writeStorage(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch (error) {
      console.warn("storing " + key + " failed:", error);
    }
  }

  // The Settings tab to open: a stored tab of an older release is read in the new naming once.
  migrateSettingsTab() {
    let stored = this.readStorage("settingsTab");
    try {
      if (typeof localStorage !== "undefined" && localStorage.getItem("settingsTabMigratedV2") !== "1") {
        if (stored === "basic") stored = "codec";
        else if (stored === "app") stored = "basic";
        localStorage.setItem("settingsTabMigratedV2", "1");
      }
    } catch (error) {
      // storage refused: the stored value is taken as it is
    }
    return SETTINGS_TABS.includes(stored) ? stored : "basic";
  }

  // ---- Event attributes ----

  bindEventAttributes() {
    for (const type of HANDLED_EVENTS) {
      document.addEventListener(type, (event) => this.dispatchEventAttribute(type, event));
    }
  }

  dispatchEventAttribute(type, event) {
    const attribute = "data-on-" + type;
    const element = event.target && event.target.closest ? event.target.closest("[" + attribute + "]") : null;
    if (!element) return;
    const handler = parseHandler(element.getAttribute(attribute));
    if (!handler || typeof this[handler.method] !== "function") {
      console.warn("no handler for " + attribute + ":", element.getAttribute(attribute));
      return;
    }
    let args;
    try {
      args = handler.args.map((token) => handlerArgValue(token, element, event));
    } catch (error) {
      console.warn("bad arguments in " + attribute + ":", element.getAttribute(attribute));
      return;
    }
    const result = this[handler.method](...args);
    if (result && typeof result.catch === "function") {
      result.catch((error) => console.warn(handler.method + " failed:", error));
    }
  }

  // ---- Start-up ----

  async init() {
    await this.seedLocaleIfNeeded();
    this.initWindowControls();
    this.initMenus();
    try {
      this.settings = await this.invoke("get_settings");
      this.updateOutputDirLabel();
      await this.loadImportDir();
    } catch (error) {
      console.warn("get_settings failed:", error);
    }
    try {
      this.outputFormats = await this.invoke("get_output_formats");
    } catch (error) {
      console.warn("get_output_formats failed:", error);
    }
    this.setProcessingGoal("format_convert");
    this.applyTheme();
    this.updateThemeMenu();
    this.setSettingsTab(this.settingsTab);
    this.initSettingsControls();
    this.updateLanguageMenu();
    this.setupDragDrop();
    this.setupCropDrag();
    this.mountConvertDefaultsInSettings();
    this.bindEnhancePage();
    this.setAppMode("convert");
    this.startPollTimer();
    this.refreshJobs();
    this.checkForUpdate();
  }

  async loadImportDir() {
    try {
      this.swfImportDefaultPath = await this.invoke("get_swf_import_dir");
    } catch (error) {
      this.swfImportDefaultPath = null;
      console.warn("get_swf_import_dir failed:", error);
    }
  }

  startPollTimer() {
    if (this._pollTimer !== null) return;
    this._pollTimer = setInterval(() => this.pollTick(), POLL_PERIOD_MS);
  }

  // Every tick while a job is active, every second tick otherwise: an idle tick that refreshes skips the
  // next one, and the skipped one clears the mark again.
  pollTick() {
    const busy = this.jobs.some((job) => isActiveStatus(job.status));
    const refresh = busy || !this._idlePollSkip;
    if (refresh) this.refreshJobs();
    this._idlePollSkip = !busy && refresh;
  }

  // ---- Language ----

  async seedLocaleIfNeeded() {
    try {
      const pending = await this.invoke("take_pending_ui_locale");
      if (pending === "zh" || pending === "en") {
        i18n.setLocale(pending);
        i18n.seeded = true;
        return;
      }
    } catch (error) {
      console.warn("take_pending_ui_locale failed:", error);
    }
    const stored = this.readStorage("locale");
    if (stored === "en" || stored === "zh") {
      i18n.locale = stored;
      i18n.seeded = true;
      i18n.apply();
      return;
    }
    try {
      const preferred = await this.invoke("get_preferred_locale");
      if (preferred === "zh" || preferred === "en") {
        i18n.setLocale(preferred);
        i18n.seeded = true;
        return;
      }
    } catch (error) {
      console.warn("get_preferred_locale failed:", error);
    }
    i18n.seeded = true;
    i18n.apply();
  }

  setLanguage(code) {
    const watermarkName = this.watermarkPath ? fileNameOf(this.watermarkPath) : null;
    i18n.setLocale(code);
    this.updateThemeMenu();
    this.updateLanguageMenu();
    this.updateOutputDirLabel();
    this.renderJobList(true);
    this.updateStartStopButton();
    this.renderUpdatePanel();
    this.onLanguageChanged(watermarkName);
  }

  updateLanguageMenu() {
    for (const option of document.querySelectorAll(".lang-option")) {
      option.classList.toggle("checked", option.getAttribute("data-lang") === i18n.locale);
    }
  }

  // ---- Window, mode, theme, menus ----

  // A chosen menu item closes its menu until the pointer leaves the menu bar.
  initMenus() {
    const nav = document.getElementById("menu-bar-nav");
    if (!nav) return;
    nav.addEventListener("click", (event) => {
      if (event.target.closest("button.dropdown-item")) nav.classList.add("is-suppressed");
    });
    nav.addEventListener("mouseleave", () => nav.classList.remove("is-suppressed"));
  }

  initWindowControls() {
    const warn = (what) => (error) => console.warn(what + " failed:", error);
    const minimize = document.getElementById("win-minimize");
    const close = document.getElementById("win-close");
    if (minimize) minimize.addEventListener("click", () => vantrel.window.minimize().catch(warn("minimize")));
    if (close) close.addEventListener("click", () => vantrel.window.close().catch(warn("close")));
    for (const id of ["titlebar-drag", "menu-brand"]) {
      const element = document.getElementById(id);
      if (!element) continue;
      element.addEventListener("mousedown", (event) => {
        if (event.button === 0) vantrel.window.startDragging().catch(warn("drag"));
      });
    }
  }

  setAppMode(mode) {
    const enhance = mode === "enhance";
    this.appMode = enhance ? "enhance" : "convert";
    document.getElementById("view-convert").hidden = enhance;
    document.getElementById("view-enhance").hidden = !enhance;
    for (const [id, active] of [["mode-convert", !enhance], ["mode-enhance", enhance]]) {
      const tab = document.getElementById(id);
      tab.classList.toggle("is-active", active);
      tab.setAttribute("aria-selected", active ? "true" : "false");
    }
    document.body.classList.toggle("mode-enhance", enhance);
    document.body.classList.toggle("mode-convert", !enhance);
    if (enhance) {
      this.closeModal("modal-settings");
      this.refreshEnhancePage();
    }
  }

  setTheme(theme) {
    if (theme !== "dark" && theme !== "light") return;
    this.currentTheme = theme;
    this.writeStorage("theme", theme);
    this.applyTheme();
    this.updateThemeMenu();
  }

  toggleTheme() {
    this.setTheme(this.currentTheme === "dark" ? "light" : "dark");
  }

  applyTheme() {
    document.body.classList.toggle("light-theme", this.currentTheme === "light");
  }

  updateThemeMenu() {
    for (const option of document.querySelectorAll(".theme-option")) {
      option.classList.toggle("checked", option.getAttribute("data-theme") === this.currentTheme);
    }
  }

  visitWebsite() {
    this.openExternalUrl(PRODUCT_PAGE_URL);
  }

  async openExternalUrl(url) {
    try {
      if (typeof vantrel === "undefined" || !vantrel.shell || !vantrel.shell.open) throw "no shell opener";
      await vantrel.shell.open(url);
    } catch (error) {
      window.open(url, "_blank", "noopener,noreferrer");
    }
  }

  // ---- Import by dialog and by drop ----

  async addFiles() {
    let answer;
    try {
      answer = await vantrel.dialog.open({
        multiple: true,
        defaultPath: this.swfImportDefaultPath || undefined,
        filters: [{ name: i18n.t("dialog.mediaFiles"), extensions: UI_MEDIA_EXTENSIONS.slice() }],
      });
    } catch (error) {
      console.warn("the open dialog failed:", error);
      return;
    }
    if (!answer) return;
    const paths = filterUiMediaPaths(Array.isArray(answer) ? answer : [answer]);
    if (!paths.length) return;
    await this.runImport([{ command: "add_files", args: { paths } }]);
  }

  async addFolder() {
    let answer;
    try {
      answer = await vantrel.dialog.open({ directory: true, defaultPath: this.swfImportDefaultPath || undefined });
    } catch (error) {
      console.warn("the open dialog failed:", error);
      return;
    }
    const path = Array.isArray(answer) ? answer[0] : answer;
    if (!path) return;
    await this.runImport([{ command: "add_folder", args: { path } }]);
  }

  // The import tail: the native calls, then the settings (the import folder changed), the list, the removal
  // of Flash inputs the page does not show, and the selection of the new jobs.
  async runImport(calls) {
    const before = new Set(this.jobs.map((job) => job.job_id));
    try {
      for (const call of calls) {
        try {
          await this.invoke(call.command, call.args);
        } catch (error) {
          // A dropped path that is a file, not a folder, is refused by add_folder: nothing to import there.
          if (!call.quietFailure) throw error;
          console.info(call.command + " skipped " + call.args.path + ":", error);
        }
      }
      this.settings = await this.invoke("get_settings");
      await this.loadImportDir();
      await this.refreshJobs();
      await this.removeNewHiddenFlashJobs(before);
      this.afterJobsAdded(before);
    } catch (error) {
      console.warn("import failed:", error);
    }
  }

  async removeNewHiddenFlashJobs(before) {
    let removed = 0;
    for (const job of this.jobs.filter((entry) => !before.has(entry.job_id) && isHiddenFlashInput(entry))) {
      await this.invoke("remove_job", { jobId: job.job_id });
      this.checkedJobs.delete(job.job_id);
      removed += 1;
    }
    if (removed) await this.refreshJobs();
  }

  async setupDragDrop() {
    const events = vantrel.events;
    const clearMarks = () => {
      const container = document.getElementById("file-list-container");
      const enhanceDrop = document.getElementById("enhance-drop");
      if (container) container.classList.remove("drag-over");
      if (enhanceDrop) enhanceDrop.classList.remove("is-dragover");
    };
    try {
      await vantrel.listen(events.dragEnter, () => {
        const target =
          this.appMode === "enhance" ? document.getElementById("enhance-drop") : document.getElementById("file-list-container");
        if (target) target.classList.add(this.appMode === "enhance" ? "is-dragover" : "drag-over");
      });
      await vantrel.listen(events.dragLeave, clearMarks);
      await vantrel.listen(events.dragDrop, (event) => {
        clearMarks();
        this.onFilesDropped(event.payload && event.payload.paths);
      });
    } catch (error) {
      console.warn("listening for drops failed:", error);
    }
  }

  // Media files go to add_files. In the Convert mode a path without an extension may be a folder (the empty
  // queue invites dropping folders): it goes to add_folder, which refuses anything that is not one.
  onFilesDropped(paths) {
    if (!Array.isArray(paths) || !paths.length) return;
    const media = filterUiMediaPaths(paths);
    if (this.appMode === "enhance") {
      if (media.length) this.setEnhanceFile(media[0]);
      return;
    }
    const folders = paths.filter((path) => getInputExtension(path) === "");
    const calls = [];
    if (media.length) calls.push({ command: "add_files", args: { paths: media } });
    for (const path of folders) calls.push({ command: "add_folder", args: { path }, quietFailure: true });
    if (calls.length) this.runImport(calls);
  }

  // ---- Job queue view ----

  getQueueJobs() {
    return this.jobs.filter((job) => !isFinishedStatus(job.status));
  }

  getFinishedJobs() {
    return this.jobs.filter((job) => isFinishedStatus(job.status));
  }

  isFinishedStatus(status) {
    return isFinishedStatus(status);
  }

  shownJobs() {
    return this.queueTab === "finished" ? this.getFinishedJobs() : this.getQueueJobs();
  }

  findJob(jobId) {
    return this.jobs.find((job) => job.job_id === jobId) || null;
  }

  async refreshJobs() {
    const token = ++this._refreshToken;
    const previous = new Map(this.jobs.map((job) => [job.job_id, job.status]));
    try {
      const jobs = await this.invoke("get_jobs");
      if (token < this._appliedRefreshToken) return; // a newer answer is already shown
      this._appliedRefreshToken = token;
      this.jobs = Array.isArray(jobs) ? jobs : [];
      const ids = new Set(this.jobs.map((job) => job.job_id));
      for (const id of Array.from(this.jobOverrides.keys())) if (!ids.has(id)) this.jobOverrides.delete(id);
      this.maybeAutoSwitchQueueTab(previous);
      this.renderJobList();
      this.updateStartStopButton();
      await this.handleNewlyCompletedJobs(previous);
      this.maybeRestorePreviewAfterConversion();
    } catch (error) {
      console.warn("refreshing the job list failed:", error);
    }
  }

  maybeAutoSwitchQueueTab(previous) {
    const newlyFinished = this.jobs.filter(
      (job) => isFinishedStatus(job.status) && previous.has(job.job_id) && !isFinishedStatus(previous.get(job.job_id)),
    ).length;
    if (newlyFinished > 0 && this.getQueueJobs().length === 0 && this.queueTab !== "finished") {
      this.setQueueTab("finished");
    }
  }

  setQueueTab(tab) {
    this.queueTab = tab === "finished" ? "finished" : "queue";
    const finished = this.queueTab === "finished";
    document.body.classList.toggle("queue-finished", finished);
    for (const [id, active] of [["tab-queue", !finished], ["tab-finished", finished]]) {
      const button = document.getElementById(id);
      button.classList.toggle("is-active", active);
      button.setAttribute("aria-selected", active ? "true" : "false");
    }
    document.getElementById("btn-clear-finished").hidden = !finished;
    this.renderJobList();
  }

  // Draws the cards of the current tab; while nothing but progress changed, only the progress is patched.
  renderJobList(force) {
    if (typeof document === "undefined") return;
    const list = document.getElementById("file-list");
    const empty = document.getElementById("empty-state");
    const emptyFinished = document.getElementById("empty-finished");
    const fileCount = document.getElementById("file-count");
    document.getElementById("queue-count").textContent = String(this.getQueueJobs().length);
    document.getElementById("finished-count").textContent = String(this.getFinishedJobs().length);
    const shown = this.shownJobs();
    const checkAll = document.getElementById("check-all");
    document.getElementById("btn-retry-failed").hidden = !this.jobs.some((job) => job.status === "Failed");
    if (!shown.length) {
      list.textContent = "";
      this._lastListSignature = "";
      const onFinished = this.jobs.length > 0 && this.queueTab === "finished";
      empty.hidden = onFinished;
      emptyFinished.hidden = !onFinished;
      fileCount.textContent = i18n.fileCount(0);
      checkAll.checked = false;
      checkAll.indeterminate = false;
      return;
    }
    empty.hidden = true;
    emptyFinished.hidden = true;
    fileCount.textContent = i18n.fileCount(shown.length);
    const checked = shown.filter((job) => this.checkedJobs.has(job.job_id)).length;
    checkAll.checked = checked === shown.length;
    checkAll.indeterminate = checked > 0 && checked < shown.length;

    const signature = this.jobListSignature(shown);
    if (!force && signature === this._lastListSignature && list.children.length === shown.length) {
      this.patchJobProgress(shown);
      return;
    }
    list.textContent = "";
    for (const job of shown) list.appendChild(this.renderJobCard(job));
    this._lastListSignature = signature;
    for (const job of shown) this.ensureJobThumb(job);
  }

  jobListSignature(jobs) {
    return jobs
      .map((job) => {
        const settings = this.getSettingsForJob(job.job_id) || {};
        const text = settings.text_watermark;
        const image = settings.watermark;
        return [
          job.job_id,
          job.status,
          job.file_name,
          job.file_size,
          job.width,
          job.height,
          job.output_path || "",
          job.error || "",
          this.checkedJobs.has(job.job_id) ? 1 : 0,
          this.selectedJobId === job.job_id ? 1 : 0,
          isFinishedStatus(job.status) ? 1 : 0,
          this.jobThumbs.has(job.job_id) ? 1 : 0,
          settings.output_format || "",
          (settings.crop && settings.crop.width) || 0,
          settings.start_frame || 0,
          settings.end_frame || 0,
          settings.ai_enhance ? 1 : 0,
          text && text.text ? 1 : 0,
          image && image.image_path ? 1 : 0,
        ].join("~");
      })
      .join("|");
  }

  patchJobProgress(jobs) {
    for (const job of jobs) {
      if (!isActiveStatus(job.status)) continue;
      const holder = document.querySelector('.job-card[data-job-id="' + CSS.escape(job.job_id) + '"] .job-card-progress');
      if (!holder) continue;
      const fresh = this.renderMiniProgress(job);
      if (holder.firstChild && holder.firstChild.isEqualNode(fresh)) continue;
      holder.textContent = "";
      holder.appendChild(fresh);
    }
  }

  renderJobCard(job) {
    const finished = isFinishedStatus(job.status);
    const active = isActiveStatus(job.status);
    const image = isImageJob(job);
    const settings = this.getSettingsForJob(job.job_id) || {};
    const card = h("div", {
      class: [
        "job-card",
        "status-" + String(job.status).toLowerCase(),
        this.selectedJobId === job.job_id ? "is-selected" : "",
        image ? "is-image" : "is-video",
      ],
      attrs: { "data-job-id": job.job_id },
    });
    card.addEventListener("click", () => this.selectJob(job.job_id));
    card.addEventListener("dblclick", () => this.previewJob(job.job_id));
    card.addEventListener("contextmenu", (event) => this.onJobContextMenu(event, job.job_id));

    card.appendChild(
      button("job-card-delete", { title: i18n.t("action.remove") }, [icon("bin")], () => this.removeOneJob(job.job_id)),
    );

    // Source column
    const source = h("div", { class: "job-card-source" });
    const check = h("input", { class: "job-card-check", attrs: { type: "checkbox" } });
    check.checked = this.checkedJobs.has(job.job_id);
    check.addEventListener("click", (event) => event.stopPropagation());
    check.addEventListener("change", () => this.toggleJob(job.job_id));
    source.appendChild(check);

    const thumb = h("div", { class: "job-thumb", attrs: { "data-job-thumb": job.job_id } });
    const poster = this.jobThumbs.get(job.job_id);
    thumb.appendChild(
      poster ? h("img", { class: "job-thumb-img", attrs: { src: poster, alt: "" } }) : h("div", { class: "job-thumb-placeholder" }),
    );
    if (!image) thumb.appendChild(h("span", { class: "job-thumb-play", text: "▶" }));
    thumb.appendChild(
      h("span", { class: "job-thumb-badge", attrs: { title: getInputExt(job) } }, [icon(image ? "picture" : "camera")]),
    );
    thumb.addEventListener("click", (event) => {
      event.stopPropagation();
      this.previewJob(job.job_id);
    });
    source.appendChild(thumb);

    const sourceInfo = h("div", { class: "job-card-info" });
    sourceInfo.appendChild(h("div", { class: "job-card-title", text: jobDisplayName(job), attrs: { title: job.file_path || "" } }));
    sourceInfo.appendChild(
      metaGrid([
        ["film", getInputExt(job) || "MP4"],
        ["disk", formatFileSize(job.file_size)],
        ["size", (Number(job.width) || 0) + " × " + (Number(job.height) || 0)],
        ["clock", image ? "—" : formatJobDuration(job) || "—"],
      ]),
    );
    if (!finished) {
      const tools = h("div", { class: "job-card-tools" });
      const trimOn = settings.start_frame !== null && settings.start_frame !== undefined
        || (settings.end_frame !== null && settings.end_frame !== undefined);
      const crop = settings.crop;
      const cropOn = !!(crop && crop.width > 0 && crop.height > 0);
      tools.appendChild(
        button(["job-tool-btn", trimOn ? "is-on" : ""], { title: i18n.t("action.trimTitle") }, [icon("scissors")], () =>
          this.openTrimForJob(job.job_id),
        ),
      );
      tools.appendChild(
        button(["job-tool-btn", cropOn ? "is-on" : ""], { title: i18n.t("action.cropTitle") }, [icon("crop")], () =>
          this.openCropForJob(job.job_id),
        ),
      );
      sourceInfo.appendChild(tools);
    }
    const statusLine = h("div", { class: "job-card-status-line" }, [this.renderStatusBadge(job.status)]);
    if (!finished) statusLine.appendChild(h("div", { class: "job-card-progress" }, [this.renderMiniProgress(job)]));
    sourceInfo.appendChild(statusLine);
    if (job.status === "Failed") sourceInfo.appendChild(this.renderErrorLine(job));
    source.appendChild(sourceInfo);
    card.appendChild(source);

    card.appendChild(h("div", { class: "job-card-split" }));

    // Output column
    const output = h("div", { class: "job-card-output" });
    const head = h("div", { class: "job-card-out-head" });
    head.appendChild(h("div", { class: "job-card-title", text: jobDisplayName(job), attrs: { title: job.output_path || "" } }));
    head.appendChild(
      button("job-icon-btn", { title: i18n.t("action.basicSettings") }, [icon("edit")], () => this.openJobBasic(job.job_id)),
    );
    output.appendChild(head);
    const formatLabel = this.formatLabelFromValue(settings.output_format || job.output_format || "mp4");
    let resolution = this.resolutionLabelFromSettings(settings);
    const resolutionFact =
      resolution === i18n.t("resolution.chip.original") ? (Number(job.width) || 0) + " × " + (Number(job.height) || 0) : resolution;
    output.appendChild(
      metaGrid([
        ["film", formatLabel],
        ["disk", formatFileSize(job.file_size)],
        ["size", resolutionFact],
        ["clock", image ? "—" : formatJobDuration(job) || "—"],
      ]),
    );
    const outTools = h("div", { class: "job-card-out-tools" });
    if (finished) {
      outTools.appendChild(
        button("job-action-btn", {}, [icon("folder"), h("span", { text: i18n.t("action.openFolder") })], () =>
          this.revealOutput(job.job_id),
        ),
      );
    } else {
      const formatText = formatLabel + " · " + resolution;
      const wrap = h("div", { class: "job-format-wrap" });
      wrap.appendChild(
        button("job-format-btn", { title: formatText }, [h("span", { class: "job-format-text", text: formatText })], () =>
          this.openFormatPicker(job.job_id),
        ),
      );
      wrap.appendChild(
        button(["job-tool-btn", "job-tool-gear"], { title: i18n.t("action.basicSettings") }, [icon("gear")], () =>
          this.openJobBasic(job.job_id),
        ),
      );
      outTools.appendChild(wrap);
      const aiOn = !!settings.ai_enhance;
      const textOn = !!(settings.text_watermark && settings.text_watermark.text);
      const imageOn = !!(settings.watermark && settings.watermark.image_path);
      const pills = [
        [aiOn, aiOn ? "AI ✓" : i18n.t("action.aiShort"), "action.aiTitle", () => this.openJobAi(job.job_id)],
        [textOn, textOn ? "Text ✓" : i18n.t("action.textWmShort"), "action.textWmTitle", () => this.openJobTextWm(job.job_id)],
        [imageOn, imageOn ? "WM ✓" : i18n.t("action.wmShort"), "action.wmTitle", () => this.openJobImageWm(job.job_id)],
      ];
      for (const [on, label, titleKey, action] of pills) {
        outTools.appendChild(
          button(["job-tool-btn", "job-tool-pill", on ? "is-on" : ""], { title: i18n.t(titleKey) }, [h("span", { text: label })], action),
        );
      }
    }
    output.appendChild(outTools);
    card.appendChild(output);

    if (!finished) {
      const convert = button("job-card-convert", {}, [h("span", { text: i18n.t("toolbar.convert") })], () =>
        this.convertOneJob(job.job_id),
      );
      convert.disabled = active;
      card.appendChild(convert);
    }
    return card;
  }

  renderStatusBadge(status) {
    return h("span", { class: ["status-badge", String(status).toLowerCase()], text: i18n.status(status) });
  }

  renderMiniProgress(job) {
    const percent = Number(job.progress) || 0;
    if (job.status !== "Running" && job.status !== "Paused") {
      return h("span", { class: "mini-progress-text", text: "-" });
    }
    const fill = h("div", { class: "mini-progress-fill" });
    fill.style.width = Math.max(0, Math.min(100, percent)) + "%";
    const bar = h("div", { class: "mini-progress" }, [h("div", { class: "mini-progress-track" }, [fill])]);
    const text =
      job.status === "Running"
        ? h("span", { class: "mini-progress-text", text: percent + "%" + jobSpeedSuffix(job), attrs: { title: jobSpeedTitle(job) } })
        : h("span", { class: "mini-progress-text", text: i18n.t("progress.paused", { progress: percent }) });
    return h("div", { class: "mini-progress-row" }, [bar, text]);
  }

  // Why a job failed: the native classification's category and advice in the page's language.
  renderErrorLine(job) {
    const line = h("div", { class: "job-card-error", attrs: { title: job.error || "" } });
    const known = this._errorHints.get(job.job_id);
    if (known && known.error === job.error) {
      fillErrorLine(line, known.hint, job.error);
    } else if (job.error) {
      this.classifyJobError(job).then((hint) => {
        if (hint) fillErrorLine(line, hint, job.error);
      });
    }
    return line;
  }

  async classifyJobError(job) {
    try {
      const hint = await this.invoke("classify_job_error", { message: job.error });
      this._errorHints.set(job.job_id, { error: job.error, hint });
      return hint;
    } catch (error) {
      console.warn("classify_job_error failed:", error);
      return null;
    }
  }

  formatLabelFromValue(value) {
    const id = String(value || "").toLowerCase();
    const key = "format." + id;
    const text = i18n.t(key);
    if (text === key) return id.toUpperCase();
    const short = id.replace(/_seq$/, "").toUpperCase();
    if (SHORT_FORMAT_LABELS.includes(short)) return short === "WEBM" ? "WebM" : short;
    return text;
  }

  resolutionLabelFromSettings(settings) {
    if (settings && settings.width && settings.height) return resolutionLabel(settings.width, settings.height);
    return i18n.t("resolution.chip.original");
  }

  // Posters: at most three requests in flight, cached by job id for the life of the page.
  ensureJobThumb(job) {
    const id = job.job_id;
    if (!id || !job.file_path) return;
    if (this.jobThumbs.has(id) || this._thumbLoading.has(id) || this._thumbQueue.some((entry) => entry.id === id)) return;
    this._thumbQueue.push({ id, path: job.file_path });
    this.pumpJobThumbs();
  }

  pumpJobThumbs() {
    while (this._thumbActive < this._thumbMaxParallel && this._thumbQueue.length) {
      const { id, path } = this._thumbQueue.shift();
      this._thumbActive += 1;
      this._thumbLoading.add(id);
      this.invoke("get_media_poster", { path })
        .then((poster) => {
          if (typeof poster !== "string" || !poster.startsWith("data:image/")) return;
          this.jobThumbs.set(id, poster);
          this.placeJobThumb(id, poster);
        })
        .catch(() => {}) // the placeholder stays; the next full rebuild asks again
        .finally(() => {
          this._thumbActive -= 1;
          this._thumbLoading.delete(id);
          this.pumpJobThumbs();
        });
    }
  }

  placeJobThumb(id, poster) {
    if (typeof document === "undefined") return;
    const thumb = document.querySelector('.job-thumb[data-job-thumb="' + CSS.escape(id) + '"]');
    if (!thumb) return;
    const old = thumb.querySelector(".job-thumb-img, .job-thumb-placeholder");
    if (old) old.remove();
    const image = h("img", { class: "job-thumb-img", attrs: { src: poster, alt: "" } });
    thumb.insertBefore(image, thumb.querySelector(".job-thumb-play") || thumb.querySelector(".job-thumb-badge"));
  }

  selectJob(jobId) {
    this.selectedJobId = jobId;
    this.renderJobList();
    this.updateStartStopButton();
    const job = this.findJob(jobId);
    this.showSelectedFrameRange(jobId);
    this.updateFrameRangeLimits(job ? job.total_frames : 0, { clamp: false });
    this.refreshAnalysis(jobId);
    this.scheduleEstimate();
    if (this.previewPanelOpen && !this.previewSuspendedForConversion && !this.jobs.some((entry) => isActiveStatus(entry.status))) {
      this.loadPreview(jobId);
    }
  }

  previewJob(jobId) {
    const wasOpen = this.previewPanelOpen;
    this.selectJob(jobId); // loads the preview itself while the drawer is open
    this.ensurePreviewVisible();
    if (!wasOpen && !this.previewSuspendedForConversion && !this.jobs.some((job) => isActiveStatus(job.status))) {
      this.loadPreview(jobId);
    }
  }

  toggleJob(jobId) {
    if (this.checkedJobs.has(jobId)) this.checkedJobs.delete(jobId);
    else this.checkedJobs.add(jobId);
    const shown = this.shownJobs();
    const checked = shown.filter((job) => this.checkedJobs.has(job.job_id)).length;
    const checkAll = document.getElementById("check-all");
    checkAll.checked = shown.length > 0 && checked === shown.length;
    checkAll.indeterminate = checked > 0 && checked < shown.length;
  }

  toggleAll(checked) {
    for (const job of this.shownJobs()) {
      if (checked) this.checkedJobs.add(job.job_id);
      else this.checkedJobs.delete(job.job_id);
    }
    this.renderJobList();
  }

  getTargetJobIds() {
    const ids = new Set(this.jobs.map((job) => job.job_id));
    const checked = Array.from(this.checkedJobs).filter((id) => ids.has(id));
    if (checked.length) return checked;
    return this.selectedJobId && ids.has(this.selectedJobId) ? [this.selectedJobId] : [];
  }

  async forTargets(statuses, command) {
    try {
      for (const id of this.getTargetJobIds()) {
        const job = this.findJob(id);
        if (job && statuses.includes(job.status)) await this.invoke(command, { jobId: id });
      }
    } catch (error) {
      console.warn(command + " failed:", error);
    }
    await this.refreshJobs();
  }

  pauseSelected() {
    return this.forTargets(["Running"], "pause_job");
  }

  resumeSelected() {
    return this.forTargets(["Paused"], "resume_job");
  }

  cancelSelected() {
    return this.forTargets(["Running", "Paused"], "cancel_job");
  }

  afterJobsAdded(before) {
    const added = this.jobs.filter((job) => !before.has(job.job_id));
    for (const job of added) this.checkedJobs.add(job.job_id);
    if (added.length && this.queueTab !== "queue") this.setQueueTab("queue");
    if (!this.jobs.length) {
      this.selectedJobId = null;
      this.updateFrameRangeLimits(0, { reset: true });
      this.resetPreview();
      this.renderJobList();
    } else if (this.jobs.length === 1 || !this.selectedJobId || !this.findJob(this.selectedJobId)) {
      this.selectJob(this.jobs[0].job_id);
    } else {
      this.renderJobList();
      const selected = this.findJob(this.selectedJobId);
      this.updateFrameRangeLimits(selected ? selected.total_frames : 0, { clamp: false });
    }
  }

  // Convert All, or Stop while a job is active.
  async startAll() {
    if (this.jobs.some((job) => isActiveStatus(job.status))) {
      try {
        await this.invoke("cancel_all_jobs");
      } catch (error) {
        console.warn("cancel_all_jobs failed:", error);
      }
      await this.refreshJobs();
      return;
    }
    try {
      for (const job of this.jobs.filter((entry) => !isActiveStatus(entry.status))) {
        this.checkedJobs.add(job.job_id);
        try {
          await this.invoke("update_job_settings", { jobId: job.job_id, settings: this.getSettingsForJob(job.job_id) });
        } catch (error) {
          console.warn("update_job_settings failed:", error);
        }
      }
      await this.suspendPreviewForConversion(this.jobs.map((job) => job.job_id));
      await this.invoke("start_all_jobs");
      this.previewConversionStarting = false;
      await this.refreshJobs();
    } catch (error) {
      this.previewConversionStarting = false;
      this.previewConversionJobIds = new Set();
      console.warn("Convert All failed:", error);
      this.maybeRestorePreviewAfterConversion();
    }
  }

  updateStartStopButton() {
    const buttonElement = document.getElementById("btn-convert-all");
    if (!buttonElement) return;
    const active = this.jobs.some((job) => isActiveStatus(job.status));
    buttonElement.setAttribute("data-i18n", active ? "settings.stopConvert" : "toolbar.convertAll");
    buttonElement.textContent = i18n.t(active ? "settings.stopConvert" : "toolbar.convertAll");
    buttonElement.classList.toggle("stop", active);
    buttonElement.classList.toggle("primary", !active);
    buttonElement.disabled = !active && this.jobs.length === 0;
  }

  async convertOneJob(jobId) {
    const job = this.findJob(jobId);
    if (!job || isFinishedStatus(job.status) || isActiveStatus(job.status)) return;
    try {
      await this.invoke("update_job_settings", { jobId, settings: this.getSettingsForJob(jobId) });
      await this.suspendPreviewForConversion([jobId]);
      await this.invoke("start_jobs", { jobIds: [jobId] });
    } catch (error) {
      console.warn("converting " + jobId + " failed:", error);
    }
    this.previewConversionStarting = false;
    await this.refreshJobs();
  }

  async retryFailed() {
    const failed = this.jobs.filter((job) => job.status === "Failed").map((job) => job.job_id);
    try {
      for (const jobId of failed) {
        await this.invoke("update_job_settings", { jobId, settings: this.getSettingsForJob(jobId) });
      }
      await this.suspendPreviewForConversion(failed);
      await this.invoke("start_jobs", { jobIds: failed });
    } catch (error) {
      console.warn("retrying the failed jobs failed:", error);
    }
    this.previewConversionStarting = false;
    await this.refreshJobs();
  }

  forgetJob(jobId) {
    this.checkedJobs.delete(jobId);
    this.jobOverrides.delete(jobId);
    this._autoAppliedRecommend.delete(jobId);
  }

  async removeOneJob(jobId) {
    try {
      await this.invoke("remove_job", { jobId });
    } catch (error) {
      console.warn("remove_job failed:", error);
      return;
    }
    this.forgetJob(jobId);
    this.jobThumbs.delete(jobId);
    if (this.selectedJobId === jobId) this.selectedJobId = null;
    await this.refreshJobs();
  }

  async removeSelected() {
    const targets = this.getTargetJobIds();
    try {
      for (const jobId of targets) {
        await this.invoke("remove_job", { jobId });
        this.forgetJob(jobId);
      }
    } catch (error) {
      console.warn("remove_job failed:", error);
    }
    if (targets.includes(this.selectedJobId)) this.selectedJobId = null;
    await this.refreshJobs();
    if (!this.selectedJobId && this.jobs.length) this.selectJob(this.jobs[0].job_id);
    else if (!this.selectedJobId) {
      this.updateFrameRangeLimits(0, { reset: true });
      this.resetPreview();
    } else this.renderJobList();
  }

  async clearAll() {
    try {
      await this.invoke("clear_all_jobs");
    } catch (error) {
      console.warn("clear_all_jobs failed:", error);
    }
    this.checkedJobs.clear();
    this.selectedJobId = null;
    this.updateFrameRangeLimits(0, { reset: true });
    this.resetPreview();
    await this.refreshJobs();
  }

  async clearFinished() {
    for (const job of this.getFinishedJobs()) {
      try {
        await this.invoke("remove_job", { jobId: job.job_id });
        this.forgetJob(job.job_id);
      } catch (error) {
        console.warn("remove_job failed:", error);
      }
    }
    await this.refreshJobs();
    if (this.selectedJobId && !this.findJob(this.selectedJobId)) {
      const first = this.shownJobs()[0];
      if (first) this.selectJob(first.job_id);
      else this.selectedJobId = null;
    }
  }

  async revealOutput(jobId) {
    const job = this.findJob(jobId);
    const path = (job && job.output_path) || (this.settings && this.settings.output_dir);
    if (!path) return;
    try {
      await this.invoke("reveal_in_folder", { path });
    } catch (error) {
      console.warn("reveal_in_folder failed:", error);
    }
  }

  // Opens the output folder at most once per refresh, for jobs completed since the last one.
  async handleNewlyCompletedJobs(previous) {
    if (!this.settings || !this.settings.open_output_on_complete) return;
    for (const job of this.jobs) {
      // A job first seen Completed (a reloaded page) was not completed by this page's watch.
      if (job.status !== "Completed" || !previous.has(job.job_id) || previous.get(job.job_id) === "Completed") continue;
      if (this._seenCompletedIds.has(job.job_id)) continue;
      this._seenCompletedIds.add(job.job_id);
      try {
        await this.invoke("open_output_folder");
        return;
      } catch (error) {
        console.warn("open_output_folder failed:", error);
      }
    }
  }

  // ---- Job menu ----

  onJobContextMenu(event, jobId) {
    event.preventDefault();
    event.stopPropagation();
    this.selectJob(jobId);
    this.showJobContextMenu(event.clientX, event.clientY, jobId);
  }

  showJobContextMenu(x, y, jobId) {
    if (!this._contextMenu) {
      const menu = h("div", { id: "job-context-menu", class: "job-context-menu" });
      for (const [act, key] of [["remove", "context.remove"], ["open", "context.open"], ["reveal", "context.reveal"], ["info", "context.info"]]) {
        const item = h("button", { class: "job-context-item", attrs: { type: "button", "data-act": act, "data-i18n": key }, text: i18n.t(key) });
        item.addEventListener("click", (clickEvent) => {
          clickEvent.stopPropagation();
          this.onJobContextAction(act);
        });
        menu.appendChild(item);
      }
      menu.hidden = true;
      document.body.appendChild(menu);
      document.addEventListener("click", () => this.hideJobContextMenu());
      this._contextMenu = menu;
    }
    for (const item of this._contextMenu.querySelectorAll("[data-i18n]")) item.textContent = i18n.t(item.getAttribute("data-i18n"));
    this._contextMenuJobId = jobId;
    this._contextMenu.style.left = Math.max(0, Math.min(x, window.innerWidth - 180)) + "px";
    this._contextMenu.style.top = Math.max(0, Math.min(y, window.innerHeight - 160)) + "px";
    this._contextMenu.hidden = false;
  }

  hideJobContextMenu() {
    if (this._contextMenu) this._contextMenu.hidden = true;
  }

  async onJobContextAction(act) {
    this.hideJobContextMenu();
    const job = this.findJob(this._contextMenuJobId);
    if (!job) return;
    if (act === "remove") {
      this.checkedJobs = new Set([job.job_id]);
      await this.removeSelected();
    } else if (act === "open") {
      await this.invoke("open_path", { path: job.file_path }).catch(() => {});
    } else if (act === "reveal") {
      await this.invoke("reveal_in_folder", { path: job.file_path }).catch(() => {});
    } else if (act === "info") {
      const lines = [job.file_name || job.job_id, job.file_path || "", formatVideoInfoLine(job)];
      try {
        await vantrel.dialog.message(lines.join("\n"), { title: i18n.t("context.info") });
      } catch (error) {
        window.alert(lines.join("\n"));
      }
    }
  }

  // ---- Dialogs and About ----

  showModal(id) {
    const overlay = document.getElementById(id);
    if (overlay) overlay.style.display = "flex";
  }

  closeModal(id) {
    if (id === "modal-crop") return this.closeCropModal();
    if (id === "modal-trim") return this.closeTrimModal();
    const overlay = document.getElementById(id);
    if (overlay) overlay.style.display = "none";
  }

  // Only a click on the overlay itself, not one inside its box.
  onModalOverlayClick(event, id) {
    if (event.target === document.getElementById(id)) this.closeModal(id);
  }

  showAbout() {
    this.showModal("modal-about");
    if (this.updateChecking || this.updateInstalling) this.renderUpdatePanel();
    else this.checkForUpdate();
  }

  // ---- Application update (About dialog's update panel) ----

  async checkForUpdate() {
    if (this.updateChecking || this.updateInstalling) return;
    this.updateChecking = true;
    this.updateError = null;
    this.renderUpdatePanel();
    try {
      this.updateInfo = await this.invoke("check_app_update_cmd");
      this.updateCheckDone = true;
    } catch (error) {
      console.warn("check_app_update_cmd failed:", error);
      this.updateError = String(error);
    }
    this.updateChecking = false;
    this.renderUpdatePanel();
  }

  // Always the installer, never the portable build. On success the program ends, so nothing follows here.
  async installUpdate() {
    const info = this.updateInfo;
    if (!info || !info.updateAvailable || this.updateInstalling) return;
    if (!window.confirm(i18n.t("appUpdate.confirm", { version: info.latestVersion }))) return;
    this.updateInstalling = true;
    this.updateError = null;
    this.renderUpdatePanel();
    try {
      await this.invoke("install_app_update", { downloadUrl: info.downloadUrl });
    } catch (error) {
      console.warn("install_app_update failed:", error);
      this.updateError = String(error);
      this.updateInstalling = false;
      this.renderUpdatePanel();
    }
  }

  renderUpdatePanel() {
    if (typeof document === "undefined") return;
    const info = this.updateInfo;
    const element = (id) => document.getElementById(id);
    const setText = (id, text) => {
      if (element(id)) element(id).textContent = text;
    };
    const setShown = (id, shown) => {
      if (element(id)) element(id).hidden = !shown;
    };
    const available = Boolean(info && info.updateAvailable);
    const busy = this.updateChecking || this.updateInstalling;
    setText("update-current-version", info ? info.currentVersion : "—");
    setText("about-current-version", info ? info.currentVersion : "—");
    setText(
      "update-latest-version",
      this.updateChecking ? i18n.t("appUpdate.checking") : info ? info.latestVersion : "—",
    );
    setShown("update-available-msg", available);
    setShown("update-uptodate-msg", this.updateCheckDone && !this.updateChecking && !available && !this.updateError);
    setText("update-error-msg", this.updateError || "");
    setShown("update-error-msg", Boolean(this.updateError));
    const check = element("btn-check-update");
    if (check) {
      check.disabled = busy;
      check.textContent = i18n.t(this.updateChecking ? "appUpdate.checking" : "appUpdate.check");
    }
    const install = element("btn-install-update");
    if (install) {
      install.hidden = !available;
      install.disabled = busy;
      install.textContent = i18n.t(this.updateInstalling ? "appUpdate.installing" : "appUpdate.install");
    }
  }

  // ---- End of the application update ----

  // ---- Conversion settings panel and presets ----

  el(id) {
    return document.getElementById(id);
  }

  isAudioOnlyFormat(format) {
    return AUDIO_ONLY_FORMATS.includes(format);
  }

  numberOrNull(value) {
    if (value === null || value === undefined || String(value).trim() === "") return null;
    const number = Number(value);
    return Number.isFinite(number) ? Math.floor(number) : null;
  }

  // The ConvertSettings of the default controls, keys in the order the native reader lists them.
  getBatchSettings() {
    const format = this.el("sel-format").value;
    const audioOnly = this.isAudioOnlyFormat(format);
    const codecChoice = this.el("sel-video-codec").value;
    let width = null;
    let height = null;
    const resolution = this.el("sel-resolution").value;
    if (!audioOnly && resolution === "custom") {
      width = this.numberOrNull(this.el("inp-width").value) || null;
      height = this.numberOrNull(this.el("inp-height").value) || null;
    } else if (!audioOnly && /^\d+x\d+$/.test(resolution)) {
      [width, height] = resolution.split("x").map(Number);
    }
    const fpsChoice = this.el("sel-fps").value;
    const watermark =
      audioOnly || !this.watermarkPath
        ? null
        : {
            image_path: this.watermarkPath,
            position: this.el("sel-watermark-position").value,
            opacity: Number(this.el("rng-watermark-opacity").value) / 100,
            scale: Number(this.el("rng-watermark-scale").value) / 100,
          };
    const crop = audioOnly || !this.el("chk-crop").checked ? null : this.readCropFromUi();
    const text = this.el("inp-text-watermark").value.trim();
    const fontSize = Number(this.el("rng-text-watermark-size").value);
    const textWatermark =
      audioOnly || !text
        ? null
        : {
            text,
            position: this.el("sel-text-watermark-position").value || "bottom_right",
            opacity: Number(this.el("rng-text-watermark-opacity").value) / 100,
            font_size: Number.isFinite(fontSize) && this.el("rng-text-watermark-size").value !== "" ? fontSize : 36,
            color: this.el("inp-text-watermark-color").value || "#FF3333",
            outline_color: this.el("inp-text-watermark-outline").value || "#FFFFFF",
            font_family: this.el("sel-text-watermark-font").value || "auto",
          };
    const compressTier = this.el("sel-compress-tier").value || "balanced";
    const targetMb = Number(this.el("inp-target-mb").value);
    const ratio = Number(this.el("inp-size-ratio").value);
    const audioBitrate = this.el("sel-audio-bitrate").value;
    const track = this.el("sel-audio-track").value;
    const aiContent = this.el("sel-ai-content");
    return {
      output_format: format,
      video_codec: codecChoice !== "auto" ? codecChoice : this._presetVideoCodec || null,
      width,
      height,
      fps: audioOnly || fpsChoice === "original" ? null : Number(fpsChoice),
      quality: Math.round(Number(this.el("rng-quality").value)),
      quality_tier: this.qualityTier,
      start_frame: null,
      end_frame: null,
      watermark,
      crop,
      alpha_channel: !audioOnly && format === "avi_alpha",
      output_dir: this.jobOutputDir || (this.settings && this.settings.output_dir) || null,
      background_color: audioOnly || !this.el("chk-bg-color").checked ? null : this.el("inp-bg-color").value || "#000000",
      export_audio_sidecar: this.el("chk-export-audio-sidecar").checked,
      text_watermark: textWatermark,
      goal: this.processingGoal,
      compress_tier: compressTier,
      target_size_bytes: compressTier === "target_size" && targetMb > 0 ? Math.round(targetMb * 1048576) : null,
      size_ratio: compressTier === "ratio" ? clampNumber(ratio / 100, 0.05, 0.95) : null,
      allow_downscale: width !== null && height !== null,
      allow_fps_drop: false,
      keep_audio_quality: audioBitrate === "auto",
      rate_control: "quality",
      video_bitrate_kbps: null,
      audio_bitrate_kbps: audioBitrate === "auto" ? null : Number(audioBitrate),
      preserve_subtitles: this.el("chk-preserve-subs").checked,
      audio_track_index: track === "default" || track === "" ? null : Number(track),
      accurate_target_size: this.el("chk-accurate-size").checked,
      ai_enhance: !!this.aiEnhance,
      ai_quality_tier: this.aiQualityTier || "balanced",
      ai_content_preset: (aiContent && aiContent.value) || "general",
    };
  }

  // A job's effective settings: its override over the defaults; the selected job's frame range follows the
  // frame fields once the user edited them.
  getSettingsForJob(jobId) {
    const settings = this.getBatchSettings();
    const override = this.jobOverrides.get(jobId);
    if (override) Object.assign(settings, override);
    const stored = override ? { start_frame: override.start_frame, end_frame: override.end_frame } : null;
    if (jobId !== this.selectedJobId) {
      settings.start_frame = stored ? stored.start_frame ?? null : null;
      settings.end_frame = stored ? stored.end_frame ?? null : null;
      return settings;
    }
    const job = this.findJob(jobId);
    const edited = this._frameRangeEdited && this._frameRangeJobId === jobId;
    const range = selectedJobFrameRange(stored, this.readFrameRangeFields(), edited, (job && job.total_frames) || 0);
    settings.start_frame = range.start_frame;
    settings.end_frame = range.end_frame;
    return settings;
  }

  readFrameRangeFields() {
    return { start: this.numberOrNull(this.el("inp-start-frame").value), end: this.numberOrNull(this.el("inp-end-frame").value) };
  }

  // Shows a job's stored range in the frame fields; they count as unedited again.
  loadFrameRangeFromJob(jobId) {
    const override = jobId ? this.jobOverrides.get(jobId) : null;
    const fields = backendToFrameRange(override ? override.start_frame : null, override ? override.end_frame : null);
    this.el("inp-start-frame").value = fields.start;
    this.el("inp-end-frame").value = fields.end;
    this._frameRangeJobId = jobId;
    this._frameRangeEdited = false;
  }

  // On selection: the job's stored range, unless the fields hold the user's edit for this same job.
  showSelectedFrameRange(jobId) {
    if (jobId !== this._frameRangeJobId || !this._frameRangeEdited) this.loadFrameRangeFromJob(jobId);
  }

  onFrameRangeInput() {
    this._frameRangeEdited = true;
  }

  onFrameRangeCommit(event) {
    this._frameRangeEdited = true;
    this.clampFrameRangeInputs(event && event.target);
    this.renderJobList();
    this.scheduleEstimate();
  }

  getSelectedTotalFrames() {
    const job = this.findJob(this.selectedJobId);
    if (job && Number(job.total_frames) > 0) return Number(job.total_frames);
    if (this.previewInfo && Number(this.previewInfo.total_frames) > 0) return Number(this.previewInfo.total_frames);
    return 0;
  }

  updateFrameRangeLimits(total, options = {}) {
    const start = this.el("inp-start-frame");
    const end = this.el("inp-end-frame");
    const hint = this.el("lbl-frame-range-hint");
    const count = Number(total) > 0 ? Math.floor(Number(total)) : 0;
    if (count > 0) {
      const text = i18n.t("frame.rangeHint", { max: count });
      for (const field of [start, end]) {
        field.min = "1";
        field.max = String(Math.max(count, Number(start.value) || 0, Number(end.value) || 0));
        field.title = text;
      }
      hint.textContent = text;
    } else {
      for (const field of [start, end]) {
        field.removeAttribute("max");
        field.title = "";
      }
      hint.textContent = i18n.t("frame.rangeHintEmpty");
    }
    if (options.reset) {
      start.value = "";
      end.value = "";
      this._frameRangeJobId = null;
      this._frameRangeEdited = false;
    } else if (options.clamp !== false) {
      this.clampFrameRangeInputs();
    }
  }

  clampFrameRangeInputs(activeField) {
    const total = this.getSelectedTotalFrames();
    if (total <= 0) return;
    const start = this.el("inp-start-frame");
    const end = this.el("inp-end-frame");
    for (const field of [start, end]) {
      if (field.value === "") continue;
      const number = Number(field.value);
      field.value = Number.isFinite(number) ? String(clampNumber(Math.floor(number), 1, total)) : "";
    }
    if (start.value !== "" && end.value !== "" && Number(start.value) > Number(end.value)) {
      if (activeField === end) start.value = end.value;
      else end.value = start.value;
    }
  }

  // A crop rectangle from four fields (x, y, width, height): x and y at least 0 (0 when empty), the size at
  // least 1 (1 when empty).
  readCropFields(ids) {
    const read = (id, low) => {
      const number = this.numberOrNull(this.el(id).value);
      return number === null ? low : Math.max(low, number);
    };
    return { x: read(ids[0], 0), y: read(ids[1], 0), width: read(ids[2], 1), height: read(ids[3], 1) };
  }

  writeCropFields(ids, rect) {
    [rect.x, rect.y, rect.width, rect.height].forEach((value, index) => {
      this.el(ids[index]).value = String(value);
    });
  }

  readCropFromUi() {
    return this.readCropFields(DEFAULT_CROP_FIELDS);
  }

  setProcessingGoal(goal) {
    this.processingGoal = goal || "format_convert";
    for (const button of document.querySelectorAll("#goal-tabs .goal-tab")) {
      button.classList.toggle("is-active", button.dataset.goal === this.processingGoal);
    }
    this.el("compress-options").hidden = this.processingGoal !== "compress";
    if (this.processingGoal === "compress") {
      this._presetVideoCodec = this.el("sel-compress-tier").value === "max_compress" ? "hevc" : undefined;
    }
    this.onCompressTierChange();
  }

  setQualityTier(tier) {
    const chosen = tier === "fast" || tier === "high" ? tier : "balanced";
    this.qualityTier = chosen;
    this.el("rng-quality").value = String(qualityValueForTier(chosen));
    if (!this._applyingPreset) {
      this.el("sel-compress-tier").value = { fast: "max_compress", high: "high_quality", balanced: "balanced" }[chosen];
      this.showCompressFields();
      this._presetVideoCodec = undefined;
    }
    this.markQualityTiers();
    this.scheduleEstimate();
    this.renderJobList();
  }

  markQualityTiers() {
    for (const button of document.querySelectorAll("#quality-tiers .quality-tier")) {
      button.classList.toggle("is-active", button.dataset.tier === this.qualityTier);
    }
  }

  syncQualityTierFromSlider() {
    this.qualityTier = tierFromQualityValue(this.el("rng-quality").value);
    this.markQualityTiers();
  }

  showCompressFields() {
    const tier = this.el("sel-compress-tier").value;
    this.el("field-target-size").hidden = tier !== "target_size";
    this.el("field-size-ratio").hidden = tier !== "ratio";
  }

  onCompressTierChange() {
    this.showCompressFields();
    const tier = this.el("sel-compress-tier").value;
    const quality = { high_quality: 90, balanced: 75, max_compress: 55 }[tier];
    if (quality !== undefined) this.el("rng-quality").value = String(quality);
    if (tier === "max_compress") this._presetVideoCodec = "hevc";
    this.syncQualityTierFromSlider();
    this.scheduleEstimate();
  }

  onVideoCodecChange() {
    const codec = this.el("sel-video-codec").value;
    this._presetVideoCodec = codec === "auto" ? undefined : codec;
    this.markPresetCustom();
    this.scheduleEstimate();
  }

  markPresetCustom() {
    if (this._applyingPreset) return;
    this.el("sel-preset").value = "custom";
    this.el("field-social-platform").hidden = true;
  }

  selectFormatChip(format) {
    this.el("sel-format").value = format;
    this.setMoreRow("format", false);
    this.onFormatChange();
  }

  selectResolutionChip(resolution) {
    this.el("sel-resolution").value = resolution;
    this.setMoreRow("resolution", false);
    this.onResolutionChange();
  }

  setMoreRow(kind, open) {
    this.el(kind + "-more-row").hidden = !open;
    const button = this.el(kind === "format" ? "btn-format-more" : "btn-res-more");
    button.classList.toggle("is-open", open);
    button.setAttribute("aria-expanded", open ? "true" : "false");
  }

  toggleFormatMore() {
    this.setMoreRow("format", this.el("format-more-row").hidden);
  }

  toggleResolutionMore() {
    this.setMoreRow("resolution", this.el("resolution-more-row").hidden);
  }

  syncChips(containerId, attribute, value, primary, kind) {
    for (const chip of document.querySelectorAll("#" + containerId + " .opt-chip[data-" + attribute + "]")) {
      chip.classList.toggle("is-active", chip.dataset[attribute] === value);
    }
    const more = this.el(kind === "format" ? "btn-format-more" : "btn-res-more");
    if (!primary.includes(value)) {
      more.classList.add("is-active");
      this.setMoreRow(kind, true);
    } else {
      more.classList.remove("is-active");
      more.classList.toggle("is-open", !this.el(kind + "-more-row").hidden);
    }
  }

  syncFormatChips() {
    this.syncChips("format-chips", "format", this.el("sel-format").value, PRIMARY_OUTPUT_FORMATS, "format");
  }

  syncResolutionChips() {
    const value = this.el("sel-resolution").value;
    this.syncChips("resolution-chips", "res", value, PRIMARY_RESOLUTIONS, "resolution");
    this.el("custom-res").hidden = value !== "custom";
  }

  onFormatChange() {
    const format = this.el("sel-format").value;
    const noSidecar = this.isAudioOnlyFormat(format) || format === "gif" || format.endsWith("_seq");
    this.el("row-export-audio-sidecar").hidden = noSidecar;
    if (noSidecar) this.el("chk-export-audio-sidecar").checked = false;
    this.markPresetCustom();
    this.updateResolutionLimits();
    this.updateFormatDependentControls();
    this.updateTextWatermarkUi();
    this.syncFormatChips();
    this.syncResolutionChips();
    this.renderJobList();
    this.scheduleEstimate();
  }

  updateResolutionLimits() {
    const format = this.el("sel-format").value;
    const audioOnly = this.isAudioOnlyFormat(format);
    const limit = resolutionLimitForFormat(format);
    const list = this.el("sel-resolution");
    list.disabled = audioOnly;
    for (const id of ["inp-width", "inp-height"]) this.el(id).disabled = audioOnly;
    this.el("inp-width").max = String(limit.width);
    this.el("inp-height").max = String(limit.height);
    for (const option of list.options) {
      const match = /^(\d+)x(\d+)$/.exec(option.value);
      option.disabled = !!match && (Number(match[1]) > limit.width || Number(match[2]) > limit.height);
    }
    for (const chip of document.querySelectorAll("#resolution-chips .opt-chip[data-res]")) {
      const match = /^(\d+)x(\d+)$/.exec(chip.dataset.res);
      chip.disabled = audioOnly || (!!match && (Number(match[1]) > limit.width || Number(match[2]) > limit.height));
    }
    const chosen = list.options[list.selectedIndex];
    const customTooBig =
      list.value === "custom" &&
      (Number(this.el("inp-width").value) > limit.width || Number(this.el("inp-height").value) > limit.height);
    if ((chosen && chosen.disabled) || customTooBig) list.value = "original";
  }

  updateFormatDependentControls() {
    const audioOnly = this.isAudioOnlyFormat(this.el("sel-format").value);
    const ids = [
      "sel-fps",
      "chk-bg-color",
      "chk-crop",
      "inp-crop-x",
      "inp-crop-y",
      "inp-crop-w",
      "inp-crop-h",
      "inp-text-watermark",
      "inp-text-watermark-color",
      "inp-text-watermark-outline",
      "sel-text-watermark-font",
      "sel-text-watermark-position",
      "rng-text-watermark-size",
      "rng-text-watermark-opacity",
      "btn-select-watermark",
      "btn-clear-watermark",
      "sel-watermark-position",
      "rng-watermark-opacity",
      "rng-watermark-scale",
    ];
    for (const id of ids) this.el(id).disabled = audioOnly;
    this.el("inp-bg-color").disabled = audioOnly || !this.el("chk-bg-color").checked;
  }

  onResolutionChange() {
    this.markPresetCustom();
    this.syncResolutionChips();
    this.renderJobList();
    this.scheduleEstimate();
  }

  onFpsChange() {
    this.markPresetCustom();
    this.scheduleEstimate();
  }

  onPresetChange() {
    const id = this.el("sel-preset").value;
    this.el("field-social-platform").hidden = id !== "social";
    const entry = VEL_PRESETS[id];
    if (!entry) return;
    this._applyingPreset = true;
    try {
      this.applyPresetConfig(entry);
      if (id === "social") this.applyPresetConfig(VEL_SOCIAL_PRESETS[this.el("sel-social").value] || VEL_SOCIAL_PRESETS.youtube);
    } finally {
      this._applyingPreset = false;
    }
    this.el("sel-preset").value = id;
    this.scheduleEstimate();
  }

  onSocialPlatformChange() {
    this._applyingPreset = true;
    try {
      this.applyPresetConfig(VEL_SOCIAL_PRESETS[this.el("sel-social").value] || VEL_SOCIAL_PRESETS.youtube);
    } finally {
      this._applyingPreset = false;
    }
    this.el("sel-preset").value = "social";
    this.el("field-social-platform").hidden = false;
    this.scheduleEstimate();
  }

  applyPresetConfig(entry) {
    if ("goal" in entry) this.setProcessingGoal(entry.goal);
    if ("format" in entry) this.el("sel-format").value = entry.format;
    if ("resolution" in entry) {
      if (entry.resolution === "custom" && entry.width && entry.height) {
        this.el("sel-resolution").value = "custom";
        this.el("inp-width").value = String(entry.width);
        this.el("inp-height").value = String(entry.height);
        this.el("custom-res").hidden = false;
      } else {
        this.el("sel-resolution").value = entry.resolution;
        this.el("custom-res").hidden = true;
      }
    }
    if ("fps" in entry) this.el("sel-fps").value = String(entry.fps);
    if ("quality" in entry) {
      this.el("rng-quality").value = String(entry.quality);
      this.syncQualityTierFromSlider();
    }
    this._presetVideoCodec = entry.codec || undefined;
    this.el("sel-video-codec").value = entry.codec || "auto";
    if ("compressTier" in entry) {
      this.el("sel-compress-tier").value = entry.compressTier;
      this.onCompressTierChange();
    }
    if ("format" in entry) this.onFormatChange();
    else this.syncFormatChips();
    this.syncResolutionChips();
    this.renderJobList();
  }

  basicPresetValue(id) {
    return ["compatible", "phone", "social", "custom"].includes(id) ? id : "custom";
  }

  // One image file from the open dialog with one filter; null when cancelled or refused.
  async pickImage(filterName, extensions) {
    try {
      const path = await vantrel.dialog.open({ multiple: false, filters: [{ name: filterName, extensions }] });
      return typeof path === "string" && path ? path : null;
    } catch (error) {
      console.error("watermark dialog failed:", error);
      return null;
    }
  }

  async selectWatermark() {
    const path = await this.pickImage(i18n.t("dialog.images"), ["png", "jpg", "jpeg", "gif"]);
    if (!path) return;
    this.watermarkPath = path;
    this.updateWatermarkUi();
    this.renderJobList();
    this.scheduleEstimate();
  }

  clearWatermark() {
    this.watermarkPath = null;
    this.updateWatermarkUi();
    this.renderJobList();
    this.scheduleEstimate();
  }

  updateWatermarkUi() {
    const chosen = !!this.watermarkPath;
    this.el("lbl-watermark").textContent = chosen ? fileNameOf(this.watermarkPath) : i18n.t("watermark.none");
    for (const id of ["btn-clear-watermark", "watermark-options", "watermark-opacity-row", "watermark-scale-row", "image-watermark-sliders"]) {
      this.el(id).hidden = !chosen;
    }
    document.querySelector(".watermarks-block").classList.toggle("has-image-wm", chosen);
    this.updateWatermarkSliderLabels();
  }

  // Slider labels and the --wm-fill of every watermark slider under root.
  updateWatermarkSliderLabels(root = document) {
    const labels = [
      ["rng-text-watermark-size", "lbl-text-watermark-size", ""],
      ["rng-text-watermark-opacity", "lbl-text-watermark-opacity", "%"],
      ["rng-watermark-opacity", "lbl-watermark-opacity", "%"],
      ["rng-watermark-scale", "lbl-watermark-scale", "%"],
      ["job-wm-text-size", "job-wm-text-size-lbl", ""],
      ["job-wm-text-opacity", "job-wm-text-opacity-lbl", "%"],
      ["job-wm-img-opacity", "job-wm-img-opacity-lbl", "%"],
      ["job-wm-img-scale", "job-wm-img-scale-lbl", "%"],
    ];
    for (const [sliderId, labelId, suffix] of labels) {
      const slider = this.el(sliderId);
      const label = this.el(labelId);
      if (slider && label) label.textContent = slider.value + suffix;
    }
    for (const slider of root.querySelectorAll("input[type=range].wm-slider")) {
      slider.style.setProperty("--wm-fill", sliderFillPercent(slider.value, slider.min, slider.max) + "%");
    }
  }

  updateTextWatermarkUi() {
    const given = this.el("inp-text-watermark").value.trim() !== "";
    this.el("text-watermark-options").hidden = !given;
    this.el("text-watermark-sliders").hidden = !given;
    document.querySelector(".watermarks-block").classList.toggle("has-text-wm", given);
    this.updateWatermarkSliderLabels();
  }

  onTextWatermarkInput() {
    this.updateTextWatermarkUi();
    this.renderJobList();
    this.scheduleEstimate();
  }

  onBgColorToggle() {
    this.el("inp-bg-color").disabled = !this.el("chk-bg-color").checked || this.isAudioOnlyFormat(this.el("sel-format").value);
    this.scheduleEstimate();
  }

  onCropToggle() {
    const on = this.el("chk-crop").checked;
    this.el("crop-options").hidden = !on;
    const untouched = DEFAULT_CROP_FIELDS.map((id) => this.el(id).value).join(",") === "0,0,100,100";
    if (on && untouched && this.lastPreviewFrame && this.previewInfo) {
      const frame = this.lastPreviewFrame;
      const rect = previewRectToSource(
        { x: 0, y: 0, width: frame.width, height: frame.height },
        this.previewInfo.width,
        this.previewInfo.height,
        frame.width,
        frame.height,
      );
      this.writeCropFields(DEFAULT_CROP_FIELDS, rect);
    }
    this.paintPreview();
    this.renderJobList();
    this.scheduleEstimate();
  }

  onCropInputsChange() {
    if (this.el("chk-crop").checked) this.paintPreview();
    this.renderJobList();
    this.scheduleEstimate();
  }

  populateAudioTracks(media) {
    const list = this.el("sel-audio-track");
    const previous = list.value;
    list.textContent = "";
    const first = document.createElement("option");
    first.value = "default";
    first.textContent = i18n.t("audio.trackDefault");
    list.append(first);
    const tracks = (media && media.audio_tracks) || [];
    tracks.forEach((track, position) => {
      const option = document.createElement("option");
      option.value = String(position);
      option.textContent = "#" + position + " " + (track.codec_name || "") + (track.language ? " (" + track.language + ")" : "");
      list.append(option);
    });
    list.value = [...list.options].some((option) => option.value === previous) ? previous : "default";
  }

  isFlashPath(path) {
    const extension = getInputExtension(path || "");
    return extension === "swf" || extension === "exe";
  }

  async refreshAnalysis(jobId) {
    const job = this.findJob(jobId);
    if (!job || !job.file_path || this.isFlashPath(job.file_path)) {
      this.mediaAnalysis = null;
      return;
    }
    try {
      const analysis = await this.invoke("analyze_media", { path: job.file_path });
      this.mediaAnalysis = analysis;
      this.populateAudioTracks(analysis && analysis.media);
      if (analysis && analysis.recommendation && !this.jobOverrides.has(jobId) && !this._autoAppliedRecommend.has(jobId)) {
        this._autoAppliedRecommend.add(jobId);
        this.applyRecommendation(analysis.recommendation);
      }
    } catch (error) {
      this.mediaAnalysis = null;
      console.warn("analyze_media failed:", error);
    }
  }

  applyRecommendation(recommendation) {
    const presetId = recommendation.preset_id || "compatible";
    const entry = Object.assign({}, VEL_PRESETS[presetId] || {});
    if (recommendation.goal) entry.goal = recommendation.goal;
    if (recommendation.output_format) entry.format = recommendation.output_format;
    if (recommendation.video_codec) entry.codec = recommendation.video_codec;
    if (recommendation.quality !== null && recommendation.quality !== undefined) entry.quality = recommendation.quality;
    if (recommendation.compress_tier) entry.compressTier = recommendation.compress_tier;
    this._applyingPreset = true;
    try {
      this.applyPresetConfig(entry);
      this.el("sel-preset").value = this.basicPresetValue(presetId);
      this.setSettingsTab("codec");
    } finally {
      this._applyingPreset = false;
    }
    this.syncFormatChips();
    this.syncResolutionChips();
    this.syncQualityTierFromSlider();
    this.scheduleEstimate();
  }

  scheduleEstimate() {
    if (this._estimateTimer !== null) clearTimeout(this._estimateTimer);
    this._estimateTimer = setTimeout(() => {
      this._estimateTimer = null;
      this.refreshEstimate();
    }, 350);
  }

  async refreshEstimate() {
    const warning = this.el("lbl-compress-warning");
    const job = this.findJob(this.selectedJobId) || (this.jobs || []).find((entry) => !this.isFinishedStatus(entry.status));
    if (!job || !job.file_path) {
      warning.hidden = true;
      return;
    }
    try {
      const estimate = await this.invoke("estimate_output", {
        request: { path: job.file_path, settings: this.getSettingsForJob(job.job_id) },
      });
      if (estimate && estimate.warning) {
        warning.textContent = estimate.warning;
        warning.hidden = false;
      } else {
        warning.textContent = "";
        warning.hidden = true;
      }
    } catch (error) {
      console.error("estimate_output failed:", error);
    }
  }

  // Texts the settings panel, the editors and the drawer write in code, after a language switch.
  onLanguageChanged(watermarkName) {
    this.el("lbl-watermark").textContent = watermarkName || i18n.t("watermark.none");
    this.updateFrameRangeLimits(this.getSelectedTotalFrames(), { clamp: false });
    this.updateTextWatermarkUi();
    if (!this.previewInfo && !this.previewLoading && !this.lastPreviewFrame) {
      this.el("preview-placeholder-text").textContent = i18n.t("preview.selectFile");
    }
    this.updatePlayButton();
    this.updatePreviewAudioButton();
    this.updateCropModeUi();
    if (this._jobWmId) this.updateJobWmPath();
    if (this._formatPickerJobId) this.renderFormatPicker();
  }

  // The position and font lists share their choices; each list's markup names which with data-choices.
  fillChoiceLists() {
    const choices = {
      positions: WATERMARK_POSITIONS.map((position) => [position, "watermark." + position]),
      fonts: WATERMARK_FONTS,
    };
    for (const list of document.querySelectorAll("select[data-choices]")) {
      if (list.options.length) continue;
      for (const [value, key] of choices[list.dataset.choices] || []) {
        const option = new Option(i18n.t(key), value);
        option.setAttribute("data-i18n", key);
        list.append(option);
      }
    }
  }

  // First consistent state of the controls, start-up step 8.
  initSettingsControls() {
    this.fillChoiceLists();
    this.syncQualityTierFromSlider();
    this.syncFormatChips();
    this.syncResolutionChips();
    this.updateWatermarkUi();
    this.updateTextWatermarkUi();
    this.updateFrameRangeLimits(0, { clamp: false });
  }

  // ---- Per-job editors ----

  hideOverlay(id) {
    this.el(id).style.display = "none";
  }

  // The job an editor opens for, remembered in `field` and named in `labelId`; null when it is gone.
  editorJob(jobId, field, labelId) {
    const job = this.findJob(jobId);
    if (!job) return null;
    this[field] = jobId;
    this.el(labelId).textContent = this.jobLabel(job, jobId);
    return job;
  }

  jobLabel(job, jobId) {
    return (job && (job.file_name || job.file_path)) || jobId;
  }

  // Every editor stores its result here: the effective settings with the patch over them become the
  // job's override, sent at once.
  async applyJobOverride(jobId, patch) {
    const settings = Object.assign(this.getSettingsForJob(jobId), patch);
    this.jobOverrides.set(jobId, settings);
    try {
      await this.invoke("update_job_settings", { jobId, settings });
    } catch (error) {
      console.error("update_job_settings failed:", error);
    }
    this.renderJobList();
    this.scheduleEstimate();
  }

  // Makes the edited job the selected one without an analysis or an estimate.
  selectJobForEditor(jobId) {
    if (this.selectedJobId !== jobId) {
      this.selectedJobId = jobId;
      this.loadFrameRangeFromJob(jobId);
    }
    this.renderJobList();
  }

  // -- format picker --

  pickerItems(tab) {
    return VEL_FORMAT_PICKER[tab] || VEL_FORMAT_PICKER.video;
  }

  resolveFormatPickerSelection(settings) {
    const format = String(settings.output_format || "mp4").toLowerCase();
    const codec = settings.video_codec ? String(settings.video_codec).toLowerCase() : null;
    const tabs = ["video", "audio", "image"];
    const tests = [
      (item) => item.format === format && (item.codec || null) === codec,
      (item) => item.format === format && !item.codec,
      (item) => item.format === format,
    ];
    for (const test of tests) {
      for (const tab of tabs) {
        const item = this.pickerItems(tab).find(test);
        if (item) return { tab, id: item.id };
      }
    }
    return { tab: "video", id: "mp4" };
  }

  openFormatPicker(jobId) {
    const job = this.findJob(jobId);
    if (!job || this.isFinishedStatus(job.status)) return;
    this._formatPickerJobId = jobId;
    this.selectJobForEditor(jobId);
    const selection = this.resolveFormatPickerSelection(this.getSettingsForJob(jobId));
    this._formatPickerTab = selection.tab;
    this._formatPickerFormatId = selection.id;
    this._formatPickerQuery = "";
    this.el("fmt-picker-search").value = "";
    this.renderFormatPicker();
    this.showModal("modal-format-picker");
  }

  shownFormatPickerItems() {
    const query = this._formatPickerQuery.trim().toLowerCase();
    return this.pickerItems(this._formatPickerTab).filter(
      (item) => !query || [item.label, item.format, item.id].some((text) => String(text).toLowerCase().includes(query)),
    );
  }

  keepFormatPickerHighlight() {
    const shown = this.shownFormatPickerItems();
    if (!shown.some((item) => item.id === this._formatPickerFormatId)) {
      this._formatPickerFormatId = shown.length ? shown[0].id : null;
    }
  }

  setFormatPickerTab(tab) {
    this._formatPickerTab = ["video", "audio", "image"].includes(tab) ? tab : "video";
    this.keepFormatPickerHighlight();
    this.renderFormatPicker();
  }

  onFormatPickerSearch() {
    this._formatPickerQuery = this.el("fmt-picker-search").value;
    this.keepFormatPickerHighlight();
    this.renderFormatPicker();
  }

  selectFormatPickerFormat(id) {
    this._formatPickerFormatId = id;
    this.renderFormatPicker();
  }

  renderFormatPicker() {
    for (const button of document.querySelectorAll("#modal-format-picker .fmt-picker-tab")) {
      const active = button.dataset.fmtTab === this._formatPickerTab;
      button.classList.toggle("is-active", active);
      button.setAttribute("aria-selected", active ? "true" : "false");
    }
    const formats = this.el("fmt-picker-formats");
    const presets = this.el("fmt-picker-presets");
    formats.textContent = "";
    presets.textContent = "";
    const shown = this.shownFormatPickerItems();
    if (!shown.length) {
      const empty = document.createElement("div");
      empty.className = "fmt-picker-empty";
      empty.textContent = i18n.t("fmtPicker.empty");
      formats.append(empty);
      return;
    }
    for (const item of shown) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "fmt-picker-format" + (item.id === this._formatPickerFormatId ? " is-active" : "");
      button.dataset.fmtId = item.id;
      const badge = document.createElement("span");
      badge.className = "fmt-picker-format-icon";
      badge.textContent = item.label.slice(0, 2).toUpperCase();
      const label = document.createElement("span");
      label.textContent = item.label;
      button.append(badge, label);
      button.addEventListener("click", () => this.selectFormatPickerFormat(item.id));
      formats.append(button);
    }
    const item = shown.find((entry) => entry.id === this._formatPickerFormatId);
    if (!item) return;
    const settings = this._formatPickerJobId ? this.getSettingsForJob(this._formatPickerJobId) : {};
    for (const preset of item.presets) {
      const button = document.createElement("button");
      button.type = "button";
      const active = preset.width
        ? preset.width === settings.width && preset.height === settings.height
        : !settings.width && !settings.height;
      button.className = "fmt-picker-preset" + (active ? " is-active" : "");
      button.dataset.presetId = preset.id;
      const mark = document.createElement("span");
      mark.className = "fmt-picker-preset-icon";
      mark.append(icon("camera"));
      const label = document.createElement("span");
      label.className = "fmt-picker-preset-label";
      label.textContent = i18n.t(preset.labelKey);
      const detail = document.createElement("span");
      detail.className = "fmt-picker-preset-detail";
      detail.textContent = preset.detail;
      button.append(mark, label, detail);
      button.addEventListener("click", () => this.applyFormatPickerPreset(item.id, preset.id));
      presets.append(button);
    }
  }

  async applyFormatPickerPreset(itemId, presetId) {
    const jobId = this._formatPickerJobId;
    const item = this.pickerItems(this._formatPickerTab).find((entry) => entry.id === itemId);
    const preset = item && item.presets.find((entry) => entry.id === presetId);
    if (!jobId || !item || !preset) return;
    const audio = this._formatPickerTab === "audio";
    const sized = !audio && !!preset.width && !!preset.height;
    this.closeFormatPicker();
    await this.applyJobOverride(jobId, {
      output_format: item.format,
      video_codec: audio ? null : item.codec || null,
      width: audio ? null : preset.width,
      height: audio ? null : preset.height,
      allow_downscale: sized,
    });
  }

  closeFormatPicker() {
    this.hideOverlay("modal-format-picker");
    this._formatPickerJobId = null;
  }

  // -- basic dialog --

  openJobBasic(jobId) {
    const job = this.editorJob(jobId, "_jobBasicId", "job-basic-file");
    if (!job) return;
    const settings = this.getSettingsForJob(jobId);
    const formats = this.el("job-basic-format");
    formats.textContent = "";
    const options = JOB_FORMAT_OPTIONS.slice();
    if (settings.output_format && !options.some(([value]) => value === settings.output_format)) {
      options.push([settings.output_format, String(settings.output_format).toUpperCase()]);
    }
    for (const [value, label] of options) formats.append(new Option(label, value));
    formats.value = settings.output_format || "mp4";
    const sizes = this.el("job-basic-resolution");
    for (const option of [...sizes.options]) if (option.dataset.added) option.remove();
    if (settings.width && settings.height) {
      const value = settings.width + "x" + settings.height;
      if (![...sizes.options].some((option) => option.value === value)) {
        const option = new Option(settings.width + " × " + settings.height, value);
        option.dataset.added = "1";
        sizes.append(option);
      }
      sizes.value = value;
    } else {
      sizes.value = "original";
    }
    this.setJobBasicTier(jobBasicTierFromQuality(settings.quality));
    this.showModal("modal-job-basic");
  }

  setJobBasicTier(tier) {
    this._jobBasicTier = tier === "fast" || tier === "high" ? tier : "balanced";
    for (const button of document.querySelectorAll("#job-basic-tiers .quality-tier")) {
      button.classList.toggle("is-active", button.dataset.tier === this._jobBasicTier);
    }
  }

  async applyJobBasicModal() {
    const jobId = this._jobBasicId;
    if (!jobId) return;
    const patch = {
      output_format: this.el("job-basic-format").value,
      quality: qualityValueForTier(this._jobBasicTier),
    };
    const size = this.el("job-basic-resolution").value;
    const match = /^(\d+)x(\d+)$/.exec(size);
    if (size === "original") {
      patch.width = null;
      patch.height = null;
    } else if (match && Number(match[1]) > 0 && Number(match[2]) > 0) {
      patch.width = Number(match[1]);
      patch.height = Number(match[2]);
    }
    this.closeJobBasic();
    await this.applyJobOverride(jobId, patch);
  }

  closeJobBasic() {
    this.hideOverlay("modal-job-basic");
    this._jobBasicId = null;
  }

  // -- crop editor --

  // The source size the editor may crop against: the preview's, else the job's; null while unknown, so a
  // guessed size never reaches the output.
  cropModalSourceSize() {
    const ours = !this.previewLoading && this.previewInfoJobId === this._cropModalJobId;
    if (ours && this.previewInfo && this.previewInfo.width > 0 && this.previewInfo.height > 0) {
      return { width: this.previewInfo.width, height: this.previewInfo.height };
    }
    if (ours && this.lastPreviewFrame && this.lastPreviewFrame.width > 0) {
      return { width: this.lastPreviewFrame.width, height: this.lastPreviewFrame.height };
    }
    const job = this.findJob(this._cropModalJobId);
    if (job && job.width > 0 && job.height > 0) return { width: job.width, height: job.height };
    return null;
  }

  readCropModalRect() {
    return this.readCropFields(MODAL_CROP_FIELDS);
  }

  writeCropModalFields(rect) {
    this.writeCropFields(MODAL_CROP_FIELDS, rect);
    this.updateCropModalOk();
  }

  updateCropModalOk() {
    this.el("btn-crop-apply").disabled = !this.cropModalSourceSize();
  }

  async openCropForJob(jobId) {
    const job = this.editorJob(jobId, "_cropModalJobId", "crop-modal-file");
    if (!job) return;
    this.selectJobForEditor(jobId);
    const crop = this.getSettingsForJob(jobId).crop;
    this.writeCropModalFields(
      crop
        ? { x: crop.x || 0, y: crop.y || 0, width: crop.width || 100, height: crop.height || 100 }
        : { x: 0, y: 0, width: job.width || 100, height: job.height || 100 },
    );
    this.el("crop-aspect-keep").value = "keep";
    this.showModal("modal-crop");
    this.setupCropDrag(this.el("crop-modal-canvas"));
    try {
      await this.loadPreview(jobId);
    } catch (error) {
      console.warn("crop editor preview failed:", error);
    }
    if (this._cropModalJobId !== jobId) return;
    if (!crop && this.previewInfo && this.previewInfo.width > 0) {
      this.writeCropModalFields({ x: 0, y: 0, width: this.previewInfo.width, height: this.previewInfo.height });
    }
    this.updateCropModalOk();
    this.paintCropModal();
    this.syncEditorTimeline("crop");
  }

  paintCropModal() {
    const frame = this.lastPreviewFrame;
    const size = this.cropModalSourceSize();
    this.el("crop-modal-src-size").textContent = size ? size.width + " × " + size.height : "—";
    this.updateCropModalOk();
    if (!frame || !frame.rgba || !frame.rgba.length) return;
    const canvas = this.el("crop-modal-canvas");
    canvas.width = frame.width;
    canvas.height = frame.height;
    const context = canvas.getContext("2d");
    const image = context.createImageData(frame.width, frame.height);
    image.data.set(frame.rgba);
    context.putImageData(image, 0, 0);
    this.drawCropOverlay(context, frame.width, frame.height);
    const out = this.el("crop-modal-out-canvas");
    const rect = this.getActiveCropRect() || { x: 0, y: 0, width: frame.width, height: frame.height };
    out.width = rect.width;
    out.height = rect.height;
    out.getContext("2d").putImageData(image, -rect.x, -rect.y, rect.x, rect.y, rect.width, rect.height);
    this.syncEditorTimeline("crop");
  }

  syncEditorTimeline(kind) {
    const seek = this.el(kind + "-modal-seek");
    const time = this.el(kind + "-modal-time");
    if (!seek || !time) return;
    const total = this.previewTotalFrames();
    seek.min = "0";
    seek.max = String(total - 1);
    if (document.activeElement !== seek) seek.value = String(clampNumber(this.currentPreviewFrame, 0, total - 1));
    time.textContent = formatPreviewTime(Number(seek.value) / this.previewFps()) + " / " + this.previewDurationText();
  }

  onEditorSeekInput(kind) {
    const seek = this.el(kind + "-modal-seek");
    this.el(kind + "-modal-time").textContent =
      formatPreviewTime(Number(seek.value) / this.previewFps()) + " / " + this.previewDurationText();
  }

  onEditorSeekCommit(kind) {
    this.seekPreview(Number(this.el(kind + "-modal-seek").value));
  }

  onModalCropInputsChange() {
    this.paintCropModal();
    this.paintPreview();
  }

  cropModalSize() {
    const size = this.cropModalSourceSize() || { width: 1, height: 1 };
    return { width: Math.max(1, size.width), height: Math.max(1, size.height) };
  }

  alignCropCenter() {
    const { width: W, height: H } = this.cropModalSize();
    const width = this.numberOrNull(this.el("modal-crop-w").value) || W;
    const height = this.numberOrNull(this.el("modal-crop-h").value) || H;
    this.writeCropModalFields(centredCropRect(W, H, width, height));
    this.onModalCropInputsChange();
  }

  applyCropAspect(rw, rh) {
    const { width: W, height: H } = this.cropModalSize();
    this.writeCropModalFields(cropRectForAspect(W, H, rw, rh));
    this.el("crop-aspect-keep").value = rw + ":" + rh;
    this.onModalCropInputsChange();
  }

  onCropAspectSelect() {
    const value = this.el("crop-aspect-keep").value;
    const match = /^(\d+):(\d+)$/.exec(value || "");
    if (match && Number(match[1]) > 0 && Number(match[2]) > 0) {
      this.applyCropAspect(Number(match[1]), Number(match[2]));
      return;
    }
    const { width: W, height: H } = this.cropModalSize();
    this.writeCropModalFields({ x: 0, y: 0, width: W, height: H });
    this.el("crop-aspect-keep").value = "keep";
    this.onModalCropInputsChange();
  }

  resetCropModal() {
    this.el("crop-aspect-keep").value = "keep";
    this.onCropAspectSelect();
  }

  async applyCropModal() {
    const jobId = this._cropModalJobId;
    const size = this.cropModalSourceSize();
    if (!jobId || !size) return;
    const rect = this.readCropModalRect();
    const whole = rect.x === 0 && rect.y === 0 && rect.width === size.width && rect.height === size.height;
    this.closeCropModal();
    await this.applyJobOverride(jobId, { crop: whole ? null : rect });
  }

  closeCropModal() {
    this.stopPreviewPlayback();
    this.hideOverlay("modal-crop");
    this._cropModalJobId = null;
    this.cropDrag = null;
    this._cropDragCanvas = null;
    this.paintPreview();
  }

  // -- trim editor --

  trimTotal() {
    const job = this.findJob(this._trimModalJobId);
    const probed = job && job.duration_secs > 0 && job.fps > 0 ? Math.round(job.duration_secs * job.fps) : 0;
    const total = Number(this.previewInfo && this.previewInfo.total_frames) || Number(job && job.total_frames) || probed;
    return Math.max(1, Math.floor(total));
  }

  async openTrimForJob(jobId) {
    const job = this.editorJob(jobId, "_trimModalJobId", "trim-modal-file");
    if (!job) return;
    this.selectJobForEditor(jobId);
    this.showModal("modal-trim");
    try {
      await this.loadPreview(jobId);
    } catch (error) {
      console.warn("trim editor preview failed:", error);
    }
    if (this._trimModalJobId !== jobId) return;
    const settings = this.getSettingsForJob(jobId);
    const total = this.trimTotal();
    let first = settings.start_frame !== null && settings.start_frame !== undefined ? Number(settings.start_frame) + 1 : 1;
    let last = settings.end_frame !== null && settings.end_frame !== undefined ? Number(settings.end_frame) : total;
    if (!Number.isFinite(first) || first < 1) first = 1;
    if (!Number.isFinite(last) || last < first) last = total;
    first = Math.min(first, total);
    last = Math.min(last, total);
    for (const id of ["trim-range-start", "trim-range-end", "trim-modal-seek"]) {
      this.el(id).min = "0";
      this.el(id).max = String(total - 1);
    }
    this.el("trim-range-start").value = String(first - 1);
    this.el("trim-range-end").value = String(last - 1);
    for (const id of ["trim-start-frame", "trim-end-frame"]) {
      this.el(id).min = "1";
      this.el(id).max = String(total);
    }
    this.el("trim-start-frame").value = String(first);
    this.el("trim-end-frame").value = String(last);
    this.paintTrimModal();
    this.updateTrimFill();
  }

  paintTrimModal() {
    const frame = this.lastPreviewFrame;
    if (frame && frame.rgba && frame.rgba.length) {
      const canvas = this.el("trim-modal-canvas");
      canvas.width = frame.width;
      canvas.height = frame.height;
      const context = canvas.getContext("2d");
      const image = context.createImageData(frame.width, frame.height);
      image.data.set(frame.rgba);
      context.putImageData(image, 0, 0);
    }
    this.syncEditorTimeline("trim");
  }

  onTrimRangeChange(which) {
    const start = this.el("trim-range-start");
    const end = this.el("trim-range-end");
    if (which === "start" && Number(start.value) > Number(end.value)) end.value = start.value;
    if (which === "end" && Number(end.value) < Number(start.value)) start.value = end.value;
    this.el("trim-start-frame").value = String(Number(start.value) + 1);
    this.el("trim-end-frame").value = String(Number(end.value) + 1);
    this.updateTrimFill();
    this.seekPreview(Number((which === "end" ? end : start).value));
  }

  onTrimFrameInputsChange() {
    const total = this.trimTotal();
    const firstNumber = Math.floor(Number(this.el("trim-start-frame").value));
    const first = clampNumber(Number.isFinite(firstNumber) ? firstNumber : 1, 1, total);
    const lastNumber = Math.floor(Number(this.el("trim-end-frame").value));
    const last = clampNumber(Number.isFinite(lastNumber) ? lastNumber : first, first, total);
    this.el("trim-start-frame").value = String(first);
    this.el("trim-end-frame").value = String(last);
    this.el("trim-range-start").value = String(first - 1);
    this.el("trim-range-end").value = String(last - 1);
    this.updateTrimFill();
  }

  updateTrimFill() {
    const total = this.trimTotal();
    const divisor = total > 1 ? total - 1 : 1;
    const first = Number(this.el("trim-range-start").value);
    const last = Number(this.el("trim-range-end").value);
    const fill = this.el("trim-range-fill");
    fill.style.left = (first / divisor) * 100 + "%";
    fill.style.width = ((last - first) / divisor) * 100 + "%";
    const fps = Math.max(1, Number(this.previewInfo && this.previewInfo.fps) || 0);
    this.el("trim-range-summary").textContent = last - first + 1 + "f · " + formatPreviewTime((last - first) / fps);
  }

  trimStepFrame(step) {
    this.seekPreview(Math.max(0, this.currentPreviewFrame + step));
  }

  toggleTrimPlayback() {
    if (this.previewPlaying) this.stopPreviewPlayback();
    else this.startPreviewPlayback();
  }

  async applyTrimModal() {
    const jobId = this._trimModalJobId;
    if (!jobId) return;
    const firstNumber = Math.floor(Number(this.el("trim-start-frame").value));
    const first = Math.max(1, Number.isFinite(firstNumber) ? firstNumber : 1);
    const lastText = this.el("trim-end-frame").value;
    const lastNumber = Math.floor(Number(lastText));
    const last = lastText === "" || !Number.isFinite(lastNumber) ? first : Math.max(first, lastNumber);
    const previewTotal = Number(this.previewInfo && this.previewInfo.total_frames) || this.trimTotal();
    const whole = first === 1 && last >= previewTotal;
    this.closeTrimModal();
    await this.applyJobOverride(jobId, { start_frame: whole ? null : first - 1, end_frame: whole ? null : last });
    if (jobId === this.selectedJobId) this.loadFrameRangeFromJob(jobId);
  }

  async clearTrimForJob() {
    const jobId = this._trimModalJobId;
    if (!jobId) return;
    const total = this.trimTotal();
    this.el("trim-range-start").value = "0";
    this.el("trim-range-end").value = String(total - 1);
    this.el("trim-start-frame").value = "1";
    this.el("trim-end-frame").value = String(total);
    this.updateTrimFill();
    await this.applyJobOverride(jobId, { start_frame: null, end_frame: null });
    if (jobId === this.selectedJobId) this.loadFrameRangeFromJob(jobId);
  }

  closeTrimModal() {
    this.stopPreviewPlayback();
    this.hideOverlay("modal-trim");
    this._trimModalJobId = null;
  }

  // -- watermark dialogs --

  openJobTextWm(jobId) {
    const job = this.editorJob(jobId, "_jobWmId", "job-text-wm-file");
    if (!job) return;
    const mark = this.getSettingsForJob(jobId).text_watermark;
    this.el("job-wm-text").value = (mark && mark.text) || "";
    this.el("job-wm-text-color").value = (mark && mark.color) || "#FF3333";
    this.el("job-wm-text-outline").value = (mark && mark.outline_color) || "#FFFFFF";
    this.el("job-wm-text-font").value = (mark && mark.font_family) || "auto";
    this.el("job-wm-text-pos").value = (mark && mark.position) || "bottom_right";
    this.el("job-wm-text-size").value = String((mark && mark.font_size) || 36);
    this.el("job-wm-text-opacity").value = String(mark && Number.isFinite(mark.opacity) ? Math.round(mark.opacity * 100) : 90);
    this.updateWatermarkSliderLabels(this.el("modal-job-text-wm"));
    this.showModal("modal-job-text-wm");
  }

  async applyJobTextWmModal() {
    const jobId = this._jobWmId;
    if (!jobId) return;
    const text = this.el("job-wm-text").value.trim();
    const opacity = Number(this.el("job-wm-text-opacity").value);
    const size = Number(this.el("job-wm-text-size").value);
    const mark = text
      ? {
          text,
          position: this.el("job-wm-text-pos").value || "bottom_right",
          opacity: (Number.isFinite(opacity) ? opacity : 90) / 100,
          font_size: Number.isFinite(size) ? size : 36,
          color: this.el("job-wm-text-color").value || "#FF3333",
          outline_color: this.el("job-wm-text-outline").value || "#FFFFFF",
          font_family: this.el("job-wm-text-font").value || "auto",
        }
      : null;
    this.closeJobWm("modal-job-text-wm");
    await this.applyJobOverride(jobId, { text_watermark: mark });
  }

  openJobImageWm(jobId) {
    const job = this.editorJob(jobId, "_jobWmId", "job-image-wm-file");
    if (!job) return;
    const mark = this.getSettingsForJob(jobId).watermark;
    this._jobWmPath = (mark && mark.image_path) || null;
    this.el("job-wm-img-pos").value = (mark && mark.position) || "bottom_right";
    this.el("job-wm-img-opacity").value = String(mark && Number.isFinite(mark.opacity) ? Math.round(mark.opacity * 100) : 80);
    this.el("job-wm-img-scale").value = String(mark && Number.isFinite(mark.scale) ? Math.round(mark.scale * 100) : 50);
    this.updateJobWmPath();
    this.updateWatermarkSliderLabels(this.el("modal-job-image-wm"));
    this.showModal("modal-job-image-wm");
  }

  updateJobWmPath() {
    this.el("job-wm-path").textContent = this._jobWmPath ? fileNameOf(this._jobWmPath) : i18n.t("watermark.none");
    this.el("job-btn-clear-wm").disabled = !this._jobWmPath;
  }

  async selectJobWatermark() {
    const path = await this.pickImage("Images", ["png", "jpg", "jpeg", "webp", "bmp", "gif"]);
    if (!path) return;
    this._jobWmPath = path;
    this.updateJobWmPath();
  }

  clearJobWatermark() {
    this._jobWmPath = null;
    this.updateJobWmPath();
  }

  async applyJobImageWmModal() {
    const jobId = this._jobWmId;
    if (!jobId) return;
    const opacity = Number(this.el("job-wm-img-opacity").value);
    const scale = Number(this.el("job-wm-img-scale").value);
    const mark = this._jobWmPath
      ? {
          image_path: this._jobWmPath,
          position: this.el("job-wm-img-pos").value || "bottom_right",
          opacity: (Number.isFinite(opacity) ? opacity : 80) / 100,
          scale: (Number.isFinite(scale) ? scale : 50) / 100,
        }
      : null;
    this.closeJobWm("modal-job-image-wm");
    await this.applyJobOverride(jobId, { watermark: mark });
  }

  closeJobWm(id) {
    this.hideOverlay(id);
    this._jobWmId = null;
    this._jobWmPath = null;
  }

  // ---- Preview drawer ----

  togglePreviewPanel(open) {
    const next = typeof open === "boolean" ? open : !this.previewPanelOpen;
    this.previewPanelOpen = next;
    this.el("preview-drawer").hidden = !next;
    document.body.classList.toggle("preview-open", next);
    if (!next) this.stopPreviewPlayback();
    else requestAnimationFrame(() => this.paintPreview());
  }

  ensurePreviewVisible() {
    if (!this.previewPanelOpen) this.togglePreviewPanel(true);
  }

  setPreviewPlaceholder(text) {
    this.el("preview-placeholder-text").textContent = text;
    this.el("preview-placeholder").hidden = false;
    this.el("preview-stage").hidden = true;
    this.el("preview-canvas").hidden = true;
  }

  showPreviewLoading() {
    this.stopPreviewPlayback();
    this.lastPreviewFrame = null;
    this.previewImageData = null;
    this.previewSeekDragging = false;
    this.previewNeedsResync = false;
    this.cropDrag = null;
    this.clearPreviewCanvas();
    this.setPreviewPlaceholder(i18n.t("preview.loading"));
    this.el("preview-controls").hidden = true;
    this.el("preview-media-meta").textContent = "";
  }

  async loadPreview(jobId) {
    if (!this.findJob(jobId)) return;
    this.stopPreviewPlayback();
    this.previewLoading = true;
    const token = ++this.previewLoadToken;
    this.showPreviewLoading();
    try {
      const detail = await this.invoke("get_job_detail", { jobId });
      if (token !== this.previewLoadToken) return;
      const path = detail && detail.swf_info && detail.swf_info.file_path;
      if (!path) throw new Error("Missing media path for preview");
      const info = await this.invoke("load_preview", { path });
      if (token !== this.previewLoadToken) return;
      this.previewInfo = info;
      this.previewInfoJobId = jobId;
      this.currentPreviewFrame = 0;
      this.previewNeedsResync = false;
      this.showPreviewControls(info);
      this.updateFrameRangeLimits((info && info.total_frames) || this.getSelectedTotalFrames());
      await this.refreshPreviewFrame(token);
      if (token !== this.previewLoadToken) return;
      if (!this.lastPreviewFrame) {
        this.clearPreviewCanvas();
        this.setPreviewPlaceholder(i18n.t("preview.empty"));
      }
    } catch (error) {
      if (token !== this.previewLoadToken) return;
      this.clearPreviewCanvas();
      this.lastPreviewFrame = null;
      this.previewImageData = null;
      this.previewInfo = null;
      this.previewInfoJobId = null;
      this.setPreviewPlaceholder(i18n.t("preview.loadFailed") + ": " + (error && error.message ? error.message : String(error)));
    } finally {
      if (token === this.previewLoadToken) this.previewLoading = false;
    }
  }

  async refreshPreviewFrame(token = this.previewLoadToken) {
    const frame = await this.fetchPreviewFrame("get_preview_frame");
    if (token !== this.previewLoadToken) return;
    this.updatePreviewFrameDisplay(frame);
  }

  // A frame without JSON through the bridge's byte door.
  fetchPreviewFrame(command) {
    return vantrel.previewFrame(command === "advance_preview_frame");
  }

  showPreviewControls(info) {
    this.el("preview-placeholder").hidden = true;
    this.el("preview-controls").hidden = false;
    const fps = Number(info && info.fps);
    const rate = Number.isFinite(fps) ? Math.round(fps * 100) / 100 : 0;
    this.el("preview-media-meta").textContent = (info.width || 0) + " × " + (info.height || 0) + " · " + rate + " fps";
    const seek = this.el("preview-seek");
    seek.min = "0";
    seek.max = String(Math.max(0, (Number(info.total_frames) || 0) - 1));
    seek.value = "0";
    this.el("inp-crop-x").max = String(Math.max(0, (info.width || 1) - 1));
    this.el("inp-crop-y").max = String(Math.max(0, (info.height || 1) - 1));
    this.el("inp-crop-w").max = String(info.width || 1);
    this.el("inp-crop-h").max = String(info.height || 1);
    this.syncPreviewTimeline(0);
    this.updatePlayButton();
    this.updatePreviewAudioButton();
  }

  updatePreviewFrameDisplay(frame) {
    if (!frame) return;
    this.currentPreviewFrame = Number(frame.frame) || 0;
    this.drawPreviewFrame(frame);
    this.syncPreviewTimeline(this.currentPreviewFrame);
  }

  drawPreviewFrame(frame) {
    const canvas = this.el("preview-canvas");
    if (!frame || !frame.rgba || !frame.rgba.length) {
      this.lastPreviewFrame = null;
      this.previewImageData = null;
      this.clearPreviewCanvas();
      return;
    }
    this.lastPreviewFrame = frame;
    if (canvas.width !== frame.width || canvas.height !== frame.height) {
      canvas.width = frame.width;
      canvas.height = frame.height;
      this.previewImageData = null;
    }
    this.paintPreview();
  }

  paintPreview() {
    const frame = this.lastPreviewFrame;
    const canvas = this.el("preview-canvas");
    if (frame && frame.rgba && frame.rgba.length) {
      this.el("preview-stage").hidden = false;
      canvas.hidden = false;
      const context = canvas.getContext("2d");
      if (canvas.width !== frame.width || canvas.height !== frame.height) {
        canvas.width = frame.width;
        canvas.height = frame.height;
        this.previewImageData = null;
      }
      if (!this.previewImageData) this.previewImageData = context.createImageData(frame.width, frame.height);
      this.previewImageData.data.set(frame.rgba);
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.putImageData(this.previewImageData, 0, 0);
      this.drawCropOverlay(context, frame.width, frame.height);
    }
    this.updateCropModeUi();
    if (this._cropModalJobId) this.paintCropModal();
    if (this._trimModalJobId) this.paintTrimModal();
  }

  clearPreviewCanvas() {
    const canvas = this.el("preview-canvas");
    const context = canvas.getContext("2d");
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, canvas.width, canvas.height);
    canvas.width = 1;
    canvas.height = 1;
  }

  previewFps() {
    return Math.max(1, Number(this.previewInfo && this.previewInfo.fps) || 0);
  }

  previewTotalFrames() {
    return Math.max(1, Number(this.previewInfo && this.previewInfo.total_frames) || 0);
  }

  previewDurationText() {
    const duration = Number(this.previewInfo && this.previewInfo.duration_secs);
    return formatPreviewTime(duration > 0 ? duration : (this.previewTotalFrames() - 1) / this.previewFps());
  }

  syncPreviewTimeline(frame) {
    const total = this.previewTotalFrames();
    const seek = this.el("preview-seek");
    if (!this.previewSeekDragging) {
      seek.max = String(total - 1);
      seek.value = String(clampNumber(frame, 0, total - 1));
    }
    this.el("preview-time-current").textContent = formatPreviewTime(frame / this.previewFps());
    this.el("preview-time-total").textContent = this.previewDurationText();
  }

  formatPreviewTime(seconds) {
    return formatPreviewTime(seconds);
  }

  previewSeekInput() {
    if (!this.previewInfo) return;
    this.previewSeekDragging = true;
    this.stopPreviewPlayback();
    this.el("preview-time-current").textContent = formatPreviewTime(Number(this.el("preview-seek").value) / this.previewFps());
  }

  previewSeekCommit() {
    this.previewSeekDragging = false;
    this.previewNeedsResync = false;
    this.seekPreview(Number(this.el("preview-seek").value));
  }

  async seekPreview(frame, fromPlayback = false) {
    if (!this.previewInfo) return;
    if (!fromPlayback) this.stopPreviewPlayback();
    try {
      await this.invoke("seek_preview", { frame: Math.max(0, Math.floor(frame)) });
      this.updatePreviewFrameDisplay(await this.fetchPreviewFrame("get_preview_frame"));
      this.previewNeedsResync = false;
    } catch (error) {
      console.error("seek_preview failed:", error);
    }
  }

  previewPlay() {
    if (!this.previewInfo || this.previewLoading) return;
    if (this.previewPlaying) this.stopPreviewPlayback();
    else this.startPreviewPlayback();
  }

  async startPreviewPlayback() {
    if (!this.previewInfo || this.previewPlaying) return;
    if (this.previewNeedsResync) {
      try {
        await this.invoke("seek_preview", { frame: this.currentPreviewFrame });
        this.updatePreviewFrameDisplay(await this.fetchPreviewFrame("get_preview_frame"));
      } catch (error) {
        console.error("seek_preview failed:", error);
      }
      this.previewNeedsResync = false;
    }
    if (!this.previewInfo || this.previewPlaying) return;
    this.ensurePreviewAudioContext();
    this.previewPlaying = true;
    this.updatePlayButton();
    const token = ++this.previewPlaybackToken;
    const delay = previewFrameDelayMs(this.previewInfo.fps);
    let deadline = performance.now();
    while (this.previewPlaying && token === this.previewPlaybackToken && this.previewInfo) {
      try {
        const frame = await this.fetchPreviewFrame("advance_preview_frame");
        if (token !== this.previewPlaybackToken) break;
        this.updatePreviewFrameDisplay(frame);
        this.queuePreviewAudio(frame);
      } catch (error) {
        console.error("advance_preview_frame failed:", error);
        if (token === this.previewPlaybackToken) this.stopPreviewPlayback();
        break;
      }
      deadline += delay;
      const wait = deadline - performance.now();
      if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    }
  }

  stopPreviewPlayback() {
    const wasPlaying = this.previewPlaying;
    this.previewPlaying = false;
    this.previewPlaybackToken += 1;
    this.stopPreviewAudio();
    if (wasPlaying) this.previewNeedsResync = true;
    this.updatePlayButton();
  }

  updatePlayButton() {
    const button = this.el("btn-play");
    if (!button) return;
    button.textContent = this.previewPlaying ? "▮▮" : "▶";
    button.title = i18n.t(this.previewPlaying ? "preview.pause" : "preview.play");
    button.disabled = !this.previewInfo;
    this.el("trim-play-btn").textContent = this.previewPlaying ? "❚❚" : "▶";
  }

  ensurePreviewAudioContext() {
    if (!this.previewAudioEnabled || !this.previewInfo || !this.previewInfo.has_audio) return;
    try {
      if (!this.previewAudioContext) {
        const Context = window.AudioContext || window.webkitAudioContext;
        if (!Context) return;
        this.previewAudioContext = new Context();
      }
      if (this.previewAudioContext.state === "suspended") this.previewAudioContext.resume().catch(() => {});
    } catch (error) {
      this.previewAudioContext = null;
    }
  }

  queuePreviewAudio(frame) {
    const context = this.previewAudioContext;
    if (!this.previewAudioEnabled || !context || !frame) return;
    const samples = frame.audio_pcm;
    const channels = Number(frame.audio_channels);
    const rate = Number(frame.audio_sample_rate);
    if (!samples || !samples.length || !(channels > 0) || !(rate > 0)) return;
    try {
      const planes = deinterleavePcm(samples, channels);
      if (!planes[0].length) return;
      const buffer = context.createBuffer(channels, planes[0].length, rate);
      planes.forEach((plane, channel) => buffer.getChannelData(channel).set(plane));
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      const start = Math.max(context.currentTime + 0.025, this.previewAudioNextTime);
      this.previewAudioNextTime = start + buffer.duration;
      this.previewAudioSources.add(source);
      source.onended = () => this.previewAudioSources.delete(source);
      source.start(start);
    } catch (error) {
      // Sound that cannot be played is skipped; the pictures go on.
    }
  }

  stopPreviewAudio() {
    for (const source of this.previewAudioSources) {
      try {
        source.stop();
      } catch (error) {
        // already ended
      }
    }
    this.previewAudioSources.clear();
    this.previewAudioNextTime = 0;
  }

  togglePreviewAudio() {
    if (!this.previewInfo || !this.previewInfo.has_audio) return;
    this.previewAudioEnabled = !this.previewAudioEnabled;
    if (!this.previewAudioEnabled) this.stopPreviewAudio();
    else if (this.previewPlaying) {
      this.previewNeedsResync = true;
      this.ensurePreviewAudioContext();
    }
    this.updatePreviewAudioButton();
  }

  updatePreviewAudioButton() {
    const button = this.el("btn-preview-audio");
    if (!button) return;
    const hasAudio = !!(this.previewInfo && this.previewInfo.has_audio);
    button.disabled = !hasAudio;
    button.classList.toggle("is-muted", hasAudio && !this.previewAudioEnabled);
    button.title = i18n.t(this.previewAudioEnabled ? "preview.mute" : "preview.unmute");
  }

  resetPreview() {
    this.stopPreviewPlayback();
    this.previewLoadToken += 1;
    this.previewLoading = false;
    this.previewInfo = null;
    this.previewInfoJobId = null;
    this.currentPreviewFrame = 0;
    this.lastPreviewFrame = null;
    this.previewImageData = null;
    this.previewSeekDragging = false;
    this.cropDrag = null;
    this.mediaAnalysis = null;
    this.clearPreviewCanvas();
    this.setPreviewPlaceholder(i18n.t("preview.selectFile"));
    this.el("preview-controls").hidden = true;
    this.el("preview-media-meta").textContent = "";
    this.updatePlayButton();
    this.updateCropModeUi();
    this.togglePreviewPanel(false);
  }

  async suspendPreviewForConversion(jobIds) {
    this.previewConversionStarting = true;
    this.previewSuspendedForConversion = true;
    this.previewConversionJobIds = new Set(jobIds);
    this.stopPreviewPlayback();
    try {
      await this.invoke("unload_preview", {});
    } catch (error) {
      console.error("unload_preview failed:", error);
    }
    this.previewInfo = null;
    this.previewInfoJobId = null;
    this.el("preview-controls").hidden = true;
    this.updatePlayButton();
    this.updatePreviewAudioButton();
  }

  async maybeRestorePreviewAfterConversion() {
    if (!this.previewSuspendedForConversion || this.previewConversionStarting || this.previewRestoreInProgress) return;
    const jobs = this.jobs || [];
    const waiting = jobs.some(
      (job) =>
        (this.previewConversionJobIds.has(job.job_id) && ["Pending", "Running", "Paused"].includes(job.status)) ||
        job.status === "Running" ||
        job.status === "Paused",
    );
    if (waiting) return;
    this.previewRestoreInProgress = true;
    try {
      this.previewSuspendedForConversion = false;
      this.previewConversionJobIds = new Set();
      if (this.selectedJobId && this.findJob(this.selectedJobId)) await this.loadPreview(this.selectedJobId);
    } finally {
      this.previewRestoreInProgress = false;
    }
  }

  previewSourceSize() {
    const frame = this.lastPreviewFrame;
    const width = (this.previewInfo && this.previewInfo.width) || (frame && frame.width) || 1;
    const height = (this.previewInfo && this.previewInfo.height) || (frame && frame.height) || 1;
    return { width: Math.max(1, width), height: Math.max(1, height) };
  }

  previewRectToSource(rect) {
    const source = this.previewSourceSize();
    const frame = this.lastPreviewFrame || source;
    return previewRectToSource(rect, source.width, source.height, frame.width, frame.height);
  }

  sourceRectToPreview(rect) {
    const source = this.previewSourceSize();
    const frame = this.lastPreviewFrame || source;
    return sourceRectToPreview(rect, source.width, source.height, frame.width, frame.height);
  }

  // The crop rectangle drawn over the frame, in frame pixels; null when none applies.
  getActiveCropRect() {
    const frame = this.lastPreviewFrame;
    if (!frame) return null;
    if (this.cropDrag) return this.cropDragRect();
    if (this._cropModalJobId) return this.sourceRectToPreview(this.readCropModalRect());
    if (this.el("chk-crop").checked) return this.sourceRectToPreview(this.readCropFromUi());
    return null;
  }

  cropDragRect() {
    const frame = this.lastPreviewFrame;
    const drag = this.cropDrag;
    const left = Math.max(0, Math.min(drag.startX, drag.currentX));
    const top = Math.max(0, Math.min(drag.startY, drag.currentY));
    const right = Math.min(frame.width, Math.max(drag.startX, drag.currentX));
    const bottom = Math.min(frame.height, Math.max(drag.startY, drag.currentY));
    const width = clampNumber(right - left, 1, frame.width - Math.min(left, frame.width - 1));
    const height = clampNumber(bottom - top, 1, frame.height - Math.min(top, frame.height - 1));
    return { x: Math.min(left, frame.width - 1), y: Math.min(top, frame.height - 1), width, height };
  }

  drawCropOverlay(context, frameWidth, frameHeight) {
    const rect = this.getActiveCropRect();
    if (!rect) return;
    context.save();
    context.fillStyle = "rgba(0, 0, 0, 0.45)";
    context.fillRect(0, 0, frameWidth, rect.y);
    context.fillRect(0, rect.y + rect.height, frameWidth, frameHeight - rect.y - rect.height);
    context.fillRect(0, rect.y, rect.x, rect.height);
    context.fillRect(rect.x + rect.width, rect.y, frameWidth - rect.x - rect.width, rect.height);
    const line = Math.max(1, Math.round(Math.min(frameWidth, frameHeight) / 240));
    context.strokeStyle = "rgba(255, 220, 80, 0.95)";
    context.lineWidth = line;
    context.setLineDash([6, 4]);
    context.strokeRect(rect.x + 0.5, rect.y + 0.5, Math.max(0, rect.width - 1), Math.max(0, rect.height - 1));
    context.restore();
  }

  updateCropModeUi() {
    const on = this.el("chk-crop").checked && !!this.lastPreviewFrame;
    this.el("preview-canvas").classList.toggle("crop-mode", on);
    const hint = this.el("preview-crop-hint");
    hint.classList.toggle("visible", on);
    hint.textContent = i18n.t("preview.cropHint");
  }

  // Binds the drag on a canvas once; without an argument on the drawer's and the crop editor's.
  setupCropDrag(canvas) {
    if (!canvas) {
      this.setupCropDrag(this.el("preview-canvas"));
      this.setupCropDrag(this.el("crop-modal-canvas"));
      return;
    }
    if (canvas.dataset.cropDragBound) return;
    canvas.dataset.cropDragBound = "1";
    canvas.addEventListener("mousedown", (event) => {
      if (event.button !== 0 || !this.lastPreviewFrame) return;
      const isEditor = canvas.id === "crop-modal-canvas";
      if (!isEditor && !this.el("chk-crop").checked) return;
      const point = this.frameCoordsFromEvent(event);
      if (!point) return;
      event.preventDefault();
      event.stopPropagation();
      this.stopPreviewPlayback();
      this._cropDragCanvas = canvas.id;
      this.cropDrag = { startX: point.x, startY: point.y, currentX: point.x, currentY: point.y };
      this.paintPreview();
    });
    if (this._cropDragWindowBound) return;
    this._cropDragWindowBound = true;
    window.addEventListener("mousemove", (event) => {
      if (!this.cropDrag) return;
      const point = this.frameCoordsFromEvent(event);
      if (point) {
        this.cropDrag.currentX = point.x;
        this.cropDrag.currentY = point.y;
      }
      this.paintPreview();
    });
    window.addEventListener("mouseup", (event) => {
      if (!this.cropDrag || event.button !== 0) return;
      const point = this.frameCoordsFromEvent(event);
      if (point) {
        this.cropDrag.currentX = point.x;
        this.cropDrag.currentY = point.y;
      }
      const spanX = Math.abs(this.cropDrag.currentX - this.cropDrag.startX);
      const spanY = Math.abs(this.cropDrag.currentY - this.cropDrag.startY);
      const rect = this.cropDragRect();
      const target = this._cropDragCanvas;
      this.cropDrag = null;
      this._cropDragCanvas = null;
      if (spanX >= 2 && spanY >= 2) {
        const source = this.previewRectToSource(rect);
        if (target === "crop-modal-canvas") {
          this.writeCropModalFields(source);
        } else {
          this.writeCropFields(DEFAULT_CROP_FIELDS, source);
          this.el("chk-crop").checked = true;
          this.el("crop-options").hidden = false;
          this.renderJobList();
          this.scheduleEstimate();
        }
      }
      this.paintPreview();
    });
  }

  frameCoordsFromEvent(event) {
    const canvas = this._cropModalJobId ? this.el("crop-modal-canvas") : this.el("preview-canvas");
    if (!this.lastPreviewFrame || !canvas) return null;
    const box = canvas.getBoundingClientRect();
    if (!(box.width > 0) || !(box.height > 0)) return null;
    return {
      x: clampNumber(Math.round(((event.clientX - box.left) * canvas.width) / box.width), 0, canvas.width),
      y: clampNumber(Math.round(((event.clientY - box.top) * canvas.height) / box.height), 0, canvas.height),
    };
  }

  // ---- Preferences ----

  mountConvertDefaultsInSettings() {
    const source = this.el("convert-defaults-source");
    const host = this.el("prefs-convert-host");
    if (!source || !host || host.dataset.mounted) return;
    while (source.firstChild) host.append(source.firstChild);
    host.dataset.mounted = "1";
    source.remove();
  }



  // The concurrency list offers 1, 2, 3, 4, 6 and 8; a stored value outside it is shown as one more choice
  // so that saving keeps it.
  fillMaxConcurrentList(value) {
    const list = this.el("set-max-concurrent");
    for (const option of [...list.options]) if (option.dataset.extra) option.remove();
    const count = Number(value) > 0 ? Math.floor(Number(value)) : 1;
    if (![...list.options].some((option) => Number(option.value) === count)) {
      const option = new Option(String(count), String(count));
      option.dataset.extra = "1";
      const after = [...list.options].find((entry) => Number(entry.value) > count);
      list.insertBefore(option, after || null);
    }
    list.value = String(count);
  }

  openSettings() {
    if (this.settings) {
      this.el("set-output-dir").value = this.settings.output_dir || "";
      this.fillMaxConcurrentList(this.settings.max_concurrent_jobs);
      this.el("set-force-cpu").checked = !!this.settings.force_software_encode;
      this.el("set-open-on-complete").checked = !!this.settings.open_output_on_complete;
    }
    this.showModal("modal-settings");
    this.setSettingsTab(this.settingsTab);
  }

  closeSettings() {
    this.hideOverlay("modal-settings");
  }

  setSettingsTab(tab) {
    const chosen = SETTINGS_TABS.includes(tab) ? tab : "basic";
    this.settingsTab = chosen;
    this.writeStorage("settingsTab", chosen);
    for (const button of document.querySelectorAll(".settings-tabs .settings-tab")) {
      const active = button.dataset.settingsTab === chosen;
      button.classList.toggle("is-active", active);
      button.setAttribute("aria-selected", active ? "true" : "false");
      button.tabIndex = active ? 0 : -1;
    }
    for (const name of SETTINGS_TABS) {
      const panel = this.el("settings-tab-" + name);
      if (panel) panel.hidden = name !== chosen;
    }
    if (chosen === "basic") this.refreshHwEncoderLabel();
    if (chosen === "ai") {
      if (typeof this.refreshAiTab === "function") this.refreshAiTab();
    }
  }

  async refreshHwEncoderLabel() {
    const label = this.el("lbl-hw-encoders");
    label.textContent = i18n.t("prefs.hwLoading");
    try {
      const names = await this.invoke("get_hw_encoders", {});
      if (!Array.isArray(names) || !names.length) {
        label.textContent = i18n.t("prefs.hwNone");
        return;
      }
      const forced = this.el("set-force-cpu").checked || !!(this.settings && this.settings.force_software_encode);
      label.textContent = names.join(", ") + (forced ? " (" + i18n.t("prefs.hwForcedOff") + ")" : "");
    } catch (error) {
      label.textContent = i18n.t("prefs.hwNone");
    }
  }

  async pickFolder(start) {
    try {
      const folder = await vantrel.dialog.open({ directory: true, multiple: false, defaultPath: start || undefined });
      return typeof folder === "string" && folder ? folder : null;
    } catch (error) {
      return null;
    }
  }

  async browseOutputDir() {
    const start =
      this.el("set-output-dir").value || this.el("convert-output-dir").value || (this.settings && this.settings.output_dir);
    const folder = await this.pickFolder(start);
    if (!folder) return;
    this.el("set-output-dir").value = folder;
    this.jobOutputDir = folder;
    this.updateOutputDirLabel();
  }

  async saveSettings() {
    const stored = this.settings || null;
    const folder = this.el("set-output-dir").value;
    const quality = Math.round(Number(this.el("rng-quality").value));
    const record = {
      // The command refuses an empty folder: an emptied field keeps the stored one.
      output_dir: folder || (stored && stored.output_dir) || "",
      default_format: this.el("sel-format").value || (stored && stored.default_format) || "mp4",
      default_quality: Number.isFinite(quality) ? quality : (stored && stored.default_quality) || 80,
      max_concurrent_jobs: Number(this.el("set-max-concurrent").value) || 1,
      ffmpeg_path: stored ? stored.ffmpeg_path ?? null : null,
      recent_files: stored && Array.isArray(stored.recent_files) ? stored.recent_files : [],
      last_import_dir: stored ? stored.last_import_dir ?? null : null,
      open_output_on_complete: this.el("set-open-on-complete").checked,
      force_software_encode: this.el("set-force-cpu").checked,
    };
    try {
      await this.invoke("save_settings", { settings: record });
    } catch (error) {
      console.error("save_settings failed:", error);
      return;
    }
    this.settings = record;
    this.jobOutputDir = record.output_dir || null;
    this.updateOutputDirLabel();
    this.closeSettings();
  }

  updateOutputDirLabel() {
    const stored = this.settings && this.settings.output_dir;
    if (stored && !this.jobOutputDir) this.jobOutputDir = stored;
    const shown = this.jobOutputDir || stored || "";
    const field = this.el("convert-output-dir");
    if (field) {
      field.value = shown;
      field.title = shown;
    }
    const dialogField = this.el("set-output-dir");
    if (dialogField && !dialogField.value) dialogField.value = shown;
  }

  async browseConvertOutputDir() {
    const start = this.el("convert-output-dir").value || this.jobOutputDir || (this.settings && this.settings.output_dir);
    const folder = await this.pickFolder(start);
    if (!folder) return;
    this.jobOutputDir = folder;
    this.el("set-output-dir").value = folder;
    this.updateOutputDirLabel();
    if (!this.settings) return;
    this.settings = Object.assign({}, this.settings, { output_dir: folder });
    try {
      await this.invoke("save_settings", { settings: this.settings });
    } catch (error) {
      console.warn("save_settings failed:", error);
    }
  }

  async openOutputFolder() {
    try {
      await this.invoke("open_output_folder", {});
    } catch (error) {
      console.error("open_output_folder failed:", error);
    }
  }

  // ---- AI Enhance page ----
  // The Video Enhance mode, the AI tab of the Settings dialog and the per-file AI dialog.

  bindEnhancePage() {
    this.bindEnhanceEvents();
    // The Settings dialog mounts its panels into prefs-convert-host; the AI tab joins them there.
    const host = document.getElementById("prefs-convert-host");
    const panel = document.getElementById("settings-tab-ai");
    if (host && panel && panel.parentElement !== host) host.appendChild(panel);
  }

  // Entering the Video Enhance mode.
  refreshEnhancePage() {
    this.refreshEnhanceEnv();
    this.syncEnhanceQualityTierUi();
  }

  bindEnhanceEvents() {
    if (this._enhanceListenBound) return;
    this._enhanceListenBound = true;
    Promise.resolve()
      .then(() => vantrel.listen("ai-enhance-progress", (message) => this.onEnhanceProgress(message && message.payload)))
      .catch((error) => console.warn("ai-enhance-progress listen failed:", error));
    const drop = document.getElementById("enhance-drop");
    if (!drop) return;
    drop.addEventListener("dragover", (event) => {
      event.preventDefault();
      drop.classList.add("is-dragover");
    });
    drop.addEventListener("dragleave", () => drop.classList.remove("is-dragover"));
    drop.addEventListener("drop", (event) => {
      event.preventDefault();
      drop.classList.remove("is-dragover");
    });
  }

  setEnhanceQualityTier(tier) {
    this.enhanceQualityTier = normalizeAiTier(tier);
    this.syncEnhanceQualityTierUi();
  }

  syncEnhanceQualityTierUi() {
    syncTierGroup("enhance-quality-tiers", this.enhanceQualityTier);
  }

  setAiQualityTier(tier) {
    this.aiQualityTier = normalizeAiTier(tier);
    syncTierGroup("ai-quality-tiers", this.aiQualityTier);
  }

  setJobAiTier(tier) {
    this._jobAiTier = normalizeAiTier(tier);
    syncTierGroup("job-ai-tiers", this._jobAiTier);
  }

  // One detection of the AI component (it checks files and graphics adapters): the report, kept for the start
  // of an enhancement, or null when the call failed.
  async detectAiEnhance() {
    try {
      this.enhanceReport = await this.invoke("detect_ai_enhance");
      return this.enhanceReport;
    } catch (error) {
      console.warn("detect_ai_enhance failed:", error);
      return null;
    }
  }

  async refreshEnhanceEnv() {
    const status = document.getElementById("enhance-env-status");
    status.textContent = i18n.t("enhance.envLoading");
    const report = await this.detectAiEnhance();
    if (report === null) {
      status.textContent = i18n.t("enhance.envMissing");
      return;
    }
    const models = Array.isArray(report && report.models) ? report.models : [];
    const present = models.filter((model) => model.present === true);

    const modelSelect = document.getElementById("enhance-model-id");
    const options = [{ value: "auto", text: i18n.t("enhance.modelAuto"), disabled: false }];
    for (const model of present.length ? present : models) {
      const name = model.displayName || model.id;
      options.push({
        value: model.id,
        text: model.present === true ? name : name + " (missing)",
        disabled: model.present !== true,
      });
    }
    fillSelect(modelSelect, options);
    fillSelect(document.getElementById("enhance-gpu"), [
      { value: "auto", text: i18n.t("enhance.gpuAuto") },
      { value: "-1", text: i18n.t("enhance.gpuCpu") },
    ]);

    status.textContent =
      report && report.readyForSmoke === true
        ? i18n.t("enhance.envReady", { models: present.length })
        : i18n.t("enhance.envMissing");

    const recommend = document.getElementById("enhance-recommend");
    const recommended = report && report.recommended;
    const parts = [];
    if (recommended && recommended.modelId) parts.push(recommended.modelId);
    if (recommended && recommended.scale) parts.push(recommended.scale + "×");
    recommend.textContent = parts.length ? i18n.t("enhance.recommend", { detail: parts.join(" · ") }) : "";
    recommend.hidden = !parts.length;
  }

  async enhancePickVideo() {
    let answer;
    try {
      answer = await vantrel.dialog.open({
        multiple: false,
        filters: [{ name: i18n.t("dialog.mediaFiles"), extensions: UI_MEDIA_EXTENSIONS.slice() }],
      });
    } catch (error) {
      console.warn("the open dialog failed:", error);
      return;
    }
    const path = Array.isArray(answer) ? answer[0] : answer;
    if (path) this.setEnhanceFile(path);
  }

  setEnhanceFile(path) {
    if (!path) return;
    this.enhanceFile = path;
    const label = document.getElementById("enhance-file-label");
    label.removeAttribute("data-i18n");
    label.textContent = String(path).split(/[\\/]/).pop();
    document.getElementById("enhance-original-meta").textContent = path;
    this.enhanceOutputPath = null;
    document.getElementById("btn-enhance-open").hidden = true;
    const result = document.getElementById("enhance-result");
    result.hidden = true;
    result.textContent = "";
  }

  async startEnhance() {
    if (!this.enhanceFile) {
      window.alert(i18n.t("enhance.needFile"));
      return;
    }
    if (!this.enhanceReport || this.enhanceReport.readyForSmoke !== true) {
      await this.refreshEnhanceEnv();
      if (!this.enhanceReport || this.enhanceReport.readyForSmoke !== true) {
        window.alert(i18n.t("enhance.needAi"));
        return;
      }
    }
    const value = (id) => document.getElementById(id).value;
    const automatic = (text) => !text || text === "auto";
    const model = value("enhance-model-id");
    const scale = value("enhance-scale");
    const gpu = value("enhance-gpu");
    const request = {
      inputPath: this.enhanceFile,
      outputDir: (this.settings && this.settings.output_dir) || null,
      modelId: automatic(model) ? null : model,
      scale: automatic(scale) ? null : parseInt(scale, 10),
      gpuId: automatic(gpu) ? null : parseInt(gpu, 10),
      contentPreset: value("enhance-preset") || "general",
      qualityTier: this.enhanceQualityTier || "balanced",
      segmentSecs: null,
    };
    // The running state is shown before the call: the job's first events may arrive before its answer.
    const showRunning = (running) => {
      document.getElementById("btn-enhance-start").disabled = running;
      document.getElementById("btn-enhance-cancel").hidden = !running;
      document.getElementById("enhance-progress").hidden = !running;
    };
    showRunning(true);
    document.getElementById("enhance-progress-msg").textContent = i18n.t("enhance.running");
    document.getElementById("btn-enhance-open").hidden = true;
    try {
      this.enhanceJobId = await this.invoke("start_ai_enhance_job", { request });
    } catch (error) {
      showRunning(false);
      window.alert(i18n.t("enhance.failed") + ": " + error);
    }
  }

  async cancelEnhance() {
    try {
      await this.invoke("cancel_ai_enhance_job");
    } catch (error) {
      console.warn("cancel_ai_enhance_job failed:", error);
    }
  }

  onEnhanceProgress(status) {
    if (!status) return;
    const percent = Number(status.percent) || 0;
    document.getElementById("enhance-progress").hidden = false;
    document.getElementById("enhance-progress-fill").style.width = percent + "%";
    document.getElementById("enhance-progress-pct").textContent = percent + "%";
    document.getElementById("enhance-progress-msg").textContent = status.message || "";
    const phase = status.phase;
    if (phase === "done" || phase === "failed" || phase === "cancelled") {
      document.getElementById("btn-enhance-start").disabled = false;
      document.getElementById("btn-enhance-cancel").hidden = true;
    }
    const result = document.getElementById("enhance-result");
    if (phase === "done" && status.outputPath) {
      this.enhanceOutputPath = status.outputPath;
      result.textContent = i18n.t("enhance.done", { path: status.outputPath });
      result.hidden = false;
      document.getElementById("btn-enhance-open").hidden = false;
    } else if (phase === "failed") {
      result.textContent = i18n.t("enhance.failed") + ": " + (status.error || status.message || "");
      result.hidden = false;
    } else if (phase === "cancelled") {
      result.textContent = i18n.t("enhance.cancelled");
      result.hidden = false;
    }
  }

  async openEnhanceOutput() {
    if (this.enhanceOutputPath === null || this.enhanceOutputPath === undefined) return;
    const path = String(this.enhanceOutputPath);
    const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
    const folder = cut > 0 ? path.slice(0, cut) : "";
    try {
      await this.invoke("open_path", { path: folder || path });
    } catch (error) {
      console.warn("open_path failed:", error);
    }
  }

  // The Settings dialog's AI tab: its status line and the conversion's AI line, from one detection.
  async refreshAiTab() {
    const label = document.getElementById("lbl-ai-enhance");
    const line = document.getElementById("convert-ai-env-status");
    label.textContent = i18n.t("prefs.aiLoading");
    line.textContent = i18n.t("enhance.envLoading");
    const report = await this.detectAiEnhance();
    line.textContent =
      report && report.readyForSmoke === true
        ? i18n.t("enhance.envReady", { models: presentModelCount(report) })
        : i18n.t("enhance.envMissing");
    if (!report || report.installed !== true) {
      label.textContent = i18n.t("prefs.aiNotInstalled");
    } else if (report.readyForSmoke === true) {
      label.textContent = i18n.t("prefs.aiReady", { models: presentModelCount(report) });
    } else {
      const messages = Array.isArray(report.messages) ? report.messages : [];
      label.textContent = i18n.t("prefs.aiPartial") + (messages.length ? " — " + messages[0] : "");
    }
  }

  async runAiEnhanceSmoke() {
    const buttonElement = document.getElementById("btn-ai-smoke");
    const label = document.getElementById("lbl-ai-enhance");
    buttonElement.disabled = true;
    label.textContent = i18n.t("prefs.aiSmokeRunning");
    try {
      const result = await this.invoke("run_ai_enhance_smoke", { request: null });
      if (result && result.ok === true) {
        label.textContent = i18n.t("prefs.aiSmokeOk", { ms: result.durationMs || 0 });
      } else {
        label.textContent = i18n.t("prefs.aiSmokeFail") + ": " + ((result && result.error) || i18n.t("prefs.aiSmokeFail"));
      }
    } catch (error) {
      label.textContent = i18n.t("prefs.aiSmokeFail") + ": " + error;
      console.warn("run_ai_enhance_smoke failed:", error);
    } finally {
      buttonElement.disabled = false;
    }
  }

  onAiEnhanceToggle() {
    this.aiEnhance = document.getElementById("chk-ai-enhance").checked;
    const options = document.getElementById("ai-enhance-options");
    options.classList.toggle("is-disabled", !this.aiEnhance);
    options.setAttribute("aria-disabled", this.aiEnhance ? "false" : "true");
    if (typeof this.scheduleEstimate === "function") this.scheduleEstimate();
  }

  openJobAi(jobId) {
    this._jobAiId = jobId;
    const job = (this.jobs || []).find((entry) => entry.job_id === jobId || entry.id === jobId) || {};
    document.getElementById("job-ai-file").textContent = job.file_name || job.file_path || jobId;
    const settings = (typeof this.getSettingsForJob === "function" && this.getSettingsForJob(jobId)) || {};
    document.getElementById("job-ai-enable").checked = settings.ai_enhance === true;
    document.getElementById("job-ai-content").value = settings.ai_content_preset || "general";
    this.setJobAiTier(settings.ai_quality_tier || this.aiQualityTier || "balanced");
    this.showModal("modal-job-ai");
  }

  applyJobAiModal() {
    if (!this._jobAiId) return;
    const patch = {
      ai_enhance: document.getElementById("job-ai-enable").checked,
      ai_quality_tier: this._jobAiTier || "balanced",
      ai_content_preset: document.getElementById("job-ai-content").value || "general",
    };
    if (typeof this.applyJobOverride === "function") this.applyJobOverride(this._jobAiId, patch);
    this.closeModal("modal-job-ai");
    this._jobAiId = null;
  }
}

// ---- AI Enhance page helpers ----

// "fast" and "high" stay; anything else is "balanced".
function normalizeAiTier(tier) {
  return tier === "fast" || tier === "high" ? tier : "balanced";
}

function syncTierGroup(groupId, tier) {
  const group = document.getElementById(groupId);
  if (!group) return;
  for (const element of group.querySelectorAll(".quality-tier")) {
    element.classList.toggle("is-active", element.dataset.tier === tier);
  }
}

// Replaces the options, keeping the selected value when it is still offered (else the first option).
function fillSelect(select, options) {
  if (!select) return;
  const kept = select.value;
  select.textContent = "";
  for (const option of options) {
    const element = document.createElement("option");
    element.value = option.value;
    element.textContent = option.text;
    element.disabled = !!option.disabled;
    select.appendChild(element);
  }
  const keep = options.some((option) => option.value === kept && !option.disabled);
  select.value = keep ? kept : options[0].value;
}

function presentModelCount(report) {
  return (Array.isArray(report.models) ? report.models : []).filter((model) => model.present === true).length;
}

// ---- DOM helpers ----

// An element with classes, attributes, a text (inserted as text) and children.
function h(tag, options = {}, children = []) {
  const element = document.createElement(tag);
  const classes = [].concat(options.class || []).filter(Boolean);
  if (classes.length) element.className = classes.join(" ");
  if (options.id) element.id = options.id;
  for (const [name, value] of Object.entries(options.attrs || {})) element.setAttribute(name, String(value));
  if (options.text !== undefined) element.textContent = String(options.text);
  for (const child of children) element.appendChild(child);
  return element;
}

// A button that keeps its click from reaching the card around it.
function button(classes, attrs, children, action) {
  const element = h("button", { class: classes, attrs: Object.assign({ type: "button" }, attrs) }, children);
  element.addEventListener("click", (event) => {
    event.stopPropagation();
    const result = action();
    if (result && typeof result.catch === "function") result.catch((error) => console.warn("action failed:", error));
  });
  element.addEventListener("dblclick", (event) => event.stopPropagation());
  return element;
}

function icon(name) {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("class", "icon icon-" + name);
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
  path.setAttribute("d", ICONS[name]);
  svg.appendChild(path);
  return svg;
}

function metaGrid(items) {
  return h(
    "div",
    { class: "job-meta-grid" },
    items.map(([iconName, text]) => h("span", { class: "job-meta-item" }, [icon(iconName), h("span", { text })])),
  );
}

function fillErrorLine(line, hint, errorText) {
  const code = (hint && hint.code) || "unknown";
  let title = i18n.t("error." + code);
  if (title === "error." + code) title = i18n.t("error.unknown");
  let tip = i18n.t("error." + code + ".tip");
  if (tip === "error." + code + ".tip") tip = (hint && hint.suggestion) || "";
  line.textContent = "";
  line.appendChild(h("span", { class: "job-card-error-title", text: title }));
  if (tip) line.appendChild(h("span", { class: "job-card-error-tip", text: tip }));
  line.title = (hint && hint.message) || errorText || "";
}

if (typeof module !== "undefined" && module.exports) {
  module.exports = {
    App,
    UI_MEDIA_EXTENSIONS,
    PRIMARY_OUTPUT_FORMATS,
    AUDIO_ONLY_FORMATS,
    PRIMARY_RESOLUTIONS,
    HIDDEN_FLASH_EXTENSIONS,
    getInputExtension,
    filterUiMediaPaths,
    isHiddenFlashInput,
    formatFileSize,
    formatJobDuration,
    formatEta,
    jobSpeedSuffix,
    jobSpeedTitle,
    jobDisplayName,
    getInputExt,
    resolutionLabel,
    formatVideoInfoLine,
    parseHandler,
    qualityValueForTier,
    tierFromQualityValue,
    jobBasicTierFromQuality,
    frameRangeToBackend,
    backendToFrameRange,
    selectedJobFrameRange,
    previewRectToSource,
    sourceRectToPreview,
    cropRectForAspect,
    formatPreviewTime,
    previewFrameDelayMs,
    resolutionLimitForFormat,
  };
}

if (typeof window !== "undefined" && typeof document !== "undefined" && typeof vantrel !== "undefined") {
  window.app = new App();
}
