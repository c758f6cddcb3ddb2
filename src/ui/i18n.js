// The page's texts in English and Chinese, and the language object `i18n` that looks them up, fills their
// {name} placeholders and writes them into the markup (data-i18n, data-i18n-multiline, data-i18n-title,
// data-i18n-placeholder). Loads in the page and under Node (module.exports) for the unit tests.
"use strict";

const I18N_LOCALES = Object.freeze(["en", "zh"]);

// Both tables hold the same keys; the first part of a key names the area of the page.
const I18N_STRINGS = {
  en: {
    // ---- app, menus ----
    "app.title": "Vantrel",
    "menu.file": "File",
    "menu.convert": "Convert",
    "menu.tools": "Tools",
    "menu.settings": "Settings",
    "menu.help": "Help",
    "menu.file.addFiles": "Add Media Files…",
    "menu.file.addFolder": "Add Folder…",
    "menu.file.addUrl": "Add from URL…",
    "menu.file.removeSelected": "Remove Selected",
    "menu.file.clearAll": "Clear All",
    "menu.convert.convertAll": "Convert All",
    "menu.convert.pause": "Pause",
    "menu.convert.resume": "Resume",
    "menu.convert.cancel": "Cancel",
    "menu.tools.openOutputFolder": "Open Output Folder",
    "menu.settings.preferences": "Preferences…",
    "menu.settings.theme": "Theme",
    "menu.settings.themeDark": "Dark",
    "menu.settings.themeLight": "Light",
    "menu.help.userGuide": "User Guide",
    "menu.help.visitWebsite": "Visit Website",
    "menu.help.about": "About Vantrel",
    "menu.help.language": "Language",
    "menu.help.langEn": "English",
    "menu.help.langZh": "中文",
    // ---- file counts, status ----
    "fileCount.zero": "0 files",
    "fileCount.one": "{count} file",
    "fileCount.many": "{count} files",
    "status.Pending": "Pending",
    "status.Running": "Running",
    "status.Paused": "Paused",
    "status.Completed": "Completed",
    "status.Failed": "Failed",
    "status.Cancelled": "Cancelled",
    "contentType.staticBanner": "Static Banner/Ad",
    "contentType.timelineAnimation": "Timeline Animation",
    "contentType.courseware": "Courseware/MG Animation",
    "contentType.game": "ActionScript Game/App",
    "contentType.videoBased": "Video-based media",
    "contentType.unknown": "Unknown",
  },
  zh: {
    "app.title": "Vantrel",
    "menu.file": "文件",
    "menu.convert": "转换",
    "menu.tools": "工具",
    "menu.settings": "设置",
    "menu.help": "帮助",
    "menu.file.addFiles": "添加媒体文件…",
    "menu.file.addFolder": "添加文件夹…",
    "menu.file.addUrl": "从网址添加…",
    "menu.file.removeSelected": "移除所选",
    "menu.file.clearAll": "全部清空",
    "menu.convert.convertAll": "全部转换",
    "menu.convert.pause": "暂停",
    "menu.convert.resume": "继续",
    "menu.convert.cancel": "取消",
    "menu.tools.openOutputFolder": "打开输出文件夹",
    "menu.settings.preferences": "偏好设置…",
    "menu.settings.theme": "主题",
    "menu.settings.themeDark": "深色",
    "menu.settings.themeLight": "浅色",
    "menu.help.userGuide": "使用指南",
    "menu.help.visitWebsite": "访问官网",
    "menu.help.about": "关于 Vantrel",
    "menu.help.language": "语言",
    "menu.help.langEn": "English",
    "menu.help.langZh": "中文",
    "fileCount.zero": "0 个文件",
    "fileCount.one": "{count} 个文件",
    "fileCount.many": "{count} 个文件",
    "status.Pending": "等待",
    "status.Running": "转换中",
    "status.Paused": "已暂停",
    "status.Completed": "已完成",
    "status.Failed": "失败",
    "status.Cancelled": "已取消",
    "contentType.staticBanner": "静态横幅/广告",
    "contentType.timelineAnimation": "时间轴动画",
    "contentType.courseware": "课件/MG 动画",
    "contentType.game": "ActionScript 游戏/应用",
    "contentType.videoBased": "视频类媒体",
    "contentType.unknown": "未知",
  },
};

// The native side's SWF content-type texts and their keys.
const CONTENT_TYPE_MAP = Object.freeze({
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
function fillPlaceholders(text, params) {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

function isLocale(code) {
  return code === "en" || code === "zh";
}

class I18n {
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

const i18n = new I18n(pageStorage());
if (typeof window !== "undefined") window.i18n = i18n;

if (typeof module !== "undefined" && module.exports) {
  module.exports = { I18N_STRINGS, I18N_LOCALES, CONTENT_TYPE_MAP, I18n, fillPlaceholders, i18n };
}
