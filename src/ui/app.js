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
    this._applyingPreset = false;
    this.watermarkPath = null;
    this.jobOverrides = new Map();
    this.mediaAnalysis = null;
    this._autoAppliedRecommend = new Set();
    this._estimateTimer = null;

    // Per-job editors
    this._formatPickerJobId = null;
    this._jobBasicId = null;
    this._cropModalJobId = null;
    this._trimModalJobId = null;
    this._jobWmId = null;

    // Preview drawer
    this.previewPanelOpen = false;
    this.previewInfo = null;
    this.previewLoading = false;
    this.previewLoadToken = 0;
    this.previewSuspendedForConversion = false;
    this.previewConversionStarting = false;
    this.previewConversionJobIds = new Set();

    // Preferences
    this.jobOutputDir = null;

    // AI Enhance page
    this.aiEnhance = false;
    this.aiQualityTier = "balanced";
    this.enhanceFile = null;

    if (typeof document === "undefined") return;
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

  // Every tick while a job is active, every second tick otherwise.
  pollTick() {
    const busy = this.jobs.some((job) => isActiveStatus(job.status));
    if (busy || !this._idlePollSkip) this.refreshJobs();
    this._idlePollSkip = !busy;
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
      if (media.length) this.enhanceSetFile(media[0]);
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
    this.updateFrameRangeLimits(job ? job.total_frames : 0, { clamp: false });
    this.refreshAnalysis(jobId);
    this.scheduleEstimate();
    if (this.previewPanelOpen && !this.previewSuspendedForConversion && !this.jobs.some((entry) => isActiveStatus(entry.status))) {
      this.loadPreview(jobId);
    }
  }

  previewJob(jobId) {
    this.selectJob(jobId);
    this.ensurePreviewVisible();
    if (!this.previewSuspendedForConversion && !this.jobs.some((job) => isActiveStatus(job.status))) {
      if (!this.previewInfo || this.previewInfoJobId !== jobId) this.loadPreview(jobId);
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
      if (job.status !== "Completed" || previous.get(job.job_id) === "Completed") continue;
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

  checkForUpdate() {}

  renderUpdatePanel() {}

  installUpdate() {}

  // ---- Conversion settings panel and presets ----

  // The default settings as a complete ConvertSettings record.
  getBatchSettings() {
    return {
      output_format: "mp4",
      video_codec: null,
      width: null,
      height: null,
      fps: null,
      quality: 75,
      quality_tier: this.qualityTier,
      start_frame: null,
      end_frame: null,
      watermark: null,
      crop: null,
      alpha_channel: false,
      output_dir: this.jobOutputDir || (this.settings && this.settings.output_dir) || null,
      background_color: null,
      export_audio_sidecar: false,
      text_watermark: null,
      goal: this.processingGoal,
      compress_tier: "balanced",
      target_size_bytes: null,
      size_ratio: null,
      allow_downscale: false,
      allow_fps_drop: false,
      keep_audio_quality: true,
      rate_control: "quality",
      video_bitrate_kbps: null,
      audio_bitrate_kbps: null,
      preserve_subtitles: true,
      audio_track_index: null,
      accurate_target_size: false,
      ai_enhance: this.aiEnhance,
      ai_quality_tier: this.aiQualityTier,
      ai_content_preset: "general",
    };
  }

  getSettingsForJob(jobId) {
    const settings = this.getBatchSettings();
    const override = this.jobOverrides.get(jobId);
    return override ? Object.assign(settings, override) : settings;
  }

  setProcessingGoal(goal) {
    this.processingGoal = goal || "format_convert";
  }

  initSettingsControls() {}

  updateFrameRangeLimits() {}

  refreshAnalysis() {}

  scheduleEstimate() {}

  onLanguageChanged() {}

  // ---- Per-job editors ----

  openFormatPicker() {}

  openJobBasic() {}

  openCropForJob() {}

  openTrimForJob() {}

  openJobTextWm() {}

  openJobImageWm() {}

  closeCropModal() {
    const overlay = document.getElementById("modal-crop");
    if (overlay) overlay.style.display = "none";
  }

  closeTrimModal() {
    const overlay = document.getElementById("modal-trim");
    if (overlay) overlay.style.display = "none";
  }

  // ---- Preview drawer ----

  loadPreview() {}

  resetPreview() {}

  ensurePreviewVisible() {}

  setupCropDrag() {}

  async suspendPreviewForConversion(jobIds) {
    this.previewConversionStarting = true;
    this.previewSuspendedForConversion = true;
    this.previewConversionJobIds = new Set(jobIds);
  }

  maybeRestorePreviewAfterConversion() {
    if (this.previewConversionStarting) return;
    if (this.jobs.some((job) => this.previewConversionJobIds.has(job.job_id) && isActiveStatus(job.status))) return;
    this.previewSuspendedForConversion = false;
    this.previewConversionJobIds = new Set();
  }

  // ---- Preferences ----

  openSettings() {
    this.showModal("modal-settings");
    this.setSettingsTab(this.settingsTab);
  }

  setSettingsTab(tab) {
    this.settingsTab = SETTINGS_TABS.includes(tab) ? tab : "basic";
    this.writeStorage("settingsTab", this.settingsTab);
  }

  updateOutputDirLabel() {
    if (this.settings && this.settings.output_dir && !this.jobOutputDir) this.jobOutputDir = this.settings.output_dir;
  }

  mountConvertDefaultsInSettings() {}

  async openOutputFolder() {
    try {
      await this.invoke("open_output_folder");
    } catch (error) {
      console.warn("open_output_folder failed:", error);
    }
  }

  // ---- AI Enhance page ----

  bindEnhancePage() {}

  refreshEnhancePage() {}

  enhanceSetFile(path) {
    this.enhanceFile = path;
  }

  openJobAi() {}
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
  };
}

if (typeof window !== "undefined" && typeof document !== "undefined" && typeof vantrel !== "undefined") {
  window.app = new App();
}
