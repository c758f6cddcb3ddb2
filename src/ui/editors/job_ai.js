// The per-job AI enhancement dialog.
import { registerActions } from "../lib/actions.js";
import { syncTierGroup } from "../lib/dom.js";
import { normalizeAiTier } from "../lib/settings_rules.js";
import { store } from "../lib/store.js";
import { aiTabView } from "../views/ai_tab.js";
import { queueView } from "../views/queue.js";
import { panelView } from "../views/settings_panel.js";
import { shellView } from "../views/shell.js";
import { editing } from "./editing.js";

class JobAiView {
  constructor() {
    this.state = store.define("jobai", {
      _jobAiId: null,
      _jobAiTier: "balanced",
    });
  }

  setJobAiTier(tier) {
    this.state._jobAiTier = normalizeAiTier(tier);
    syncTierGroup("job-ai-tiers", this.state._jobAiTier);
  }

  async openJobAi(jobId) {
    this.state._jobAiId = jobId;
    const job = (queueView.state.jobs || []).find((entry) => entry.job_id === jobId || entry.id === jobId) || {};
    document.getElementById("job-ai-file").textContent = job.file_name || job.file_path || jobId;
    const settings = (typeof panelView.getSettingsForJob === "function" && panelView.getSettingsForJob(jobId)) || {};
    const enable = document.getElementById("job-ai-enable");
    enable.checked = settings.ai_enhance === true;
    document.getElementById("job-ai-content").value = settings.ai_content_preset || "general";
    this.setJobAiTier(settings.ai_quality_tier || aiTabView.state.aiQualityTier || "balanced");
    const reason = document.getElementById("job-ai-unavailable");
    aiTabView.showAiSwitch(enable, reason);
    shellView.showModal("modal-job-ai");
    if (!aiTabView.state.enhanceReport) {
      await aiTabView.detectAiEnhance();
      if (this.state._jobAiId === jobId) aiTabView.showAiSwitch(enable, reason);
    }
  }

  applyJobAiModal() {
    if (!this.state._jobAiId) return;
    const patch = {
      ai_enhance: document.getElementById("job-ai-enable").checked && aiTabView.aiReady(),
      ai_quality_tier: this.state._jobAiTier || "balanced",
      ai_content_preset: document.getElementById("job-ai-content").value || "general",
    };
    if (typeof editing.applyJobOverride === "function") editing.applyJobOverride(this.state._jobAiId, patch);
    shellView.closeModal("modal-job-ai");
    this.state._jobAiId = null;
  }
}

export const jobAiView = new JobAiView();
registerActions(jobAiView, ["applyJobAiModal", "setJobAiTier"]);
