// Page side of the shell bridge: window.__QUELTO__.core.invoke(cmd, args) posts a command over ipc://.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__QUELTO__")) return;

  // Taken at document start so later page code that wraps fetch never sees bridge traffic.
  const nativeFetch = window.fetch.bind(window);

  // Works for buffers from other frames too, where instanceof would not.
  const isArrayBuffer = (value) => Object.prototype.toString.call(value) === "[object ArrayBuffer]";

  function requestFor(args) {
    if (isArrayBuffer(args)) {
      return { body: new Uint8Array(args), type: "application/octet-stream" };
    }
    if (ArrayBuffer.isView(args)) {
      return { body: new Uint8Array(args.buffer, args.byteOffset, args.byteLength), type: "application/octet-stream" };
    }
    return { body: JSON.stringify(args ?? {}), type: "application/json" };
  }

  // Resolves with the parsed answer on 200; otherwise rejects with the parsed error, or the raw text
  // when the answer is not JSON. Rejections are plain values (normally strings), not Error objects.
  async function invoke(cmd, args) {
    const { body, type } = requestFor(args);
    let status;
    let text;
    try {
      const response = await nativeFetch("ipc://localhost/" + encodeURIComponent(cmd), {
        method: "POST",
        body,
        headers: { "Content-Type": type },
      });
      status = response.status;
      text = await response.text();
    } catch (error) {
      throw String(error);
    }
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      throw text;
    }
    if (status !== 200) throw value;
    return value;
  }

  const api = {};
  Object.defineProperty(api, "core", { value: Object.freeze({ invoke }), enumerable: true });
  Object.defineProperty(window, "__QUELTO__", { value: api, writable: false, configurable: false });
})();
