import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FrameProvider, useFrameState } from "../frame/FrameContext";
import { addTab } from "../panes/layout";
import { registerAction } from "../frame/registrations";
import { setRemoteEditOpener } from "../editor/openForEdit";
import type { TabRecord } from "../tabs/tab";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { SftpView } from "./SftpView";

const tab = (extra: Partial<TabRecord> = {}): TabRecord => ({ id: "t1", kind: "sftp", serverId: "s1", title: "web", state: "connecting", ...extra });

const listing = (path: string, names: string[]) => ({
  path,
  entries: names.map((n) => (n.endsWith("/") ? { name: n.slice(0, -1), kind: "dir", size: 0, mtime: 0, mode: 0o755 } : { name: n, kind: "file", size: 10, mtime: 0, mode: 0o644 })),
});

let h: Harness;
let openAnswer: (id: string) => void;

beforeEach(async () => {
  h = await startedStore();
  h.backend
    .answer("local:home", "/home/ann")
    .answer("local:roots", ["/"])
    .on("local:list", (p) => listing(String(p), ["docs/", "a.txt"]))
    .on("sftp:open", () => new Promise((resolve) => { openAnswer = resolve; }))
    .answer("sftp:close", null)
    .answer("sftp:home", "/srv")
    .on("sftp:list", (_id, p) => listing(String(p), ["www/", "r.txt", "s.txt"]))
    .answer("sftp:idNames", { users: {}, groups: {}, me: null })
    .answer("sftp:freeSpace", null)
    .answer("transfers:enqueue", "b1");
});

afterEach(() => h.store.dispose());

const view = (record: TabRecord = tab()) =>
  render(<FrameProvider value={h.store}><SftpView tab={record} active /></FrameProvider>);

const remotePane = () => document.querySelector<HTMLElement>('.file-pane[data-side="remote"]');

describe("file-browser connection", () => {
  it("counts the seconds of a connection that is still being made", async () => {
    const r = view();
    await act(settle);
    const seconds = () => Number(/(\d+) s/.exec(r.container.querySelector(".sftp-connecting")?.textContent ?? "")?.[1] ?? NaN);
    const first = seconds();
    expect(Number.isInteger(first)).toBe(true);
    await waitFor(() => expect(seconds()).toBeGreaterThan(first), { timeout: 5000 });
  });

  it("keeps a ready event that comes before the open answer", async () => {
    view();
    await act(settle);
    act(() => h.backend.emit("sftp:state", ["c1", "ready"]));
    await act(async () => {
      openAnswer("c1");
      await settle(40);
    });
    expect(remotePane()).not.toBeNull();
    expect(h.backend.callsOf("sftp:list")).toContainEqual(["c1", "/srv"]);
  });

  it("closes a connection that arrives after the tab went away", async () => {
    const r = view();
    await act(settle);
    r.unmount();
    await act(async () => {
      openAnswer("late");
      await settle();
    });
    expect(h.backend.callsOf("sftp:close")).toContainEqual(["late"]);
  });

  it("asks once to unlock a locked vault and then connects", async () => {
    let asked = 0;
    let unlocked = true;
    registerAction("vault.requestUnlock", async () => { asked++; return unlocked; });
    let calls = 0;
    h.backend.on("sftp:open", () => {
      calls++;
      if (calls === 1) throw { code: "failed", message: "The vault is locked.", detail: "vault_locked" };
      return "c2";
    });
    view();
    await act(() => settle(40));
    expect(asked).toBe(1);
    expect(calls).toBe(2);

    unlocked = false;
    calls = 0;
    asked = 0;
    h.backend.on("sftp:open", () => {
      calls++;
      throw { code: "failed", message: "The vault is locked.", detail: "vault_locked" };
    });
    const second = view(tab({ id: "t2" }));
    await act(() => settle(40));
    expect(asked).toBe(1);
    expect(calls).toBe(1);
    expect(within(second.container).getByRole("alert").textContent).toContain("The vault is locked.");
  });
});

describe("file-browser transfers", () => {
  /** Renders the view (or what is given) and brings its connection up. */
  const ready = async (shown?: () => ReturnType<typeof render>) => {
    const r = shown ? shown() : view();
    await act(settle);
    await act(async () => {
      openAnswer("c1");
      await settle();
    });
    act(() => h.backend.emit("sftp:state", ["c1", "ready"]));
    await act(() => settle(40));
    return r;
  };

  it("downloads the remote selection into the local folder on Ctrl+Enter", async () => {
    await ready();
    const row = within(remotePane()!).getByText("r.txt");
    fireEvent.click(row);
    fireEvent.focus(remotePane()!);
    fireEvent.keyDown(row, { key: "Enter", ctrlKey: true });
    await act(settle);
    expect(h.backend.callsOf("transfers:enqueue")).toEqual([
      [{ sftpId: "c1", direction: "download", sources: ["/srv/r.txt"], targetDir: "/home/ann", conflict: "ask" }],
    ]);
  });

  it("warns and uploads nothing for a local double click with the connection down", async () => {
    h.store.acceptSettings({ ui: { language: "en", doubleClickAction: "transfer" }, terminal: {} });
    view();
    await act(() => settle(40));
    const local = document.querySelector<HTMLElement>('.file-pane[data-side="local"]')!;
    fireEvent.doubleClick(within(local).getByText("a.txt"));
    await act(settle);
    expect(screen.getByText("The remote connection is not ready.")).toBeTruthy();
    expect(h.backend.callsOf("transfers:enqueue")).toEqual([]);
  });

  it("uploads desktop files dropped on a remote folder row into that folder", async () => {
    await ready();
    const pane = remotePane()!;
    const row = within(pane).getByText("www").closest<HTMLElement>("[data-row]")!;
    pane.getBoundingClientRect = () => ({ left: 0, top: 0, right: 500, bottom: 500, width: 500, height: 500, x: 0, y: 0, toJSON: () => ({}) });
    document.elementFromPoint = () => row;
    act(() => h.backend.emit("local:dropPaths", { paths: ["/tmp/x.bin", 7], x: 10, y: 10 }));
    await act(settle);
    expect(h.backend.callsOf("transfers:enqueue")).toEqual([
      [{ sftpId: "c1", direction: "upload", sources: ["/tmp/x.bin"], targetDir: "/srv/www", conflict: "ask" }],
    ]);
  });

  // A double click on a remote file, by the setting and, when asked, by the answer.
  it.each([
    ["transfer", null, "download"],
    ["open", null, "edit"],
    [undefined, null, "edit"],
    ["ask", "Download", "download"],
    ["ask", "Open in editor", "edit"],
    ["ask", "Cancel", "nothing"],
  ] as const)("with the setting %s and the answer %s, a remote double click does: %s", async (setting, answer, outcome) => {
    const edited: string[] = [];
    setRemoteEditOpener(async (_id, path) => (edited.push(path), { ok: true }));
    try {
      h.store.acceptSettings({ ui: { language: "en", ...(setting ? { doubleClickAction: setting } : {}) }, terminal: {} });
      await ready();
      fireEvent.doubleClick(within(remotePane()!).getByText("r.txt"));
      await act(settle);
      const question = screen.queryByRole("dialog", { name: "Open file" });
      expect(question !== null).toBe(answer !== null);
      if (question) {
        expect(within(question).getByText("r.txt")).toBeTruthy();
        expect(document.activeElement?.textContent).toBe("Open in editor");
        fireEvent.click(within(question).getByRole("button", { name: answer! }));
        await act(settle);
        expect(screen.queryByRole("dialog", { name: "Open file" })).toBeNull();
      }
      expect(edited).toEqual(outcome === "edit" ? ["/srv/r.txt"] : []);
      expect(h.backend.callsOf("transfers:enqueue")).toEqual(outcome === "download"
        ? [[{ sftpId: "c1", direction: "download", sources: ["/srv/r.txt"], targetDir: "/home/ann", conflict: "ask" }]]
        : []);
    } finally {
      setRemoteEditOpener(null);
    }
  });

  it("goes where the frame asks and keeps the folders it shows in its tab", async () => {
    h.store.update((l) => addTab(l, tab(), "left", null));
    function Live() {
      const record = useFrameState().layout.tabs.find((t) => t.id === "t1")!;
      return <SftpView tab={record} active />;
    }
    await ready(() => render(<FrameProvider value={h.store}><Live /></FrameProvider>));
    const record = () => h.store.getState().layout.tabs.find((t) => t.id === "t1")!;
    expect(record().startPaths).toEqual({ local: "/home/ann", remote: "/srv" });
    act(() => h.store.updateTab("t1", { request: { kind: "navigate", nonce: 1, localPath: "/home/ann/docs", remotePath: "/srv/www" } }));
    await act(() => settle(40));
    expect(h.backend.callsOf("local:list")).toContainEqual(["/home/ann/docs"]);
    expect(h.backend.callsOf("sftp:list")).toContainEqual(["c1", "/srv/www"]);
    expect(record().startPaths).toEqual({ local: "/home/ann/docs", remote: "/srv/www" });
  });
});
