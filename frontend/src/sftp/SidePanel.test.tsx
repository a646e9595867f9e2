import { act, render, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFacade } from "../ipc/facade";
import { FrameProvider } from "../frame/FrameContext";
import { registerTabHooks } from "../frame/registrations";
import { addTab } from "../panes/layout";
import type { TabRecord } from "../tabs/tab";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { requestTerminalDrop } from "../terminal/drops";
import { installTransferQueue, TransferQueueState } from "../transfers/queueState";
import "../bookmarks/register";
import { reloadBookmarks } from "../bookmarks/windowList";
import { CommandRegistry } from "../commands/registry";
import { registerAppCommands, registerDataCommands } from "../frame/appCommands";
import { SidePanel } from "./SidePanel";
import { SftpView } from "./SftpView";
import { applyLanguage } from "../i18n";
import { setRemoteEditOpener } from "../editor/openForEdit";
import { fireEvent, screen } from "@testing-library/react";

const term = (id: string, sessionId: string, extra: Partial<TabRecord> = {}): TabRecord => ({ id, kind: "terminal", serverId: "s1", title: "web", state: "connected", sessionId, ...extra });
const listing = (path: string, names: string[]) => ({ path, entries: names.map((name) => ({ name, kind: "file", size: 3, mtime: 0, mode: 0o644 })) });
const job = (sftpId: string, state: string) => ({
  id: `j-${sftpId}`, batchId: "b", sftpId, direction: "download", serverName: "web", localPath: "/l/x", remotePath: "/r/x", size: 10, transferred: 0, state,
});

let h: Harness;
let uninstall: () => void;
let nextId = 0;

beforeEach(async () => {
  nextId = 0;
  h = await startedStore();
  h.backend
    .on("sftp:openShared", () => `c${++nextId}`)
    .answer("sftp:close", null)
    .answer("sftp:home", "/srv")
    .on("sftp:list", (_id, p) => listing(String(p), ["r.txt"]))
    .answer("sftp:idNames", { users: {}, groups: {}, me: null })
    .answer("sftp:freeSpace", null)
    .answer("ssh:cwd", { path: null, kind: "shell", climbed: false, reason: "exec-refused" })
    .answer("local:home", "/home/ann")
    .on("local:list", (p) => (p === "/home/ann/Downloads" ? listing(String(p), []) : listing(String(p), ["l.txt"])))
    .answer("local:roots", ["/"])
    .answer("transfers:enqueue", "b1");
  const queue = new TransferQueueState(createFacade());
  uninstall = installTransferQueue(queue);
  queue.start();
  h.store.update((l) => addTab(l, term("t1", "s-1"), "left", null));
});

afterEach(() => {
  uninstall();
  h.store.dispose();
});

const ready = async (id: string) => {
  await act(() => settle(30));
  act(() => h.backend.emit("sftp:state", [id, "ready"]));
  await act(() => settle(40));
};

describe("terminal side panel", () => {
  it("keeps a connection that a download still uses, and closes it when the job ends", async () => {
    render(<FrameProvider value={h.store}><SidePanel view="files" /></FrameProvider>);
    await ready("c1");
    expect(h.backend.callsOf("sftp:openShared")).toEqual([["s-1"]]);
    act(() => h.backend.emit("transfers:update", [[job("c1", "running")]]));
    await act(() => settle());
    act(() => h.store.update((l) => addTab(l, term("t2", "s-2"), "left", null)));
    await ready("c2");
    expect(h.backend.callsOf("sftp:close")).toEqual([]);
    act(() => h.backend.emit("transfers:update", [[job("c1", "done")]]));
    await act(() => settle());
    expect(h.backend.callsOf("sftp:close")).toEqual([["c1"]]);
  });

  it("downloads into the home's Downloads folder while the local section is folded", async () => {
    const r = render(<FrameProvider value={h.store}><SidePanel view="files" /></FrameProvider>);
    await ready("c1");
    const remote = r.container.querySelector<HTMLElement>('.file-pane[data-side="remote"]')!;
    act(() => within(remote).getByText("r.txt").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await act(() => settle(30));
    expect(h.backend.callsOf("transfers:enqueue")).toEqual([
      [{ sftpId: "c1", direction: "download", sources: ["/srv/r.txt"], targetDir: "/home/ann/Downloads", conflict: "ask" }],
    ]);
  });

  it("offers Reopen when the file channel closes", async () => {
    const r = render(<FrameProvider value={h.store}><SidePanel view="files" /></FrameProvider>);
    await ready("c1");
    act(() => h.backend.emit("sftp:state", ["c1", "closed"]));
    await act(() => settle());
    expect(r.container.textContent).toContain("The file channel was closed.");
    act(() => within(r.container).getByText("Reopen").click());
    await act(() => settle(30));
    expect(h.backend.callsOf("sftp:openShared")).toHaveLength(2);
  });
});

describe("side panel files", () => {
  const remoteRow = (r: ReturnType<typeof render>) => within(r.container.querySelector<HTMLElement>('.file-pane[data-side="remote"]')!).getByText("r.txt");
  const menuItems = () => screen.getAllByRole("menuitem").map((i) => i.textContent);
  let edited: string[];
  beforeEach(() => {
    edited = [];
    setRemoteEditOpener(async (_id, path) => (edited.push(path), { ok: true }));
    h.backend.answer("local:open", null).answer("edit:open", { program: "/usr/bin/gedit", localPath: "/tmp/r.txt" });
    // The menu's Edit goes through the window's own facade.
    window.varnhelm = createFacade();
  });
  afterEach(() => {
    setRemoteEditOpener(null);
    delete window.varnhelm;
  });

  it("opens a remote file in the editor on double click, and offers Edit and the compare mark in its menu", async () => {
    const r = render(<FrameProvider value={h.store}><SidePanel view="files" /></FrameProvider>);
    await ready("c1");
    fireEvent.doubleClick(remoteRow(r));
    await act(() => settle(30));
    expect(edited).toEqual(["/srv/r.txt"]);
    expect(h.backend.callsOf("transfers:enqueue")).toEqual([]);

    fireEvent.contextMenu(remoteRow(r));
    expect(menuItems()).toEqual(expect.arrayContaining(["Edit", "Mark for compare"]));
    expect(menuItems()).not.toContain("Compare with marked file");
    fireEvent.click(screen.getByRole("menuitem", { name: "Edit" }));
    await act(() => settle(30));
    expect(h.backend.callsOf("edit:open").map((c) => c.slice(0, 2))).toEqual([["c1", "/srv/r.txt"]]);

    fireEvent.contextMenu(remoteRow(r));
    fireEvent.click(screen.getByRole("menuitem", { name: "Mark for compare" }));
    fireEvent.contextMenu(remoteRow(r));
    fireEvent.click(screen.getByRole("menuitem", { name: "Compare with marked file" }));
    const diff = h.store.getState().layout.tabs.find((t) => t.kind === "diff");
    expect(diff?.diff).toMatchObject({ left: { spec: { kind: "remote", sftpId: "c1", path: "/srv/r.txt" }, label: "web:/srv/r.txt" } });
    fireEvent.contextMenu(remoteRow(r));
    expect(menuItems()).not.toContain("Compare with marked file");
  });

  it("asks with the ask setting, and a download from the question offers the file and its folder once it is done", async () => {
    h.store.acceptSettings({ ui: { language: "en", doubleClickAction: "ask" }, terminal: {} });
    const r = render(<FrameProvider value={h.store}><SidePanel view="files" /></FrameProvider>);
    await ready("c1");
    fireEvent.doubleClick(remoteRow(r));
    const question = await screen.findByRole("dialog", { name: "Open file" });
    fireEvent.click(within(question).getByRole("button", { name: "Download" }));
    await act(() => settle(30));
    expect(edited).toEqual([]);
    expect(h.backend.callsOf("transfers:enqueue")).toEqual([
      [{ sftpId: "c1", direction: "download", sources: ["/srv/r.txt"], targetDir: "/home/ann/Downloads", conflict: "ask" }],
    ]);
    const done = { ...job("c1", "done"), batchId: "b1", localPath: "/home/ann/Downloads/r.txt" };
    act(() => h.backend.emit("transfers:update", [[done]]));
    await act(() => settle());
    const notice = screen.getByText("Downloaded to /home/ann/Downloads: r.txt").closest<HTMLElement>(".sftp-notice")!;
    fireEvent.click(within(notice).getByRole("button", { name: "Open folder" }));
    await act(() => settle());
    expect(h.backend.callsOf("local:open")).toEqual([["/home/ann/Downloads"]]);
    act(() => h.backend.emit("transfers:update", [[{ ...done, transferred: 10 }]]));
    await act(() => settle());
    expect(screen.queryByText("Downloaded to /home/ann/Downloads: r.txt")).toBeNull();
  });
});

describe("side panel remote header", () => {
  it("names the server with its duplicate number, the pane of a split window and the environment badge", async () => {
    act(() => h.store.acceptTree({ groups: [], servers: [{ id: "s1", name: "web", host: "web.lan", port: 22, groupId: null, order: 0, environment: "prod" }] }));
    const r = render(<FrameProvider value={h.store}><SidePanel view="files" /></FrameProvider>);
    await ready("c1");
    const head = () => r.container.querySelector(".sftp-section-head")!;
    expect(head().textContent).toBe("▾ webProduction");
    act(() => h.store.update((l) => addTab(l, term("t2", "s-2"), "right", null)));
    await ready("c2");
    expect(head().textContent).toBe("▾ web (2) · Right paneProduction");
    // The grade is named by its word, never by its code.
    expect(head().querySelector(".sftp-env-prod")?.textContent).toBe("Production");
  });
});

describe("path favourites from the palette and the menu", () => {
  const favorite = { id: "f1", serverId: "s1", name: "www", order: 1, remotePath: "/srv/www", dirCompare: true };

  it("opens, saves and manages them in the side panel of the terminal, a request made before it shows waiting for it", async () => {
    h.backend.answer("bookmarks:list", [favorite]).on("bookmarks:save", (request) => [favorite, { ...(request as object), id: "f2", order: 2 }]);
    await act(() => reloadBookmarks(h.store));
    const registry = new CommandRegistry();
    const offs = [
      registerAppCommands({ store: h.store, api: h.store.api, paneArea: () => ({ width: 1200, height: 800 }) }, registry),
      registerDataCommands(h.store, registry),
    ];
    expect(registry.get("bookmark.open:f1")).toMatchObject({ title: "www (deleted server)", enabled: true });
    await act(() => registry.run("bookmark.open:f1"));
    expect(h.store.getState().sidebar).toBe("files");
    const r = render(<FrameProvider value={h.store}><SidePanel view="files" /></FrameProvider>);
    await ready("c1");
    await act(() => vi.waitFor(() => expect(h.backend.callsOf("sftp:list").map((c) => c[1])).toContain("/srv/www")));
    await act(() => registry.run("bookmark.save"));
    await act(() => settle(30));
    // the favourite switched the difference marks on, and the save keeps them
    expect(h.backend.callsOf("bookmarks:save")).toEqual([[{ serverId: "s1", name: "www", remotePath: "/srv/www", dirCompare: true }]]);
    expect(h.store.getState().bookmarks.map((b) => b.id)).toEqual(["f1", "f2"]);
    await act(() => registry.run("bookmark.manage"));
    await act(() => settle());
    expect(within(document.body).getByRole("dialog", { name: "Manage path favorites" })).toBeTruthy();
    r.unmount();
    offs.forEach((off) => off());
  });

  // With a local shell in front, a server's favourite opens in a file tab of its own server, found by that server's name.
  it.each([
    ["en", "www (web)", "etc (Global)", "Needs a file browser tab or a connected SSH terminal.", "Connect to db first: this favorite opens in that server's file browser."],
    ["ko", "www (web)", "etc (전역)", "파일 탐색기 탭이나 연결된 SSH 터미널이 있어야 합니다.", "먼저 db에 연결하세요. 이 즐겨찾기는 그 서버의 파일 탐색기에서 열립니다."],
  ])("name their server and open beside a local shell, or say why not (%s)", async (language, serverTitle, globalTitle, noView, notConnected) => {
    applyLanguage(language);
    act(() => h.store.acceptTree({ groups: [], servers: [
      { id: "s1", name: "web", host: "web.lan", port: 22, groupId: null, order: 0 },
      { id: "s2", name: "db", host: "db.lan", port: 22, groupId: null, order: 1 },
    ] }));
    h.backend.answer("bookmarks:list", [
      { id: "f1", serverId: "s1", name: "www", order: 1, remotePath: "/srv/www" },
      { id: "f2", serverId: null, name: "etc", order: 1, localPath: "/etc" },
      { id: "f3", serverId: "s2", name: "data", order: 1, remotePath: "/data" },
    ]);
    h.backend.answer("sftp:open", "c9");
    await act(() => reloadBookmarks(h.store));
    act(() => h.store.update((l) => addTab(l, { id: "t-local", kind: "terminal", serverId: "", title: "bash", state: "connected", sessionId: "l-1", transport: "localpty" }, "left", null)));
    const registry = new CommandRegistry();
    const offs = [
      registerAppCommands({ store: h.store, api: h.store.api, paneArea: () => ({ width: 1200, height: 800 }) }, registry),
      registerDataCommands(h.store, registry),
    ];
    expect(registry.get("bookmark.open:f1")).toMatchObject({ title: serverTitle, enabled: true });
    expect(registry.get("bookmark.open:f1")!.keywords).toEqual(expect.arrayContaining(["web", "web.lan"]));
    expect(registry.get("bookmark.open:f2")).toMatchObject({ title: globalTitle, enabled: false, disabledReason: noView });
    expect(registry.get("bookmark.open:f3")).toMatchObject({ enabled: false, disabledReason: notConnected });
    expect(registry.get("bookmark.manage")).toMatchObject({ enabled: false, disabledReason: noView });
    await act(() => registry.run("bookmark.open:f1"));
    const sftp = h.store.getState().layout.tabs.find((t) => t.kind === "sftp");
    expect(sftp?.serverId).toBe("s1");
    render(<FrameProvider value={h.store}><SftpView tab={sftp!} active /></FrameProvider>);
    await ready("c9");
    await act(() => vi.waitFor(() => expect(h.backend.callsOf("sftp:list").map((c) => c[1])).toContain("/srv/www")));
    offs.forEach((off) => off());
  });

  it("are disabled without a file browser or a connected terminal", async () => {
    h.store.update((l) => ({ ...l, tabs: l.tabs.map((t) => ({ ...t, state: "closed" as const })) }));
    const registry = new CommandRegistry();
    const off = registerAppCommands({ store: h.store, api: h.store.api, paneArea: () => ({ width: 1200, height: 800 }) }, registry);
    expect(registry.get("bookmark.save")).toMatchObject({ enabled: false, disabledReason: "Needs a file browser tab or a connected SSH terminal." });
    off();
  });
});

describe("side panel following the terminal", () => {
  let terminalEl: HTMLElement;
  beforeEach(() => {
    terminalEl = document.body.appendChild(document.createElement("div"));
    terminalEl.className = "terminal-view";
  });
  afterEach(() => {
    terminalEl.remove();
    vi.useRealTimers();
  });

  const until = (check: () => void) => act(() => vi.waitFor(check));
  const listed = () => h.backend.callsOf("sftp:list").map((c) => c[1]);
  const enter = () => act(() => void terminalEl.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  const followTitle = (r: ReturnType<typeof render>) => r.container.querySelector(".sftp-follow")!.getAttribute("data-tip");

  it("follows every cd the shell probe reads, not only the first", async () => {
    // A fresh session, so what earlier tests taught the panel does not carry over.
    act(() => h.store.update((l) => addTab(l, term("t9", "s-9"), "left", null)));
    let folder = "/srv/a";
    h.backend.on("ssh:cwd", () => ({ path: folder, kind: "shell", climbed: false }));
    render(<FrameProvider value={h.store}><SidePanel view="files" /></FrameProvider>);
    await ready("c1");
    await until(() => expect(listed()).toContain("/srv/a"));
    // Renders for other reasons ask the server nothing.
    const asked = h.backend.callsOf("ssh:cwd").length;
    for (const title of ["x", "y", "z"]) act(() => h.store.updateTab("t9", { title }));
    await act(() => settle(40));
    expect(h.backend.callsOf("ssh:cwd")).toHaveLength(asked);
    folder = "/srv/b";
    enter();
    await until(() => expect(listed()).toContain("/srv/b"));
    expect(h.store.getState().layout.tabs.find((t) => t.id === "t9")?.cwd).toBe("/srv/b");
  });

  it.each([[true, "/srv/logs"], [false, "/srv"]])("goes to the folder the terminal reports unless reading it is off (%s)", async (on, shown) => {
    act(() => h.store.acceptSettings({ ui: { language: "en", sftpFollowOsc7: on, sftpFollowPrompt: false } }));
    const id = `t-osc-${String(on)}`;
    act(() => h.store.update((l) => addTab(l, term(id, `s-osc-${String(on)}`), "left", null)));
    h.backend.answer("ssh:cwd", { path: null, kind: "shell", climbed: false, reason: "exec-refused" });
    render(<FrameProvider value={h.store}><SidePanel view="files" /></FrameProvider>);
    await ready("c1");
    act(() => h.store.updateTab(id, { shellCwd: "/srv/logs/" }));
    await act(() => settle(40));
    expect(listed().at(-1)).toBe(shown);
  });

  it("reads the prompt when the probe finds no shell, pauses after repeated failures and still follows a new prompt", async () => {
    act(() => h.store.update((l) => addTab(l, term("t8", "s-8"), "left", null)));
    let line: string | null = "ann@web:/var/log$ ";
    const off = registerTabHooks("t8", { promptLine: () => line });
    h.backend.answer("ssh:cwd", { path: null, reason: "timeout" });
    try {
      const r = render(<FrameProvider value={h.store}><SidePanel view="files" /></FrameProvider>);
      await ready("c1");
      await until(() => expect(listed()).toContain("/var/log"));
      expect(followTitle(r)).toBe("Read the folder from the prompt");

      // Another host's prompt moves nothing and says where the terminal is.
      line = "ann@db9.lan:/etc$ ";
      vi.useFakeTimers();
      enter();
      await act(() => vi.advanceTimersByTimeAsync(400));
      expect(followTitle(r)).toBe("The terminal is on another server (db9.lan)");

      // Three failed probes timed from Enter pause following.
      line = "$ ";
      enter();
      await act(() => vi.advanceTimersByTimeAsync(1300));
      expect(followTitle(r)).toContain("Reading again in 30 seconds");
      expect(r.container.querySelector(".sftp-band")?.textContent).toContain("Reading again in 30 seconds");
      const asked = h.backend.callsOf("ssh:cwd").length;
      enter();
      await act(() => vi.advanceTimersByTimeAsync(1300));
      expect(h.backend.callsOf("ssh:cwd").length).toBe(asked);

      // A prompt that shows a new folder during the pause is still followed.
      line = "ann@web:~/src$ ";
      enter();
      await act(() => vi.advanceTimersByTimeAsync(400));
      vi.useRealTimers();
      await until(() => expect(listed()).toContain("/srv/src"));
      expect(followTitle(r)).toBe("Read the folder from the prompt");
    } finally {
      off();
    }
  });

  it("uploads files dropped on the terminal into its folder once the connection is ready, each drop once", async () => {
    act(() => h.store.update((l) => addTab(l, term("t7", "s-7", { shellCwd: "/srv/logs/" }), "left", null)));
    h.backend.answer("ssh:cwd", { path: null, reason: "exec-refused" });
    requestTerminalDrop("t7", ["/home/ann/a.txt"]);
    requestTerminalDrop("t-other", ["/home/ann/elsewhere.txt"]);
    render(<FrameProvider value={h.store}><SidePanel view="files" /></FrameProvider>);
    await act(() => settle(30));
    expect(h.backend.callsOf("transfers:enqueue")).toEqual([]);
    await ready("c1");
    const upload = (sources: string[]) => [{ sftpId: "c1", direction: "upload", sources, targetDir: "/srv/logs", conflict: "ask" }];
    await until(() => expect(h.backend.callsOf("transfers:enqueue")).toEqual([upload(["/home/ann/a.txt"])]));
    act(() => requestTerminalDrop("t7", ["/home/ann/b.txt", "/home/ann/c.txt"]));
    await until(() => expect(h.backend.callsOf("transfers:enqueue")).toHaveLength(2));
    expect(h.backend.callsOf("transfers:enqueue")[1]).toEqual(upload(["/home/ann/b.txt", "/home/ann/c.txt"]));
    act(() => h.store.updateTab("t7", { title: "again" }));
    await act(() => settle(30));
    expect(h.backend.callsOf("transfers:enqueue")).toHaveLength(2);
  });
});
