// The language object `i18n`: looks the page's texts up in the table of the chosen language, fills their
// {name} placeholders and writes them into the markup (data-i18n, data-i18n-multiline, data-i18n-title,
// data-i18n-aria-label, data-i18n-placeholder). The tables are one file per language under lang/.
import { EN } from "./lang/en.js";
import { ZH } from "./lang/zh.js";

export const I18N_LOCALES = Object.freeze(["en", "zh"]);

export const I18N_STRINGS = { en: EN, zh: ZH };

// The native side's SWF content-type texts and their keys.
export const CONTENT_TYPE_MAP = Object.freeze({
  "Static Banner/Ad": "contentType.staticBanner",
  "Timeline Animation": "contentType.timelineAnimation",
  "Courseware/MG Animation": "contentType.courseware",
  "ActionScript Game/App": "contentType.game",
  "Video-based SWF": "contentType.videoBased",
  Unknown: "contentType.unknown",
});

const PLACEHOLDER = /\{([A-Za-z]+)\}/g;

// Fills every {name} of `text` from `params` in one pass: a value is inserted as it is, so braces or dollar
// signs in it are never read again. Names without a value stay as they are.
export function fillPlaceholders(text, params) {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

function isLocale(code) {
  return code === "en" || code === "zh";
}

export class I18n {
  // `storage` is the page's local storage (or a stand-in); `strings` the catalogue.
  constructor(storage, strings = I18N_STRINGS) {
    this.storage = storage || null;
    this.strings = strings;
    this.locale = "en";
    this.seeded = false;
    const stored = this.readStored();
    if (isLocale(stored)) this.locale = stored;
  }

  readStored() {
    try {
      return this.storage ? this.storage.getItem("locale") : null;
    } catch (error) {
      return null;
    }
  }

  t(key, params = {}) {
    const table = this.strings[this.locale] || this.strings.en;
    let text = table[key];
    if (text === undefined) text = this.strings.en[key];
    if (text === undefined) text = key;
    return fillPlaceholders(text, params);
  }

  setLocale(code) {
    if (!isLocale(code)) return;
    this.locale = code;
    try {
      if (this.storage) this.storage.setItem("locale", code);
    } catch (error) {
      console.warn("storing the language failed:", error);
    }
    this.apply();
  }

  apply(root) {
    if (typeof document === "undefined") return;
    const scope = root || document;
    for (const element of scope.querySelectorAll("[data-i18n]")) {
      const text = this.t(element.getAttribute("data-i18n"));
      if (element.hasAttribute("data-i18n-multiline")) {
        element.textContent = "";
        text.split("\n").forEach((line, index) => {
          if (index > 0) element.appendChild(document.createElement("br"));
          element.appendChild(document.createTextNode(line));
        });
      } else {
        element.textContent = text;
      }
    }
    for (const element of scope.querySelectorAll("[data-i18n-title]")) {
      element.title = this.t(element.getAttribute("data-i18n-title"));
    }
    for (const element of scope.querySelectorAll("[data-i18n-aria-label]")) {
      element.setAttribute("aria-label", this.t(element.getAttribute("data-i18n-aria-label")));
    }
    for (const element of scope.querySelectorAll("[data-i18n-placeholder]")) {
      element.placeholder = this.t(element.getAttribute("data-i18n-placeholder"));
    }
    document.documentElement.lang = this.locale === "zh" ? "zh-CN" : "en";
    const title = this.t("app.title");
    document.title = title;
    if (typeof vantrel !== "undefined" && vantrel.window) vantrel.window.setTitle(title).catch(() => {});
    for (const option of document.querySelectorAll(".lang-option")) {
      option.classList.toggle("checked", option.getAttribute("data-lang") === this.locale);
    }
  }

  contentType(nativeText) {
    const key = CONTENT_TYPE_MAP[nativeText];
    if (key) return this.t(key);
    return nativeText ? nativeText : this.t("contentType.unknown");
  }

  status(name) {
    return this.t("status." + name);
  }

  fileCount(count) {
    if (count === 0) return this.t("fileCount.zero");
    return this.t(count === 1 ? "fileCount.one" : "fileCount.many", { count });
  }
}

function pageStorage() {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch (error) {
    return null; // storage refused by the browser
  }
}

export const i18n = new I18n(pageStorage());
