import { act, fireEvent, render, within } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameProvider } from "../frame/FrameContext";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import type { DirListing, FileEntry } from "./entries";
import { FilePane, type PaneHandle } from "./FilePane";
import type { SideOps } from "./sideOps";
import { runMoves, splitMovable, undoMoves, uniqueName } from "./moveModel";

const f = (name: string, over: Partial<FileEntry> = {}): FileEntry => ({ name, kind: "file", size: 1, mtime: 0, mode: 0o644, ...over });
const d = (name: string): FileEntry => ({ name, kind: "dir", size: 0, mtime: 0, mode: 0o755 });

function fakeOps(tree: Record<string, FileEntry[]>, over: Partial<SideOps> = {}): SideOps & { calls: string[] } {
  const calls: string[] = [];
  return {
    side: "remote",
    scope: "srv:s1",
    calls,
    home: async () => "/home",
    list: async (path) => {
      calls.push(`list ${path}`);
      if (!tree[path]) throw { code: "failed", message: `No such folder (${path})` };
      return { path, entries: tree[path] } as DirListing;
    },
    mkdir: async (p) => void calls.push(`mkdir ${p}`),
    rename: async (a, b) => void calls.push(`rename ${a} ${b}`),
    remove: async (p) => void calls.push(`remove ${p.join(",")}`),
    ...over,
  };
}

let h: Harness;
beforeEach(async () => {
  h = await startedStore();
});
afterEach(() => h.store.dispose());

function pane(ops: SideOps, extra: Partial<Parameters<typeof FilePane>[0]> = {}) {
  const handle = createRef<PaneHandle>();
  const notify = vi.fn();
  const r = render(
    <FrameProvider value={h.store}>
      <FilePane ops={ops} group="g" transferLabel="Download" handle={handle} notify={notify} showPerms
        onOpenFile={() => undefined} onTransfer={() => undefined} onPaneDrop={() => undefined} {...extra} />
    </FrameProvider>,
  );
  return { ...r, handle, notify };
}

const names = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>("[data-row]")].map((r) => r.dataset.row);

describe("file pane", () => {
  it("drops a listing that answers after a newer one", async () => {
    let slow: (l: DirListing) => void = () => undefined;
    const ops = fakeOps({ "/home": [f("h")], "/fast": [f("fast")] });
    const list = ops.list;
    ops.list = (p) => (p === "/slow" ? new Promise((r) => { slow = r; }) : list(p));
    const { container, handle } = pane(ops);
    await act(settle);
    void act(() => void handle.current!.goTo("/slow"));
    await act(async () => void (await handle.current!.goTo("/fast")));
    await act(async () => {
      slow({ path: "/slow", entries: [f("stale")] });
      await settle();
    });
    expect(names(container)).toEqual(["..", "fast"]);
  });

  it("marks an unfinished transfer's file as such, and only files of that name", async () => {
    const { container } = pane(fakeOps({ "/home": [f("big.bin.varnhelm-part"), f("big.bin"), d("odd.varnhelm-part")] }));
    await act(settle);
    const rowOf = (name: string) => container.querySelector<HTMLElement>(`[data-row="${name}"]`)!;
    expect(within(rowOf("big.bin.varnhelm-part")).getByText("unfinished")).toBeTruthy();
    expect(within(rowOf("big.bin")).queryByText("unfinished")).toBeNull();
    expect(within(rowOf("odd.varnhelm-part")).queryByText("unfinished")).toBeNull();
  });

  it("selects the folder just left after going up", async () => {
    const ops = fakeOps({ "/var/log": [f("syslog")], "/var": [d("cache"), d("log")], "/home": [] });
    const { container } = pane(ops, { initialPath: "/var/log" });
    await act(settle);
    const row = container.querySelector<HTMLElement>('[data-row="syslog"]')!;
    row.focus();
    fireEvent.keyDown(row, { key: "Backspace" });
    await act(settle);
    const log = container.querySelector<HTMLElement>('[data-row="log"]')!;
    expect(log.getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(log);
  });

  it("refuses a name with a slash and renames nothing", async () => {
    const ops = fakeOps({ "/home": [f("a")] });
    const { container } = pane(ops);
    await act(settle);
    fireEvent.click(within(container).getByText("a"));
    fireEvent.keyDown(container.querySelector('[data-row="a"]')!, { key: "F2" });
    await act(settle);
    const modal = h.store.getState().modal as { resolve(v: string | null): void };
    await act(async () => {
      modal.resolve("x/b");
      await settle();
    });
    expect(container.textContent).toContain("A name can't contain / or \\.");
    expect(ops.calls.some((c) => c.startsWith("rename"))).toBe(false);
  });

  it("copies one line per selected entry through the system clipboard, and says when it can't", async () => {
    h.backend.answer("term:clipboardWrite", null);
    const ops = fakeOps({ "/home": [f("a"), f("b"), f("c")] });
    const { container, notify } = pane(ops);
    await act(settle);
    fireEvent.click(within(container).getByText("a"));
    fireEvent.click(within(container).getByText("c"), { shiftKey: true });
    fireEvent.contextMenu(within(container).getByText("b"));
    fireEvent.click(within(document.body).getByText("Copy path"));
    await act(settle);
    expect(h.backend.callsOf("term:clipboardWrite")).toEqual([["/home/a\n/home/b\n/home/c", false]]);
    expect(notify).not.toHaveBeenCalled();

    h.backend.on("term:clipboardWrite", () => {
      throw { code: "failed", message: "no clipboard" };
    });
    fireEvent.contextMenu(within(container).getByText("b"));
    fireEvent.click(within(document.body).getByText("Copy path"));
    await act(settle);
    expect(notify).toHaveBeenCalledWith("error", "Couldn't copy to the clipboard.");
  });

  it("treats a root of drives as a Windows server", async () => {
    const ops = fakeOps({ "/": [d("C:"), d("D:")], "/home": [] }, {
      idNames: async () => ({ users: { "0": "root" }, groups: { "0": "root" } }),
      chmodEach: async () => [],
    });
    const { container } = pane(ops, { initialPath: "/" });
    await act(settle);
    expect(container.textContent).not.toContain("Owner:Group");
    expect(container.textContent).toContain("Read-only");
    fireEvent.contextMenu(within(container).getByText("C:"));
    expect(within(document.body).queryByText("Make read-only")).not.toBeNull();
    expect(within(document.body).queryByText("Change permissions…")).toBeNull();
  });

  it("offers Edit with vim for one remote file when its owner does, never on a Windows server", async () => {
    const menuOf = async (ops: SideOps, at: string, name: string, onEditVim?: (p: string) => void) => {
      const r = pane(ops, { initialPath: at, ...(onEditVim ? { onEditVim } : {}) });
      await act(settle);
      fireEvent.contextMenu(within(r.container).getByText(name));
      const item = within(document.body).queryByText("Edit with vim");
      return { r, item };
    };
    const editVim = vi.fn();
    const unix = await menuOf(fakeOps({ "/srv": [f("app.conf"), d("logs")] }), "/srv", "app.conf", editVim);
    fireEvent.click(unix.item!);
    expect(editVim).toHaveBeenCalledWith("/srv/app.conf");
    unix.r.unmount();
    const folder = await menuOf(fakeOps({ "/srv": [f("app.conf"), d("logs")] }), "/srv", "logs", editVim);
    expect(folder.item).toBeNull();
    folder.r.unmount();
    const off = await menuOf(fakeOps({ "/srv": [f("app.conf")] }), "/srv", "app.conf");
    expect(off.item).toBeNull();
    off.r.unmount();
    const windows = await menuOf(fakeOps({ "/C:/data": [f("boot.ini")] }), "/C:/data", "boot.ini", editVim);
    expect(windows.item).toBeNull();
  });

  it("shows the denied view and retries the denied folder on refresh", async () => {
    const ops = fakeOps({ "/home": [d("root")] });
    const list = ops.list;
    let allowed = false;
    ops.list = (p) => (p === "/home/root" && !allowed ? Promise.reject({ message: "Permission denied (/home/root)", detail: "permission_denied" }) : list(p));
    const { container, handle } = pane(ops);
    await act(settle);
    await act(async () => void (await handle.current!.goTo("/home/root")));
    expect(container.textContent).toContain("You don't have permission to open this folder");
    allowed = true;
    ops.list = (p) => (p === "/home/root" ? Promise.resolve({ path: p, entries: [f("secret")] }) : list(p));
    await act(async () => {
      handle.current!.refresh();
      await settle();
    });
    expect(names(container)).toContain("secret");
  });

  it("shows hostile names as text", async () => {
    const ops = fakeOps({ "/home": [f("<img src=x onerror=alert(1)>"), f("a\u001b[31mb"), f("bad\ufffd")] });
    const { container } = pane(ops);
    await act(settle);
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toContain("<img src=x onerror=alert(1)>");
    expect(container.textContent).toContain("a\\x1b[31mb");
    expect(container.textContent).toContain("bad\\ufffd");
  });

  it("gives cut names their whole text in a tip, and the side panel's compact rows a short time", async () => {
    const long = "a-very-long-release-archive-name-2026.tar.gz";
    const when = new Date(2020, 4, 6, 7, 8).getTime();
    const ops = fakeOps({ "/home": [f(long, { mtime: when })] });
    const full = pane(ops);
    await act(settle);
    const row = () => full.container.querySelector<HTMLElement>(`[data-row="${long}"]`)!;
    expect(row().querySelector(".fp-col-name")!.getAttribute("data-tip")).toBe(long);
    expect(row().querySelector(".fp-col-mtime")!.textContent).toBe("2020-05-06 07:08");
    full.unmount();
    const compact = pane(ops, { compact: true });
    await act(settle);
    const cell = compact.container.querySelector<HTMLElement>(`[data-row="${long}"] .fp-col-mtime`)!;
    expect(cell.textContent).toBe("2020-05-06");
    expect(cell.getAttribute("data-tip")).toBe("2020-05-06 07:08");
  });
});

describe("moves", () => {
  const item = (path: string, isDir = false) => ({ path, isDir, size: 1, mtime: 0 });

  it("refuses same-folder, self and inside moves", () => {
    const { movable, refused } = splitMovable([item("/a/x"), item("/a/d", true), item("/b/f")], "/a/d/sub");
    expect(refused).toEqual(["inside"]);
    expect(movable.map((m) => m.to)).toEqual(["/a/d/sub/x", "/a/d/sub/f"]);
    expect(splitMovable([item("/a/d", true)], "/a/d").refused).toEqual(["self"]);
    expect(splitMovable([item("/a/x")], "/a/").refused).toEqual(["same-dir"]);
    expect(splitMovable([item("C:\\A\\x")], "c:\\a").refused).toEqual(["same-dir"]);
  });

  it("puts the backup back when the entry's rename fails", async () => {
    const calls: string[] = [];
    const ops = {
      rename: async (a: string, b: string) => {
        calls.push(`${a}>${b}`);
        if (a === "/src/f") throw new Error("denied");
      },
      remove: async () => undefined,
    };
    const m = splitMovable([item("/src/f")], "/dst").movable[0];
    const r = await runMoves([{ item: m, choice: "backup", backupTo: "/dst/f_bak" }], ops);
    expect(calls).toEqual(["/dst/f>/dst/f_bak", "/src/f>/dst/f", "/dst/f_bak>/dst/f"]);
    expect(r.failed).toEqual([{ name: "f", reason: "denied" }]);
    expect(r.done).toEqual([]);
  });

  it("makes backup names unique and undoes last first", async () => {
    const taken = new Set(["f_1", "f_1_2"]);
    expect(uniqueName("f_1", taken)).toBe("f_1_3");
    expect(uniqueName("g", taken)).toBe("g");
    const calls: string[] = [];
    const u = await undoMoves([{ from: "/a/1", to: "/b/1" }, { from: "/a/2", to: "/b/2" }, { from: "/a/3", to: "/b/3" }],
      { rename: async (a, b) => void calls.push(`${a}>${b}`) });
    expect(calls).toEqual(["/b/3>/a/3", "/b/2>/a/2", "/b/1>/a/1"]);
    expect(u.restored).toBe(3);
  });

  it("asks once for two clashes answered overwrite for the rest", async () => {
    const ops = fakeOps({ "/dst": [f("a"), f("b")], "/home": [] });
    const askClash = vi.fn(async () => ({ answer: "overwrite", applyToRest: true }));
    const { moveEntries } = await import("./moveRun");
    const notify = vi.fn();
    await moveEntries({ ops, items: [item("/src/a"), item("/src/b")], targetDir: "/dst", t: (k) => k, notify, askClash, reload: () => undefined });
    expect(askClash).toHaveBeenCalledTimes(1);
    expect(ops.calls.filter((c) => !c.startsWith("list"))).toEqual(["remove /dst/a", "rename /src/a /dst/a", "remove /dst/b", "rename /src/b /dst/b"]);
    expect(notify.mock.calls[0][1]).toContain("sftp.filePane.overwrittenNote");
  });
});
