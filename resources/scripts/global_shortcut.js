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

  async function registerWith(cmd, shortcuts, handler) {
    const keys = list(shortcuts);
    const result = await invoke(cmd, { shortcuts: keys });
    if (typeof handler === "function") for (const key of keys) handlers.set(key, handler);
    return result;
  }

  const globalShortcut = Object.freeze({
    isRegistered: (shortcut) => invoke("plugin:global-shortcut|is_registered", { shortcut }),
    register: (shortcuts, handler) => registerWith("plugin:global-shortcut|register", shortcuts, handler),
    registerAll: (shortcuts, handler) => registerWith("plugin:global-shortcut|register_all", shortcuts, handler),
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
