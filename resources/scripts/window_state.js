// Page interface to the saved window size and position: window.__QUELTO__.windowState.
(() => {
  "use strict";
  const quelto = window.__QUELTO__;
  if (!quelto || "windowState" in quelto) return;
  const invoke = quelto.core.invoke;

  // Read per call: the shell may set the label after this script has run.
  const currentLabel = () => (typeof quelto.windowLabel === "string" ? quelto.windowLabel : "main");

  const windowState = Object.freeze({
    saveWindowState: (flags) => invoke("plugin:window-state|save_window_state", { flags }),
    restoreStateCurrent: (flags) => invoke("plugin:window-state|restore_state", { label: currentLabel(), flags }),
    filename: () => invoke("plugin:window-state|filename", {}),
  });

  Object.defineProperty(quelto, "windowState", { value: windowState, enumerable: true });
})();
