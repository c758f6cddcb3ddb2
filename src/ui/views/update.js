// The About dialog and its application update panel.
import { i18n } from "../i18n.js";
import { registerActions } from "../lib/actions.js";
import { askConfirm } from "../lib/dialogs.js";
import { invoke } from "../lib/native.js";
import { store } from "../lib/store.js";
import { shellView } from "./shell.js";

// The native update errors and their texts: the English texts are the native ones, so only the other
// language changes them; what follows a colon (a system's own text) is kept as it is.
const UPDATE_ERRORS = Object.freeze([
  [/^Version server returned HTTP (?<status>\d+)$/, "appUpdate.err.serverStatus"],
  [/^Download failed with HTTP (?<status>\d+)$/, "appUpdate.err.downloadStatus"],
  [/^Failed to fetch version info: (?<detail>.*)$/s, "appUpdate.err.fetchInfo"],
  [/^Failed to read version info: (?<detail>.*)$/s, "appUpdate.err.readInfo"],
  [/^Vantrel version info not found$/, "appUpdate.err.notFound"],
  [/^Failed to download update: (?<detail>.*)$/s, "appUpdate.err.download"],
  [/^Failed to save update package: (?<detail>.*)$/s, "appUpdate.err.save"],
  [/^Failed to read update package: (?<detail>.*)$/s, "appUpdate.err.read"],
  [/^Update package refused: (?<detail>.*)$/s, "appUpdate.err.refused"],
]);

export function updateErrorText(error) {
  const text = String(error || "");
  for (const [pattern, key] of UPDATE_ERRORS) {
    const match = pattern.exec(text);
    if (match) return i18n.t(key, match.groups || {});
  }
  return i18n.t("appUpdate.err.other", { detail: text });
}

class UpdateView {
  constructor() {
    this.state = store.define("update", {
      updateInfo: null,
      updateChecking: false,
      updateInstalling: false,
      updateError: null,
      updateCheckDone: false,
      installedVersion: null, // the program's own, known without the network
      packagePath: null, // a verified package that no installer took
    });
  }

  async loadInstalledVersion() {
    try {
      this.state.installedVersion = await invoke("get_app_version");
    } catch (error) {
      console.warn("get_app_version failed:", error);
    }
    this.renderUpdatePanel();
  }

  showAbout() {
    shellView.showModal("modal-about");
    if (this.state.updateChecking || this.state.updateInstalling) this.renderUpdatePanel();
    else this.checkForUpdate();
  }

  async checkForUpdate() {
    if (this.state.updateChecking || this.state.updateInstalling) return;
    this.state.updateChecking = true;
    this.state.updateError = null;
    this.renderUpdatePanel();
    try {
      this.state.updateInfo = await invoke("check_app_update_cmd");
      this.state.updateCheckDone = true;
    } catch (error) {
      console.warn("check_app_update_cmd failed:", error);
      this.state.updateError = String(error);
    }
    this.state.updateChecking = false;
    this.renderUpdatePanel();
  }

  // Always the installer, never the portable build. When the package went to an installer the program ends;
  // otherwise the page shows where the verified package is and the program stays.
  async installUpdate() {
    const info = this.state.updateInfo;
    if (!info || !info.updateAvailable || this.state.updateInstalling) return;
    if (!(await askConfirm(i18n.t("appUpdate.confirm", { version: info.latestVersion })))) return;
    this.state.updateInstalling = true;
    this.state.updateError = null;
    this.renderUpdatePanel();
    try {
      const answer = await invoke("install_app_update", { downloadUrl: info.downloadUrl });
      if (answer && answer.handedOver === false) {
        this.state.packagePath = String(answer.packagePath || "");
        this.state.updateInstalling = false;
        this.renderUpdatePanel();
      }
    } catch (error) {
      console.warn("install_app_update failed:", error);
      this.state.updateError = String(error);
      this.state.updateInstalling = false;
      this.renderUpdatePanel();
    }
  }

  async revealPackage() {
    if (!this.state.packagePath) return;
    try {
      await invoke("reveal_in_folder", { path: this.state.packagePath });
    } catch (error) {
      console.warn("reveal_in_folder failed:", error);
    }
  }

  renderUpdatePanel() {
    if (typeof document === "undefined") return;
    const info = this.state.updateInfo;
    const element = (id) => document.getElementById(id);
    const setText = (id, text) => {
      if (element(id)) element(id).textContent = text;
    };
    const setShown = (id, shown) => {
      if (element(id)) element(id).hidden = !shown;
    };
    const available = Boolean(info && info.updateAvailable);
    const busy = this.state.updateChecking || this.state.updateInstalling;
    const installed = (info && info.currentVersion) || this.state.installedVersion || "—";
    setText("update-current-version", installed);
    setText("about-current-version", installed);
    setText(
      "update-latest-version",
      this.state.updateChecking ? i18n.t("appUpdate.checking") : info ? info.latestVersion : "—",
    );
    setShown("update-available-msg", available);
    setShown("update-uptodate-msg", this.state.updateCheckDone && !this.state.updateChecking && !available && !this.state.updateError);
    setText("update-error-msg", this.state.updateError ? updateErrorText(this.state.updateError) : "");
    setShown("update-error-msg", Boolean(this.state.updateError));
    setText("update-package-msg", this.state.packagePath ? i18n.t("appUpdate.packageKept", { path: this.state.packagePath }) : "");
    setShown("update-package-row", Boolean(this.state.packagePath));
    const check = element("btn-check-update");
    if (check) {
      check.disabled = busy;
      check.textContent = i18n.t(this.state.updateChecking ? "appUpdate.checking" : "appUpdate.check");
    }
    const install = element("btn-install-update");
    if (install) {
      install.hidden = !available;
      install.disabled = busy;
      install.textContent = i18n.t(this.state.updateInstalling ? "appUpdate.installing" : "appUpdate.install");
    }
  }
}

export const updateView = new UpdateView();
registerActions(updateView, ["checkForUpdate", "installUpdate", "revealPackage", "showAbout"]);
