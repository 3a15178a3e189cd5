// Posts set_badge by hand to ipc://localhost in every body form a page can make (through fetch,
// Request and XHR) and reports each answer to the server. Loaded by the page, a same-origin frame,
// an about:blank frame and a worker; `who` names the caller.
"use strict";
const json = (count) => JSON.stringify({ count });
const FORMS = [
  ["string", "fetch", (n) => json(n), "application/json"],
  ["arraybuffer", "fetch", (n) => new TextEncoder().encode(json(n)).buffer, "application/json"],
  ["blob", "fetch", (n) => new Blob([json(n)]), null],
  ["typed blob", "fetch", (n) => new Blob([json(n)], { type: "application/json" }), null],
  ["file", "fetch", (n) => new File([json(n)], "a.json", { type: "application/json" }), null],
  ["form data with a file", "fetch", (n) => formWithFile(n), "application/json"],
  ["blob", "request", (n) => new Blob([json(n)]), "application/json"],
  ["string", "xhr", (n) => json(n), "application/json"],
  ["typed blob", "xhr", (n) => new Blob([json(n)], { type: "application/json" }), null],
];

function formWithFile(n) {
  const form = new FormData();
  form.append("count", new File([json(n)], "a.json"));
  return form;
}

function send(via, body, type) {
  const url = "ipc://localhost/set_badge";
  const headers = type ? { "Content-Type": type } : {};
  if (via === "xhr") {
    return new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open("POST", url);
      if (type) xhr.setRequestHeader("Content-Type", type);
      xhr.onload = () => resolve([xhr.status, xhr.responseText]);
      xhr.onerror = () => resolve([0, "xhr failed"]);
      xhr.send(body);
    });
  }
  const init = { method: "POST", headers, body };
  const request = via === "request" ? fetch(new Request(url, init)) : fetch(url, init);
  return request.then(async (r) => [r.status, await r.text()], (e) => [0, "fetch failed: " + e]);
}

const report = (value) =>
  fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(value) });

// Each row asks for another count, so a call that ran would show on the tray.
async function callAll(who, firstCount) {
  for (let i = 0; i < FORMS.length; ++i) {
    const [form, via, make, type] = FORMS[i];
    const [status, text] = await send(via, make(firstCount + i), type);
    await report({ who, form, via, status, text });
  }
  await report({ who, done: true });
  // Tells the page that this caller is through, from a frame or a worker.
  if (typeof WorkerGlobalScope !== "undefined") postMessage("done");
  else if (window.parent !== window) window.parent.postMessage("done", "*");
}
