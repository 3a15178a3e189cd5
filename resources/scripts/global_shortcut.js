// Page interface to system-wide keyboard shortcuts: window.__QUELTO__.globalShortcut.
(() => {
  "use strict";
  const quelto = window.__QUELTO__;
  if (!quelto || "globalShortcut" in quelto) return;
  const invoke = quelto.core.invoke;

  // Handlers stay in the page; the shell reports a pressed shortcut by dispatching a
  // "quelto:global-shortcut" event on window with detail {shortcut, state}.
  const handlers = new Map();
  window.addEventListener("quelto:global-shortcut", (event) => {
    const detail = event.detail ?? {};
    const handler = handlers.get(detail.shortcut);
    if (handler) handler(detail);
  });

  const list = (shortcuts) => (Array.isArray(shortcuts) ? [...shortcuts] : [shortcuts]);

  const globalShortcut = Object.freeze({
    isRegistered: (shortcut) => invoke("plugin:global-shortcut|is_registered", { shortcut }),
    async register(shortcuts, handler) {
      const keys = list(shortcuts);
      const result = await invoke("plugin:global-shortcut|register", { shortcuts: keys });
      if (typeof handler === "function") for (const key of keys) handlers.set(key, handler);
      return result;
    },
    async unregister(shortcuts) {
      const keys = list(shortcuts);
      const result = await invoke("plugin:global-shortcut|unregister", { shortcuts: keys });
      for (const key of keys) handlers.delete(key);
      return result;
    },
    async unregisterAll() {
      const result = await invoke("plugin:global-shortcut|unregister_all", {});
      handlers.clear();
      return result;
    },
  });

  Object.defineProperty(quelto, "globalShortcut", { value: globalShortcut, enumerable: true });
})();
