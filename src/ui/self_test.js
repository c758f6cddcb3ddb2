// Shown instead of the page by `vantrel --self-test`: one command through the window's real bridge; the
// window closes (exit status 0) only when the answer is right, else the program's watchdog ends it with 1.
(async function () {
  "use strict";
  const status = document.getElementById("self-test-status");
  try {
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
})();
