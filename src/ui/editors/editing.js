// What the per-job editors share: the job an editor works on, its overrides and the editors' timelines.
import { registerActions } from "../lib/actions.js";
import { el } from "../lib/dom.js";
import { invoke } from "../lib/native.js";
import { clampNumber, formatPreviewTime } from "../lib/settings_rules.js";
import { previewView } from "../views/preview.js";
import { queueView } from "../views/queue.js";
import { panelView } from "../views/settings_panel.js";

class Editing {
  hideOverlay(id) {
    el(id).style.display = "none";
  }

  // The job an editor opens for, remembered in the editor's `state[field]` and named in `labelId`; null when
  // it is gone.
  editorJob(jobId, state, field, labelId) {
    const job = queueView.findJob(jobId);
    if (!job) return null;
    state[field] = jobId;
    el(labelId).textContent = this.jobLabel(job, jobId);
    return job;
  }

  jobLabel(job, jobId) {
    return (job && (job.file_name || job.file_path)) || jobId;
  }

  // Every editor stores its result here: the effective settings with the patch over them become the
  // job's override, sent at once.
  async applyJobOverride(jobId, patch) {
    const settings = Object.assign(panelView.getSettingsForJob(jobId), patch);
    panelView.setOverride(jobId, settings);
    try {
      await invoke("update_job_settings", { jobId, settings });
    } catch (error) {
      console.error("update_job_settings failed:", error);
    }
    queueView.renderJobList();
    panelView.scheduleEstimate();
  }

  // Makes the edited job the selected one without an analysis or an estimate.
  selectJobForEditor(jobId) {
    if (queueView.state.selectedJobId !== jobId) {
      queueView.selectQuietly(jobId);
      panelView.loadFrameRangeFromJob(jobId);
    }
    queueView.renderJobList();
  }

  syncEditorTimeline(kind) {
    const seek = el(kind + "-modal-seek");
    const time = el(kind + "-modal-time");
    if (!seek || !time) return;
    const total = previewView.previewTotalFrames();
    seek.min = "0";
    seek.max = String(total - 1);
    if (document.activeElement !== seek) seek.value = String(clampNumber(previewView.state.currentPreviewFrame, 0, total - 1));
    time.textContent = formatPreviewTime(Number(seek.value) / previewView.previewFps()) + " / " + previewView.previewDurationText();
  }

  onEditorSeekInput(kind) {
    const seek = el(kind + "-modal-seek");
    el(kind + "-modal-time").textContent =
      formatPreviewTime(Number(seek.value) / previewView.previewFps()) + " / " + previewView.previewDurationText();
  }

  onEditorSeekCommit(kind) {
    previewView.seekPreview(Number(el(kind + "-modal-seek").value));
  }
}

export const editing = new Editing();
registerActions(editing, ["onEditorSeekCommit", "onEditorSeekInput"]);
