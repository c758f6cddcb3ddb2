// The default conversion settings and presets, and each job's own settings.
import { pickerView } from "../editors/format_picker.js";
import { watermarkView } from "../editors/watermark.js";
import { i18n } from "../i18n.js";
import { registerActions } from "../lib/actions.js";
import { openDialog } from "../lib/dialogs.js";
import { button, el } from "../lib/dom.js";
import {
  AUDIO_ONLY_FORMATS, fileNameOf, getInputExtension, isAudioInput, PRIMARY_OUTPUT_FORMATS, PRIMARY_RESOLUTIONS,
} from "../lib/format.js";
import { invoke } from "../lib/native.js";
import {
  backendToFrameRange, clampNumber, DEFAULT_CROP_FIELDS, previewRectToSource, qualityValueForTier,
  resolutionLimitForFormat, selectedJobFrameRange, sliderFillPercent, tierFromQualityValue, WATERMARK_FONTS,
  WATERMARK_POSITIONS,
} from "../lib/settings_rules.js";
import { store } from "../lib/store.js";
import { VEL_PRESETS, VEL_SOCIAL_PRESETS } from "../presets.js";
import { aiTabView } from "./ai_tab.js";
import { prefsView } from "./preferences.js";
import { previewView } from "./preview.js";
import { queueView } from "./queue.js";

// What an audio input without settings of its own is converted with: an audio format, no picture settings.
const AUDIO_OUTPUT = Object.freeze({
  output_format: "mp3",
  video_codec: null,
  width: null,
  height: null,
  fps: null,
  crop: null,
  watermark: null,
  text_watermark: null,
  background_color: null,
  alpha_channel: false,
  allow_downscale: false,
  export_audio_sidecar: false,
});

class SettingsPanelView {
  constructor() {
    this.state = store.define("panel", {
      processingGoal: "format_convert",
      qualityTier: "balanced",
      _presetVideoCodec: undefined,
      _applyingPreset: false,
      watermarkPath: null,
      jobOverrides: new Map(),
      mediaAnalysis: null,
      _autoAppliedRecommend: new Set(),
      frameRanges: new Map(), // job id → the range the frame fields gave it
      defaultsChosen: false, // the user chose a default (now or by saving it): no recommendation replaces it
      _estimateTimer: null,
      _frameRangeEdited: false,
      _frameRangeJobId: null,
    });
    this.estimatesAsked = 0;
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
    const format = el("sel-format").value;
    const audioOnly = this.isAudioOnlyFormat(format);
    const codecChoice = el("sel-video-codec").value;
    let width = null;
    let height = null;
    const resolution = el("sel-resolution").value;
    if (!audioOnly && resolution === "custom") {
      width = this.numberOrNull(el("inp-width").value) || null;
      height = this.numberOrNull(el("inp-height").value) || null;
    } else if (!audioOnly && /^\d+x\d+$/.test(resolution)) {
      [width, height] = resolution.split("x").map(Number);
    }
    const fpsChoice = el("sel-fps").value;
    const watermark =
      audioOnly || !this.state.watermarkPath
        ? null
        : {
            image_path: this.state.watermarkPath,
            position: el("sel-watermark-position").value,
            opacity: Number(el("rng-watermark-opacity").value) / 100,
            scale: Number(el("rng-watermark-scale").value) / 100,
          };
    const crop = audioOnly || !el("chk-crop").checked ? null : this.readCropFromUi();
    const text = el("inp-text-watermark").value.trim();
    const fontSize = Number(el("rng-text-watermark-size").value);
    const textWatermark =
      audioOnly || !text
        ? null
        : {
            text,
            position: el("sel-text-watermark-position").value || "bottom_right",
            opacity: Number(el("rng-text-watermark-opacity").value) / 100,
            font_size: Number.isFinite(fontSize) && el("rng-text-watermark-size").value !== "" ? fontSize : 36,
            color: el("inp-text-watermark-color").value || "#FF3333",
            outline_color: el("inp-text-watermark-outline").value || "#FFFFFF",
            font_family: el("sel-text-watermark-font").value || "auto",
          };
    const compressTier = el("sel-compress-tier").value || "balanced";
    const targetMb = Number(el("inp-target-mb").value);
    const ratio = Number(el("inp-size-ratio").value);
    const audioBitrate = el("sel-audio-bitrate").value;
    const track = el("sel-audio-track").value;
    const aiContent = el("sel-ai-content");
    return {
      output_format: format,
      video_codec: codecChoice !== "auto" ? codecChoice : this.state._presetVideoCodec || null,
      width,
      height,
      fps: audioOnly || fpsChoice === "original" ? null : Number(fpsChoice),
      quality: Math.round(Number(el("rng-quality").value)),
      quality_tier: this.state.qualityTier,
      start_frame: null,
      end_frame: null,
      watermark,
      crop,
      alpha_channel: !audioOnly && format === "avi_alpha",
      output_dir: prefsView.state.jobOutputDir || (prefsView.state.settings && prefsView.state.settings.output_dir) || null,
      background_color: audioOnly || !el("chk-bg-color").checked ? null : el("inp-bg-color").value || "#000000",
      export_audio_sidecar: el("chk-export-audio-sidecar").checked,
      text_watermark: textWatermark,
      goal: this.state.processingGoal,
      compress_tier: compressTier,
      target_size_bytes: compressTier === "target_size" && targetMb > 0 ? Math.round(targetMb * 1048576) : null,
      size_ratio: compressTier === "ratio" ? clampNumber(ratio / 100, 0.05, 0.95) : null,
      allow_downscale: width !== null && height !== null,
      allow_fps_drop: false,
      keep_audio_quality: audioBitrate === "auto",
      rate_control: "quality",
      video_bitrate_kbps: null,
      audio_bitrate_kbps: audioBitrate === "auto" ? null : Number(audioBitrate),
      preserve_subtitles: el("chk-preserve-subs").checked,
      audio_track_index: track === "default" || track === "" ? null : Number(track),
      accurate_target_size: el("chk-accurate-size").checked,
      ai_enhance: !!aiTabView.state.aiEnhance,
      ai_quality_tier: aiTabView.state.aiQualityTier || "balanced",
      ai_content_preset: (aiContent && aiContent.value) || "general",
    };
  }

  // A job's effective settings: its override over the defaults; the selected job's frame range follows the
  // frame fields once the user edited them.
  getSettingsForJob(jobId) {
    const settings = this.getBatchSettings();
    const override = this.state.jobOverrides.get(jobId);
    if (override) Object.assign(settings, override);
    const ranged = this.state.frameRanges.get(jobId);
    const stored = ranged || (override ? { start_frame: override.start_frame, end_frame: override.end_frame } : null);
    if (!override && isAudioInput(queueView.findJob(jobId)) && !this.isAudioOnlyFormat(settings.output_format)) {
      Object.assign(settings, AUDIO_OUTPUT);
    }
    if (jobId !== queueView.state.selectedJobId) {
      settings.start_frame = stored ? stored.start_frame ?? null : null;
      settings.end_frame = stored ? stored.end_frame ?? null : null;
      return settings;
    }
    const job = queueView.findJob(jobId);
    const edited = this.state._frameRangeEdited && this.state._frameRangeJobId === jobId;
    const range = selectedJobFrameRange(stored, this.readFrameRangeFields(), edited, (job && job.total_frames) || 0);
    settings.start_frame = range.start_frame;
    settings.end_frame = range.end_frame;
    return settings;
  }

  // What the panel keeps of a removed job.
  forgetJob(jobId) {
    this.state.jobOverrides.delete(jobId);
    this.state.frameRanges.delete(jobId);
    this.state._autoAppliedRecommend.delete(jobId);
  }

  // Drops what the panel keeps of jobs no longer in the list.
  keepOnlyJobs(ids) {
    for (const owned of [this.state.jobOverrides, this.state.frameRanges]) {
      for (const id of Array.from(owned.keys())) if (!ids.has(id)) owned.delete(id);
    }
  }

  // An editor's result becomes the job's override, which holds its frame range too.
  setOverride(jobId, settings) {
    this.state.jobOverrides.set(jobId, settings);
    this.state.frameRanges.delete(jobId);
  }

  forgetAnalysis() {
    this.state.mediaAnalysis = null;
  }

  readFrameRangeFields() {
    return { start: this.numberOrNull(el("inp-start-frame").value), end: this.numberOrNull(el("inp-end-frame").value) };
  }

  // Shows a job's stored range in the frame fields; they count as unedited again.
  loadFrameRangeFromJob(jobId) {
    const override = jobId ? this.state.jobOverrides.get(jobId) : null;
    const range = (jobId && this.state.frameRanges.get(jobId)) || override || {};
    const fields = backendToFrameRange(range.start_frame ?? null, range.end_frame ?? null);
    el("inp-start-frame").value = fields.start;
    el("inp-end-frame").value = fields.end;
    this.state._frameRangeJobId = jobId;
    this.state._frameRangeEdited = false;
  }

  // On selection: the job's stored range, unless the fields hold the user's edit for this same job.
  showSelectedFrameRange(jobId) {
    if (jobId !== this.state._frameRangeJobId || !this.state._frameRangeEdited) this.loadFrameRangeFromJob(jobId);
  }

  onFrameRangeInput() {
    this.state._frameRangeEdited = true;
  }

  onFrameRangeCommit(event) {
    this.state._frameRangeEdited = true;
    this.clampFrameRangeInputs(event && event.target);
    this.storeFrameRange();
    queueView.renderJobList();
    this.scheduleEstimate();
  }

  // The range of the frame fields for each checked job (or the selected one), clamped to each job's own
  // length; both fields empty clears it.
  storeFrameRange() {
    const fields = this.readFrameRangeFields();
    const targets = new Set(queueView.getTargetJobIds());
    if (queueView.state.selectedJobId) targets.add(queueView.state.selectedJobId);
    for (const jobId of targets) {
      const job = queueView.findJob(jobId);
      if (!job) continue;
      const override = this.state.jobOverrides.get(jobId);
      const kept = this.state.frameRanges.get(jobId) || (override ? { start_frame: override.start_frame, end_frame: override.end_frame } : null);
      const range = selectedJobFrameRange(kept, fields, true, Number(job.total_frames) || 0);
      if (fields.start === null && fields.end === null) {
        range.start_frame = null;
        range.end_frame = null;
      }
      this.state.frameRanges.set(jobId, range);
    }
    store.touch("panel");
  }

  getSelectedTotalFrames() {
    const job = queueView.findJob(queueView.state.selectedJobId);
    if (job && Number(job.total_frames) > 0) return Number(job.total_frames);
    if (previewView.state.previewInfo && Number(previewView.state.previewInfo.total_frames) > 0) return Number(previewView.state.previewInfo.total_frames);
    return 0;
  }

  updateFrameRangeLimits(total, options = {}) {
    const start = el("inp-start-frame");
    const end = el("inp-end-frame");
    const hint = el("lbl-frame-range-hint");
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
      this.state._frameRangeJobId = null;
      this.state._frameRangeEdited = false;
    } else if (options.clamp !== false) {
      this.clampFrameRangeInputs();
    }
  }

  clampFrameRangeInputs(activeField) {
    const total = this.getSelectedTotalFrames();
    if (total <= 0) return;
    const start = el("inp-start-frame");
    const end = el("inp-end-frame");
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
      const number = this.numberOrNull(el(id).value);
      return number === null ? low : Math.max(low, number);
    };
    return { x: read(ids[0], 0), y: read(ids[1], 0), width: read(ids[2], 1), height: read(ids[3], 1) };
  }

  writeCropFields(ids, rect) {
    [rect.x, rect.y, rect.width, rect.height].forEach((value, index) => {
      el(ids[index]).value = String(value);
    });
  }

  readCropFromUi() {
    return this.readCropFields(DEFAULT_CROP_FIELDS);
  }

  setProcessingGoal(goal) {
    this.state.processingGoal = goal || "format_convert";
    for (const button of document.querySelectorAll("#goal-tabs .goal-tab")) {
      button.classList.toggle("is-active", button.dataset.goal === this.state.processingGoal);
    }
    el("compress-options").hidden = this.state.processingGoal !== "compress";
    if (this.state.processingGoal === "compress") {
      this.state._presetVideoCodec = el("sel-compress-tier").value === "max_compress" ? "hevc" : undefined;
    }
    this.onCompressTierChange();
  }

  setQualityTier(tier) {
    const chosen = tier === "fast" || tier === "high" ? tier : "balanced";
    this.state.qualityTier = chosen;
    el("rng-quality").value = String(qualityValueForTier(chosen));
    if (!this.state._applyingPreset) {
      el("sel-compress-tier").value = { fast: "max_compress", high: "high_quality", balanced: "balanced" }[chosen];
      this.showCompressFields();
      this.state._presetVideoCodec = undefined;
    }
    this.markQualityTiers();
    this.scheduleEstimate();
    queueView.renderJobList();
  }

  markQualityTiers() {
    for (const button of document.querySelectorAll("#quality-tiers .quality-tier")) {
      button.classList.toggle("is-active", button.dataset.tier === this.state.qualityTier);
    }
  }

  syncQualityTierFromSlider() {
    this.state.qualityTier = tierFromQualityValue(el("rng-quality").value);
    this.markQualityTiers();
  }

  showCompressFields() {
    const tier = el("sel-compress-tier").value;
    el("field-target-size").hidden = tier !== "target_size";
    el("field-size-ratio").hidden = tier !== "ratio";
  }

  onCompressTierChange() {
    this.showCompressFields();
    const tier = el("sel-compress-tier").value;
    const quality = { high_quality: 90, balanced: 75, max_compress: 55 }[tier];
    if (quality !== undefined) el("rng-quality").value = String(quality);
    if (tier === "max_compress") this.state._presetVideoCodec = "hevc";
    this.syncQualityTierFromSlider();
    this.scheduleEstimate();
  }

  onVideoCodecChange() {
    const codec = el("sel-video-codec").value;
    this.state._presetVideoCodec = codec === "auto" ? undefined : codec;
    this.markPresetCustom();
    this.scheduleEstimate();
  }

  markPresetCustom() {
    if (this.state._applyingPreset) return;
    el("sel-preset").value = "custom";
    el("field-social-platform").hidden = true;
  }

  selectFormatChip(format) {
    el("sel-format").value = format;
    this.setMoreRow("format", false);
    this.onFormatChange();
  }

  selectResolutionChip(resolution) {
    el("sel-resolution").value = resolution;
    this.setMoreRow("resolution", false);
    this.onResolutionChange();
  }

  setMoreRow(kind, open) {
    el(kind + "-more-row").hidden = !open;
    const button = el(kind === "format" ? "btn-format-more" : "btn-res-more");
    button.classList.toggle("is-open", open);
    button.setAttribute("aria-expanded", open ? "true" : "false");
  }

  toggleFormatMore() {
    this.setMoreRow("format", el("format-more-row").hidden);
  }

  toggleResolutionMore() {
    this.setMoreRow("resolution", el("resolution-more-row").hidden);
  }

  syncChips(containerId, attribute, value, primary, kind) {
    for (const chip of document.querySelectorAll("#" + containerId + " .opt-chip[data-" + attribute + "]")) {
      chip.classList.toggle("is-active", chip.dataset[attribute] === value);
    }
    const more = el(kind === "format" ? "btn-format-more" : "btn-res-more");
    if (!primary.includes(value)) {
      more.classList.add("is-active");
      this.setMoreRow(kind, true);
    } else {
      more.classList.remove("is-active");
      more.classList.toggle("is-open", !el(kind + "-more-row").hidden);
    }
  }

  syncFormatChips() {
    this.syncChips("format-chips", "format", el("sel-format").value, PRIMARY_OUTPUT_FORMATS, "format");
  }

  syncResolutionChips() {
    const value = el("sel-resolution").value;
    this.syncChips("resolution-chips", "res", value, PRIMARY_RESOLUTIONS, "resolution");
    el("custom-res").hidden = value !== "custom";
  }

  onFormatChange() {
    const format = el("sel-format").value;
    const noSidecar = this.isAudioOnlyFormat(format) || format === "gif" || format.endsWith("_seq");
    el("row-export-audio-sidecar").hidden = noSidecar;
    if (noSidecar) el("chk-export-audio-sidecar").checked = false;
    this.markPresetCustom();
    this.updateResolutionLimits();
    this.updateFormatDependentControls();
    this.updateTextWatermarkUi();
    this.syncFormatChips();
    this.syncResolutionChips();
    queueView.renderJobList();
    this.scheduleEstimate();
  }

  updateResolutionLimits() {
    const format = el("sel-format").value;
    const audioOnly = this.isAudioOnlyFormat(format);
    const limit = resolutionLimitForFormat(format);
    const list = el("sel-resolution");
    list.disabled = audioOnly;
    for (const id of ["inp-width", "inp-height"]) el(id).disabled = audioOnly;
    el("inp-width").max = String(limit.width);
    el("inp-height").max = String(limit.height);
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
      (Number(el("inp-width").value) > limit.width || Number(el("inp-height").value) > limit.height);
    if ((chosen && chosen.disabled) || customTooBig) list.value = "original";
  }

  updateFormatDependentControls() {
    const audioOnly = this.isAudioOnlyFormat(el("sel-format").value);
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
    for (const id of ids) el(id).disabled = audioOnly;
    el("inp-bg-color").disabled = audioOnly || !el("chk-bg-color").checked;
  }

  onResolutionChange() {
    this.markPresetCustom();
    this.syncResolutionChips();
    queueView.renderJobList();
    this.scheduleEstimate();
  }

  onFpsChange() {
    this.markPresetCustom();
    this.scheduleEstimate();
  }

  onPresetChange() {
    const id = el("sel-preset").value;
    el("field-social-platform").hidden = id !== "social";
    const entry = VEL_PRESETS[id];
    if (!entry) return;
    this.state._applyingPreset = true;
    try {
      this.applyPresetConfig(entry);
      if (id === "social") this.applyPresetConfig(VEL_SOCIAL_PRESETS[el("sel-social").value] || VEL_SOCIAL_PRESETS.youtube);
    } finally {
      this.state._applyingPreset = false;
    }
    el("sel-preset").value = id;
    this.scheduleEstimate();
  }

  onSocialPlatformChange() {
    this.state._applyingPreset = true;
    try {
      this.applyPresetConfig(VEL_SOCIAL_PRESETS[el("sel-social").value] || VEL_SOCIAL_PRESETS.youtube);
    } finally {
      this.state._applyingPreset = false;
    }
    el("sel-preset").value = "social";
    el("field-social-platform").hidden = false;
    this.scheduleEstimate();
  }

  applyPresetConfig(entry) {
    if ("goal" in entry) this.setProcessingGoal(entry.goal);
    if ("format" in entry) el("sel-format").value = entry.format;
    if ("resolution" in entry) {
      if (entry.resolution === "custom" && entry.width && entry.height) {
        el("sel-resolution").value = "custom";
        el("inp-width").value = String(entry.width);
        el("inp-height").value = String(entry.height);
        el("custom-res").hidden = false;
      } else {
        el("sel-resolution").value = entry.resolution;
        el("custom-res").hidden = true;
      }
    }
    if ("fps" in entry) el("sel-fps").value = String(entry.fps);
    if ("quality" in entry) {
      el("rng-quality").value = String(entry.quality);
      this.syncQualityTierFromSlider();
    }
    this.state._presetVideoCodec = entry.codec || undefined;
    el("sel-video-codec").value = entry.codec || "auto";
    if ("compressTier" in entry) {
      el("sel-compress-tier").value = entry.compressTier;
      this.onCompressTierChange();
    }
    if ("format" in entry) this.onFormatChange();
    else this.syncFormatChips();
    this.syncResolutionChips();
    queueView.renderJobList();
  }

  basicPresetValue(id) {
    return ["compatible", "phone", "social", "custom"].includes(id) ? id : "custom";
  }

  // One image file from the open dialog with one filter; null when cancelled or refused.
  async pickImage(filterName, extensions) {
    try {
      const path = await openDialog({ multiple: false, filters: [{ name: filterName, extensions }] });
      return typeof path === "string" && path ? path : null;
    } catch (error) {
      console.error("watermark dialog failed:", error);
      return null;
    }
  }

  async selectWatermark() {
    const path = await this.pickImage(i18n.t("dialog.images"), ["png", "jpg", "jpeg", "gif"]);
    if (!path) return;
    this.state.watermarkPath = path;
    this.updateWatermarkUi();
    queueView.renderJobList();
    this.scheduleEstimate();
  }

  clearWatermark() {
    this.state.watermarkPath = null;
    this.updateWatermarkUi();
    queueView.renderJobList();
    this.scheduleEstimate();
  }

  updateWatermarkUi() {
    const chosen = !!this.state.watermarkPath;
    el("lbl-watermark").textContent = chosen ? fileNameOf(this.state.watermarkPath) : i18n.t("watermark.none");
    for (const id of ["btn-clear-watermark", "watermark-options", "watermark-opacity-row", "watermark-scale-row", "image-watermark-sliders"]) {
      el(id).hidden = !chosen;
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
      const slider = el(sliderId);
      const label = el(labelId);
      if (slider && label) label.textContent = slider.value + suffix;
    }
    for (const slider of root.querySelectorAll("input[type=range].wm-slider")) {
      slider.style.setProperty("--wm-fill", sliderFillPercent(slider.value, slider.min, slider.max) + "%");
    }
  }

  updateTextWatermarkUi() {
    const given = el("inp-text-watermark").value.trim() !== "";
    el("text-watermark-options").hidden = !given;
    el("text-watermark-sliders").hidden = !given;
    document.querySelector(".watermarks-block").classList.toggle("has-text-wm", given);
    this.updateWatermarkSliderLabels();
  }

  onTextWatermarkInput() {
    this.updateTextWatermarkUi();
    queueView.renderJobList();
    this.scheduleEstimate();
  }

  onBgColorToggle() {
    el("inp-bg-color").disabled = !el("chk-bg-color").checked || this.isAudioOnlyFormat(el("sel-format").value);
    this.scheduleEstimate();
  }

  onCropToggle() {
    const on = el("chk-crop").checked;
    el("crop-options").hidden = !on;
    const untouched = DEFAULT_CROP_FIELDS.map((id) => el(id).value).join(",") === "0,0,100,100";
    if (on && untouched && previewView.state.lastPreviewFrame && previewView.state.previewInfo) {
      const frame = previewView.state.lastPreviewFrame;
      const rect = previewRectToSource(
        { x: 0, y: 0, width: frame.width, height: frame.height },
        previewView.state.previewInfo.width,
        previewView.state.previewInfo.height,
        frame.width,
        frame.height,
      );
      this.writeCropFields(DEFAULT_CROP_FIELDS, rect);
    }
    previewView.paintPreview();
    queueView.renderJobList();
    this.scheduleEstimate();
  }

  onCropInputsChange() {
    if (el("chk-crop").checked) previewView.paintPreview();
    queueView.renderJobList();
    this.scheduleEstimate();
  }

  populateAudioTracks(media) {
    const list = el("sel-audio-track");
    const previous = list.value;
    list.textContent = "";
    const first = document.createElement("option");
    first.value = "default";
    first.setAttribute("data-i18n", "audio.trackDefault");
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
    const job = queueView.findJob(jobId);
    if (!job || !job.file_path || this.isFlashPath(job.file_path)) {
      this.state.mediaAnalysis = null;
      return;
    }
    try {
      const analysis = await invoke("analyze_media", { path: job.file_path });
      this.state.mediaAnalysis = analysis;
      this.populateAudioTracks(analysis && analysis.media);
      const applies = !this.state.defaultsChosen && !this.state.jobOverrides.has(jobId);
      if (analysis && analysis.recommendation && applies && !this.state._autoAppliedRecommend.has(jobId)) {
        this.state._autoAppliedRecommend.add(jobId);
        this.applyRecommendation(analysis.recommendation);
      }
    } catch (error) {
      this.state.mediaAnalysis = null;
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
    this.state._applyingPreset = true;
    try {
      this.applyPresetConfig(entry);
      el("sel-preset").value = this.basicPresetValue(presetId);
      // The dialog opens on the Codec tab next time; an open one is not switched under the user.
      if (el("modal-settings").style.display !== "flex") prefsView.setSettingsTab("codec");
    } finally {
      this.state._applyingPreset = false;
    }
    this.syncFormatChips();
    this.syncResolutionChips();
    this.syncQualityTierFromSlider();
    this.scheduleEstimate();
  }

  scheduleEstimate() {
    if (this.state._estimateTimer !== null) clearTimeout(this.state._estimateTimer);
    this.state._estimateTimer = setTimeout(() => {
      this.state._estimateTimer = null;
      this.refreshEstimate();
    }, 350);
  }

  // Only the answer to the last request is shown: answers can come back out of order.
  async refreshEstimate() {
    const warning = el("lbl-compress-warning");
    const job = queueView.findJob(queueView.state.selectedJobId) || (queueView.state.jobs || []).find((entry) => !queueView.isFinishedStatus(entry.status));
    if (!job || !job.file_path) {
      warning.hidden = true;
      return;
    }
    const asked = ++this.estimatesAsked;
    try {
      const estimate = await invoke("estimate_output", {
        request: { path: job.file_path, settings: this.getSettingsForJob(job.job_id) },
      });
      if (asked !== this.estimatesAsked) return; // a later estimate is on its way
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
    el("lbl-watermark").textContent = watermarkName || i18n.t("watermark.none");
    this.updateFrameRangeLimits(this.getSelectedTotalFrames(), { clamp: false });
    this.updateTextWatermarkUi();
    if (!previewView.state.previewInfo && !previewView.state.previewLoading && !previewView.state.lastPreviewFrame) {
      el("preview-placeholder-text").textContent = i18n.t("preview.selectFile");
    }
    previewView.updatePlayButton();
    previewView.updatePreviewAudioButton();
    previewView.updateCropModeUi();
    if (watermarkView.state._jobWmId) watermarkView.updateJobWmPath();
    if (pickerView.state._formatPickerJobId) pickerView.renderFormatPicker();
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
  // The output format and quality that Save stored; anything but the start values counts as the user's choice.
  applySavedDefaults(settings) {
    if (!settings) return;
    const format = String(settings.default_format || "");
    const quality = Number(settings.default_quality);
    const list = el("sel-format");
    const offered = Array.from(list.options).some((option) => option.value === format);
    if (offered && format !== list.value) {
      list.value = format;
      this.state._applyingPreset = true;
      try {
        this.onFormatChange();
      } finally {
        this.state._applyingPreset = false;
      }
      el("sel-preset").value = "custom";
      this.state.defaultsChosen = true;
    }
    if (Number.isFinite(quality) && quality >= 1 && quality <= 100 && String(quality) !== el("rng-quality").value) {
      el("rng-quality").value = String(Math.round(quality));
      this.syncQualityTierFromSlider();
      const tier = this.state.qualityTier;
      el("sel-compress-tier").value = { fast: "max_compress", high: "high_quality", balanced: "balanced" }[tier];
      this.showCompressFields();
      el("sel-preset").value = "custom";
      this.state.defaultsChosen = true;
    }
  }

  initSettingsControls() {
    this.fillChoiceLists();
    this.syncQualityTierFromSlider();
    this.syncFormatChips();
    this.syncResolutionChips();
    this.updateWatermarkUi();
    this.updateTextWatermarkUi();
    this.updateFrameRangeLimits(0, { clamp: false });
  }
}

export const panelView = new SettingsPanelView();
// Actions that only show or look: they are no choice of the user's defaults.
const LOOKING = ["scheduleEstimate", "toggleFormatMore", "toggleResolutionMore", "updateWatermarkSliderLabels"];
// The frame range belongs to the selected job.
const PER_JOB = ["onFrameRangeCommit", "onFrameRangeInput"];
registerActions(panelView, [...LOOKING, ...PER_JOB]);
registerActions(
  panelView,
  [
    "clearWatermark", "markPresetCustom", "onBgColorToggle", "onCompressTierChange", "onCropInputsChange", "onCropToggle",
    "onFormatChange", "onFpsChange", "onPresetChange", "onResolutionChange", "onSocialPlatformChange",
    "onTextWatermarkInput", "onVideoCodecChange", "selectFormatChip", "selectResolutionChip", "selectWatermark",
    "setProcessingGoal", "setQualityTier",
  ],
  { before: () => (panelView.state.defaultsChosen = true) },
);
