// The per-job format picker.
import { i18n } from "../i18n.js";
import { registerActions } from "../lib/actions.js";
import { button, el, icon } from "../lib/dom.js";
import { store } from "../lib/store.js";
import { VEL_FORMAT_PICKER } from "../presets.js";
import { queueView } from "../views/queue.js";
import { panelView } from "../views/settings_panel.js";
import { shellView } from "../views/shell.js";
import { editing } from "./editing.js";

class FormatPickerView {
  constructor() {
    this.state = store.define("picker", {
      _formatPickerJobId: null,
      _formatPickerTab: "video",
      _formatPickerFormatId: null,
      _formatPickerQuery: "",
    });
  }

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
    const job = queueView.findJob(jobId);
    if (!job || queueView.isFinishedStatus(job.status)) return;
    this.state._formatPickerJobId = jobId;
    editing.selectJobForEditor(jobId);
    const selection = this.resolveFormatPickerSelection(panelView.getSettingsForJob(jobId));
    this.state._formatPickerTab = selection.tab;
    this.state._formatPickerFormatId = selection.id;
    this.state._formatPickerQuery = "";
    el("fmt-picker-search").value = "";
    this.renderFormatPicker();
    shellView.showModal("modal-format-picker");
  }

  shownFormatPickerItems() {
    const query = this.state._formatPickerQuery.trim().toLowerCase();
    return this.pickerItems(this.state._formatPickerTab).filter(
      (item) => !query || [item.label, item.format, item.id].some((text) => String(text).toLowerCase().includes(query)),
    );
  }

  keepFormatPickerHighlight() {
    const shown = this.shownFormatPickerItems();
    if (!shown.some((item) => item.id === this.state._formatPickerFormatId)) {
      this.state._formatPickerFormatId = shown.length ? shown[0].id : null;
    }
  }

  setFormatPickerTab(tab) {
    this.state._formatPickerTab = ["video", "audio", "image"].includes(tab) ? tab : "video";
    this.keepFormatPickerHighlight();
    this.renderFormatPicker();
  }

  onFormatPickerSearch() {
    this.state._formatPickerQuery = el("fmt-picker-search").value;
    this.keepFormatPickerHighlight();
    this.renderFormatPicker();
  }

  selectFormatPickerFormat(id) {
    this.state._formatPickerFormatId = id;
    this.renderFormatPicker();
  }

  renderFormatPicker() {
    for (const button of document.querySelectorAll("#modal-format-picker .fmt-picker-tab")) {
      const active = button.dataset.fmtTab === this.state._formatPickerTab;
      button.classList.toggle("is-active", active);
      button.setAttribute("aria-selected", active ? "true" : "false");
    }
    const formats = el("fmt-picker-formats");
    const presets = el("fmt-picker-presets");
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
      button.className = "fmt-picker-format" + (item.id === this.state._formatPickerFormatId ? " is-active" : "");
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
    const item = shown.find((entry) => entry.id === this.state._formatPickerFormatId);
    if (!item) return;
    const settings = this.state._formatPickerJobId ? panelView.getSettingsForJob(this.state._formatPickerJobId) : {};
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
    const jobId = this.state._formatPickerJobId;
    const item = this.pickerItems(this.state._formatPickerTab).find((entry) => entry.id === itemId);
    const preset = item && item.presets.find((entry) => entry.id === presetId);
    if (!jobId || !item || !preset) return;
    const audio = this.state._formatPickerTab === "audio";
    const sized = !audio && !!preset.width && !!preset.height;
    this.closeFormatPicker();
    await editing.applyJobOverride(jobId, {
      output_format: item.format,
      video_codec: audio ? null : item.codec || null,
      width: audio ? null : preset.width,
      height: audio ? null : preset.height,
      allow_downscale: sized,
    });
  }

  closeFormatPicker() {
    editing.hideOverlay("modal-format-picker");
    this.state._formatPickerJobId = null;
  }
}

export const pickerView = new FormatPickerView();
registerActions(pickerView, ["closeFormatPicker", "onFormatPickerSearch", "setFormatPickerTab"]);
