// Formatting of the page's facts: extensions, sizes, durations, speeds and labels; no DOM.

export const UI_MEDIA_EXTENSIONS = Object.freeze([
  "flv", "avi", "mp4", "m4v", "webm", "mkv", "mov", "wmv", "ts", "m2ts", "mts", "mpg", "mpeg", "vob", "3gp",
  "3g2", "mp3", "wav", "aac", "m4a", "flac", "ogg", "oga", "wma", "opus", "aiff", "aif",
]);
export const PRIMARY_OUTPUT_FORMATS = Object.freeze(["mp4", "mov", "mkv", "webm", "avi", "mp3"]);
export const AUDIO_ONLY_FORMATS = Object.freeze(["mp3", "wav", "aac", "m4a", "flac"]);
export const PRIMARY_RESOLUTIONS = Object.freeze(["original", "1280x720", "1920x1080", "3840x2160"]);
export const HIDDEN_FLASH_EXTENSIONS = Object.freeze(["swf", "exe"]);
export const IMAGE_EXTENSIONS = Object.freeze(["png", "jpg", "jpeg", "webp", "bmp", "gif", "tif", "tiff"]);
export const SHORT_FORMAT_LABELS = Object.freeze([
  "MP4", "MOV", "MKV", "WEBM", "AVI", "MP3", "WAV", "GIF", "FLV", "WMV", "MPEG", "3GP",
]);
export const PRODUCT_PAGE_URL = "https://www.orbenta.com/products/vantrel";
export const POLL_PERIOD_MS = 1000;
export const SETTINGS_TABS = Object.freeze(["basic", "codec", "advanced", "ai"]);

// The extension of a path or file name: after a "?" or "#" nothing counts, then the last path part's text
// after its last dot, lower-cased; "" without a dot.
export function getInputExtension(path) {
  let text = String(path || "");
  const cut = text.search(/[?#]/);
  if (cut >= 0) text = text.slice(0, cut);
  const name = text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function filterUiMediaPaths(paths) {
  return (paths || []).filter((path) => UI_MEDIA_EXTENSIONS.includes(getInputExtension(path)));
}

export function isHiddenFlashInput(job) {
  return HIDDEN_FLASH_EXTENSIONS.includes(getInputExtension(job && job.file_name));
}

export function isFinishedStatus(status) {
  return status === "Completed" || status === "Failed" || status === "Cancelled";
}

export function isActiveStatus(status) {
  return status === "Running" || status === "Paused";
}

export function formatFileSize(bytes) {
  const size = Number(bytes) || 0;
  if (size <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let unit = 0;
  while (unit < units.length - 1 && size >= Math.pow(1024, unit + 1)) unit += 1;
  if (unit === 0) return size + " B";
  return (size / Math.pow(1024, unit)).toFixed(1) + " " + units[unit];
}

export function twoDigits(value) {
  return String(value).padStart(2, "0");
}

// "MM:SS", or "H:MM:SS" from one hour on; null without a duration.
export function formatJobDuration(job) {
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

export function formatEta(seconds) {
  if (seconds === null || seconds === undefined || !Number.isFinite(Number(seconds)) || Number(seconds) < 0) return "";
  const whole = Math.floor(Number(seconds));
  if (whole < 60) return whole + "s";
  if (whole < 3600) return Math.floor(whole / 60) + "m " + (whole % 60) + "s";
  return Math.floor(whole / 3600) + "h " + (Math.floor(whole / 60) % 60) + "m";
}

export function hasEta(job) {
  return job && job.eta_secs !== null && job.eta_secs !== undefined && Number(job.eta_secs) >= 0;
}

export function jobSpeedSuffix(job) {
  const parts = [];
  const speed = Number(job && job.speed_fps) || 0;
  if (speed > 0.05) parts.push(speed.toFixed(1) + " fps");
  if (hasEta(job)) parts.push("ETA " + formatEta(job.eta_secs));
  return parts.length ? " · " + parts.join(" · ") : "";
}

export function jobSpeedTitle(job) {
  const parts = [(Number(job && job.progress) || 0) + "%"];
  const speed = Number(job && job.speed_fps) || 0;
  if (speed !== 0) parts.push(speed.toFixed(2) + " fps");
  if (hasEta(job)) parts.push("ETA " + formatEta(job.eta_secs));
  return parts.join(" · ");
}

export function fileNameOf(path) {
  const text = String(path || "");
  return text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
}

// The file name a job's output gets by default: its name with the format's extension (a folder for frames).
export function plannedOutputName(job, format) {
  const stem = jobDisplayName(job);
  const id = String(format || "mp4");
  if (id.endsWith("_seq")) return stem;
  return stem + "." + (id === "avi_alpha" ? "avi" : id.startsWith("hevc_") ? id.slice(5) : id);
}

// The duration a job's output is to have: the frame range's, else the source's.
export function plannedDuration(job, settings) {
  const fps = Number(job && job.fps) || 0;
  const total = Number(job && job.total_frames) || 0;
  const start = settings && settings.start_frame !== null && settings.start_frame !== undefined ? Number(settings.start_frame) : null;
  const end = settings && settings.end_frame !== null && settings.end_frame !== undefined ? Number(settings.end_frame) : null;
  if (fps > 0 && (start !== null || end !== null)) {
    const last = end !== null ? end : total;
    return { duration_secs: Math.max(0, last - (start || 0)) / fps };
  }
  return job;
}

// The folder part of a path, without its last separator.
export function folderOf(path) {
  const text = String(path || "");
  const cut = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"));
  return cut > 0 ? text.slice(0, cut) : cut === 0 ? text.slice(0, 1) : "";
}

export function jobDisplayName(job) {
  const name = fileNameOf((job && (job.file_name || job.file_path)) || "");
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  if (stem) return stem;
  if (name) return name;
  return String((job && job.job_id) || "").slice(0, 8);
}

export function getInputExt(job) {
  const name = (job && (job.file_name || job.file_path)) || "";
  const match = /\.([A-Za-z0-9]+)$/.exec(fileNameOf(name));
  return match ? match[1].toUpperCase() : "";
}

const AUDIO_INPUT_EXTENSIONS = Object.freeze(["mp3", "wav", "aac", "m4a", "flac", "ogg", "oga", "wma", "opus", "aiff", "aif"]);

// An input without pictures: an audio extension and no picture size.
export function isAudioInput(job) {
  if (!job) return false;
  const audio = AUDIO_INPUT_EXTENSIONS.includes(getInputExtension(job.file_name || job.file_path));
  return audio && !(Number(job.width) > 0 && Number(job.height) > 0);
}

export function isImageJob(job) {
  return IMAGE_EXTENSIONS.includes(getInputExt(job).toLowerCase());
}

export function resolutionLabel(width, height) {
  const known = { "1280x720": "720p", "1920x1080": "1080p", "2560x1440": "2K", "3840x2160": "4K", "7680x4320": "8K" };
  return known[width + "x" + height] || width + "×" + height;
}

// The facts line of the file information box.
export function formatVideoInfoLine(job) {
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
