// The per-job basic settings dialog.
import { registerActions } from "../lib/actions.js";
import { button, el } from "../lib/dom.js";
import { JOB_FORMAT_OPTIONS, jobBasicTierFromQuality, qualityValueForTier } from "../lib/settings_rules.js";
import { store } from "../lib/store.js";
import { panelView } from "../views/settings_panel.js";
import { shellView } from "../views/shell.js";
import { editing } from "./editing.js";

class JobBasicView {
  constructor() {
    this.state = store.define("basic", {
      _jobBasicId: null,
      _jobBasicTier: "balanced",
    });
  }

  openJobBasic(jobId) {
    const job = editing.editorJob(jobId, this.state, "_jobBasicId", "job-basic-file");
    if (!job) return;
    const settings = panelView.getSettingsForJob(jobId);
    const formats = el("job-basic-format");
    formats.textContent = "";
    const options = JOB_FORMAT_OPTIONS.slice();
    if (settings.output_format && !options.some(([value]) => value === settings.output_format)) {
      options.push([settings.output_format, String(settings.output_format).toUpperCase()]);
    }
    for (const [value, label] of options) formats.append(new Option(label, value));
    formats.value = settings.output_format || "mp4";
    const sizes = el("job-basic-resolution");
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
    shellView.showModal("modal-job-basic");
  }

  setJobBasicTier(tier) {
    this.state._jobBasicTier = tier === "fast" || tier === "high" ? tier : "balanced";
    for (const button of document.querySelectorAll("#job-basic-tiers .quality-tier")) {
      button.classList.toggle("is-active", button.dataset.tier === this.state._jobBasicTier);
    }
  }

  async applyJobBasicModal() {
    const jobId = this.state._jobBasicId;
    if (!jobId) return;
    const patch = {
      output_format: el("job-basic-format").value,
      quality: qualityValueForTier(this.state._jobBasicTier),
    };
    const size = el("job-basic-resolution").value;
    const match = /^(\d+)x(\d+)$/.exec(size);
    if (size === "original") {
      patch.width = null;
      patch.height = null;
    } else if (match && Number(match[1]) > 0 && Number(match[2]) > 0) {
      patch.width = Number(match[1]);
      patch.height = Number(match[2]);
    }
    this.closeJobBasic();
    await editing.applyJobOverride(jobId, patch);
  }

  closeJobBasic() {
    editing.hideOverlay("modal-job-basic");
    this.state._jobBasicId = null;
  }
}

export const basicView = new JobBasicView();
registerActions(basicView, ["applyJobBasicModal", "closeJobBasic", "setJobBasicTier"]);
