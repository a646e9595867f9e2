import { applyLanguage, currentLanguage } from "../i18n";
import { activeTab } from "../panes/layout";
import { settle, startedStore } from "../test/frameHarness";
import type { TabRecord } from "../tabs/tab";
import { registerTabHooks } from "./registrations";

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
  window.history.replaceState(null, "", "/");
});

const ssh = { id: "web", name: "Web", host: "web.lan", port: 22 };
const tree = (servers: object[] = [ssh], groups: object[] = []) => ({ groups, servers });

describe("start", () => {
  it("loads the shared data and names failures in an error toast", async () => {
    const { backend, store, toasts } = await startedStore({
      "servers:load": () => {
        throw { code: "failed", message: "카탈로그를 읽지 못했습니다" };
      },
      "settings:userThemes": () => {
        throw "no themes";
      },
    });
    const channels = backend.calls.map((c) => c.channel);
    for (const channel of ["window:info", "app:info", "ssh:listLive", "serial:listLive", "remote:listLive", "servers:load",
      "settings:load", "settings:userThemes", "vault:status", "policy:get"]) expect(channels).toContain(channel);
    expect(toasts).toEqual([{ tone: "error", text: "카탈로그를 읽지 못했습니다" }]);
    expect(store.getState().userThemes).toEqual([]);
    expect(store.getState().info).toEqual({ kind: "full", titleBar: "custom", platform: "linux", maximized: false });
  });

  it("assumes an os title bar and no platform when window:info fails", async () => {
    const { store } = await startedStore({ "window:info": () => { throw "x"; } });
    expect(store.getState().info).toEqual({ kind: "full", titleBar: "os", maximized: false });
  });

  it("re-adopts the sessions its previous page left behind", async () => {
    const rows = [
      { sessionId: "s1", serverId: "web", title: "old", state: "connected", owner: null, orphanOf: "main", cols: 80, rows: 24 },
      { sessionId: "s2", serverId: "web", state: "connected", owner: "main", orphanOf: null },
      { sessionId: "s3", serverId: "web", state: "closed", owner: null, orphanOf: "main" },
      { sessionId: "s4", serverId: "other", title: "elsewhere", state: "connecting", owner: null, orphanOf: "w-00000001" },
    ];
    const { store, toasts } = await startedStore({
      "servers:load": tree(),
      "ssh:listLive": rows,
      "serial:listLive": [{ sessionId: "p1", serverId: null, title: "COM3", state: "waiting", owner: null, orphanOf: "main" }],
      "remote:listLive": [{ sessionId: "r1", serverId: "web", state: "reconnecting", owner: null, orphanOf: "main", protocol: "rdp" }],
    });
    const tabs = store.getState().layout.tabs;
    expect(tabs.map((t) => [t.kind, t.sessionId, t.title, t.transport ?? null])).toEqual([
      ["terminal", "s1", "Web", null], ["terminal", "p1", "COM3", "serial"], ["remote", "r1", "Web", null],
    ]);
    expect(tabs[0]!.restore).toEqual({ sessionId: "s1", snapshot: null, fromSeq: null, size: { cols: 80, rows: 24 } });
    expect(toasts).toEqual([{ tone: "info", text: "Reloaded the view and reconnected 3 sessions" }]);
  });

  it("claims a moved tab from the page address and drops the token from it", async () => {
    window.history.replaceState(null, "", "/index.html?claim=abc_123");
    const { backend, store } = await startedStore({
      "tabs:claim": {
        desc: { kind: "terminal", title: "Web", serverId: "web", sessionId: "s9", size: { cols: 100, rows: 30 }, extra: {} },
        snapshot: "screen", lastSeq: 41, clientX: null, clientY: null,
      },
    });
    expect(backend.callsOf("tabs:claim")).toEqual([["abc_123"]]);
    expect(backend.callsOf("ssh:listLive")).toEqual([]);
    expect(window.location.search).toBe("");
    const tab = store.getState().layout.tabs[0]!;
    expect(tab).toMatchObject({ kind: "terminal", sessionId: "s9", state: "connecting" });
    expect(tab.restore).toEqual({ sessionId: "s9", snapshot: "screen", fromSeq: 42, size: { cols: 100, rows: 30 } });
    expect(store.getState().arrived.has(tab.id)).toBe(true);
  });

  it.each([
    ["system", "ko", "ko"],
    ["system", "de", "en"],
    [undefined, "en", "ko"],
    ["en", "ko", "en"],
    ["fr", "ko", "en"],
  ])("applies the language setting %s with the system language %s as %s", async (language, system, applied) => {
    await startedStore({ "settings:load": { ui: { language } }, "app:info": { systemLanguage: system } });
    expect(currentLanguage()).toBe(applied);
    expect(localStorage.getItem("varnhelm.language")).toBe(applied);
  });

  it("keeps a policy snapshot whose JSON did not change", async () => {
    vi.useFakeTimers();
    try {
      const { backend, store } = await startedStore();
      const first = store.getState().policy;
      await vi.advanceTimersByTimeAsync(3000);
      expect(backend.callsOf("policy:get").length).toBeGreaterThanOrEqual(2);
      expect(store.getState().policy).toBe(first);
      backend.answer("policy:get", { active: true, locked: ["ui.language"] });
      await vi.advanceTimersByTimeAsync(3000);
      expect(store.getState().policy).toEqual({ active: true, locked: ["ui.language"] });
      store.dispose();
    } finally {
      vi.useRealTimers();
    }
  });
  it("stops asking for the policy once the back end says it has no such channel", async () => {
    vi.useFakeTimers();
    try {
      const { backend, store } = await startedStore({ "policy:get": () => { throw { code: "not_implemented", message: "x" }; } });
      await vi.advanceTimersByTimeAsync(15000);
      expect(backend.callsOf("policy:get")).toHaveLength(1);
      expect(store.getState().policy).toBeNull();
      store.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it("drops its policy copy when a poll fails and asks again right after a settings save", async () => {
    vi.useFakeTimers();
    try {
      const { backend, store } = await startedStore({ "policy:get": { active: true, locked: ["ui.language"] } });
      expect(store.getState().policy).toEqual({ active: true, locked: ["ui.language"] });
      backend.answer("policy:get", () => { throw { code: "failed", message: "busy" }; });
      await vi.advanceTimersByTimeAsync(3000);
      expect(store.getState().policy).toBeNull();

      backend.answer("policy:get", { active: true, locked: ["ui.zoom"] });
      const asked = backend.callsOf("policy:get").length;
      store.acceptSettings({ ui: {} });
      expect(backend.callsOf("policy:get")).toHaveLength(asked + 1);
      await vi.advanceTimersByTimeAsync(0);
      expect(store.getState().policy).toEqual({ active: true, locked: ["ui.zoom"] });
      store.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps asking for the policy after other failures", async () => {
    vi.useFakeTimers();
    try {
      const { backend, store } = await startedStore({ "policy:get": () => { throw { code: "failed", message: "busy" }; } });
      await vi.advanceTimersByTimeAsync(6000);
      expect(backend.callsOf("policy:get").length).toBeGreaterThanOrEqual(3);
      store.dispose();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("tabs", () => {
  it("sets the window title from the active tab and the count of the others", async () => {
    const { backend, store } = await startedStore({ "servers:load": tree([ssh, { id: "db", name: "DB", host: "db", port: 22 }]) });
    store.openServer("web");
    const second = store.openServer("db")!;
    store.openHelp();
    store.activate(second);
    await settle();
    expect(backend.callsOf("window:setTitle").at(-1)).toEqual(["Varnhelm — DB (+2)"]);
    store.removeTabs(store.getState().layout.tabs.map((t) => t.id));
    await settle();
    expect(backend.callsOf("window:setTitle").at(-1)).toEqual(["Varnhelm"]);
  });

  it("opens servers by protocol and activates a live serial tab instead of opening another", async () => {
    const { store } = await startedStore({ "servers:load": tree([
      ssh,
      { id: "rdp", name: "Desk", host: "d", port: 3389, protocol: "rdp" },
      { id: "com", name: "Console", host: "", port: 0, protocol: "serial" },
      { id: "sh", name: "Shell", host: "", port: 0, protocol: "local", local: { shell: "bash" } },
    ]) });
    store.openServer("rdp");
    const serial = store.openServer("com")!;
    store.openServer("sh");
    expect(store.openServer("com")).toBe(serial);
    expect(store.getState().layout.tabs.map((t) => [t.kind, t.transport ?? null, t.protocol ?? null])).toEqual([
      ["remote", null, "rdp"], ["terminal", "serial", null], ["terminal", "localshell", null],
    ]);
  });

  it("connects a saved server in the tab whose connection had failed, and in a new tab otherwise", async () => {
    const { store } = await startedStore({ "servers:load": tree() });
    const failed = store.openServer("web")!;
    store.updateTab(failed, { state: "error" });
    store.openHelp();
    store.acceptTree(tree([{ ...ssh, name: "Web fixed" }]));
    expect(store.connectSaved("web")).toBe(failed);
    const again = store.getState().layout.tabs.find((t) => t.id === failed)!;
    expect([again.title, again.reconnectKey, activeTab(store.getState().layout)?.id]).toEqual(["Web fixed", 1, failed]);
    store.updateTab(failed, { state: "connected" });
    const second = store.connectSaved("web")!;
    expect(second).not.toBe(failed);
    expect(store.getState().layout.tabs.filter((t) => t.serverId === "web").length).toBe(2);
  });

  it("opens a file browser only next to a connected SSH terminal, and once per server", async () => {
    const { store, toasts } = await startedStore({ "servers:load": tree() });
    expect(store.openSftp("web")).toBeNull();
    expect(toasts.at(-1)?.text).toBe("Available after connecting over SSH");
    const terminal = store.openServer("web")!;
    store.updateTab(terminal, { state: "connected", cwd: "/srv" });
    const files = store.openSftp("web")!;
    expect(store.getState().layout.tabs.find((t) => t.id === files)?.startPaths).toEqual({ remote: "/srv" });
    expect(store.openSftp("web", { remote: "/etc" })).toBe(files);
    // The open view is told where to go, each time anew.
    const request = () => store.getState().layout.tabs.find((t) => t.id === files)?.request as { nonce: number } | undefined;
    expect(request()).toMatchObject({ kind: "navigate", remotePath: "/etc" });
    const first = request()!.nonce;
    store.openSftp("web", { local: "/home/ann", remote: "/etc" });
    expect(request()).toEqual({ kind: "navigate", nonce: first + 1, localPath: "/home/ann", remotePath: "/etc" });
    store.openSftp("web");
    expect(request()?.nonce).toBe(first + 1);
  });

  it("lets titles follow the catalogue unless the user named the tab", async () => {
    const { backend, store } = await startedStore({ "servers:load": tree() });
    const named = store.openServer("web")!;
    store.updateTab(named, { title: "mine", customTitle: true });
    const plain = store.openServer("web")!;
    backend.emit("servers:changed", [tree([{ ...ssh, name: "Web 2" }])]);
    const title = (id: string) => store.getState().layout.tabs.find((t) => t.id === id)!.title;
    expect([title(named), title(plain)]).toEqual(["mine", "Web 2"]);
  });

  it("renames default-titled tabs when the language changes", async () => {
    applyLanguage("ko");
    const { store } = await startedStore({ "settings:load": { ui: { language: "ko" } } });
    await store.openSingletonTab("logs");
    const named = store.openHelp();
    store.updateTab(named, { title: "로그와 감사", customTitle: true });
    applyLanguage("en");
    expect(store.getState().layout.tabs.map((t) => t.title)).toEqual(["Logs and audit", "로그와 감사"]);
  });

  it.each([["en", "ko"], ["ko", "en"]])("renames local shells and playbacks from %s to %s, but not a playback the user named", async (from, to) => {
    const { store } = await startedStore({ "settings:load": { ui: { language: from } } });
    store.openLocalShell();
    store.openPlayer({ file: "/rec/a.cast", serverName: "lab-ssh" });
    const named = store.openPlayer({ file: "/rec/b.cast", serverName: "lab-ssh" });
    store.updateTab(named, { title: "mine", customTitle: true });
    applyLanguage(to);
    await settle();
    expect(store.getState().layout.tabs.map((t) => t.title)).toEqual(
      to === "ko" ? ["로컬 셸", "재생: lab-ssh", "mine"] : ["Local shell", "Playback: lab-ssh", "mine"]);
  });

  it("opens nothing when another window holds the theme editor", async () => {
    const { backend, store } = await startedStore({ "windows:focusSingleton": "w-0000beef" });
    expect(await store.openSingletonTab("theme")).toBeNull();
    expect(store.getState().layout.tabs).toEqual([]);
    backend.answer("windows:focusSingleton", null);
    await store.openSingletonTab("theme");
    await settle();
    expect(backend.callsOf("windows:singleton")).toEqual([["theme", true]]);
  });

  it("duplicates an SSH terminal with the duplicate settings, right after the source", async () => {
    const { store } = await startedStore({
      "servers:load": tree(),
      "settings:load": { ui: {}, terminal: { duplicateMode: "shared" } },
    });
    const first = store.openServer("web")!;
    store.openHelp();
    store.updateTab(first, { state: "connected", sessionId: "s1", cwd: "/home/u" });
    const copy = store.duplicateTab(first)!;
    const tabs = store.getState().layout.tabs;
    expect(tabs.map((t) => t.id).indexOf(copy)).toBe(1);
    expect(tabs[1]).toMatchObject({ kind: "terminal", duplicateOf: "s1", duplicateShared: true, duplicateCwd: "/home/u", state: "connecting" });
    expect(tabs[1]!.sessionId).toBeUndefined();
    // A folder an earlier query found is not taken: the copy asks the source when it connects.
    store.updateTab(first, { cwd: undefined, shellCwd: "/home/u" });
    const asking = store.duplicateTab(first)!;
    expect(store.getState().layout.tabs.find((t) => t.id === asking)?.duplicateCwd).toBeUndefined();
  });

  it("splits from the interface: room first, then a duplicate of a lone terminal", async () => {
    const { store, toasts } = await startedStore({ "servers:load": tree() });
    const only = store.openServer("web")!;
    expect(store.split(only, "right", { width: 643, height: 800 })).toBe(false);
    expect(toasts.at(-1)?.text).toBe("The window is too narrow to split (320px minimum per pane)");
    expect(store.split(only, "right", { width: 644, height: 800 })).toBe(true);
    const layout = store.getState().layout;
    expect(layout.tabs.map((t) => t.paneId)).toEqual(["left", "right"]);
    const help = store.openHelp();
    store.unsplit();
    store.removeTabs(store.getState().layout.tabs.filter((t) => t.id !== help).map((t) => t.id));
    expect(store.split(help, "bottom", { width: 900, height: 900 })).toBe(false);
    expect(toasts.at(-1)?.text).toBe('To split, this pane needs one more tab. Use "Duplicate and split".');
  });
});

describe("moving tabs", () => {
  it("lets a terminal carry on when the other window does not take it", async () => {
    const { store, toasts } = await startedStore({
      "servers:load": tree(),
      "tabs:detach": () => {
        throw { code: "failed", message: "The window is gone." };
      },
    });
    const id = store.openServer("web")!;
    store.updateTab(id, { state: "connected", sessionId: "s1" });
    const moveFailed = vi.fn();
    registerTabHooks(id, { snapshot: async () => ({ snapshot: "x", lastSeq: 4, size: { cols: 80, rows: 24 } }), moveFailed });
    expect(await store.moveToWindow(id, { kind: "new" })).toBe(false);
    expect(moveFailed).toHaveBeenCalledTimes(1);
    expect(store.getState().layout.tabs.map((t) => t.id)).toEqual([id]);
    expect(toasts.at(-1)).toEqual({ tone: "error", text: "The window is gone." });
  });
});

describe("closing tabs", () => {
  const connected = async (settings: object = { ui: {} }, transfers: object[] = []) => {
    const harness = await startedStore({ "servers:load": tree(), "settings:load": settings, "transfers:list": transfers });
    const id = harness.store.openServer("web")!;
    harness.store.updateTab(id, { state: "connected", sessionId: "s1", sftpId: "c1" });
    return { ...harness, id };
  };

  it("closes a connected terminal without asking when the setting is off and nothing runs", async () => {
    const { store, id } = await connected({ ui: { confirmCloseConnected: false } });
    await store.closeTab(id);
    expect(store.getState().layout.tabs).toEqual([]);
    expect(store.getState().modal).toBeNull();
  });

  it("hands the keyboard to the tab opened, and on closing to the tab that becomes active", async () => {
    const { store, id } = await connected({ ui: { confirmCloseConnected: false } });
    const shell = store.openLocalShell();
    expect(store.getState().focusRequest).toMatchObject({ pane: "left", tab: shell });
    await store.closeTab(shell);
    expect(store.getState().focusRequest).toMatchObject({ pane: "left", tab: id });
  });

  it("asks while a transfer runs, and saves the never-again choice", async () => {
    const { backend, store, id } = await connected({ ui: { confirmCloseConnected: false, confirmCloseBusy: true } }, [{ state: "running", sftpId: "c1" }]);
    const closing = store.closeTab(id);
    await settle();
    const modal = store.getState().modal;
    expect(modal?.type).toBe("close");
    if (modal?.type !== "close") return;
    expect(modal.state.summary.sessions[0]!.work.transfers.count).toBe(1);
    modal.resolve("confirm", true);
    await closing;
    expect(store.getState().layout.tabs).toEqual([]);
    expect(backend.callsOf("settings:save").at(-1)?.[0]).toMatchObject({ ui: { confirmCloseConnected: false } });
  });

  it("keeps the tab when the dialog is cancelled", async () => {
    const { store, id } = await connected();
    const closing = store.closeTab(id);
    await settle();
    const modal = store.getState().modal;
    if (modal?.type === "close") modal.resolve("cancel", false);
    await closing;
    expect(store.getState().layout.tabs.map((t) => t.id)).toEqual([id]);
  });

  it("closes a tab window with its last tab, whichever way the tabs go", async () => {
    const tabWindow = { "window:info": { platform: "linux", titleBar: "custom", kind: "tabs", maximized: false } };
    const closes = (backend: { callsOf: (channel: string) => unknown[][] }) => backend.callsOf("window:control").filter((c) => c[0] === "close").length;

    const full = await connected({ ui: { confirmCloseConnected: false } });
    await full.store.closeTab(full.id);
    expect(closes(full.backend)).toBe(0);

    const { backend, store } = await startedStore({ ...tabWindow, "servers:load": tree(), "settings:load": { ui: {} } });
    const help = store.openHelp();
    const terminal = store.openServer("web")!;
    store.updateTab(terminal, { state: "connected", sessionId: "s1" });
    await store.closeTab(help);
    expect(closes(backend)).toBe(0);
    const closing = store.closeTab(terminal);
    await settle();
    const modal = store.getState().modal;
    expect(modal?.type).toBe("close");
    if (modal?.type === "close") modal.resolve("confirm", false);
    await closing;
    expect(store.getState().layout.tabs).toEqual([]);
    expect(closes(backend)).toBe(1);

    const many = await startedStore(tabWindow);
    many.store.openHelp();
    many.store.openBatch();
    await many.store.closeMany("window", null);
    expect(closes(many.backend)).toBe(1);
  });

  it("keeps tabs with unsaved work when closing others and says how many", async () => {
    const { store, toasts } = await startedStore();
    const theme = (await store.openSingletonTab("theme"))!;
    registerTabHooks(theme, { unsaved: () => true });
    const help = store.openHelp();
    store.openBatch();
    await store.closeMany("others", help);
    expect(store.getState().layout.tabs.map((t) => t.kind)).toEqual(["theme", "help"]);
    expect(toasts.at(-1)).toEqual({ tone: "warn", text: "1 tab with unsaved changes was not closed" });
  });

  it("asks before discarding an unsaved theme", async () => {
    const { store } = await startedStore();
    const theme = (await store.openSingletonTab("theme"))!;
    registerTabHooks(theme, { unsaved: () => true });
    const closing = store.closeTab(theme);
    await settle();
    const modal = store.getState().modal;
    if (modal?.type === "confirm") modal.resolve("cancel");
    await closing;
    expect(store.getState().layout.tabs).toHaveLength(1);
  });
});

describe("the close protocol", () => {
  it("answers yes at once when a window without sessions closes", async () => {
    const { backend } = await startedStore();
    backend.emit("app:closeRequested", [{ quit: false }], "main");
    await settle();
    expect(backend.callsOf("app:closeAck")).toEqual([]);
    expect(backend.callsOf("app:closeAnswer")).toEqual([[true]]);
  });

  it("acknowledges and asks when sessions are open, then answers the choice", async () => {
    const { backend, store } = await startedStore({ "servers:load": tree() });
    const id = store.openServer("web")!;
    store.updateTab(id, { state: "connected" });
    backend.emit("app:closeRequested", [{ quit: false }], "main");
    await settle();
    expect(backend.callsOf("app:closeAck")).toEqual([[]]);
    const modal = store.getState().modal;
    expect(modal?.type === "close" && modal.state).toMatchObject({ kind: "app", quit: false, offerMove: false });
    if (modal?.type === "close") modal.resolve("confirm", false);
    await settle();
    expect(backend.callsOf("app:closeAnswer")).toEqual([[true]]);
  });

  it("counts only automatic tunnels when other windows stay open", async () => {
    const { backend, store } = await startedStore({
      "tunnels:list": [{ state: "open", origin: "auto" }, { state: "open", origin: "user" }, { state: "stopped", origin: "auto" }],
      "windows:list": [{ label: "main", title: "Varnhelm" }, { label: "w-00000002", title: "Varnhelm — db" }],
    });
    backend.emit("app:closeRequested", [{ quit: false }], "main");
    await settle();
    const modal = store.getState().modal;
    expect(modal?.type === "close" && modal.state.summary.tunnels).toBe(1);
    expect(modal?.type === "close" && modal.state.offerMove).toBe(true);
  });

  it("merges the other windows' replies when quitting and names the silent ones", async () => {
    const { backend, store } = await startedStore({
      "windows:list": [{ label: "main", title: "Varnhelm" }, { label: "w-00000002", title: "Varnhelm" }],
      "app:closeSummaries": [{ window: "w-00000002", summary: null }],
    });
    backend.emit("app:closeRequested", [{ quit: true }], "main");
    await settle();
    expect(backend.callsOf("app:closeAck")).toEqual([[]]);
    const modal = store.getState().modal;
    expect(modal?.type === "close" && modal.state.summary.unanswered).toEqual(["Detached window · Tab"]);
    if (modal?.type === "close") modal.resolve("cancel", false);
    await settle();
    expect(backend.callsOf("app:closeAnswer")).toEqual([[false]]);
  });

  it("replies to a summary request with the window's sessions", async () => {
    const { backend, store } = await startedStore({ "servers:load": tree() });
    const id = store.openServer("web")!;
    store.updateTab(id, { state: "connected" });
    backend.emit("app:closeSummary", [7], "main");
    await settle();
    const [[replyId, summary]] = backend.callsOf("app:closeSummaryReply") as [[number, { sessions: { tabId: string }[] }]];
    expect(replyId).toBe(7);
    expect(summary.sessions.map((s) => s.tabId)).toEqual([id]);
  });
});

describe("quick connections", () => {
  it("saves a new server in the quick-connect group, and deletes it when its tab closes without connecting", async () => {
    let saved: TabRecord | null = null;
    const { backend, store } = await startedStore({
      "servers:saveGroup": (group: { name: string; builtin: string }) => tree([], [{ id: "g1", name: group.name, parentId: null, builtin: group.builtin }]),
      "servers:saveServer": (server: object) => {
        saved = server as TabRecord;
        return tree([{ ...server, id: "n1" }], [{ id: "g1", name: "Quick connect", parentId: null }]);
      },
      "servers:deleteServer": tree([], [{ id: "g1", name: "Quick connect", parentId: null }]),
    });
    localStorage.setItem("varnhelm.quickConnect.user", "admin");
    const connecting = store.quickConnect("10.1.2.3:2222");
    await settle();
    const modal = store.getState().modal;
    expect(modal?.type === "prompt" && modal.initial).toBe("admin");
    if (modal?.type === "prompt") modal.resolve("root");
    await connecting;
    expect(backend.callsOf("servers:saveGroup")).toEqual([[{ id: "", name: "Quick connect", parentId: null, order: 0, builtin: "quickConnect" }]]);
    expect(saved).toEqual({ id: "", name: "10.1.2.3:2222", host: "10.1.2.3", port: 2222, groupId: "g1", order: 0, username: "root", authMethod: "password" });
    expect(localStorage.getItem("varnhelm.quickConnect.user")).toBe("root");
    const tab = activeTab(store.getState().layout)!;
    expect(store.getState().pending.has("n1")).toBe(true);
    store.updateTab(tab.id, { state: "error" });
    store.removeTabs([tab.id]);
    await settle();
    expect(backend.callsOf("servers:deleteServer")).toEqual([["n1"]]);
  });

  it("saves into the group it made wherever it was moved, else a top-level group of its name from before", async () => {
    const cases = [
      { groups: [{ id: "mine", name: "Quick connect", parentId: "ops" }, { id: "made", name: "빠른 연결", parentId: "ops", builtin: "quickConnect" }], into: "made" },
      { groups: [{ id: "mine", name: "Quick connect", parentId: "ops" }, { id: "old", name: "빠른 연결", parentId: null }], into: "old" },
    ];
    for (const { groups, into } of cases) {
      const { backend, store } = await startedStore({
        "servers:load": tree([], [{ id: "ops", name: "ops", parentId: null }, ...groups]),
        "servers:saveServer": (server: object) => tree([{ ...server, id: "n1" }], groups),
      });
      await store.quickConnect("u@h.lan");
      expect(backend.callsOf("servers:saveGroup")).toEqual([]);
      expect((backend.callsOf("servers:saveServer")[0]![0] as { groupId: string }).groupId).toBe(into);
    }
  });

  it("opens the catalogue server the address names", async () => {
    const { backend, store } = await startedStore({ "servers:load": tree([{ ...ssh, username: "root" }]) });
    await store.quickConnect("root@WEB.lan");
    expect(activeTab(store.getState().layout)?.serverId).toBe("web");
    expect(backend.callsOf("servers:saveServer")).toEqual([]);
  });

  it("keeps a server once one of its tabs connected", async () => {
    const { backend, store, toasts } = await startedStore({
      "servers:saveGroup": tree([], [{ id: "g1", name: "Quick connect", parentId: null, builtin: "quickConnect" }]),
      "servers:saveServer": tree([{ id: "n1", name: "h.lan", host: "h.lan", port: 22 }], [{ id: "g1", name: "Quick connect", parentId: null, builtin: "quickConnect" }]),
    });
    await store.quickConnect("u@h.lan");
    const tab = activeTab(store.getState().layout)!;
    store.updateTab(tab.id, { state: "error" });
    expect(toasts.at(-1)).toEqual({ tone: "warn", text: "The connection failed, so the server was not saved. It will be saved once a connection succeeds.", duration: 8000 });
    store.updateTab(tab.id, { state: "connected" });
    store.removeTabs([tab.id]);
    await settle();
    expect(backend.callsOf("servers:deleteServer")).toEqual([]);
  });
});

describe("once-only frame notices", () => {
  it("switches the sidebar to the files after the first SSH connection, once", async () => {
    const { store } = await startedStore({ "servers:load": tree() });
    const id = store.openServer("web")!;
    store.updateTab(id, { state: "connected" });
    expect(store.getState().sidebar).toBe("files");
    expect(localStorage.getItem("varnhelm.sftpAutoOpen.switched")).toBe("1");
    store.selectSidebar("sessions");
    const again = store.openServer("web")!;
    store.updateTab(again, { state: "connected" });
    expect(store.getState().sidebar).toBe("sessions");
  });

  it("tells of a data folder moved by the product's new name only once", async () => {
    const info = { systemLanguage: "en", renamedFrom: "/home/u/.config/Quorbel", dataDir: "/home/u/.config/Varnhelm" };
    const first = await startedStore({ "app:info": info });
    expect(first.toasts).toEqual([{ tone: "info", duration: 5000,
      text: "The data folder moved from /home/u/.config/Quorbel to /home/u/.config/Varnhelm with the product's new name." }]);
    const second = await startedStore({ "app:info": info });
    expect(second.toasts).toEqual([]);
  });
});

describe("zoom and notices", () => {
  it("steps through the zoom levels, stops at the ends and saves the level", async () => {
    const { backend, store } = await startedStore({ "settings:load": { ui: { zoom: 200 } } });
    store.zoom(1);
    await settle();
    expect(backend.callsOf("settings:save")).toEqual([]);
    expect(store.getState().zoomFlash).toBe(200);
    store.zoom(-1);
    await settle();
    expect(backend.callsOf("settings:save").at(-1)?.[0]).toMatchObject({ ui: { zoom: 175 } });
    store.dispose();
  });

  it("marks a tab and notifies the system while the window is away, once per second per tab", async () => {
    const { backend, store } = await startedStore({
      "servers:load": tree(),
      "settings:load": { ui: {}, terminal: { notify: true, notifyOs: true, notifyShowText: true } },
      "terminal:notify": { sent: true },
    });
    const focus = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const id = store.openServer("web")!;
    store.reportNotice(id, "osc9", "build done");
    store.reportNotice(id, "bell");
    await settle();
    expect(store.getState().layout.tabs[0]!.attn).toBe("info");
    expect(backend.callsOf("terminal:notify")).toEqual([[{ tabId: id, tab: "Web", kind: "osc9", text: "build done" }]]);
    store.reportNotice(id, "longfail");
    expect(store.getState().layout.tabs[0]!.attn).toBe("fail");
    focus.mockRestore();
  });
});

describe("notification list", () => {
  it("lists the notices the user did not see, newest first and at most 50, and goes to their tab", async () => {
    const { store } = await startedStore({ "servers:load": tree(), "settings:load": { ui: {}, terminal: { notifyOs: false } } });
    const focus = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const seen = store.openServer("web")!;
    const away = store.openServer("web")!;
    // The active tab of a focused window leaves nothing.
    store.reportNotice(away, "bell");
    expect(store.getState().notifications).toEqual([]);
    store.activate(seen);
    const now = vi.spyOn(Date, "now");
    now.mockReturnValue(1_000_000);
    store.reportNotice(away, "bell");
    // A second notice within a second is dropped, unless a command failed.
    now.mockReturnValue(1_000_500);
    store.reportNotice(away, "bell");
    store.reportNotice(away, "longfail");
    expect(store.getState().notifications.map((n) => [n.tabId, n.kind, n.failed, n.tab])).toEqual([
      [away, "longfail", true, "Web (2)"], [away, "bell", false, "Web (2)"],
    ]);
    for (let i = 0; i < 60; i++) {
      now.mockReturnValue(2_000_000 + i * 2000);
      store.reportNotice(away, "osc9", "x");
    }
    expect(store.getState().notifications).toHaveLength(50);
    expect(store.getState().notifications[0]!.at).toBe(2_000_000 + 59 * 2000);
    store.showNotificationTab(store.getState().notifications[0]!);
    expect(activeTab(store.getState().layout)?.id).toBe(away);
    store.clearNotifications();
    expect(store.getState().notifications).toEqual([]);
    now.mockRestore();
    focus.mockRestore();
  });
});

describe("vim tabs", () => {
  it("duplicates a connected terminal of the server, else connects on its own", async () => {
    const { store } = await startedStore({ "servers:load": tree(), "settings:load": { ui: {}, terminal: { duplicateMode: "shared" } } });
    const alone = store.openVim("web", "/etc/nginx/nginx.conf")!;
    const first = store.getState().layout.tabs.find((t) => t.id === alone)!;
    expect(first).toMatchObject({ kind: "terminal", title: "vim: nginx.conf", vimPath: "/etc/nginx/nginx.conf" });
    expect(first.duplicateOf).toBeUndefined();
    const shell = store.openServer("web")!;
    store.updateTab(shell, { state: "connected", sessionId: "s1" });
    const dupId = store.openVim("web", "/srv/a b.txt");
    const dup = store.getState().layout.tabs.find((t) => t.id === dupId)!;
    expect(dup).toMatchObject({ title: "vim: a b.txt", vimPath: "/srv/a b.txt", duplicateOf: "s1", duplicateShared: true });
    expect(store.openVim("missing", "/x")).toBeNull();
  });
});
