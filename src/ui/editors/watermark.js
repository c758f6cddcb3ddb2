// The per-job text and image watermark dialogs.
import { i18n } from "../i18n.js";
import { registerActions } from "../lib/actions.js";
import { el } from "../lib/dom.js";
import { fileNameOf } from "../lib/format.js";
import { store } from "../lib/store.js";
import { panelView } from "../views/settings_panel.js";
import { shellView } from "../views/shell.js";
import { editing } from "./editing.js";

class WatermarkView {
  constructor() {
    this.state = store.define("wm", {
      _jobWmId: null,
      _jobWmPath: null,
    });
  }

  openJobTextWm(jobId) {
    const job = editing.editorJob(jobId, this.state, "_jobWmId", "job-text-wm-file");
    if (!job) return;
    const mark = panelView.getSettingsForJob(jobId).text_watermark;
    el("job-wm-text").value = (mark && mark.text) || "";
    el("job-wm-text-color").value = (mark && mark.color) || "#FF3333";
    el("job-wm-text-outline").value = (mark && mark.outline_color) || "#FFFFFF";
    el("job-wm-text-font").value = (mark && mark.font_family) || "auto";
    el("job-wm-text-pos").value = (mark && mark.position) || "bottom_right";
    el("job-wm-text-size").value = String((mark && mark.font_size) || 36);
    el("job-wm-text-opacity").value = String(mark && Number.isFinite(mark.opacity) ? Math.round(mark.opacity * 100) : 90);
    panelView.updateWatermarkSliderLabels(el("modal-job-text-wm"));
    shellView.showModal("modal-job-text-wm");
  }

  async applyJobTextWmModal() {
    const jobId = this.state._jobWmId;
    if (!jobId) return;
    const text = el("job-wm-text").value.trim();
    const opacity = Number(el("job-wm-text-opacity").value);
    const size = Number(el("job-wm-text-size").value);
    const mark = text
      ? {
          text,
          position: el("job-wm-text-pos").value || "bottom_right",
          opacity: (Number.isFinite(opacity) ? opacity : 90) / 100,
          font_size: Number.isFinite(size) ? size : 36,
          color: el("job-wm-text-color").value || "#FF3333",
          outline_color: el("job-wm-text-outline").value || "#FFFFFF",
          font_family: el("job-wm-text-font").value || "auto",
        }
      : null;
    this.closeJobWm("modal-job-text-wm");
    await editing.applyJobOverride(jobId, { text_watermark: mark });
  }

  openJobImageWm(jobId) {
    const job = editing.editorJob(jobId, this.state, "_jobWmId", "job-image-wm-file");
    if (!job) return;
    const mark = panelView.getSettingsForJob(jobId).watermark;
    this.state._jobWmPath = (mark && mark.image_path) || null;
    el("job-wm-img-pos").value = (mark && mark.position) || "bottom_right";
    el("job-wm-img-opacity").value = String(mark && Number.isFinite(mark.opacity) ? Math.round(mark.opacity * 100) : 80);
    el("job-wm-img-scale").value = String(mark && Number.isFinite(mark.scale) ? Math.round(mark.scale * 100) : 50);
    this.updateJobWmPath();
    panelView.updateWatermarkSliderLabels(el("modal-job-image-wm"));
    shellView.showModal("modal-job-image-wm");
  }

  updateJobWmPath() {
    el("job-wm-path").textContent = this.state._jobWmPath ? fileNameOf(this.state._jobWmPath) : i18n.t("watermark.none");
    el("job-btn-clear-wm").disabled = !this.state._jobWmPath;
  }

  async selectJobWatermark() {
    const path = await panelView.pickImage("Images", ["png", "jpg", "jpeg", "webp", "bmp", "gif"]);
    if (!path) return;
    this.state._jobWmPath = path;
    this.updateJobWmPath();
  }

  clearJobWatermark() {
    this.state._jobWmPath = null;
    this.updateJobWmPath();
  }

  async applyJobImageWmModal() {
    const jobId = this.state._jobWmId;
    if (!jobId) return;
    const opacity = Number(el("job-wm-img-opacity").value);
    const scale = Number(el("job-wm-img-scale").value);
    const mark = this.state._jobWmPath
      ? {
          image_path: this.state._jobWmPath,
          position: el("job-wm-img-pos").value || "bottom_right",
          opacity: (Number.isFinite(opacity) ? opacity : 80) / 100,
          scale: (Number.isFinite(scale) ? scale : 50) / 100,
        }
      : null;
    this.closeJobWm("modal-job-image-wm");
    await editing.applyJobOverride(jobId, { watermark: mark });
  }

  closeJobWm(id) {
    editing.hideOverlay(id);
    this.state._jobWmId = null;
    this.state._jobWmPath = null;
  }
}

export const watermarkView = new WatermarkView();
registerActions(watermarkView, ["applyJobImageWmModal", "applyJobTextWmModal", "clearJobWatermark", "closeJobWm", "selectJobWatermark"]);
