// Checks the page scripts the shell injects: the ipc:// call format, answers, the module groups the
// build fills in from the permission catalogue, and the plugin interfaces.
// Run: QUELTO_PAGE_SCRIPTS_DIR=build/default/resources/scripts node --test tests/unit/page_scripts_test.mjs
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

// The scripts as built: two of them are generated.
const SCRIPTS_DIR =
  process.env.QUELTO_PAGE_SCRIPTS_DIR ??
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../build/default/resources/scripts");
const ORDER = ["core", "global_shortcut", "notification", "opener", "process", "updater", "window_state"];
const SOURCE = Object.fromEntries(
  ORDER.map((name) => [name, readFileSync(path.join(SCRIPTS_DIR, name + ".js"), "utf8")]),
);
const PREFIX = "ipc://localhost/";

// Node 18 (Debian's nodejs) has no global CustomEvent; Node 20 does.
const CustomEvent =
  globalThis.CustomEvent ??
  class CustomEvent extends Event {
    constructor(type, init = {}) {
      super(type, init);
      this.detail = init.detail ?? null;
    }
  };

// A fresh page whose fetch records each call and answers through `answer(cmd, call)`, which returns
// {status, body} (or a promise of it), or throws to make fetch fail. Runs `scripts` in the shell's order.
function makePage({ answer = () => ({ status: 200, body: "null" }), scripts = ORDER, callKey = null } = {}) {
  const calls = [];
  const fetch = async (url, init) => {
    assert.ok(url.startsWith(PREFIX), url);
    const call = {
      url,
      cmd: decodeURIComponent(url.slice(PREFIX.length)),
      method: init.method,
      contentType: init.headers["Content-Type"],
      body: init.body,
      init,
    };
    if (call.contentType === "application/json") call.args = JSON.parse(init.body);
    calls.push(call);
    const { status, body } = await answer(call.cmd, call);
    return new Response(body, { status });
  };
  class EngineNotification {}
  const events = new EventTarget(); // window's own event target
  const context = vm.createContext({
    fetch,
    EventTarget,
    Event,
    CustomEvent,
    Notification: EngineNotification,
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
    dispatchEvent: events.dispatchEvent.bind(events),
  });
  vm.runInContext("var window = globalThis;", context);
  for (const name of scripts) {
    const source = callKey && name === "core" ? SOURCE.core.replace("@QUELTO_CALL_KEY@", callKey) : SOURCE[name];
    vm.runInContext(source, context, { filename: name + ".js" });
  }
  return { context, calls, EngineNotification, run: (code) => vm.runInContext(code, context) };
}

const CORE_GROUPS = [
  "core",
  "app",
  "dpi",
  "event",
  "image",
  "menu",
  "path",
  "tray",
  "webview",
  "webviewWindow",
  "window",
  "mocks",
];

// Lets pending fetches and their answers finish.
const flush = () => new Promise((resolve) => setTimeout(resolve, 5));

const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));

// Plain copy of a value made in the page's realm, so deepEqual does not trip over foreign prototypes.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

describe("core.invoke", () => {
  test("posts JSON to ipc://localhost/<encoded command>", async () => {
    const cases = [
      ["plain", "undefined", "{}"],
      ["plain", "null", "{}"],
      ["plugin:notification|notify", "({ options: { title: 'a/b ü' } })", '{"options":{"title":"a/b ü"}}'],
      ["with space/slash?", "[1, 'x']", '[1,"x"]'],
    ];
    for (const [cmd, argsCode, body] of cases) {
      const page = makePage({ scripts: ["core"] });
      await page.run(`__QUELTO__.core.invoke(${JSON.stringify(cmd)}, ${argsCode})`);
      assert.equal(page.calls.length, 1);
      const [call] = page.calls;
      assert.equal(call.url, PREFIX + encodeURIComponent(cmd));
      assert.equal(call.cmd, cmd);
      assert.equal(call.method, "POST");
      assert.equal(call.contentType, "application/json");
      assert.equal(call.body, body);
    }
  });

  test("page code never sees the call key, even through getters on Object.prototype", async () => {
    // fetch reads the members an init lacks (signal, cache, ...) and the headers' iterator through
    // the prototype chain; the fake fetch reads them as the engine does.
    const page = makePage({
      scripts: ["core"],
      callKey: "k-secret",
      answer: (cmd, call) => {
        for (const name of ["signal", "cache", "credentials", "referrer"]) void call.init[name];
        void call.init.headers[Symbol.iterator];
        return { status: 200, body: "null" };
      },
    });
    page.run(`globalThis.seen = [];
      for (const name of ["signal", "cache", "credentials", "referrer", Symbol.iterator])
        Object.defineProperty(Object.prototype, name, { get() { seen.push(JSON.stringify(this)); }, configurable: true });`);
    await page.run(`__QUELTO__.core.invoke("x", {})`);
    assert.equal(page.calls.length, 1);
    assert.equal(page.calls[0].init.headers["Quelto-Call-Key"], "k-secret");
    const seen = plain(page.run("seen"));
    assert.ok(!seen.some((text) => text.includes("k-secret")), `the key reached page code: ${seen}`);
  });

  test("sends buffers and typed arrays as raw bytes, respecting a view's offset", async () => {
    const page = makePage();
    page.context.foreignBuffer = new Uint8Array([7, 7, 7]).buffer; // made in another realm, as from a frame
    const cases = [
      ["new Uint8Array([1, 2, 3, 4]).subarray(1, 3)", [2, 3]],
      ["new Uint8Array([5, 6]).buffer", [5, 6]],
      ["new DataView(new Uint8Array([9, 8, 7]).buffer, 2)", [7]],
      ["new Uint16Array([0x0102])", [...new Uint8Array(new Uint16Array([0x0102]).buffer)]],
      ["foreignBuffer", [7, 7, 7]],
    ];
    for (const [argsCode, bytes] of cases) {
      await page.run(`__QUELTO__.core.invoke("upload", ${argsCode})`);
      const call = page.calls.at(-1);
      assert.equal(call.contentType, "application/octet-stream", argsCode);
      assert.deepEqual([...Buffer.from(call.body)], bytes, argsCode);
    }
  });

  test("resolves on 200 and rejects with the parsed body otherwise", async () => {
    const cases = [
      [{ status: 200, body: '{"n":1,"list":[true]}' }, { value: { n: 1, list: [true] } }],
      [{ status: 200, body: "null" }, { value: null }],
      [{ status: 403, body: '"Command foo not allowed by ACL"' }, { error: "Command foo not allowed by ACL" }],
      [{ status: 400, body: '"missing field `path`"' }, { error: "missing field `path`" }],
      [{ status: 500, body: "engine exploded" }, { error: "engine exploded" }],
    ];
    for (const [answer, expected] of cases) {
      const page = makePage({ answer: () => answer });
      const outcome = await settle(page.run('__QUELTO__.core.invoke("foo", {})'));
      assert.deepEqual(plain(outcome), expected, JSON.stringify(answer));
    }
  });

  test("rejects with the error text when fetch fails", async () => {
    const page = makePage({
      answer: () => {
        throw new TypeError("Load failed");
      },
    });
    const outcome = await settle(page.run('__QUELTO__.core.invoke("foo")'));
    assert.deepEqual(outcome, { error: "TypeError: Load failed" });
  });

  test("keeps using the fetch it found at document start", async () => {
    const page = makePage({ scripts: ["core"] });
    page.run("window.seen = []; window.fetch = (...a) => { seen.push(a); return Promise.reject('wrapped'); };");
    await page.run('__QUELTO__.core.invoke("foo")');
    assert.equal(page.calls.length, 1);
    assert.equal(page.run("seen.length"), 0);
  });

  test("the global object cannot be replaced, and a second run leaves it alone", () => {
    const page = makePage({ scripts: ["core"] });
    const original = page.run("__QUELTO__");
    const global = Object.getOwnPropertyDescriptor(page.context, "__QUELTO__");
    assert.equal(global.writable, false);
    assert.equal(global.configurable, false);
    page.run("window.__QUELTO__ = {}; delete window.__QUELTO__;");
    page.run("__QUELTO__.core = null; __QUELTO__.core.invoke = null;");
    vm.runInContext(SOURCE.core, page.context);
    assert.equal(page.run("__QUELTO__"), original);
    assert.equal(page.run("typeof __QUELTO__.core.invoke"), "function");
  });
});

describe("module groups", () => {
  // Which module each group's functions call, and how many commands; names are the commands in
  // camel case. Counts follow the catalogue less what other routines or no script call.
  const GROUPS = {
    core: ["resources", 1], // plus invoke and addPluginListener
    app: ["app", 14], // register_listener, remove_listener: through addPluginListener
    event: ["event", 4],
    image: ["image", 5],
    menu: ["menu", 22],
    path: ["path", 8],
    tray: ["tray", 12],
    webview: ["webview", 15], // not print, internal_toggle_devtools
    webviewWindow: ["webview", 1],
    window: ["window", 78], // not internal_toggle_maximize
  };
  const snake = (name) => name.replace(/[A-Z]/g, (c) => "_" + c.toLowerCase());
  const functionsOf = (page, group) =>
    page.run(`Object.keys(__QUELTO__.${group})`).filter((name) => !["invoke", "addPluginListener"].includes(name));

  test("the global object holds the groups in order, each function posting its command", async () => {
    const page = makePage();
    await flush();
    assert.deepEqual(plain(page.run("Object.keys(__QUELTO__)")), [
      ...CORE_GROUPS,
      "globalShortcut",
      "notification",
      "opener",
      "process",
      "updater",
      "windowState",
    ]);
    for (const [group, [module, count]] of Object.entries(GROUPS)) {
      const names = functionsOf(page, group);
      assert.equal(names.length, count, group);
      for (const name of names) {
        page.calls.length = 0;
        await page.run(`__QUELTO__.${group}.${name}({ n: 1 })`);
        assert.equal(page.calls.length, 1, `${group}.${name}`);
        assert.equal(page.calls[0].cmd, `plugin:${module}|${snake(name)}`, `${group}.${name}`);
        assert.deepEqual(plain(page.calls[0].args), { n: 1 }, `${group}.${name}`);
      }
    }
  });

  test("name the catalogue's commands, and leave out those other routines call", () => {
    const page = makePage();
    const has = (code) => page.run(`typeof __QUELTO__.${code} === "function"`);
    for (const code of [
      "menu.new",
      "menu.setAsHelpMenuForNsapp",
      "tray.setShowMenuOnLeftClick",
      "path.resolveDirectory",
      "app.shellVersion",
      "window.setVisibleOnAllWorkspaces",
      "webviewWindow.createWebviewWindow",
      "core.close",
      "notification.isPermissionGranted",
      "notification.registerActionTypes",
    ]) {
      assert.ok(has(code), code);
    }
    for (const code of [
      "window.internalToggleMaximize",
      "webview.print",
      "webview.internalToggleDevtools",
      "webview.createWebviewWindow",
      "app.registerListener",
      "app.removeListener",
      "notification.registerListener",
      "notification.notify",
      "notification.batch",
      "notification.show",
      "notification.checkPermissions",
      "notification.permissionState",
      "globalShortcut.registerAll",
    ]) {
      assert.ok(!has(code), code);
    }
  });

  test("a call the grant table refuses rejects with the bridge's text", async () => {
    const page = makePage({
      answer: (cmd) => ({ status: 403, body: JSON.stringify(`Command ${cmd} not allowed by ACL`) }),
    });
    const cases = [
      ["window.setTitle({ title: 'x' })", "Command plugin:window|set_title not allowed by ACL"],
      ["menu.new({})", "Command plugin:menu|new not allowed by ACL"],
      ["notification.getPending()", "Command plugin:notification|get_pending not allowed by ACL"],
    ];
    for (const [code, text] of cases) {
      assert.deepEqual(await settle(page.run("__QUELTO__." + code)), { error: text }, code);
    }
  });

  test("plugin listeners get their events until unregistered, and none when refused", async () => {
    const page = makePage({
      answer: (cmd) =>
        cmd === "plugin:updater|register_listener"
          ? { status: 403, body: '"Command plugin:updater|register_listener not allowed by ACL"' }
          : { status: 200, body: "null" },
    });
    page.run("window.seen = []; window.deliver = (id, payload) => dispatchEvent(new CustomEvent('quelto:plugin-event', { detail: { id, payload } }));");
    const listener = await page.run("__QUELTO__.core.addPluginListener('app', 'backButton', (p) => seen.push(p))");
    const register = page.calls.at(-1);
    assert.equal(register.cmd, "plugin:app|register_listener");
    const id = register.args.handler;
    assert.deepEqual(plain(register.args), { event: "backButton", handler: id });
    page.run(`deliver(${id}, 'first'); deliver(${id + 1}, 'other')`);
    await listener.unregister();
    assert.equal(page.calls.at(-1).cmd, "plugin:app|remove_listener");
    assert.deepEqual(plain(page.calls.at(-1).args), { event: "backButton", channelId: id });
    page.run(`deliver(${id}, 'late')`);
    assert.deepEqual(plain(page.run("seen")), ["first"]);

    // The notification script's listeners go through the same routine.
    await page.run("__QUELTO__.notification.listen('actionPerformed', (p) => seen.push('n:' + p))");
    assert.equal(page.calls.at(-1).cmd, "plugin:notification|register_listener");
    const notificationId = page.calls.at(-1).args.handler;
    const denied = await settle(page.run("__QUELTO__.core.addPluginListener('updater', 'x', (p) => seen.push('u:' + p))"));
    assert.equal(denied.error, "Command plugin:updater|register_listener not allowed by ACL");
    for (let other = id + 1; other <= notificationId + 2; other++) page.run(`deliver(${other}, ${other})`);
    assert.deepEqual(plain(page.run("seen")), ["first", `n:${notificationId}`]);
  });

  test("mocks answer calls in place of the shell until cleared", async () => {
    const page = makePage();
    await flush();
    page.calls.length = 0;
    page.run("window.mocked = []; __QUELTO__.mocks.mockIPC((cmd, args) => { mocked.push(cmd); return { cmd, args }; });");
    assert.deepEqual(plain(await page.run("__QUELTO__.window.title({ label: 'main' })")), {
      cmd: "plugin:window|title",
      args: { label: "main" },
    });
    page.run("__QUELTO__.mocks.mockIPC(() => { throw 'nope'; })");
    assert.deepEqual(await settle(page.run("__QUELTO__.opener.openUrl('https://a.test/')")), { error: "nope" });
    assert.equal(page.calls.length, 0);
    page.run("__QUELTO__.mocks.clearMocks()");
    await page.run("__QUELTO__.path.join({ paths: ['a', 'b'] })");
    assert.equal(page.calls.at(-1).cmd, "plugin:path|join");
    assert.deepEqual(plain(page.run("mocked")), ["plugin:window|title"]);
    assert.throws(() => page.run("__QUELTO__.mocks.mockIPC(42)"), { name: "TypeError" });
  });

  test("display scaling converts between logical and physical pixels", () => {
    const page = makePage({ scripts: ["core"] });
    const cases = [
      ["new __QUELTO__.dpi.LogicalSize(100, 51).toPhysical(1.5)", "PhysicalSize", { width: 150, height: 77 }],
      ["new __QUELTO__.dpi.PhysicalSize(300, 150).toLogical(2)", "LogicalSize", { width: 150, height: 75 }],
      ["new __QUELTO__.dpi.LogicalPosition(10, -3).toPhysical(1.25)", "PhysicalPosition", { x: 13, y: -4 }],
      ["new __QUELTO__.dpi.PhysicalPosition(3, 5).toLogical(2)", "LogicalPosition", { x: 1.5, y: 2.5 }],
    ];
    for (const [code, kind, value] of cases) {
      const result = page.run(code);
      assert.equal(result.constructor.name, kind, code);
      assert.deepEqual(plain(result), value, code);
    }
  });
});

describe("plugin scripts", () => {
  test("do nothing without the global object", async () => {
    for (const name of ORDER.slice(1)) {
      const page = makePage({ scripts: [name] });
      await flush();
      assert.equal(page.run("typeof window.__QUELTO__"), "undefined", name);
      assert.equal(page.calls.length, 0, name);
      assert.equal(page.run("Notification"), page.EngineNotification, name);
    }
  });

  test("call the matching commands with their arguments", async () => {
    const cases = [
      ["globalShortcut.isRegistered('Ctrl+K')", "plugin:global-shortcut|is_registered", { shortcut: "Ctrl+K" }],
      ["globalShortcut.register('Ctrl+K')", "plugin:global-shortcut|register", { shortcuts: ["Ctrl+K"] }],
      ["globalShortcut.register(['A', 'B'], () => {})", "plugin:global-shortcut|register", { shortcuts: ["A", "B"] }],
      ["globalShortcut.unregister('A')", "plugin:global-shortcut|unregister", { shortcuts: ["A"] }],
      ["globalShortcut.unregisterAll()", "plugin:global-shortcut|unregister_all", {}],
      ["notification.isPermissionGranted()", "plugin:notification|is_permission_granted", {}],
      ["notification.requestPermission()", "plugin:notification|request_permission", {}],
      ["notification.sendNotification('Hi')", "plugin:notification|notify", { options: { title: "Hi" } }],
      ["notification.createChannel({ id: 'c', name: 'C' })", "plugin:notification|create_channel", { id: "c", name: "C" }],
      ["notification.deleteChannel({ id: 'c' })", "plugin:notification|delete_channel", { id: "c" }],
      ["notification.listChannels()", "plugin:notification|list_channels", {}],
      ["notification.getPending()", "plugin:notification|get_pending", {}],
      ["notification.cancel({ notifications: [1] })", "plugin:notification|cancel", { notifications: [1] }],
      ["notification.getActive()", "plugin:notification|get_active", {}],
      ["notification.removeActive({ notifications: [] })", "plugin:notification|remove_active", { notifications: [] }],
      ["notification.registerActionTypes({ types: [] })", "plugin:notification|register_action_types", { types: [] }],
      [
        "notification.sendNotification({ title: 'T', body: 'B', icon: 'i.png' })",
        "plugin:notification|notify",
        { options: { title: "T", body: "B", icon: "i.png" } },
      ],
      ["opener.openPath('/tmp/a b.txt')", "plugin:opener|open_path", { path: "/tmp/a b.txt" }],
      ["opener.openPath('/tmp/a', 'gedit')", "plugin:opener|open_path", { path: "/tmp/a", with: "gedit" }],
      ["opener.openUrl('https://example.com/')", "plugin:opener|open_url", { url: "https://example.com/" }],
      ["opener.revealItemInDir('/tmp/a')", "plugin:opener|reveal_item_in_dir", { path: "/tmp/a" }],
      ["process.exit()", "plugin:process|exit", { code: 0 }],
      ["process.exit(3)", "plugin:process|exit", { code: 3 }],
      ["process.relaunch()", "plugin:process|restart", {}],
      ["updater.check()", "plugin:updater|check", {}],
      ["updater.check({ timeout: 30 })", "plugin:updater|check", { timeout: 30 }],
      ["updater.download()", "plugin:updater|download", {}],
      ["updater.install()", "plugin:updater|install", {}],
      ["updater.downloadAndInstall()", "plugin:updater|download_and_install", {}],
      ["windowState.saveWindowState(63)", "plugin:window-state|save_window_state", { flags: 63 }],
      ["windowState.restoreStateCurrent(1)", "plugin:window-state|restore_state", { label: "main", flags: 1 }],
      ["windowState.filename()", "plugin:window-state|filename", {}],
    ];
    const page = makePage();
    await flush();
    for (const [code, cmd, args] of cases) {
      page.calls.length = 0;
      await page.run("__QUELTO__." + code);
      assert.equal(page.calls.length, 1, code);
      assert.equal(page.calls[0].cmd, cmd, code);
      assert.deepEqual(plain(page.calls[0].args), args, code);
    }
  });

  test("restore uses the window label the shell set", async () => {
    const page = makePage();
    page.run("Object.defineProperty(__QUELTO__, 'windowLabel', { value: 'settings' })");
    await page.run("__QUELTO__.windowState.restoreStateCurrent(2)");
    assert.deepEqual(plain(page.calls.at(-1).args), { label: "settings", flags: 2 });
  });

  test("interfaces are read-only", () => {
    const page = makePage();
    for (const name of [...CORE_GROUPS, "globalShortcut", "notification", "opener", "process", "updater", "windowState"]) {
      const before = page.run(`__QUELTO__.${name}`);
      const descriptor = Object.getOwnPropertyDescriptor(page.run("__QUELTO__"), name);
      assert.equal(descriptor.writable, false, name);
      assert.equal(descriptor.configurable, false, name);
      assert.ok(Object.isFrozen(before), name);
      page.run(`__QUELTO__.${name} = null; delete __QUELTO__.${name};`);
      assert.equal(page.run(`__QUELTO__.${name}`), before, name);
      // The error comes from the page's realm, so match it by name rather than by class.
      assert.throws(() => page.run(`"use strict"; __QUELTO__.${name} = null;`), { name: "TypeError" }, name);
      assert.throws(() => page.run(`"use strict"; __QUELTO__.${name}.extra = 1;`), { name: "TypeError" }, name);
    }
  });
});

describe("global shortcut handlers", () => {
  // What the shell does when a registered shortcut is pressed.
  const press = (page, shortcut) => {
    page.context.detail = { shortcut, state: "Pressed" };
    page.run('window.dispatchEvent(new CustomEvent("quelto:global-shortcut", { detail }))');
  };

  test("run for their shortcut until it is unregistered", async () => {
    const page = makePage();
    page.run("window.pressed = []; window.record = (e) => pressed.push(e.shortcut + ':' + e.state);");
    await page.run("__QUELTO__.globalShortcut.register(['Ctrl+K', 'Ctrl+J'], record)");
    press(page, "Ctrl+K");
    press(page, "Ctrl+L");
    await page.run("__QUELTO__.globalShortcut.unregister('Ctrl+K')");
    press(page, "Ctrl+K");
    press(page, "Ctrl+J");
    await page.run("__QUELTO__.globalShortcut.unregisterAll()");
    press(page, "Ctrl+J");
    assert.deepEqual(plain(page.run("pressed")), ["Ctrl+K:Pressed", "Ctrl+J:Pressed"]);
  });

  test("are not kept when the shell refuses the registration", async () => {
    const page = makePage({ answer: () => ({ status: 403, body: '"not allowed"' }) });
    page.run("window.pressed = 0;");
    const outcome = await settle(page.run("__QUELTO__.globalShortcut.register('Ctrl+K', () => pressed++)"));
    assert.equal(outcome.error, "not allowed");
    press(page, "Ctrl+K");
    assert.equal(page.run("pressed"), 0);
  });
});

describe("Notification stand-in", () => {
  const withAnswers = (answers) => ({
    answer: (cmd) => {
      const key = cmd.split("|")[1];
      return answers[key] ?? { status: 200, body: "null" };
    },
  });

  test("replaces the engine's class", () => {
    const page = makePage();
    assert.notEqual(page.run("Notification"), page.EngineNotification);
    assert.equal(page.run("Notification.permission"), "default");
  });

  test("takes its permission from the check made at start", async () => {
    const cases = [
      [{ status: 200, body: "true" }, "granted"],
      [{ status: 200, body: "false" }, "denied"],
      [{ status: 200, body: "null" }, "default"],
      [{ status: 403, body: '"Command plugin:notification|is_permission_granted not allowed by ACL"' }, "default"],
    ];
    for (const [answer, expected] of cases) {
      const page = makePage(withAnswers({ is_permission_granted: answer }));
      await flush();
      assert.equal(page.calls[0].cmd, "plugin:notification|is_permission_granted");
      assert.equal(page.run("Notification.permission"), expected, answer.body);
    }
  });

  test("requestPermission maps the answer, tells the callback and never throws", async () => {
    const cases = [
      [{ status: 200, body: '"granted"' }, "granted"],
      [{ status: 200, body: '"denied"' }, "denied"],
      [{ status: 200, body: '"default"' }, "default"],
      [{ status: 200, body: "true" }, "granted"],
      [{ status: 403, body: '"not allowed"' }, "denied"],
      [{ status: 500, body: "not json" }, "denied"],
    ];
    for (const [answer, expected] of cases) {
      const page = makePage(withAnswers({ request_permission: answer }));
      page.run("window.told = [];");
      const result = await page.run("Notification.requestPermission((p) => told.push(p))");
      assert.equal(result, expected, answer.body);
      assert.equal(page.run("Notification.permission"), expected, answer.body);
      assert.deepEqual(plain(page.run("told")), [expected], answer.body);
      assert.equal(page.calls.at(-1).cmd, "plugin:notification|request_permission");
    }
  });

  test("an answer to requestPermission is not undone by a slower start-up check", async () => {
    let releaseCheck;
    const checkHeld = new Promise((resolve) => (releaseCheck = resolve));
    const page = makePage({
      answer: async (cmd) => {
        if (cmd.endsWith("|is_permission_granted")) {
          await checkHeld;
          return { status: 200, body: "false" };
        }
        return { status: 200, body: '"granted"' };
      },
    });
    assert.equal(await page.run("Notification.requestPermission()"), "granted");
    releaseCheck();
    await flush();
    assert.equal(page.run("Notification.permission"), "granted");
  });

  test("new Notification sends notify with the title folded into the options", async () => {
    const page = makePage();
    page.run("window.events = []; window.n = new Notification('Build done', { body: 'All green', tag: 't1' });");
    page.run("n.onshow = () => events.push('onshow'); n.addEventListener('show', () => events.push('show'));");
    await flush();
    const call = page.calls.at(-1);
    assert.equal(call.cmd, "plugin:notification|notify");
    assert.deepEqual(plain(call.args), { options: { title: "Build done", body: "All green", tag: "t1" } });
    assert.deepEqual(plain(page.run("[n.title, n.body, n.tag]")), ["Build done", "All green", "t1"]);
    assert.deepEqual(plain(page.run("events")), ["onshow", "show"]);
  });

  test("a refused notification becomes an error event, not an exception", async () => {
    const page = makePage(withAnswers({ notify: { status: 403, body: '"not allowed"' } }));
    page.run("window.events = []; window.n = new Notification('x', null); n.onerror = (e) => events.push(e.type);");
    await flush();
    assert.deepEqual(plain(page.run("events")), ["error"]);
  });
});
