// The page's frame: title bar and window buttons, the two modes, menus, theme, language and the modal-dialog convention.
import { cropView } from "../editors/crop.js";
import { trimView } from "../editors/trim.js";
import { i18n } from "../i18n.js";
import { registerActions, runAction } from "../lib/actions.js";
import { showMessage } from "../lib/dialogs.js";
import { fileNameOf, PRODUCT_PAGE_URL } from "../lib/format.js";
import { invoke } from "../lib/native.js";
import { readStorage, writeStorage } from "../lib/storage.js";
import { store } from "../lib/store.js";
import { aiTabView } from "./ai_tab.js";
import { enhanceView } from "./enhance.js";
import { importView } from "./import.js";
import { prefsView } from "./preferences.js";
import { queueView } from "./queue.js";
import { panelView } from "./settings_panel.js";
import { updateView } from "./update.js";

const FOCUSABLE = "button, [href], input, select, textarea, [tabindex]:not([tabindex='-1'])";

function isShown(element) {
  return element.style.display === "flex" || (element.style.display !== "none" && getComputedStyle(element).display !== "none");
}

// The elements of `root` that take the focus, in order.
function focusables(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter(
    (element) => !element.disabled && !element.closest("[hidden]") && element.getClientRects().length > 0,
  );
}

function menuItems(list) {
  return list ? Array.from(list.querySelectorAll(":scope > .dropdown-item")).filter((item) => item.getClientRects().length > 0) : [];
}

class ShellView {
  constructor() {
    this.state = store.define("shell", {
      appMode: "convert",
      currentTheme: readStorage("theme") === "dark" ? "dark" : "light",
      outputFormats: null,
    });
    this.focusBefore = new Map(); // dialog id → the element that had the focus before it opened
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
    importView.renderNotice();
    if (aiTabView.state.enhanceReport) enhanceView.renderEnhanceEnv(aiTabView.state.enhanceReport);
    aiTabView.showAiSwitch(document.getElementById("chk-ai-enhance"), document.getElementById("ai-enhance-unavailable"));
  }

  updateLanguageMenu() {
    for (const option of document.querySelectorAll(".lang-option")) {
      option.classList.toggle("checked", option.getAttribute("data-lang") === i18n.locale);
    }
  }

  // A chosen menu item closes its menu until the pointer leaves the menu bar; a menu opened from the keyboard
  // closes when the focus leaves it.
  initMenus() {
    const nav = document.getElementById("menu-bar-nav");
    if (!nav) return;
    const closeAll = () => {
      for (const open of nav.querySelectorAll(".is-open")) open.classList.remove("is-open");
    };
    nav.addEventListener("click", (event) => {
      if (event.target.closest("button.dropdown-item")) {
        nav.classList.add("is-suppressed");
        closeAll();
      }
    });
    nav.addEventListener("mouseleave", () => nav.classList.remove("is-suppressed"));
    nav.addEventListener("focusout", (event) => {
      for (const open of Array.from(nav.querySelectorAll(".is-open"))) {
        if (!open.contains(event.relatedTarget)) open.classList.remove("is-open");
      }
    });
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
    if (!overlay) return;
    if (overlay.style.display !== "flex") this.focusBefore.set(id, document.activeElement);
    overlay.style.display = "flex";
    // Focus moves into the dialog: its first field, else its confirming button, else the dialog itself.
    const box = overlay.querySelector(".modal") || overlay;
    const field = focusables(box).find((element) => element.matches("input, select, textarea"));
    const confirm = box.querySelector(".modal-footer .action-btn.primary:not([disabled])");
    if (!box.hasAttribute("tabindex")) box.tabIndex = -1;
    (field || confirm || box).focus({ preventScroll: true });
  }

  closeModal(id) {
    if (id === "modal-crop") return cropView.closeCropModal();
    if (id === "modal-trim") return trimView.closeTrimModal();
    const overlay = document.getElementById(id);
    if (overlay) overlay.style.display = "none";
  }

  // Stored, not shown: the page's format lists are its own.
  setOutputFormats(formats) {
    this.state.outputFormats = formats;
  }

  // ---- The host ----

  // On the headless host's browser page: drops from the desktop carry no paths there, so the empty queue
  // does not invite them and a drop says what to do instead; the end of the program is shown.
  initHostKind() {
    window.addEventListener("vantrel-host-gone", () => {
      document.body.classList.add("host-gone");
      document.getElementById("host-gone").hidden = false;
    });
    if (vantrel.host !== "headless") return;
    document.body.classList.add("host-headless");
    const title = document.querySelector("#empty-state .empty-title");
    if (title) title.setAttribute("data-i18n", "empty.browserTitle");
    for (const type of ["dragover", "drop"]) {
      window.addEventListener(type, (event) => {
        if (!event.dataTransfer || !Array.from(event.dataTransfer.types || []).includes("Files")) return;
        event.preventDefault(); // a browser would open the dropped file in place of the page
        if (type === "drop") showMessage(i18n.t("drop.browserNoPaths"));
      });
    }
  }

  // ---- Keyboard ----

  // Dialogs close on Escape and confirm on Enter, Tab stays inside the open one; the menus open from the
  // keyboard; Delete removes the selected jobs as the File menu does.
  initKeyboard() {
    document.addEventListener("keydown", (event) => this.onKey(event), true);
    const observer = new MutationObserver(() => this.restoreFocusOfClosedDialogs());
    for (const overlay of document.querySelectorAll(".modal-overlay")) {
      observer.observe(overlay, { attributes: true, attributeFilter: ["style", "hidden"] });
    }
  }

  // The open dialog on top, or null.
  topDialog() {
    const open = Array.from(document.querySelectorAll(".modal-overlay")).filter((overlay) => isShown(overlay));
    return open.length ? open[open.length - 1] : null;
  }

  restoreFocusOfClosedDialogs() {
    for (const [id, element] of Array.from(this.focusBefore)) {
      const overlay = document.getElementById(id);
      if (overlay && isShown(overlay)) continue;
      this.focusBefore.delete(id);
      if (element && element.isConnected && typeof element.focus === "function") element.focus({ preventScroll: true });
    }
  }

  onKey(event) {
    if (event.defaultPrevented || event.isComposing) return;
    const dialog = this.topDialog();
    if (dialog) return this.onDialogKey(event, dialog);
    if (this.onMenuKey(event)) return;
    const typing = event.target.closest && event.target.closest("input, select, textarea, [contenteditable]");
    if (event.key === "Delete" && !typing && queueView.state.selectedJobId) {
      event.preventDefault();
      runAction("removeSelected");
    }
  }

  onDialogKey(event, dialog) {
    const box = dialog.querySelector(".modal") || dialog;
    if (event.key === "Escape") {
      event.preventDefault();
      const close = box.querySelector(".modal-close") || box.querySelector(".modal-footer .action-btn:not(.primary)");
      if (close) close.click();
      else dialog.style.display = "none";
      return;
    }
    if (event.key === "Enter") {
      const target = event.target;
      const own = target.closest && target.closest("textarea:not([data-enter-confirms]), button, select, a");
      if (own) return; // their own Enter
      const footer = box.querySelectorAll(".modal-footer .action-btn");
      const confirm = box.querySelector(".modal-footer .action-btn.primary") || (footer.length === 1 ? footer[0] : null);
      if (confirm && !confirm.disabled) {
        event.preventDefault();
        confirm.click();
      }
      return;
    }
    if (event.key === "Tab") {
      const items = focusables(box);
      if (!items.length) {
        event.preventDefault();
        return;
      }
      const at = items.indexOf(document.activeElement);
      const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
      event.preventDefault();
      items[next].focus();
    }
  }

  // Enter, Space or Arrow Down on a menu opens it on its first item; the arrows move inside it, Arrow Right
  // opens a submenu, Escape and Arrow Left go back.
  onMenuKey(event) {
    const nav = document.getElementById("menu-bar-nav");
    if (!nav || !nav.contains(event.target)) return false;
    const target = event.target;
    const opener = target.matches(".menu-item, .has-submenu") ? target : null;
    const menu = target.closest(".menu-item, .has-submenu");
    const open = (element) => {
      nav.classList.remove("is-suppressed");
      element.classList.add("is-open");
      const items = menuItems(element.querySelector(":scope > .dropdown"));
      if (items.length) items[0].focus();
    };
    const close = (element) => {
      element.classList.remove("is-open");
      element.focus();
    };
    if (opener && ["Enter", " ", "ArrowDown"].includes(event.key) && !(opener.classList.contains("has-submenu") && event.key === "ArrowDown")) {
      event.preventDefault();
      open(opener);
      return true;
    }
    if (opener && opener.classList.contains("has-submenu") && event.key === "ArrowRight") {
      event.preventDefault();
      open(opener);
      return true;
    }
    const list = target.closest(".dropdown");
    if (!list || !menu) return false;
    const owner = list.parentElement;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const items = menuItems(list);
      const at = items.indexOf(target);
      const next = event.key === "ArrowDown" ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
      items[next].focus();
      return true;
    }
    if (event.key === "Escape" || (event.key === "ArrowLeft" && owner.classList.contains("has-submenu"))) {
      event.preventDefault();
      close(owner);
      return true;
    }
    return false;
  }

  // Only a click on the overlay itself, not one inside its box.
  onModalOverlayClick(event, id) {
    if (event.target === document.getElementById(id)) this.closeModal(id);
  }
}

export const shellView = new ShellView();
registerActions(shellView, ["closeModal", "onModalOverlayClick", "setAppMode", "setLanguage", "setTheme", "toggleTheme", "visitWebsite"]);
