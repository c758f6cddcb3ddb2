// The window frame: the title bar moves the frameless window, the two buttons minimize and close it.
(function () {
  "use strict";
  const warn = (what) => (error) => console.warn(what + " failed:", error);

  document.getElementById("win-minimize").addEventListener("click", () => {
    vantrel.window.minimize().catch(warn("minimize"));
  });
  document.getElementById("win-close").addEventListener("click", () => {
    vantrel.window.close().catch(warn("close"));
  });
  for (const id of ["titlebar-drag", "menu-brand"]) {
    document.getElementById(id).addEventListener("mousedown", (event) => {
      if (event.button === 0) vantrel.window.startDragging().catch(warn("drag"));
    });
  }
})();
