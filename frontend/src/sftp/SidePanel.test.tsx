import { act, render, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFacade } from "../ipc/facade";
import { FrameProvider } from "../frame/FrameContext";
import { addTab } from "../panes/layout";
import type { TabRecord } from "../tabs/tab";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { installTransferQueue, TransferQueueState } from "../transfers/queueState";
import { SidePanel } from "./SidePanel";

const term = (id: string, sessionId: string): TabRecord => ({ id, kind: "terminal", serverId: "s1", title: "web", state: "connected", sessionId });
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
