// The AI Enhance tab of the Settings dialog and the queue's AI switch.
import { i18n } from "../i18n.js";
import { registerActions } from "../lib/actions.js";
import { syncTierGroup } from "../lib/dom.js";
import { invoke } from "../lib/native.js";
import { normalizeAiTier, presentModelCount } from "../lib/settings_rules.js";
import { store } from "../lib/store.js";
import { panelView } from "./settings_panel.js";

class AiTabView {
  constructor() {
    this.state = store.define("aitab", {
      enhanceReport: null, // the last detection of the AI component
      aiEnhance: false,
      aiQualityTier: "balanced",
    });
  }

  setAiQualityTier(tier) {
    this.state.aiQualityTier = normalizeAiTier(tier);
    syncTierGroup("ai-quality-tiers", this.state.aiQualityTier);
  }

  // One detection of the AI component (it checks files and graphics adapters): the report, kept for the start
  // of an enhancement, or null when the call failed.
  async detectAiEnhance() {
    try {
      this.state.enhanceReport = await invoke("detect_ai_enhance");
      return this.state.enhanceReport;
    } catch (error) {
      console.warn("detect_ai_enhance failed:", error);
      return null;
    }
  }

  // Whether the last detection found the component ready.
  aiReady() {
    const report = this.state.enhanceReport;
    return !!(report && report.readyForSmoke === true);
  }

  // An AI switch: usable only with a ready component; otherwise off, with the reason and where the
  // component goes on this system.
  showAiSwitch(checkbox, reasonLine) {
    const ready = this.aiReady();
    checkbox.disabled = !ready;
    if (!ready) checkbox.checked = false;
    const report = this.state.enhanceReport;
    reasonLine.hidden = ready || !report; // nothing to say before the first detection
    const folder = (report && report.installDir) || "ai-enhance";
    reasonLine.textContent = ready ? "" : i18n.t("settings.aiUnavailable", { folder });
  }

  // The Settings dialog's AI tab: its status line and the conversion's AI line, from one detection.
  async refreshAiTab() {
    const label = document.getElementById("lbl-ai-enhance");
    const line = document.getElementById("convert-ai-env-status");
    label.textContent = i18n.t("prefs.aiLoading");
    line.textContent = i18n.t("enhance.envLoading");
    const report = await this.detectAiEnhance();
    line.textContent =
      report && report.readyForSmoke === true
        ? i18n.t("enhance.envReady", { models: presentModelCount(report) })
        : i18n.t("enhance.envMissing");
    if (!report || report.installed !== true) {
      label.textContent = i18n.t("prefs.aiNotInstalled");
    } else if (report.readyForSmoke === true) {
      label.textContent = i18n.t("prefs.aiReady", { models: presentModelCount(report) });
    } else {
      const messages = Array.isArray(report.messages) ? report.messages : [];
      label.textContent = i18n.t("prefs.aiPartial") + (messages.length ? " — " + messages[0] : "");
    }
    this.showAiSwitch(document.getElementById("chk-ai-enhance"), document.getElementById("ai-enhance-unavailable"));
    this.onAiEnhanceToggle();
  }

  async runAiEnhanceSmoke() {
    const buttonElement = document.getElementById("btn-ai-smoke");
    const label = document.getElementById("lbl-ai-enhance");
    buttonElement.disabled = true;
    label.textContent = i18n.t("prefs.aiSmokeRunning");
    try {
      const result = await invoke("run_ai_enhance_smoke", { request: null });
      if (result && result.ok === true) {
        label.textContent = i18n.t("prefs.aiSmokeOk", { ms: result.durationMs || 0 });
      } else {
        label.textContent = i18n.t("prefs.aiSmokeFail") + ": " + ((result && result.error) || i18n.t("prefs.aiSmokeFail"));
      }
    } catch (error) {
      label.textContent = i18n.t("prefs.aiSmokeFail") + ": " + error;
      console.warn("run_ai_enhance_smoke failed:", error);
    } finally {
      buttonElement.disabled = false;
    }
  }

  onAiEnhanceToggle() {
    this.state.aiEnhance = document.getElementById("chk-ai-enhance").checked && this.aiReady();
    const options = document.getElementById("ai-enhance-options");
    options.classList.toggle("is-disabled", !this.state.aiEnhance);
    options.setAttribute("aria-disabled", this.state.aiEnhance ? "false" : "true");
    if (typeof panelView.scheduleEstimate === "function") panelView.scheduleEstimate();
  }
}

export const aiTabView = new AiTabView();
registerActions(aiTabView, ["onAiEnhanceToggle", "runAiEnhanceSmoke", "setAiQualityTier"]);
