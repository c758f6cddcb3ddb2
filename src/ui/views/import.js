// Import by dialog and by drop: the media filter, the native import and the hidden Flash inputs.
import { i18n } from "../i18n.js";
import { registerActions } from "../lib/actions.js";
import { openDialog } from "../lib/dialogs.js";
import { h } from "../lib/dom.js";
import {
  fileNameOf, filterUiMediaPaths, getInputExtension, isHiddenFlashInput, UI_MEDIA_EXTENSIONS,
} from "../lib/format.js";
import { invoke } from "../lib/native.js";
import { store } from "../lib/store.js";
import { enhanceView } from "./enhance.js";
import { prefsView } from "./preferences.js";
import { queueView } from "./queue.js";
import { shellView } from "./shell.js";

// The native side's event for files an import left out: { files: [{ path, reason }] }.
const IMPORT_SKIPPED_EVENT = "media-import-skipped";
const FLASH_EXTENSIONS = Object.freeze(["swf", "exe"]);

class ImportView {
  constructor() {
    this.state = store.define("import", {
      swfImportDefaultPath: null,
      leftOut: [], // the files the last import left out: { path, code } of the page's own, { path, reason } of the native side's
    });
  }

  async loadImportDir() {
    try {
      this.state.swfImportDefaultPath = await invoke("get_swf_import_dir");
    } catch (error) {
      this.state.swfImportDefaultPath = null;
      console.warn("get_swf_import_dir failed:", error);
    }
  }

  async addFiles() {
    let answer;
    try {
      answer = await openDialog({
        multiple: true,
        defaultPath: this.state.swfImportDefaultPath || undefined,
        filters: [{ name: i18n.t("dialog.mediaFiles"), extensions: UI_MEDIA_EXTENSIONS.slice() }],
      });
    } catch (error) {
      console.warn("the open dialog failed:", error);
      return;
    }
    if (!answer) return;
    const chosen = Array.isArray(answer) ? answer : [answer];
    const paths = filterUiMediaPaths(chosen);
    this.beginNotice(chosen.filter((path) => !paths.includes(path)));
    if (!paths.length) return;
    await this.runImport([{ command: "add_files", args: { paths } }]);
  }

  async addFolder() {
    let answer;
    try {
      answer = await openDialog({ directory: true, defaultPath: this.state.swfImportDefaultPath || undefined });
    } catch (error) {
      console.warn("the open dialog failed:", error);
      return;
    }
    const path = Array.isArray(answer) ? answer[0] : answer;
    if (!path) return;
    this.beginNotice([]);
    await this.runImport([{ command: "add_folder", args: { path } }]);
  }

  // The import tail: the native calls, then the settings (the import folder changed), the list, the removal
  // of Flash inputs the page does not show, and the selection of the new jobs.
  async runImport(calls) {
    const before = new Set(queueView.state.jobs.map((job) => job.job_id));
    try {
      for (const call of calls) {
        try {
          await invoke(call.command, call.args);
        } catch (error) {
          // A dropped path that is a file, not a folder, is refused by add_folder: nothing to import there.
          if (!call.quietFailure) throw error;
          console.info(call.command + " skipped " + call.args.path + ":", error);
        }
      }
      prefsView.setSettings(await invoke("get_settings"));
      await this.loadImportDir();
      await queueView.refreshJobs();
      await this.removeNewHiddenFlashJobs(before);
      queueView.afterJobsAdded(before);
    } catch (error) {
      console.warn("import failed:", error);
    }
  }

  async removeNewHiddenFlashJobs(before) {
    let removed = 0;
    const left = [];
    for (const job of queueView.state.jobs.filter((entry) => !before.has(entry.job_id) && isHiddenFlashInput(entry))) {
      await invoke("remove_job", { jobId: job.job_id });
      queueView.uncheckJob(job.job_id);
      left.push(job.file_path || job.file_name);
      removed += 1;
    }
    this.noteLeftOut(left.map((path) => ({ path, code: "flash" })));
    if (removed) await queueView.refreshJobs();
  }

  async setupDragDrop() {
    const events = vantrel.events;
    const clearMarks = () => {
      const container = document.getElementById("file-list-container");
      const enhanceDrop = document.getElementById("enhance-drop");
      if (container) container.classList.remove("drag-over");
      if (enhanceDrop) enhanceDrop.classList.remove("is-dragover");
    };
    try {
      await vantrel.listen(events.dragEnter, () => {
        const target =
          shellView.state.appMode === "enhance" ? document.getElementById("enhance-drop") : document.getElementById("file-list-container");
        if (target) target.classList.add(shellView.state.appMode === "enhance" ? "is-dragover" : "drag-over");
      });
      await vantrel.listen(events.dragLeave, clearMarks);
      await vantrel.listen(IMPORT_SKIPPED_EVENT, (event) => {
        const files = (event.payload && Array.isArray(event.payload.files) && event.payload.files) || [];
        this.noteLeftOut(files.map((file) => ({ path: String(file.path || ""), reason: String(file.reason || "") })));
      });
      await vantrel.listen(events.dragDrop, (event) => {
        clearMarks();
        this.onFilesDropped(event.payload && event.payload.paths);
      });
    } catch (error) {
      console.warn("listening for drops failed:", error);
    }
  }

  // ---- Files left out ----

  // A new import: the notice lists what it leaves out, starting with the paths the page's filter took out.
  beginNotice(filtered) {
    this.state.leftOut = [];
    this.noteLeftOut(filtered.map((path) => ({ path, code: FLASH_EXTENSIONS.includes(getInputExtension(path)) ? "flash" : "type" })));
  }

  noteLeftOut(entries) {
    if (entries.length) this.state.leftOut = this.state.leftOut.concat(entries);
    this.renderNotice();
  }

  dismissImportNotice() {
    this.state.leftOut = [];
    this.renderNotice();
  }

  renderNotice() {
    const notice = document.getElementById("import-notice");
    if (!notice) return;
    const entries = this.state.leftOut;
    notice.hidden = !entries.length;
    document.getElementById("import-notice-title").textContent = i18n.t("import.leftOut", { count: entries.length });
    const list = document.getElementById("import-notice-list");
    list.textContent = "";
    for (const entry of entries) {
      const reason = entry.code ? i18n.t("import.reason." + entry.code) : entry.reason || i18n.t("import.reason.native");
      list.appendChild(
        h("li", { attrs: { title: entry.path } }, [
          h("span", { class: "import-notice-name", text: fileNameOf(entry.path) || entry.path }),
          h("span", { class: "import-notice-reason", text: reason }),
        ]),
      );
    }
  }

  // Media files go to add_files. In the Convert mode a path without an extension may be a folder (the empty
  // queue invites dropping folders): it goes to add_folder, which refuses anything that is not one.
  onFilesDropped(paths) {
    if (!Array.isArray(paths) || !paths.length) return;
    const media = filterUiMediaPaths(paths);
    if (shellView.state.appMode === "enhance") {
      if (media.length) enhanceView.setEnhanceFile(media[0]);
      return;
    }
    const folders = paths.filter((path) => getInputExtension(path) === "");
    this.beginNotice(paths.filter((path) => !media.includes(path) && !folders.includes(path)));
    const calls = [];
    if (media.length) calls.push({ command: "add_files", args: { paths: media } });
    for (const path of folders) calls.push({ command: "add_folder", args: { path }, quietFailure: true });
    if (calls.length) this.runImport(calls);
  }
}

export const importView = new ImportView();
registerActions(importView, ["addFiles", "addFolder", "dismissImportNotice"]);
