// Page interface to end or restart the program: window.__QUELTO__.process.
(() => {
  "use strict";
  const quelto = window.__QUELTO__;
  if (!quelto || "process" in quelto) return;
  const invoke = quelto.core.invoke;

  const process = Object.freeze({
    exit: (code = 0) => invoke("plugin:process|exit", { code }),
    relaunch: () => invoke("plugin:process|restart", {}),
  });

  Object.defineProperty(quelto, "process", { value: process, enumerable: true });
})();
