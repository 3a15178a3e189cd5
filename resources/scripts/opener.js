// Page interface for opening files and URLs with other programs: window.__QUELTO__.opener.
(() => {
  "use strict";
  const quelto = window.__QUELTO__;
  if (!quelto || "opener" in quelto) return;
  const invoke = quelto.core.invoke;

  const opener = Object.freeze({
    openPath: (path, openWith) => invoke("plugin:opener|open_path", { path, with: openWith }),
    openUrl: (url, openWith) => invoke("plugin:opener|open_url", { url, with: openWith }),
    revealItemInDir: (path) => invoke("plugin:opener|reveal_item_in_dir", { path }),
  });

  Object.defineProperty(quelto, "opener", { value: opener, enumerable: true });
})();
