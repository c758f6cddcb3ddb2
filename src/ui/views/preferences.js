// The Settings dialog: preferences, its tabs and the output folder.
import { editing } from "../editors/editing.js";
import { i18n } from "../i18n.js";
import { registerActions } from "../lib/actions.js";
import { openDialog } from "../lib/dialogs.js";
import { button, el } from "../lib/dom.js";
import { SETTINGS_TABS } from "../lib/format.js";
import { invoke } from "../lib/native.js";
import { readStorage, writeStorage } from "../lib/storage.js";
import { store } from "../lib/store.js";
import { aiTabView } from "./ai_tab.js";
import { shellView } from "./shell.js";

class PreferencesView {
  constructor() {
    this.state = store.define("prefs", {
      settings: null,
      settingsTab: this.migrateSettingsTab(),
      jobOutputDir: null,
    });
  }

  // The settings the native side answered or the page saved.
  setSettings(settings) {
    this.state.settings = settings;
  }

  // The Settings tab to open: a stored tab of an older release is read in the new naming once.
  migrateSettingsTab() {
    let stored = readStorage("settingsTab");
    try {
      if (typeof localStorage !== "undefined" && localStorage.getItem("settingsTabMigratedV2") !== "1") {
        if (stored === "basic") stored = "codec";
        else if (stored === "app") stored = "basic";
        localStorage.setItem("settingsTabMigratedV2", "1");
      }
    } catch (error) {
      // storage refused: the stored value is taken as it is
    }
    return SETTINGS_TABS.includes(stored) ? stored : "basic";
  }

  mountConvertDefaultsInSettings() {
    const source = el("convert-defaults-source");
    const host = el("prefs-convert-host");
    if (!source || !host || host.dataset.mounted) return;
    while (source.firstChild) host.append(source.firstChild);
    host.dataset.mounted = "1";
    source.remove();
  }

  // The concurrency list offers 1, 2, 3, 4, 6 and 8; a stored value outside it is shown as one more choice
  // so that saving keeps it.
  fillMaxConcurrentList(value) {
    const list = el("set-max-concurrent");
    for (const option of [...list.options]) if (option.dataset.extra) option.remove();
    const count = Number(value) > 0 ? Math.floor(Number(value)) : 1;
    if (![...list.options].some((option) => Number(option.value) === count)) {
      const option = new Option(String(count), String(count));
      option.dataset.extra = "1";
      const after = [...list.options].find((entry) => Number(entry.value) > count);
      list.insertBefore(option, after || null);
    }
    list.value = String(count);
  }

  openSettings() {
    if (this.state.settings) {
      el("set-output-dir").value = this.state.settings.output_dir || "";
      this.fillMaxConcurrentList(this.state.settings.max_concurrent_jobs);
      el("set-force-cpu").checked = !!this.state.settings.force_software_encode;
      el("set-open-on-complete").checked = !!this.state.settings.open_output_on_complete;
    }
    shellView.showModal("modal-settings");
    this.setSettingsTab(this.state.settingsTab);
  }

  closeSettings() {
    editing.hideOverlay("modal-settings");
  }

  setSettingsTab(tab) {
    const chosen = SETTINGS_TABS.includes(tab) ? tab : "basic";
    this.state.settingsTab = chosen;
    writeStorage("settingsTab", chosen);
    for (const button of document.querySelectorAll(".settings-tabs .settings-tab")) {
      const active = button.dataset.settingsTab === chosen;
      button.classList.toggle("is-active", active);
      button.setAttribute("aria-selected", active ? "true" : "false");
      button.tabIndex = active ? 0 : -1;
    }
    for (const name of SETTINGS_TABS) {
      const panel = el("settings-tab-" + name);
      if (panel) panel.hidden = name !== chosen;
    }
    if (chosen === "basic") this.refreshHwEncoderLabel();
    if (chosen === "ai") {
      if (typeof aiTabView.refreshAiTab === "function") aiTabView.refreshAiTab();
    }
  }

  async refreshHwEncoderLabel() {
    const label = el("lbl-hw-encoders");
    label.textContent = i18n.t("prefs.hwLoading");
    try {
      const names = await invoke("get_hw_encoders", {});
      if (!Array.isArray(names) || !names.length) {
        label.textContent = i18n.t("prefs.hwNone");
        return;
      }
      const forced = el("set-force-cpu").checked || !!(this.state.settings && this.state.settings.force_software_encode);
      label.textContent = names.join(", ") + (forced ? " (" + i18n.t("prefs.hwForcedOff") + ")" : "");
    } catch (error) {
      label.textContent = i18n.t("prefs.hwNone");
    }
  }

  async pickFolder(start) {
    try {
      const folder = await openDialog({ directory: true, multiple: false, defaultPath: start || undefined });
      return typeof folder === "string" && folder ? folder : null;
    } catch (error) {
      return null;
    }
  }

  // The Settings dialog's Browse.
  async browseOutputDir() {
    const start =
      el("set-output-dir").value || el("convert-output-dir").value || (this.state.settings && this.state.settings.output_dir);
    const folder = await this.pickFolder(start);
    // Only the dialog's field: the folder is taken when the dialog is saved.
    if (folder) el("set-output-dir").value = folder;
  }

  async saveSettings() {
    const stored = this.state.settings || null;
    const folder = el("set-output-dir").value;
    const quality = Math.round(Number(el("rng-quality").value));
    const record = {
      // The command refuses an empty folder: an emptied field keeps the stored one.
      output_dir: folder || (stored && stored.output_dir) || "",
      default_format: el("sel-format").value || (stored && stored.default_format) || "mp4",
      default_quality: Number.isFinite(quality) ? quality : (stored && stored.default_quality) || 80,
      max_concurrent_jobs: Number(el("set-max-concurrent").value) || 1,
      ffmpeg_path: stored ? stored.ffmpeg_path ?? null : null,
      recent_files: stored && Array.isArray(stored.recent_files) ? stored.recent_files : [],
      last_import_dir: stored ? stored.last_import_dir ?? null : null,
      open_output_on_complete: el("set-open-on-complete").checked,
      force_software_encode: el("set-force-cpu").checked,
    };
    try {
      await invoke("save_settings", { settings: record });
    } catch (error) {
      console.error("save_settings failed:", error);
      return;
    }
    this.state.settings = record;
    this.state.jobOutputDir = record.output_dir || null;
    this.updateOutputDirLabel();
    this.closeSettings();
  }

  updateOutputDirLabel() {
    const stored = this.state.settings && this.state.settings.output_dir;
    if (stored && !this.state.jobOutputDir) this.state.jobOutputDir = stored;
    const shown = this.state.jobOutputDir || stored || "";
    const field = el("convert-output-dir");
    if (field) {
      field.value = shown;
      field.title = shown;
    }
    const dialogField = el("set-output-dir");
    if (dialogField && !dialogField.value) dialogField.value = shown;
  }

  async browseConvertOutputDir() {
    const start = el("convert-output-dir").value || this.state.jobOutputDir || (this.state.settings && this.state.settings.output_dir);
    const folder = await this.pickFolder(start);
    if (!folder) return;
    this.state.jobOutputDir = folder;
    el("set-output-dir").value = folder;
    this.updateOutputDirLabel();
    if (!this.state.settings) return;
    this.state.settings = Object.assign({}, this.state.settings, { output_dir: folder });
    try {
      await invoke("save_settings", { settings: this.state.settings });
    } catch (error) {
      console.warn("save_settings failed:", error);
    }
  }

  async openOutputFolder() {
    try {
      await invoke("open_output_folder", {});
    } catch (error) {
      console.error("open_output_folder failed:", error);
    }
  }
}

export const prefsView = new PreferencesView();
registerActions(prefsView, ["browseConvertOutputDir", "browseOutputDir", "closeSettings", "openOutputFolder", "openSettings", "saveSettings", "setSettingsTab"]);
