// Shown instead of the page by `vantrel --self-test`: the page's modules load in the window (a module that
// imports the language tables), then one command through the window's real bridge; the window closes (exit
// status 0) only when both are right, else the program's watchdog ends it with 1.
import { I18N_STRINGS } from "./i18n.js";

const status = document.getElementById("self-test-status");
try {
  if (I18N_STRINGS.zh["app.title"] !== "Vantrel" || Object.keys(I18N_STRINGS.zh).length !== Object.keys(I18N_STRINGS.en).length) {
    throw "the language tables did not load";
  }
  const formats = await vantrel.invoke("get_output_formats", {});
  const ids = formats.map((entry) => entry.id).join(" ");
  if (formats.length !== 20 || !ids.startsWith("mp4 avi avi_alpha mov") || !ids.endsWith("flac wav")) {
    throw "unexpected formats: " + ids;
  }
  status.textContent = "OK";
  await vantrel.window.close();
} catch (error) {
  status.textContent = "Failed: " + error;
  console.error("self-test failed:", error);
}
