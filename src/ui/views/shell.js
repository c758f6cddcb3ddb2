// The page's frame: title bar and window buttons, the two modes, menus, theme, language and the modal-dialog convention.
import { cropView } from "../editors/crop.js";
import { trimView } from "../editors/trim.js";
import { i18n } from "../i18n.js";
import { registerActions } from "../lib/actions.js";
import { button } from "../lib/dom.js";
import { PRODUCT_PAGE_URL, fileNameOf } from "../lib/format.js";
import { invoke } from "../lib/native.js";
import { readStorage, writeStorage } from "../lib/storage.js";
import { store } from "../lib/store.js";
import { enhanceView } from "./enhance.js";
import { prefsView } from "./preferences.js";
import { queueView } from "./queue.js";
import { panelView } from "./settings_panel.js";
import { updateView } from "./update.js";

class ShellView {
  constructor() {
    this.state = store.define("shell", {
      appMode: "convert",
      currentTheme: readStorage("theme") === "dark" ? "dark" : "light",
      outputFormats: null,
    });
  }

  async seedLocaleIfNeeded() {
    try {
      const pending = await invoke("take_pending_ui_locale");
      if (pending === "zh" || pending === "en") {
        i18n.setLocale(pending);
        i18n.seeded = true;
        return;
      }
    } catch (error) {
      console.warn("take_pending_ui_locale failed:", error);
    }
    const stored = readStorage("locale");
    if (stored === "en" || stored === "zh") {
      i18n.locale = stored;
      i18n.seeded = true;
      i18n.apply();
      return;
    }
    try {
      const preferred = await invoke("get_preferred_locale");
      if (preferred === "zh" || preferred === "en") {
        i18n.setLocale(preferred);
        i18n.seeded = true;
        return;
      }
    } catch (error) {
      console.warn("get_preferred_locale failed:", error);
    }
    i18n.seeded = true;
    i18n.apply();
  }

  setLanguage(code) {
    const watermarkName = panelView.state.watermarkPath ? fileNameOf(panelView.state.watermarkPath) : null;
    i18n.setLocale(code);
    this.updateThemeMenu();
    this.updateLanguageMenu();
    prefsView.updateOutputDirLabel();
    queueView.renderJobList(true);
    queueView.updateStartStopButton();
    updateView.renderUpdatePanel();
    panelView.onLanguageChanged(watermarkName);
  }

  updateLanguageMenu() {
    for (const option of document.querySelectorAll(".lang-option")) {
      option.classList.toggle("checked", option.getAttribute("data-lang") === i18n.locale);
    }
  }

  // A chosen menu item closes its menu until the pointer leaves the menu bar.
  initMenus() {
    const nav = document.getElementById("menu-bar-nav");
    if (!nav) return;
    nav.addEventListener("click", (event) => {
      if (event.target.closest("button.dropdown-item")) nav.classList.add("is-suppressed");
    });
    nav.addEventListener("mouseleave", () => nav.classList.remove("is-suppressed"));
  }

  initWindowControls() {
    const warn = (what) => (error) => console.warn(what + " failed:", error);
    const minimize = document.getElementById("win-minimize");
    const close = document.getElementById("win-close");
    if (minimize) minimize.addEventListener("click", () => vantrel.window.minimize().catch(warn("minimize")));
    if (close) close.addEventListener("click", () => vantrel.window.close().catch(warn("close")));
    for (const id of ["titlebar-drag", "menu-brand"]) {
      const element = document.getElementById(id);
      if (!element) continue;
      element.addEventListener("mousedown", (event) => {
        if (event.button === 0) vantrel.window.startDragging().catch(warn("drag"));
      });
    }
  }

  setAppMode(mode) {
    const enhance = mode === "enhance";
    this.state.appMode = enhance ? "enhance" : "convert";
    document.getElementById("view-convert").hidden = enhance;
    document.getElementById("view-enhance").hidden = !enhance;
    for (const [id, active] of [["mode-convert", !enhance], ["mode-enhance", enhance]]) {
      const tab = document.getElementById(id);
      tab.classList.toggle("is-active", active);
      tab.setAttribute("aria-selected", active ? "true" : "false");
    }
    document.body.classList.toggle("mode-enhance", enhance);
    document.body.classList.toggle("mode-convert", !enhance);
    if (enhance) {
      this.closeModal("modal-settings");
      enhanceView.refreshEnhancePage();
    }
  }

  setTheme(theme) {
    if (theme !== "dark" && theme !== "light") return;
    this.state.currentTheme = theme;
    writeStorage("theme", theme);
    this.applyTheme();
    this.updateThemeMenu();
  }

  toggleTheme() {
    this.setTheme(this.state.currentTheme === "dark" ? "light" : "dark");
  }

  applyTheme() {
    document.body.classList.toggle("light-theme", this.state.currentTheme === "light");
  }

  updateThemeMenu() {
    for (const option of document.querySelectorAll(".theme-option")) {
      option.classList.toggle("checked", option.getAttribute("data-theme") === this.state.currentTheme);
    }
  }

  visitWebsite() {
    this.openExternalUrl(PRODUCT_PAGE_URL);
  }

  async openExternalUrl(url) {
    try {
      if (typeof vantrel === "undefined" || !vantrel.shell || !vantrel.shell.open) throw "no shell opener";
      await vantrel.shell.open(url);
    } catch (error) {
      window.open(url, "_blank", "noopener,noreferrer");
    }
  }

  showModal(id) {
    const overlay = document.getElementById(id);
    if (overlay) overlay.style.display = "flex";
  }

  closeModal(id) {
    if (id === "modal-crop") return cropView.closeCropModal();
    if (id === "modal-trim") return trimView.closeTrimModal();
    const overlay = document.getElementById(id);
    if (overlay) overlay.style.display = "none";
  }

  // Only a click on the overlay itself, not one inside its box.
  onModalOverlayClick(event, id) {
    if (event.target === document.getElementById(id)) this.closeModal(id);
  }
}

export const shellView = new ShellView();
registerActions(shellView, ["closeModal", "onModalOverlayClick", "setAppMode", "setLanguage", "setTheme", "toggleTheme", "visitWebsite"]);
