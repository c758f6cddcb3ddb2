// The AI Enhance page.
import { i18n } from "../i18n.js";
import { registerActions } from "../lib/actions.js";
import { openDialog, showMessage } from "../lib/dialogs.js";
import { fillSelect, syncTierGroup } from "../lib/dom.js";
import { UI_MEDIA_EXTENSIONS } from "../lib/format.js";
import { invoke } from "../lib/native.js";
import { normalizeAiTier } from "../lib/settings_rules.js";
import { store } from "../lib/store.js";
import { aiTabView } from "./ai_tab.js";
import { prefsView } from "./preferences.js";

class EnhanceView {
  constructor() {
    this.state = store.define("enhance", {
      enhanceFile: null,
      enhanceJobId: null,
      enhanceOutputPath: null,
      enhanceQualityTier: "balanced",
      _enhanceListenBound: false,
    });
  }

  bindEnhancePage() {
    this.bindEnhanceEvents();
    // The Settings dialog mounts its panels into prefs-convert-host; the AI tab joins them there.
    const host = document.getElementById("prefs-convert-host");
    const panel = document.getElementById("settings-tab-ai");
    if (host && panel && panel.parentElement !== host) host.appendChild(panel);
  }

  // Entering the Video Enhance mode.
  refreshEnhancePage() {
    this.refreshEnhanceEnv();
    this.syncEnhanceQualityTierUi();
  }

  bindEnhanceEvents() {
    if (this.state._enhanceListenBound) return;
    this.state._enhanceListenBound = true;
    Promise.resolve()
      .then(() => vantrel.listen("ai-enhance-progress", (message) => this.onEnhanceProgress(message && message.payload)))
      .catch((error) => console.warn("ai-enhance-progress listen failed:", error));
    const drop = document.getElementById("enhance-drop");
    if (!drop) return;
    drop.addEventListener("dragover", (event) => {
      event.preventDefault();
      drop.classList.add("is-dragover");
    });
    drop.addEventListener("dragleave", () => drop.classList.remove("is-dragover"));
    drop.addEventListener("drop", (event) => {
      event.preventDefault();
      drop.classList.remove("is-dragover");
    });
  }

  setEnhanceQualityTier(tier) {
    this.state.enhanceQualityTier = normalizeAiTier(tier);
    this.syncEnhanceQualityTierUi();
  }

  syncEnhanceQualityTierUi() {
    syncTierGroup("enhance-quality-tiers", this.state.enhanceQualityTier);
  }

  async refreshEnhanceEnv() {
    const status = document.getElementById("enhance-env-status");
    status.textContent = i18n.t("enhance.envLoading");
    this.renderEnhanceEnv(await aiTabView.detectAiEnhance());
  }

  // The status, model and device lists and the recommendation from one detection's report; redrawn in the
  // new language when it changes.
  renderEnhanceEnv(report) {
    const status = document.getElementById("enhance-env-status");
    if (report === null || report === undefined) {
      status.textContent = i18n.t("enhance.envMissing");
      return;
    }
    const models = Array.isArray(report && report.models) ? report.models : [];
    const present = models.filter((model) => model.present === true);

    const modelSelect = document.getElementById("enhance-model-id");
    const options = [{ value: "auto", text: i18n.t("enhance.modelAuto"), disabled: false }];
    for (const model of present.length ? present : models) {
      const name = model.displayName || model.id;
      options.push({
        value: model.id,
        text: model.present === true ? name : i18n.t("enhance.modelMissing", { name }),
        disabled: model.present !== true,
      });
    }
    fillSelect(modelSelect, options);
    fillSelect(document.getElementById("enhance-gpu"), [
      { value: "auto", text: i18n.t("enhance.gpuAuto") },
      { value: "-1", text: i18n.t("enhance.gpuCpu") },
    ]);

    status.textContent =
      report && report.readyForSmoke === true
        ? i18n.t("enhance.envReady", { models: present.length })
        : i18n.t("enhance.envMissing");

    const recommend = document.getElementById("enhance-recommend");
    const recommended = report && report.recommended;
    const parts = [];
    if (recommended && recommended.modelId) parts.push(recommended.modelId);
    if (recommended && recommended.scale) parts.push(recommended.scale + "×");
    recommend.textContent = parts.length ? i18n.t("enhance.recommend", { detail: parts.join(" · ") }) : "";
    recommend.hidden = !parts.length;
  }

  async enhancePickVideo() {
    let answer;
    try {
      answer = await openDialog({
        multiple: false,
        filters: [{ name: i18n.t("dialog.mediaFiles"), extensions: UI_MEDIA_EXTENSIONS.slice() }],
      });
    } catch (error) {
      console.warn("the open dialog failed:", error);
      return;
    }
    const path = Array.isArray(answer) ? answer[0] : answer;
    if (path) this.setEnhanceFile(path);
  }

  setEnhanceFile(path) {
    if (!path) return;
    this.state.enhanceFile = path;
    const label = document.getElementById("enhance-file-label");
    label.removeAttribute("data-i18n");
    label.textContent = String(path).split(/[\\/]/).pop();
    document.getElementById("enhance-original-meta").textContent = path;
    this.state.enhanceOutputPath = null;
    document.getElementById("btn-enhance-open").hidden = true;
    const result = document.getElementById("enhance-result");
    result.hidden = true;
    result.textContent = "";
  }

  async startEnhance() {
    if (!this.state.enhanceFile) {
      await showMessage(i18n.t("enhance.needFile"));
      return;
    }
    if (!aiTabView.state.enhanceReport || aiTabView.state.enhanceReport.readyForSmoke !== true) {
      await this.refreshEnhanceEnv();
      if (!aiTabView.state.enhanceReport || aiTabView.state.enhanceReport.readyForSmoke !== true) {
        await showMessage(i18n.t("enhance.needAi"));
        return;
      }
    }
    const value = (id) => document.getElementById(id).value;
    const automatic = (text) => !text || text === "auto";
    const model = value("enhance-model-id");
    const scale = value("enhance-scale");
    const gpu = value("enhance-gpu");
    const request = {
      inputPath: this.state.enhanceFile,
      outputDir: (prefsView.state.settings && prefsView.state.settings.output_dir) || null,
      modelId: automatic(model) ? null : model,
      scale: automatic(scale) ? null : parseInt(scale, 10),
      gpuId: automatic(gpu) ? null : parseInt(gpu, 10),
      contentPreset: value("enhance-preset") || "general",
      qualityTier: this.state.enhanceQualityTier || "balanced",
      segmentSecs: null,
    };
    // The running state is shown before the call: the job's first events may arrive before its answer.
    const showRunning = (running) => {
      document.getElementById("btn-enhance-start").disabled = running;
      document.getElementById("btn-enhance-cancel").hidden = !running;
      document.getElementById("enhance-progress").hidden = !running;
    };
    showRunning(true);
    document.getElementById("enhance-progress-msg").textContent = i18n.t("enhance.running");
    document.getElementById("btn-enhance-open").hidden = true;
    try {
      this.state.enhanceJobId = await invoke("start_ai_enhance_job", { request });
    } catch (error) {
      showRunning(false);
      await showMessage(i18n.t("enhance.failed") + ": " + error);
    }
  }

  async cancelEnhance() {
    try {
      await invoke("cancel_ai_enhance_job");
    } catch (error) {
      console.warn("cancel_ai_enhance_job failed:", error);
    }
  }

  onEnhanceProgress(status) {
    if (!status) return;
    const percent = Number(status.percent) || 0;
    document.getElementById("enhance-progress").hidden = false;
    document.getElementById("enhance-progress-fill").style.width = percent + "%";
    document.getElementById("enhance-progress-pct").textContent = percent + "%";
    document.getElementById("enhance-progress-msg").textContent = status.message || "";
    const phase = status.phase;
    if (phase === "done" || phase === "failed" || phase === "cancelled") {
      document.getElementById("btn-enhance-start").disabled = false;
      document.getElementById("btn-enhance-cancel").hidden = true;
    }
    const result = document.getElementById("enhance-result");
    if (phase === "done" && status.outputPath) {
      this.state.enhanceOutputPath = status.outputPath;
      result.textContent = i18n.t("enhance.done", { path: status.outputPath });
      result.hidden = false;
      document.getElementById("btn-enhance-open").hidden = false;
    } else if (phase === "failed") {
      result.textContent = i18n.t("enhance.failed") + ": " + (status.error || status.message || "");
      result.hidden = false;
    } else if (phase === "cancelled") {
      result.textContent = i18n.t("enhance.cancelled");
      result.hidden = false;
    }
  }

  async openEnhanceOutput() {
    if (this.state.enhanceOutputPath === null || this.state.enhanceOutputPath === undefined) return;
    const path = String(this.state.enhanceOutputPath);
    const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
    const folder = cut > 0 ? path.slice(0, cut) : "";
    try {
      await invoke("open_path", { path: folder || path });
    } catch (error) {
      console.warn("open_path failed:", error);
    }
  }
}

export const enhanceView = new EnhanceView();
registerActions(enhanceView, ["cancelEnhance", "enhancePickVideo", "openEnhanceOutput", "setEnhanceQualityTier", "startEnhance"]);
