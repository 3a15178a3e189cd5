// Desktop notifications: window.__QUELTO__.notification, and window.Notification backed by the shell.
(() => {
  "use strict";
  const quelto = window.__QUELTO__;
  if (!quelto || "notification" in quelto) return;
  const invoke = quelto.core.invoke;

  const notify = (options) => invoke("plugin:notification|notify", { options });

  const notification = Object.freeze({
    isPermissionGranted: () => invoke("plugin:notification|is_permission_granted"),
    requestPermission: () => invoke("plugin:notification|request_permission"),
    sendNotification: (options) => notify(typeof options === "string" ? { title: options } : options),
  });
  Object.defineProperty(quelto, "notification", { value: notification, enumerable: true });

  // The web's permission words from the shell's answer: a boolean or already one of the words.
  const asPermission = (answer) => {
    if (answer === true || answer === "granted") return "granted";
    if (answer === false || answer === "denied") return "denied";
    return "default";
  };

  let permission = "default";
  let asked = false; // an answer to requestPermission outranks the check made at start

  const EVENTS = ["click", "show", "error", "close"];

  // Stands in for the engine's own Notification so pages reach the desktop through the shell.
  // Failures never throw into the page: they surface as an "error" event.
  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      options = options ?? {};
      this.title = String(title);
      this.body = options.body ?? "";
      this.icon = options.icon ?? "";
      this.tag = options.tag ?? "";
      this.data = options.data ?? null;
      for (const type of EVENTS) {
        this["on" + type] = null;
        this.addEventListener(type, (event) => {
          const handler = this["on" + type];
          if (typeof handler === "function") handler.call(this, event);
        });
      }
      notify({ title: this.title, ...options }).then(
        () => this.dispatchEvent(new Event("show")),
        () => this.dispatchEvent(new Event("error")),
      );
    }

    static get permission() {
      return permission;
    }

    static async requestPermission(callback) {
      asked = true;
      try {
        permission = asPermission(await invoke("plugin:notification|request_permission"));
      } catch {
        permission = "denied";
      }
      if (typeof callback === "function") callback(permission);
      return permission;
    }

    close() {
      this.dispatchEvent(new Event("close"));
    }
  }

  Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });

  invoke("plugin:notification|is_permission_granted").then(
    (granted) => {
      if (!asked) permission = asPermission(granted);
    },
    () => {},
  );
})();
