import { describe, expect, it } from "vitest";
import {
  DEFAULT_FILTER, DEFAULT_OPTIONS, categoryCounts, categoryOf, emptyTextKey, folderToOpen, fullPath, joinSegments, planCopy,
  runOptions, sideRequest, syncStatus, type CompareItem, type CompareResult, type EntryMeta, type SideEnd,
} from "./model";

const file = (size = 10): EntryMeta => ({ kind: "file", size, mtime: 1000 });
const dir: EntryMeta = { kind: "dir", size: 0, mtime: 1000 };
const link: EntryMeta = { kind: "link", size: 0, mtime: 1000 };

const LOCAL: SideEnd = { kind: "local", root: "/home/me/site" };
const REMOTE: SideEnd = { kind: "remote", root: "/srv/site/", sftpId: "s1" };

const result = (items: CompareItem[], recursive = true, ends: [SideEnd, SideEnd] = [LOCAL, REMOTE]): CompareResult => ({
  options: { recursive, maxEntries: 50000 }, items, truncated: false, errors: [], durationMs: 1234, leftEnd: ends[0], rightEnd: ends[1],
});

describe("categories", () => {
  it.each<[Partial<CompareItem>, string]>([
    [{ status: "different", sizeDiffers: false, newer: "left" }, "newer"],
    [{ status: "different", sizeDiffers: true, newer: "left" }, "size"],
    [{ status: "different", sizeDiffers: false }, "size"],
    [{ status: "typeMismatch" }, "type"],
    [{ status: "contentDiffers" }, "content"],
    [{ status: "unverified" }, "unverified"],
    [{ status: "leftOnly" }, "leftOnly"],
  ])("puts %j under %s", (item, category) => {
    expect(categoryOf({ relPath: "a", ...item } as CompareItem)).toBe(category);
  });

  it("names why an empty table is empty", () => {
    const same: CompareItem = { relPath: "a", status: "same", left: file(), right: file() };
    const only: CompareItem = { relPath: "b", status: "leftOnly", left: file() };
    expect(emptyTextKey([], DEFAULT_FILTER, categoryCounts([]))).toBe("sftp.compareView.bothEmpty");
    expect(emptyTextKey([same], DEFAULT_FILTER, categoryCounts([same]))).toBe("sftp.compareView.noDifferences");
    expect(emptyTextKey([same, only], new Set(["size"]), categoryCounts([same, only]))).toBe("sftp.compareView.nothingShown");
  });
});

describe("what a run sends", () => {
  it.each<[Partial<typeof DEFAULT_OPTIONS>, Record<string, unknown>]>([
    [{ ignoreText: ".git, node_modules\n*.tmp" }, { ignore: [".git", "node_modules", "*.tmp"] }],
    [{ ignoreText: "" }, { ignore: [] }],
    [{ maxEntries: "0" }, { maxEntries: 50000 }],
    [{ maxEntries: "lots" }, { maxEntries: 50000 }],
    [{ maxEntries: "2.9" }, { maxEntries: 2 }],
    [{ maxEntries: -4 }, { maxEntries: 1 }],
    [{ mtimeToleranceSec: "-5" }, { mtimeToleranceSec: 0 }],
    [{ mtimeToleranceSec: "x" }, { mtimeToleranceSec: 0 }],
    [{ mtimeToleranceSec: "1.5" }, { mtimeToleranceSec: 1.5 }],
  ])("reads the form %j", (form, expected) => {
    expect(runOptions({ ...DEFAULT_OPTIONS, ...form }, undefined)).toMatchObject(expected);
  });

  it("adds the hash limit only when the setting is set", () => {
    expect(runOptions(DEFAULT_OPTIONS, undefined)).not.toHaveProperty("hashMaxBytes");
    expect(runOptions(DEFAULT_OPTIONS, 4096)).toMatchObject({ hashMaxBytes: 4096, verifyContent: true, recursive: true });
  });

  it("checks a side before anything is sent", () => {
    expect(sideRequest({ kind: "local", serverId: "", path: "  " }, null)).toEqual({ ok: false, errorKey: "sftp.compareView.enterFolder" });
    expect(sideRequest({ kind: "local", serverId: "x", path: " /tmp " }, null)).toEqual({ ok: true, side: { kind: "local", path: "/tmp" } });
    expect(sideRequest({ kind: "remote", serverId: "", path: "/srv" }, null)).toEqual({ ok: false, errorKey: "sftp.compareView.selectServer" });
    expect(sideRequest({ kind: "remote", serverId: "a", path: "/srv" }, { id: "s1", ready: false })).toEqual({ ok: false, errorKey: "sftp.compareView.notConnected" });
    expect(sideRequest({ kind: "remote", serverId: "a", path: "/srv" }, { id: "s1", ready: true })).toEqual({ ok: true, side: { kind: "remote", sftpId: "s1", path: "/srv" } });
  });
});

describe("paths", () => {
  it.each<[SideEnd, string, string]>([
    [{ kind: "local", root: "C:\\work" }, "a/b.txt", "C:\\work\\a\\b.txt"],
    [{ kind: "local", root: "C:\\work\\" }, "a", "C:\\work\\a"],
    [{ kind: "local", root: "/home/me" }, "a/b", "/home/me/a/b"],
    [{ kind: "remote", root: "/" }, "etc/x", "/etc/x"],
    [{ kind: "remote", root: "C:\\odd" }, "a", "C:\\odd/a"],
    [{ kind: "local", root: "/home/me" }, "", "/home/me"],
  ])("joins %j and %s", (end, rel, expected) => {
    expect(fullPath(end, rel)).toBe(expected);
  });

  it("joins plan paths segment by segment, a bare drive taking a backslash", () => {
    expect(joinSegments("C:", "a/b")).toBe("C:\\a\\b");
    expect(joinSegments("/srv/", "a/b")).toBe("/srv/a/b");
    expect(joinSegments("/srv", "")).toBe("/srv");
  });

  it("opens a folder itself, a file's parent, and / at the top of a remote root", () => {
    const item: CompareItem = { relPath: "a/b.txt", status: "leftOnly", left: file() };
    expect(folderToOpen(LOCAL, item, "left")).toBe("/home/me/site/a");
    expect(folderToOpen(LOCAL, { relPath: "a", status: "leftOnly", left: dir }, "left")).toBe("/home/me/site/a");
    expect(folderToOpen({ kind: "remote", root: "" }, { relPath: "x", status: "rightOnly", right: file() }, "right")).toBe("/");
  });
});

describe("copy planning", () => {
  const tree: CompareItem[] = [
    { relPath: "conf.ini", status: "different", left: file(5), right: file(7), sizeDiffers: true },
    { relPath: "new", status: "leftOnly", left: dir },
    { relPath: "new/a.txt", status: "leftOnly", left: file(3) },
    { relPath: "new/deep", status: "leftOnly", left: dir },
    { relPath: "new/deep/b.txt", status: "leftOnly", left: file(4) },
    { relPath: "new/link", status: "leftOnly", left: link },
    { relPath: "empty", status: "leftOnly", left: dir },
    { relPath: "same.txt", status: "same", left: file(), right: file() },
    { relPath: "shared", status: "same", left: dir, right: dir },
    { relPath: "maybe.bin", status: "unverified", left: file(), right: file() },
    { relPath: "clash", status: "typeMismatch", left: file(), right: dir },
    { relPath: "gone", status: "rightOnly", right: file(2) },
  ];

  it("plans the files under a selected folder of a recursive result, and says why others are skipped", () => {
    const plan = planCopy(result(tree), ["conf.ini", "new", "empty", "same.txt", "shared", "maybe.bin", "clash", "gone", "new/a.txt"], "toRight", "backup");
    expect(plan).toEqual({
      ok: true,
      requests: [{
        sftpId: "s1", direction: "upload", sources: [], targetDir: "/srv/site/", conflict: "backup",
        items: [
          { source: "/home/me/site/conf.ini", target: "/srv/site/conf.ini" },
          { source: "/home/me/site/new/a.txt", target: "/srv/site/new/a.txt" },
          { source: "/home/me/site/new/deep/b.txt", target: "/srv/site/new/deep/b.txt" },
        ],
      }],
      files: 3, folders: 0, bytes: 12, overwrites: 1,
      skipped: [
        { relPath: "new/link", reasonKey: "sftp.syncPlan.linksNotCopied" },
        { relPath: "empty", reasonKey: "sftp.syncPlan.nothingToCopy" },
        { relPath: "same.txt", reasonKey: "sftp.syncPlan.alreadySame" },
        { relPath: "shared", reasonKey: "sftp.syncPlan.folderSelectInside" },
        { relPath: "maybe.bin", reasonKey: "sftp.syncPlan.sameSizeUnverified" },
        { relPath: "clash", reasonKey: "sftp.syncPlan.targetOtherKind" },
        { relPath: "gone", reasonKey: "sftp.syncPlan.notInSource" },
      ],
    });
  });

  it("copies folders of a flat result whole, one request per parent", () => {
    const flat: CompareItem[] = [
      { relPath: "a", status: "leftOnly", left: dir },
      { relPath: "b", status: "leftOnly", left: dir },
      { relPath: "x/c", status: "leftOnly", left: dir },
      { relPath: "d", status: "typeMismatch", left: dir, right: file() },
    ];
    const plan = planCopy(result(flat, false), ["a", "b", "x/c", "d"], "toRight", "overwrite");
    expect(plan.ok && plan.requests.map((r) => [r.sources, r.targetDir])).toEqual([
      [["/home/me/site/a", "/home/me/site/b"], "/srv/site/"],
      [["/home/me/site/x/c"], "/srv/site/x"],
    ]);
    expect(plan.ok && plan.skipped).toEqual([{ relPath: "d", reasonKey: "sftp.syncPlan.targetFileExists" }]);
  });

  it("refuses unsafe paths and picks the request kind by the ends", () => {
    const odd: CompareItem[] = ["../up", "a//b", "a\\b", "./x"].map((relPath) => ({ relPath, status: "rightOnly", right: file() }));
    const plan = planCopy(result(odd), odd.map((i) => i.relPath), "toLeft", "skip");
    expect(plan.ok && plan.skipped.map((s) => s.reasonKey)).toEqual(Array(4).fill("sftp.syncPlan.badPath"));
    expect(plan.ok && plan.requests).toEqual([]);

    const down = planCopy(result([tree[11]!]), ["gone"], "toLeft", "ask");
    expect(down.ok && down.requests[0]).toMatchObject({ sftpId: "s1", direction: "download", targetDir: "/home/me/site" });
    const relay = planCopy(result([tree[0]!], true, [{ kind: "remote", root: "/a", sftpId: "s2" }, REMOTE]), ["conf.ini"], "toRight", "ask");
    expect(relay.ok && relay.requests[0]).toMatchObject({ sftpId: "s1", sourceSftpId: "s2", direction: "relay" });
  });

  it.each<[[SideEnd, SideEnd], string]>([
    [[LOCAL, { kind: "local", root: "/b" }], "sftp.syncPlan.localToLocal"],
    [[LOCAL, { kind: "remote", root: "/b" }], "sftp.syncPlan.noRemote"],
  ])("fails for the ends %j", (ends, errorKey) => {
    expect(planCopy(result(tree, true, ends), ["conf.ini"], "toRight", "ask")).toEqual({ ok: false, errorKey });
  });
});

describe("sync status", () => {
  it("follows the queued batches only", () => {
    expect(syncStatus([{ batchId: "other", state: "running" }], ["b1"])).toEqual({ kind: "preparing" });
    expect(syncStatus([{ batchId: "b1", state: "done" }, { batchId: "b1", state: "running" }], ["b1"])).toEqual({ kind: "running", done: 1, total: 2 });
    expect(syncStatus([
      { batchId: "b1", state: "done" }, { batchId: "b2", state: "error" }, { batchId: "b2", state: "cancelled" },
    ], ["b1", "b2"])).toEqual({ kind: "finished", done: 1, failed: 1, skipped: 0, canceled: 1 });
  });
});
