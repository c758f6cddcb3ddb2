// The dialogs the views open: the host's own where it has them; on the headless host's browser page, which
// has none outside test mode, the page's own (views/page_dialogs.js).
import { pageDialogsView } from "../views/page_dialogs.js";

const headless = () => typeof vantrel !== "undefined" && vantrel.host === "headless";

// The open dialog: resolves with a path, a list of paths or null.
export async function openDialog(options) {
  try {
    return await vantrel.dialog.open(options);
  } catch (error) {
    if (!headless()) throw error;
    return pageDialogsView.askPath(options);
  }
}

export async function showMessage(text, title) {
  if (headless()) return pageDialogsView.message(text, title);
  try {
    await vantrel.dialog.message(text, title ? { title } : {});
  } catch (error) {
    window.alert(text);
  }
}

export async function askConfirm(text) {
  if (headless()) return pageDialogsView.confirm(text);
  return window.confirm(text);
}
