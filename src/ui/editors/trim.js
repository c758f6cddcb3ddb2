// The per-job trim editor.
import { registerActions } from "../lib/actions.js";
import { el, paintFrame } from "../lib/dom.js";
import { clampNumber, formatPreviewTime } from "../lib/settings_rules.js";
import { store } from "../lib/store.js";
import { previewView } from "../views/preview.js";
import { queueView } from "../views/queue.js";
import { panelView } from "../views/settings_panel.js";
import { shellView } from "../views/shell.js";
import { editing } from "./editing.js";

class TrimEditorView {
  constructor() {
    this.state = store.define("trim", {
      _trimModalJobId: null,
    });
  }

  trimTotal() {
    const job = queueView.findJob(this.state._trimModalJobId);
    const probed = job && job.duration_secs > 0 && job.fps > 0 ? Math.round(job.duration_secs * job.fps) : 0;
    const total = Number(previewView.state.previewInfo && previewView.state.previewInfo.total_frames) || Number(job && job.total_frames) || probed;
    return Math.max(1, Math.floor(total));
  }

  async openTrimForJob(jobId) {
    const job = editing.editorJob(jobId, this.state, "_trimModalJobId", "trim-modal-file");
    if (!job) return;
    editing.selectJobForEditor(jobId);
    shellView.showModal("modal-trim");
    try {
      await previewView.loadPreview(jobId);
    } catch (error) {
      console.warn("trim editor preview failed:", error);
    }
    if (this.state._trimModalJobId !== jobId) return;
    const settings = panelView.getSettingsForJob(jobId);
    const total = this.trimTotal();
    let first = settings.start_frame !== null && settings.start_frame !== undefined ? Number(settings.start_frame) + 1 : 1;
    let last = settings.end_frame !== null && settings.end_frame !== undefined ? Number(settings.end_frame) : total;
    if (!Number.isFinite(first) || first < 1) first = 1;
    if (!Number.isFinite(last) || last < first) last = total;
    first = Math.min(first, total);
    last = Math.min(last, total);
    for (const id of ["trim-range-start", "trim-range-end", "trim-modal-seek"]) {
      el(id).min = "0";
      el(id).max = String(total - 1);
    }
    el("trim-range-start").value = String(first - 1);
    el("trim-range-end").value = String(last - 1);
    for (const id of ["trim-start-frame", "trim-end-frame"]) {
      el(id).min = "1";
      el(id).max = String(total);
    }
    el("trim-start-frame").value = String(first);
    el("trim-end-frame").value = String(last);
    this.paintTrimModal();
    this.updateTrimFill();
  }

  paintTrimModal() {
    const frame = previewView.state.lastPreviewFrame;
    if (frame && frame.rgba && frame.rgba.length) paintFrame("trim-modal-canvas", frame);
    editing.syncEditorTimeline("trim");
  }

  onTrimRangeChange(which) {
    const start = el("trim-range-start");
    const end = el("trim-range-end");
    if (which === "start" && Number(start.value) > Number(end.value)) end.value = start.value;
    if (which === "end" && Number(end.value) < Number(start.value)) start.value = end.value;
    el("trim-start-frame").value = String(Number(start.value) + 1);
    el("trim-end-frame").value = String(Number(end.value) + 1);
    this.updateTrimFill();
    previewView.seekPreview(Number((which === "end" ? end : start).value));
  }

  onTrimFrameInputsChange() {
    const total = this.trimTotal();
    const firstNumber = Math.floor(Number(el("trim-start-frame").value));
    const first = clampNumber(Number.isFinite(firstNumber) ? firstNumber : 1, 1, total);
    const lastNumber = Math.floor(Number(el("trim-end-frame").value));
    const last = clampNumber(Number.isFinite(lastNumber) ? lastNumber : first, first, total);
    el("trim-start-frame").value = String(first);
    el("trim-end-frame").value = String(last);
    el("trim-range-start").value = String(first - 1);
    el("trim-range-end").value = String(last - 1);
    this.updateTrimFill();
  }

  updateTrimFill() {
    const total = this.trimTotal();
    const divisor = total > 1 ? total - 1 : 1;
    const first = Number(el("trim-range-start").value);
    const last = Number(el("trim-range-end").value);
    const fill = el("trim-range-fill");
    fill.style.left = (first / divisor) * 100 + "%";
    fill.style.width = ((last - first) / divisor) * 100 + "%";
    const fps = Math.max(1, Number(previewView.state.previewInfo && previewView.state.previewInfo.fps) || 0);
    el("trim-range-summary").textContent = last - first + 1 + "f · " + formatPreviewTime((last - first) / fps);
  }

  trimStepFrame(step) {
    previewView.seekPreview(Math.max(0, previewView.state.currentPreviewFrame + step));
  }

  toggleTrimPlayback() {
    if (previewView.state.previewPlaying) previewView.stopPreviewPlayback();
    else previewView.startPreviewPlayback();
  }

  async applyTrimModal() {
    const jobId = this.state._trimModalJobId;
    if (!jobId) return;
    const firstNumber = Math.floor(Number(el("trim-start-frame").value));
    const first = Math.max(1, Number.isFinite(firstNumber) ? firstNumber : 1);
    const lastText = el("trim-end-frame").value;
    const lastNumber = Math.floor(Number(lastText));
    const last = lastText === "" || !Number.isFinite(lastNumber) ? first : Math.max(first, lastNumber);
    const previewTotal = Number(previewView.state.previewInfo && previewView.state.previewInfo.total_frames) || this.trimTotal();
    const whole = first === 1 && last >= previewTotal;
    this.closeTrimModal();
    await editing.applyJobOverride(jobId, { start_frame: whole ? null : first - 1, end_frame: whole ? null : last });
    if (jobId === queueView.state.selectedJobId) panelView.loadFrameRangeFromJob(jobId);
  }

  async clearTrimForJob() {
    const jobId = this.state._trimModalJobId;
    if (!jobId) return;
    const total = this.trimTotal();
    el("trim-range-start").value = "0";
    el("trim-range-end").value = String(total - 1);
    el("trim-start-frame").value = "1";
    el("trim-end-frame").value = String(total);
    this.updateTrimFill();
    await editing.applyJobOverride(jobId, { start_frame: null, end_frame: null });
    if (jobId === queueView.state.selectedJobId) panelView.loadFrameRangeFromJob(jobId);
  }

  closeTrimModal() {
    previewView.stopPreviewPlayback();
    editing.hideOverlay("modal-trim");
    this.state._trimModalJobId = null;
  }
}

export const trimView = new TrimEditorView();
registerActions(trimView, ["applyTrimModal", "clearTrimForJob", "closeTrimModal", "onTrimFrameInputsChange", "onTrimRangeChange", "toggleTrimPlayback", "trimStepFrame"]);
