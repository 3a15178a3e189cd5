// Page interface to the program's self-update: window.__QUELTO__.updater.
(() => {
  "use strict";
  const quelto = window.__QUELTO__;
  if (!quelto || "updater" in quelto) return;
  const invoke = quelto.core.invoke;

  const updater = Object.freeze({
    check: (options) => invoke("plugin:updater|check", options ?? {}),
    download: (options) => invoke("plugin:updater|download", options ?? {}),
    install: (options) => invoke("plugin:updater|install", options ?? {}),
    downloadAndInstall: (options) => invoke("plugin:updater|download_and_install", options ?? {}),
  });

  Object.defineProperty(quelto, "updater", { value: updater, enumerable: true });
})();
