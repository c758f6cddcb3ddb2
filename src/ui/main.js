// The page's start-up: every view is a module of its own; this one settles the language and starts them in order.
import { bindEventAttributes, runAction } from "./lib/actions.js";
import { invoke } from "./lib/native.js";
import { store } from "./lib/store.js";
import { enhanceView } from "./views/enhance.js";
import { importView } from "./views/import.js";
import { prefsView } from "./views/preferences.js";
import { previewView } from "./views/preview.js";
import { queueView } from "./views/queue.js";
import { panelView } from "./views/settings_panel.js";
import { shellView } from "./views/shell.js";
import { updateView } from "./views/update.js";

async function init() {
  await shellView.seedLocaleIfNeeded();
  shellView.initWindowControls();
  shellView.initMenus();
  shellView.initKeyboard();
  try {
    prefsView.setSettings(await invoke("get_settings"));
    prefsView.updateOutputDirLabel();
    await importView.loadImportDir();
  } catch (error) {
    console.warn("get_settings failed:", error);
  }
  try {
    shellView.setOutputFormats(await invoke("get_output_formats"));
  } catch (error) {
    console.warn("get_output_formats failed:", error);
  }
  panelView.setProcessingGoal("format_convert");
  shellView.applyTheme();
  shellView.updateThemeMenu();
  prefsView.setSettingsTab(prefsView.state.settingsTab);
  panelView.initSettingsControls();
  panelView.applySavedDefaults(prefsView.state.settings);
  shellView.updateLanguageMenu();
  importView.setupDragDrop();
  previewView.setupCropDrag();
  prefsView.mountConvertDefaultsInSettings();
  enhanceView.bindEnhancePage();
  shellView.setAppMode("convert");
  queueView.startPollTimer();
  queueView.refreshJobs();
  updateView.loadInstalledVersion();
  updateView.checkForUpdate();
  document.body.classList.add("is-started");
}

// In test mode (the headless host answers its test routes) the page offers one hook to the browser tests:
// the views' state as plain copies, the registered actions, whether the start-up has finished, and the job
// list's refresh.
async function offerTestHook(started) {
  if (vantrel.host !== "headless") return;
  try {
    const answer = await fetch("test/window", { cache: "no-store", credentials: "omit" });
    if (!answer.ok) return;
  } catch (error) {
    return;
  }
  let done = false;
  started.then(
    () => (done = true),
    () => (done = true),
  );
  Object.defineProperty(window, "vantrelTest", {
    value: Object.freeze({
      state: (name) => store.snapshot(name),
      views: () => store.names(),
      run: (name, ...args) => runAction(name, ...args),
      started: () => done,
      // The job list is then refreshed only when the test asks.
      stopPolling: () => queueView.stopPollTimer(),
      refreshJobs: () => queueView.refreshJobs(),
    }),
    writable: false,
    configurable: false,
  });
}

shellView.applyTheme(); // at once, so a dark page does not show light while the start-up awaits
shellView.initHostKind();
bindEventAttributes();
const started = init();
started.catch((error) => console.warn("start-up failed:", error));
offerTestHook(started);
