import { describe, expect, it } from "vitest";
import { translateIn } from "../i18n";
import {
  buildTree, clickSelect, filterTree, folderPercent, liveSummary, mergeRows, NO_SELECTION, parentOf, passes, remainingSeconds,
  retriedLabel, retryAllowed, rowPercent, selectedRows, taskSummary, toggled, visibleKeys, type FolderNode, type Row,
} from "./tree";
import type { HistoryEntry, TransferJob } from "./types";

const t = (key: string, args?: Readonly<Record<string, unknown>>) => translateIn("en", key, args);

function job(id: string, extra: Partial<TransferJob> = {}): TransferJob {
  return {
    id, batchId: "b1", requestedAt: 1000, sftpId: "c1", direction: "upload", serverName: "web", localPath: `/home/me/${id}`,
    remotePath: `/srv/${id}`, size: 100, transferred: 0, state: "queued", ...extra,
  };
}

function entry(id: string, extra: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id, at: 5000, state: "done", direction: "upload", serverName: "web", localPath: `/home/me/${id}`, remotePath: `/srv/${id}`,
    size: 100, bytes: 100, durationMs: 10, batchId: "h1", requestedAt: 4000, ...extra,
  };
}

const rowsOf = (live: TransferJob[], history: HistoryEntry[] = []) => mergeRows(live, history);
const noLive = new Map<string, TransferJob>();

describe("rows", () => {
  it("puts live jobs first, then the history not live, newest first, with retriedBy taken over", () => {
    const rows = rowsOf([job("a"), job("b")], [entry("old", { at: 1 }), entry("a", { retriedBy: "z" }), entry("new", { at: 9 })]);
    expect(rows.map((r) => [r.id, r.fromHistory])).toEqual([["a", false], ["b", false], ["new", true], ["old", true]]);
    expect(rows[0]!.retriedBy).toBe("z");
    const legacy = rowsOf([], [entry("l", { batchId: undefined, serverName: "db" })])[0]!;
    expect([legacy.batchId, legacy.legacy, legacy.sftpId, legacy.transferred, legacy.finishedAt]).toEqual(["legacy:db", true, "", 100, 5000]);
  });

  it.each<[Partial<TransferJob>, number]>([
    [{ size: 200, transferred: 50 }, 25],
    [{ size: 100, transferred: 150 }, 100],
    [{ size: 0, state: "done" }, 100],
    [{ size: 0, state: "queued" }, 0],
  ])("percent of %o is %d", (extra, percent) => {
    expect(rowPercent(rowsOf([job("a", extra)])[0]!)).toBe(percent);
  });

  it("estimates the time left only for a running, unpaused row with a speed", () => {
    const row = (extra: Partial<TransferJob>) => rowsOf([job("a", { state: "running", size: 1000, transferred: 400, ...extra })])[0]!;
    expect(remainingSeconds(row({ speed: 100 }))).toBe(6);
    expect(remainingSeconds(row({ speed: 100, paused: true }))).toBeNull();
    expect(remainingSeconds(row({}))).toBeNull();
    expect(remainingSeconds(row({ speed: 100, transferred: 2000 }))).toBe(0);
  });

  it("labels a retried row by its retry, and counts it as failed only while the retry is not done", () => {
    const failed = entry("f", { state: "error", retriedBy: "r" });
    const live = (state: TransferJob["state"]) => new Map([["r", job("r", { state })]]);
    const row = rowsOf([], [failed])[0]!;
    expect(retriedLabel(row, noLive, t)).toBe("Retried");
    expect(retriedLabel(row, live("done"), t)).toBe("Retried → Done");
    expect(retriedLabel(row, live("running"), t)).toBe("Retried → In progress");
    expect(retriedLabel(row, live("cancelled"), t)).toBe("Retried → Canceled");
    expect(passes("failed", row, live("done"))).toBe(false);
    expect(passes("failed", row, live("error"))).toBe(true);
  });

  it("offers a retry for a failed relay only while it is live", () => {
    expect(retryAllowed(rowsOf([job("a", { state: "error", direction: "relay" })])[0]!)).toBe(true);
    expect(retryAllowed(rowsOf([], [entry("a", { state: "error", direction: "relay" })])[0]!)).toBe(false);
    expect(retryAllowed(rowsOf([], [entry("a", { state: "cancelled" })])[0]!)).toBe(true);
    expect(retryAllowed(rowsOf([job("a", { state: "done" })])[0]!)).toBe(false);
  });

  it("sums the live jobs", () => {
    const jobs = [
      job("a", { state: "running", size: 100, transferred: 50, speed: 10 }),
      job("b", { state: "running", size: 100, transferred: 10, speed: 5, paused: true }),
      job("c", { state: "done", size: 200, transferred: 0 }),
      job("d", { state: "error", size: 0 }),
    ];
    expect(liveSummary(jobs)).toEqual({ active: 2, percent: 65, speed: 10, done: 1, failed: 1, paused: 1, total: 4 });
    expect(liveSummary([job("e", { state: "done", size: 0 })]).percent).toBe(100);
    expect(liveSummary([job("e", { size: 0 })]).percent).toBe(0);
    expect(liveSummary([]).percent).toBe(0);
  });
});

describe("tree", () => {
  it("groups a Windows upload under its common remote folder with a route from the local folder", () => {
    const win = (id: string, remotePath: string) => job(id, { localPath: `C:\\Users\\me\\site\\${id}`, remotePath });
    const [task] = buildTree(rowsOf([win("a", "/srv/app/a"), win("c", "/srv/app/b/c"), win("d", "/srv/app/b/d")]), t);
    expect([task!.from, task!.to]).toEqual(["Local:C:\\Users\\me\\site", "web:/srv/app"]);
    expect(task!.children.map((n) => [n.kind, n.name])).toEqual([["file", "a"], ["folder", "b"]]);
    const b = task!.children[1] as FolderNode;
    expect(b.key).toBe("f:b1:b");
    expect(b.children.map((n) => n.key)).toEqual(["j:c", "j:d"]);
    expect(b.rows.map((r) => r.id)).toEqual(["c", "d"]);
  });

  it("routes downloads and relays", () => {
    const [down] = buildTree(rowsOf([job("a", { direction: "download", localPath: "/tmp/x/a", remotePath: "/var/log/a" })]), t);
    expect([down!.from, down!.to]).toEqual(["web:/var/log", "Local:/tmp/x"]);
    const relay = job("a", { direction: "relay", localPath: "", sourceServerName: "db", sourcePath: "/data/in/a", remotePath: "/srv/a" });
    const [copy] = buildTree(rowsOf([relay]), t);
    expect([copy!.from, copy!.to]).toEqual(["db:/data/in", "web:/srv"]);
    const [bare] = buildTree(rowsOf([job("a", { localPath: "a", remotePath: "/srv/x/a" })]), t);
    expect(bare!.from).toBe("Local:srv/x");
  });

  it.each<[string, Partial<TransferJob>[], number]>([
    ["all skipped", [{ state: "skipped" }, { state: "skipped" }], 100],
    ["one queued empty file", [{ size: 0 }], 0],
    ["skipped rows left out", [{ state: "done", size: 100 }, { state: "skipped", size: 900 }], 100],
    ["half way", [{ state: "running", size: 100, transferred: 50 }, { state: "queued", size: 100 }], 25],
  ])("task percent: %s", (_, extras, percent) => {
    const [task] = buildTree(rowsOf(extras.map((e, i) => job(`j${i}`, e))), t);
    expect(task!.percent).toBe(percent);
  });

  it("orders tasks newest first, legacy ones last and newest end first, and sums the states", () => {
    const rows = rowsOf(
      [job("n", { batchId: "new", requestedAt: 3000, state: "running" }), job("o", { batchId: "old", requestedAt: 1000, state: "error" })],
      [entry("l1", { batchId: undefined, at: 1 }), entry("l2", { batchId: undefined, at: 2 }), entry("h", { requestedAt: undefined, at: 2000 })],
    );
    const tasks = buildTree(rows, t);
    expect(tasks.map((x) => x.key)).toEqual(["t:new", "t:h1", "t:old", "t:legacy:web"]);
    expect(tasks[1]!.requestedAt).toBe(2000);
    expect(tasks[3]!.rows.map((r) => r.id)).toEqual(["l2", "l1"]);
    expect(tasks[3]!.requestedAt).toBe(0);
    const mixed = buildTree(rowsOf([job("a", { state: "running" }), job("b", { state: "done" }), job("c", { state: "done" }), job("d", { state: "error" })]), t);
    expect(taskSummary(mixed[0]!, t)).toBe("In progress 1 · Done 2 · Failed 1");
  });

  it("keeps only matching rows and the folders that hold some under a filter", () => {
    const rows = rowsOf([
      job("a", { remotePath: "/srv/x/a", state: "done" }),
      job("b", { remotePath: "/srv/y/b", state: "error" }),
      job("c", { batchId: "b2", state: "done" }),
    ]);
    const tasks = buildTree(rows, t);
    const failed = filterTree(tasks, "failed", noLive);
    expect(failed.map((x) => x.key)).toEqual(["t:b1"]);
    expect(failed[0]!.children.map((n) => n.key)).toEqual(["f:b1:y"]);
    expect(filterTree(tasks, "all", noLive)).toHaveLength(2);
    expect(folderPercent(rows.slice(0, 2))).toBe(50);
  });
});

describe("expansion and selection", () => {
  const rows = rowsOf([
    job("a", { remotePath: "/srv/x/a", state: "running" }),
    job("b", { remotePath: "/srv/y/b" }),
    job("c", { batchId: "b2", state: "done" }),
  ]);
  const tasks = buildTree(rows, t);
  const none = { opened: new Set<string>(), closed: new Set<string>() };

  it("opens active tasks until the user chooses otherwise", () => {
    expect(visibleKeys(tasks, none)).toEqual(["t:b1", "f:b1:x", "j:a", "f:b1:y", "j:b", "t:b2"]);
    const closedX = toggled("f:b1:x", true, none);
    expect(visibleKeys(tasks, closedX)).toEqual(["t:b1", "f:b1:x", "f:b1:y", "j:b", "t:b2"]);
    const openDone = toggled("t:b2", false, closedX);
    expect(visibleKeys(tasks, openDone).slice(-2)).toEqual(["t:b2", "j:c"]);
    expect(visibleKeys(tasks, toggled("t:b2", false, openDone)).at(-1)).toBe("t:b2");
  });

  it("selects by click, Ctrl and Shift, and collects each row once", () => {
    const visible = visibleKeys(tasks, none);
    let sel = clickSelect(NO_SELECTION, "f:b1:x", { ctrl: false, shift: false }, visible);
    sel = clickSelect(sel, "j:b", { ctrl: false, shift: true }, visible);
    expect([...sel.keys]).toEqual(["f:b1:x", "j:a", "f:b1:y", "j:b"]);
    expect(selectedRows(tasks, sel.keys).map((r: Row) => r.id)).toEqual(["a", "b"]);
    sel = clickSelect(sel, "t:b2", { ctrl: true, shift: false }, visible);
    expect(sel.anchor).toBe("t:b2");
    expect(selectedRows(tasks, sel.keys).map((r) => r.id)).toEqual(["a", "b", "c"]);
    sel = clickSelect(sel, "j:a", { ctrl: true, shift: false }, visible);
    expect(selectedRows(tasks, sel.keys).map((r) => r.id)).toEqual(["a", "b", "c"]);
    expect(selectedRows(tasks, new Set(["t:b1"])).map((r) => r.id)).toEqual(["a", "b"]);
  });

  it.each([["/srv/a/b", "/srv/a"], ["/b", "/"], ["b", "b"], ["C:\\x", "C:\\"], ["C:\\x\\y", "C:\\x"]])("the parent of %s is %s", (path, parent) => {
    expect(parentOf(path)).toBe(parent);
  });
});
