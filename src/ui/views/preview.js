// The preview drawer: frames, playback and its sound, the timeline and the crop drag on the frame.
import { cropView } from "../editors/crop.js";
import { trimView } from "../editors/trim.js";
import { i18n } from "../i18n.js";
import { registerActions } from "../lib/actions.js";
import { button, el } from "../lib/dom.js";
import { invoke } from "../lib/native.js";
import {
  clampNumber, DEFAULT_CROP_FIELDS, deinterleavePcm, formatPreviewTime, previewFrameDelayMs, previewRectToSource,
  sourceRectToPreview,
} from "../lib/settings_rules.js";
import { store } from "../lib/store.js";
import { queueView } from "./queue.js";
import { panelView } from "./settings_panel.js";

class PreviewView {
  constructor() {
    this.state = store.define("preview", {
      previewPanelOpen: false,
      previewInfo: null,
      previewInfoJobId: null,
      previewLoading: false,
      previewLoadToken: 0,
      currentPreviewFrame: 0,
      lastPreviewFrame: null,
      previewImageData: null,
      previewPlaying: false,
      previewPlaybackToken: 0,
      previewNeedsResync: false,
      previewSeekDragging: false,
      previewAudioEnabled: true,
      previewAudioContext: null,
      previewAudioSources: new Set(),
      previewAudioNextTime: 0,
      previewSuspendedForConversion: false,
      previewConversionStarting: false,
      previewConversionJobIds: new Set(),
      previewRestoreInProgress: false,
      cropDrag: null,
      _cropDragCanvas: null,
      _cropDragWindowBound: false,
    });
  }

  togglePreviewPanel(open) {
    const next = typeof open === "boolean" ? open : !this.state.previewPanelOpen;
    this.state.previewPanelOpen = next;
    el("preview-drawer").hidden = !next;
    document.body.classList.toggle("preview-open", next);
    if (!next) this.stopPreviewPlayback();
    else requestAnimationFrame(() => this.paintPreview());
  }

  ensurePreviewVisible() {
    if (!this.state.previewPanelOpen) this.togglePreviewPanel(true);
  }

  setPreviewPlaceholder(text) {
    el("preview-placeholder-text").textContent = text;
    el("preview-placeholder").hidden = false;
    el("preview-stage").hidden = true;
    el("preview-canvas").hidden = true;
  }

  showPreviewLoading() {
    this.stopPreviewPlayback();
    this.state.lastPreviewFrame = null;
    this.state.previewImageData = null;
    this.state.previewSeekDragging = false;
    this.state.previewNeedsResync = false;
    this.state.cropDrag = null;
    this.clearPreviewCanvas();
    this.setPreviewPlaceholder(i18n.t("preview.loading"));
    el("preview-controls").hidden = true;
    el("preview-media-meta").textContent = "";
  }

  async loadPreview(jobId) {
    if (!queueView.findJob(jobId)) return;
    this.stopPreviewPlayback();
    this.state.previewLoading = true;
    const token = ++this.state.previewLoadToken;
    this.showPreviewLoading();
    try {
      const detail = await invoke("get_job_detail", { jobId });
      if (token !== this.state.previewLoadToken) return;
      const path = detail && detail.swf_info && detail.swf_info.file_path;
      if (!path) throw new Error("Missing media path for preview");
      const info = await invoke("load_preview", { path });
      if (token !== this.state.previewLoadToken) return;
      this.state.previewInfo = info;
      this.state.previewInfoJobId = jobId;
      this.state.currentPreviewFrame = 0;
      this.state.previewNeedsResync = false;
      this.showPreviewControls(info);
      panelView.updateFrameRangeLimits((info && info.total_frames) || panelView.getSelectedTotalFrames());
      await this.refreshPreviewFrame(token);
      if (token !== this.state.previewLoadToken) return;
      if (!this.state.lastPreviewFrame) {
        this.clearPreviewCanvas();
        this.setPreviewPlaceholder(i18n.t("preview.empty"));
      }
    } catch (error) {
      if (token !== this.state.previewLoadToken) return;
      this.clearPreviewCanvas();
      this.state.lastPreviewFrame = null;
      this.state.previewImageData = null;
      this.state.previewInfo = null;
      this.state.previewInfoJobId = null;
      this.setPreviewPlaceholder(i18n.t("preview.loadFailed") + ": " + (error && error.message ? error.message : String(error)));
    } finally {
      if (token === this.state.previewLoadToken) this.state.previewLoading = false;
    }
  }

  async refreshPreviewFrame(token = this.state.previewLoadToken) {
    const frame = await this.fetchPreviewFrame("get_preview_frame");
    if (token !== this.state.previewLoadToken) return;
    this.updatePreviewFrameDisplay(frame);
  }

  // A frame without JSON through the bridge's byte door.
  fetchPreviewFrame(command) {
    return vantrel.previewFrame(command === "advance_preview_frame");
  }

  showPreviewControls(info) {
    el("preview-placeholder").hidden = true;
    el("preview-controls").hidden = false;
    const fps = Number(info && info.fps);
    const rate = Number.isFinite(fps) ? Math.round(fps * 100) / 100 : 0;
    el("preview-media-meta").textContent = (info.width || 0) + " × " + (info.height || 0) + " · " + rate + " fps";
    const seek = el("preview-seek");
    seek.min = "0";
    seek.max = String(Math.max(0, (Number(info.total_frames) || 0) - 1));
    seek.value = "0";
    el("inp-crop-x").max = String(Math.max(0, (info.width || 1) - 1));
    el("inp-crop-y").max = String(Math.max(0, (info.height || 1) - 1));
    el("inp-crop-w").max = String(info.width || 1);
    el("inp-crop-h").max = String(info.height || 1);
    this.syncPreviewTimeline(0);
    this.updatePlayButton();
    this.updatePreviewAudioButton();
  }

  updatePreviewFrameDisplay(frame) {
    if (!frame) return;
    this.state.currentPreviewFrame = Number(frame.frame) || 0;
    this.drawPreviewFrame(frame);
    this.syncPreviewTimeline(this.state.currentPreviewFrame);
  }

  drawPreviewFrame(frame) {
    const canvas = el("preview-canvas");
    if (!frame || !frame.rgba || !frame.rgba.length) {
      this.state.lastPreviewFrame = null;
      this.state.previewImageData = null;
      this.clearPreviewCanvas();
      return;
    }
    this.state.lastPreviewFrame = frame;
    if (canvas.width !== frame.width || canvas.height !== frame.height) {
      canvas.width = frame.width;
      canvas.height = frame.height;
      this.state.previewImageData = null;
      this.fitPreviewScreen(frame.width, frame.height);
    }
    this.paintPreview();
  }

  // The picture's box takes the picture's own proportions.
  fitPreviewScreen(width, height) {
    const screen = el("preview-screen");
    if (!screen || !(width > 0 && height > 0)) return;
    screen.style.aspectRatio = width + " / " + height;
    screen.classList.toggle("is-portrait", height > width);
  }

  // A conversion's start went through (or failed): the preview may come back once it is over.
  conversionStarted({ failed = false } = {}) {
    this.state.previewConversionStarting = false;
    if (failed) this.state.previewConversionJobIds = new Set();
  }

  endCropDrag() {
    this.state.cropDrag = null;
    this.state._cropDragCanvas = null;
  }

  paintPreview() {
    const frame = this.state.lastPreviewFrame;
    const canvas = el("preview-canvas");
    if (frame && frame.rgba && frame.rgba.length) {
      el("preview-stage").hidden = false;
      canvas.hidden = false;
      const context = canvas.getContext("2d");
      if (canvas.width !== frame.width || canvas.height !== frame.height) {
        canvas.width = frame.width;
        canvas.height = frame.height;
        this.state.previewImageData = null;
      }
      if (!this.state.previewImageData) this.state.previewImageData = context.createImageData(frame.width, frame.height);
      this.state.previewImageData.data.set(frame.rgba);
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.putImageData(this.state.previewImageData, 0, 0);
      this.drawCropOverlay(context, frame.width, frame.height);
    }
    this.updateCropModeUi();
    if (cropView.state._cropModalJobId) cropView.paintCropModal();
    if (trimView.state._trimModalJobId) trimView.paintTrimModal();
  }

  clearPreviewCanvas() {
    const canvas = el("preview-canvas");
    const context = canvas.getContext("2d");
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, canvas.width, canvas.height);
    canvas.width = 1;
    canvas.height = 1;
  }

  previewFps() {
    return Math.max(1, Number(this.state.previewInfo && this.state.previewInfo.fps) || 0);
  }

  previewTotalFrames() {
    return Math.max(1, Number(this.state.previewInfo && this.state.previewInfo.total_frames) || 0);
  }

  previewDurationText() {
    const duration = Number(this.state.previewInfo && this.state.previewInfo.duration_secs);
    return formatPreviewTime(duration > 0 ? duration : (this.previewTotalFrames() - 1) / this.previewFps());
  }

  syncPreviewTimeline(frame) {
    const total = this.previewTotalFrames();
    const seek = el("preview-seek");
    if (!this.state.previewSeekDragging) {
      seek.max = String(total - 1);
      seek.value = String(clampNumber(frame, 0, total - 1));
    }
    el("preview-time-current").textContent = formatPreviewTime(frame / this.previewFps());
    el("preview-time-total").textContent = this.previewDurationText();
  }

  formatPreviewTime(seconds) {
    return formatPreviewTime(seconds);
  }

  previewSeekInput() {
    if (!this.state.previewInfo) return;
    this.state.previewSeekDragging = true;
    this.stopPreviewPlayback();
    el("preview-time-current").textContent = formatPreviewTime(Number(el("preview-seek").value) / this.previewFps());
  }

  previewSeekCommit() {
    this.state.previewSeekDragging = false;
    this.state.previewNeedsResync = false;
    this.seekPreview(Number(el("preview-seek").value));
  }

  async seekPreview(frame, fromPlayback = false) {
    if (!this.state.previewInfo) return;
    if (!fromPlayback) this.stopPreviewPlayback();
    try {
      await invoke("seek_preview", { frame: Math.max(0, Math.floor(frame)) });
      this.updatePreviewFrameDisplay(await this.fetchPreviewFrame("get_preview_frame"));
      this.state.previewNeedsResync = false;
    } catch (error) {
      console.error("seek_preview failed:", error);
    }
  }

  previewPlay() {
    if (!this.state.previewInfo || this.state.previewLoading) return;
    if (this.state.previewPlaying) this.stopPreviewPlayback();
    else this.startPreviewPlayback();
  }

  async startPreviewPlayback() {
    if (!this.state.previewInfo || this.state.previewPlaying) return;
    if (this.state.previewNeedsResync) {
      try {
        await invoke("seek_preview", { frame: this.state.currentPreviewFrame });
        this.updatePreviewFrameDisplay(await this.fetchPreviewFrame("get_preview_frame"));
      } catch (error) {
        console.error("seek_preview failed:", error);
      }
      this.state.previewNeedsResync = false;
    }
    if (!this.state.previewInfo || this.state.previewPlaying) return;
    this.ensurePreviewAudioContext();
    this.state.previewPlaying = true;
    this.updatePlayButton();
    const token = ++this.state.previewPlaybackToken;
    const delay = previewFrameDelayMs(this.state.previewInfo.fps);
    let deadline = performance.now();
    while (this.state.previewPlaying && token === this.state.previewPlaybackToken && this.state.previewInfo) {
      try {
        const frame = await this.fetchPreviewFrame("advance_preview_frame");
        if (token !== this.state.previewPlaybackToken) break;
        this.updatePreviewFrameDisplay(frame);
        this.queuePreviewAudio(frame);
      } catch (error) {
        console.error("advance_preview_frame failed:", error);
        if (token === this.state.previewPlaybackToken) this.stopPreviewPlayback();
        break;
      }
      deadline += delay;
      const wait = deadline - performance.now();
      if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    }
  }

  stopPreviewPlayback() {
    const wasPlaying = this.state.previewPlaying;
    this.state.previewPlaying = false;
    this.state.previewPlaybackToken += 1;
    this.stopPreviewAudio();
    if (wasPlaying) this.state.previewNeedsResync = true;
    this.updatePlayButton();
  }

  updatePlayButton() {
    const button = el("btn-play");
    if (!button) return;
    button.textContent = this.state.previewPlaying ? "▮▮" : "▶";
    button.title = i18n.t(this.state.previewPlaying ? "preview.pause" : "preview.play");
    button.disabled = !this.state.previewInfo;
    el("trim-play-btn").textContent = this.state.previewPlaying ? "❚❚" : "▶";
  }

  ensurePreviewAudioContext() {
    if (!this.state.previewAudioEnabled || !this.state.previewInfo || !this.state.previewInfo.has_audio) return;
    try {
      if (!this.state.previewAudioContext) {
        const Context = window.AudioContext || window.webkitAudioContext;
        if (!Context) return;
        this.state.previewAudioContext = new Context();
      }
      if (this.state.previewAudioContext.state === "suspended") this.state.previewAudioContext.resume().catch(() => {});
    } catch (error) {
      this.state.previewAudioContext = null;
    }
  }

  queuePreviewAudio(frame) {
    const context = this.state.previewAudioContext;
    if (!this.state.previewAudioEnabled || !context || !frame) return;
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
      const start = Math.max(context.currentTime + 0.025, this.state.previewAudioNextTime);
      this.state.previewAudioNextTime = start + buffer.duration;
      this.state.previewAudioSources.add(source);
      source.onended = () => this.state.previewAudioSources.delete(source);
      source.start(start);
    } catch (error) {
      // Sound that cannot be played is skipped; the pictures go on.
    }
  }

  stopPreviewAudio() {
    for (const source of this.state.previewAudioSources) {
      try {
        source.stop();
      } catch (error) {
        // already ended
      }
    }
    this.state.previewAudioSources.clear();
    this.state.previewAudioNextTime = 0;
  }

  togglePreviewAudio() {
    if (!this.state.previewInfo || !this.state.previewInfo.has_audio) return;
    this.state.previewAudioEnabled = !this.state.previewAudioEnabled;
    if (!this.state.previewAudioEnabled) this.stopPreviewAudio();
    else if (this.state.previewPlaying) {
      this.state.previewNeedsResync = true;
      this.ensurePreviewAudioContext();
    }
    this.updatePreviewAudioButton();
  }

  updatePreviewAudioButton() {
    const button = el("btn-preview-audio");
    if (!button) return;
    const hasAudio = !!(this.state.previewInfo && this.state.previewInfo.has_audio);
    button.disabled = !hasAudio;
    button.classList.toggle("is-muted", hasAudio && !this.state.previewAudioEnabled);
    button.title = i18n.t(this.state.previewAudioEnabled ? "preview.mute" : "preview.unmute");
  }

  resetPreview() {
    this.stopPreviewPlayback();
    this.state.previewLoadToken += 1;
    this.state.previewLoading = false;
    this.state.previewInfo = null;
    this.state.previewInfoJobId = null;
    this.state.currentPreviewFrame = 0;
    this.state.lastPreviewFrame = null;
    this.state.previewImageData = null;
    this.state.previewSeekDragging = false;
    this.state.cropDrag = null;
    panelView.forgetAnalysis();
    this.clearPreviewCanvas();
    this.setPreviewPlaceholder(i18n.t("preview.selectFile"));
    el("preview-controls").hidden = true;
    el("preview-media-meta").textContent = "";
    this.updatePlayButton();
    this.updateCropModeUi();
    this.togglePreviewPanel(false);
  }

  async suspendPreviewForConversion(jobIds) {
    this.state.previewConversionStarting = true;
    this.state.previewSuspendedForConversion = true;
    this.state.previewConversionJobIds = new Set(jobIds);
    this.stopPreviewPlayback();
    try {
      await invoke("unload_preview", {});
    } catch (error) {
      console.error("unload_preview failed:", error);
    }
    this.state.previewInfo = null;
    this.state.previewInfoJobId = null;
    el("preview-controls").hidden = true;
    this.updatePlayButton();
    this.updatePreviewAudioButton();
  }

  async maybeRestorePreviewAfterConversion() {
    if (!this.state.previewSuspendedForConversion || this.state.previewConversionStarting || this.state.previewRestoreInProgress) return;
    const jobs = queueView.state.jobs || [];
    const waiting = jobs.some(
      (job) =>
        (this.state.previewConversionJobIds.has(job.job_id) && ["Pending", "Running", "Paused"].includes(job.status)) ||
        job.status === "Running" ||
        job.status === "Paused",
    );
    if (waiting) return;
    this.state.previewRestoreInProgress = true;
    try {
      this.state.previewSuspendedForConversion = false;
      this.state.previewConversionJobIds = new Set();
      if (queueView.state.selectedJobId && queueView.findJob(queueView.state.selectedJobId)) await this.loadPreview(queueView.state.selectedJobId);
    } finally {
      this.state.previewRestoreInProgress = false;
    }
  }

  previewSourceSize() {
    const frame = this.state.lastPreviewFrame;
    const width = (this.state.previewInfo && this.state.previewInfo.width) || (frame && frame.width) || 1;
    const height = (this.state.previewInfo && this.state.previewInfo.height) || (frame && frame.height) || 1;
    return { width: Math.max(1, width), height: Math.max(1, height) };
  }

  previewRectToSource(rect) {
    const source = this.previewSourceSize();
    const frame = this.state.lastPreviewFrame || source;
    return previewRectToSource(rect, source.width, source.height, frame.width, frame.height);
  }

  sourceRectToPreview(rect) {
    const source = this.previewSourceSize();
    const frame = this.state.lastPreviewFrame || source;
    return sourceRectToPreview(rect, source.width, source.height, frame.width, frame.height);
  }

  // The crop rectangle drawn over the frame, in frame pixels; null when none applies.
  getActiveCropRect() {
    const frame = this.state.lastPreviewFrame;
    if (!frame) return null;
    if (this.state.cropDrag) return this.cropDragRect();
    if (cropView.state._cropModalJobId) return this.sourceRectToPreview(cropView.readCropModalRect());
    if (el("chk-crop").checked) return this.sourceRectToPreview(panelView.readCropFromUi());
    return null;
  }

  cropDragRect() {
    const frame = this.state.lastPreviewFrame;
    const drag = this.state.cropDrag;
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
    const on = el("chk-crop").checked && !!this.state.lastPreviewFrame;
    el("preview-canvas").classList.toggle("crop-mode", on);
    const hint = el("preview-crop-hint");
    hint.classList.toggle("visible", on);
    hint.textContent = i18n.t("preview.cropHint");
  }

  // Binds the drag on a canvas once; without an argument on the drawer's and the crop editor's.
  setupCropDrag(canvas) {
    if (!canvas) {
      this.setupCropDrag(el("preview-canvas"));
      this.setupCropDrag(el("crop-modal-canvas"));
      return;
    }
    if (canvas.dataset.cropDragBound) return;
    canvas.dataset.cropDragBound = "1";
    canvas.addEventListener("mousedown", (event) => {
      if (event.button !== 0 || !this.state.lastPreviewFrame) return;
      const isEditor = canvas.id === "crop-modal-canvas";
      if (!isEditor && !el("chk-crop").checked) return;
      const point = this.frameCoordsFromEvent(event);
      if (!point) return;
      event.preventDefault();
      event.stopPropagation();
      this.stopPreviewPlayback();
      this.state._cropDragCanvas = canvas.id;
      this.state.cropDrag = { startX: point.x, startY: point.y, currentX: point.x, currentY: point.y };
      this.paintPreview();
    });
    if (this.state._cropDragWindowBound) return;
    this.state._cropDragWindowBound = true;
    window.addEventListener("mousemove", (event) => {
      if (!this.state.cropDrag) return;
      const point = this.frameCoordsFromEvent(event);
      if (point) {
        this.state.cropDrag.currentX = point.x;
        this.state.cropDrag.currentY = point.y;
      }
      this.paintPreview();
    });
    window.addEventListener("mouseup", (event) => {
      if (!this.state.cropDrag || event.button !== 0) return;
      const point = this.frameCoordsFromEvent(event);
      if (point) {
        this.state.cropDrag.currentX = point.x;
        this.state.cropDrag.currentY = point.y;
      }
      const spanX = Math.abs(this.state.cropDrag.currentX - this.state.cropDrag.startX);
      const spanY = Math.abs(this.state.cropDrag.currentY - this.state.cropDrag.startY);
      const rect = this.cropDragRect();
      const target = this.state._cropDragCanvas;
      this.state.cropDrag = null;
      this.state._cropDragCanvas = null;
      if (spanX >= 2 && spanY >= 2) {
        const source = this.previewRectToSource(rect);
        if (target === "crop-modal-canvas") {
          cropView.writeCropModalFields(source);
        } else {
          panelView.writeCropFields(DEFAULT_CROP_FIELDS, source);
          el("chk-crop").checked = true;
          el("crop-options").hidden = false;
          queueView.renderJobList();
          panelView.scheduleEstimate();
        }
      }
      this.paintPreview();
    });
  }

  frameCoordsFromEvent(event) {
    const canvas = cropView.state._cropModalJobId ? el("crop-modal-canvas") : el("preview-canvas");
    if (!this.state.lastPreviewFrame || !canvas) return null;
    const box = canvas.getBoundingClientRect();
    if (!(box.width > 0) || !(box.height > 0)) return null;
    return {
      x: clampNumber(Math.round(((event.clientX - box.left) * canvas.width) / box.width), 0, canvas.width),
      y: clampNumber(Math.round(((event.clientY - box.top) * canvas.height) / box.height), 0, canvas.height),
    };
  }
}

export const previewView = new PreviewView();
registerActions(previewView, ["previewPlay", "previewSeekCommit", "previewSeekInput", "togglePreviewAudio", "togglePreviewPanel"]);
