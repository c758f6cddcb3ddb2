// The page's own open, save, message and confirm dialogs, for a host that shows none (the headless host's
// browser page): a path typed or pasted, one a line where several are asked for.
import { i18n } from "../i18n.js";
import { registerActions } from "../lib/actions.js";
import { el } from "../lib/dom.js";
import { store } from "../lib/store.js";
import { shellView } from "./shell.js";

class PageDialogsView {
  constructor() {
    this.state = store.define("pageDialog", {
      kind: null, // "path", "message" or "confirm" while one is open
      multiple: false,
    });
    this.settle = null;
  }

  // Resolves with a path, a list of paths (`multiple`), or null when cancelled.
  askPath(options = {}) {
    const what = options.directory ? "folder" : options.save ? "save" : options.multiple ? "files" : "file";
    const filters = (options.filters || []).flatMap((filter) => filter.extensions || []);
    return this.show({
      kind: "path",
      multiple: !!options.multiple,
      title: options.title || i18n.t("pageDialog.title." + what),
      message: i18n.t("pageDialog.pathIntro"),
      label: i18n.t("pageDialog.label." + what),
      hint: filters.length ? i18n.t("pageDialog.kinds", { kinds: filters.join(", ") }) : "",
      value: options.defaultPath ? String(options.defaultPath).replace(/\/?$/, options.directory || options.save ? "" : "/") : "",
    });
  }

  message(text, title) {
    return this.show({ kind: "message", title: title || i18n.t("app.title"), message: text });
  }

  confirm(text, title) {
    return this.show({ kind: "confirm", title: title || i18n.t("app.title"), message: text });
  }

  show({ kind, multiple = false, title, message, label = "", hint = "", value = "" }) {
    if (this.settle) this.settle(kind === "confirm" ? false : null); // one at a time: the older one is cancelled
    this.state.kind = kind;
    this.state.multiple = multiple;
    el("page-dialog-title").textContent = title;
    el("page-dialog-message").textContent = message;
    el("page-dialog-path-row").hidden = kind !== "path";
    el("page-dialog-path-label").textContent = label;
    el("page-dialog-path-hint").textContent = hint;
    const field = el("page-dialog-path");
    field.value = value;
    field.rows = multiple ? 4 : 1;
    field.toggleAttribute("data-enter-confirms", !multiple); // one path: Enter confirms
    el("page-dialog-cancel").hidden = kind === "message";
    return new Promise((resolve) => {
      this.settle = resolve;
      shellView.showModal("modal-page-dialog");
      if (kind === "path") field.setSelectionRange(field.value.length, field.value.length);
    });
  }

  answerPageDialog(accepted) {
    const settle = this.settle;
    const kind = this.state.kind;
    this.settle = null;
    this.state.kind = null;
    el("modal-page-dialog").style.display = "none";
    if (!settle) return;
    if (kind === "message") return settle(undefined);
    if (kind === "confirm") return settle(!!accepted);
    if (!accepted) return settle(null);
    const paths = el("page-dialog-path")
      .value.split("\n")
      .map((line) => line.trim())
      .filter(Boolean);
    settle(this.state.multiple ? (paths.length ? paths : null) : paths[0] || null);
  }
}

export const pageDialogsView = new PageDialogsView();
registerActions(pageDialogsView, ["answerPageDialog"]);
