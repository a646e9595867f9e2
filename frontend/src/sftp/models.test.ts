import { describe, expect, it } from "vitest";
import { computeMarks } from "./diffMarks";
import { mapAcross } from "./browseSync";
import { isDenial, isWindowsServer, permissionText, sortEntries, visibleName, type FileEntry } from "./entries";
import { baseName, joinPath, parentPath, separatorOf } from "./paths";
import {
  buildSpec, canApply, clickCell, failureSummary, idChoices, initialIdText, initialPerm, ownerFieldDisabled, ownerRequest,
  readOnlyTargets, resolveId, typeOctal,
} from "./permModel";
import { addNotice } from "./notices";
import { splitLimits } from "./layout";

const file = (name: string, over: Partial<FileEntry> = {}): FileEntry => ({ name, kind: "file", size: 0, mtime: 0, mode: 0o644, ...over });
const dir = (name: string, over: Partial<FileEntry> = {}): FileEntry => ({ name, kind: "dir", size: 0, mtime: 0, mode: 0o755, ...over });

describe("paths", () => {
  it.each([
    ["/var/log", "/var"], ["/var", "/"], ["/", null], ["/var/log/", "/var"],
    ["C:\\work\\a", "C:\\work"], ["C:\\work", "C:\\"], ["C:\\", null], ["C:", null], ["C:/", null],
  ])("parent of %s is %s", (path, parent) => {
    expect(parentPath(path)).toBe(parent);
  });

  it("joins and names with the path's own separator", () => {
    expect(separatorOf("C:")).toBe("\\");
    expect(joinPath("C:", "x")).toBe("C:\\x");
    expect(joinPath("C:\\", "x")).toBe("C:\\x");
    expect(joinPath("/", "x")).toBe("/x");
    expect(joinPath("/srv", "x")).toBe("/srv/x");
    expect(baseName("/srv/data/")).toBe("data");
    expect(baseName("C:\\work")).toBe("work");
  });
});

describe("entries", () => {
  it("keeps folders first in both directions and orders numbers naturally", () => {
    const list = [file("file10", { size: 5 }), dir("b"), file("file2", { size: 5 }), file("big", { size: 900 }), { ...file("ln"), kind: "link", linkToDir: true }];
    expect(sortEntries(list, { key: "name", ascending: true }).map((e) => e.name)).toEqual(["b", "ln", "big", "file2", "file10"]);
    expect(sortEntries(list, { key: "size", ascending: false }).map((e) => e.name)).toEqual(["ln", "b", "big", "file10", "file2"]);
  });

  it("tells Windows servers by their path or their drive entries", () => {
    expect(isWindowsServer("/C:/Users", [])).toBe(true);
    expect(isWindowsServer("/C:", [])).toBe(true);
    expect(isWindowsServer("/", [dir("C:"), dir("D:")])).toBe(true);
    expect(isWindowsServer("/", [dir("C:"), dir("etc")])).toBe(false);
    expect(isWindowsServer("/Cx/", [])).toBe(false);
  });

  it("shows modes, denials and hostile names as text", () => {
    expect(permissionText(dir("d"))).toBe("drwxr-xr-x 755");
    expect(permissionText(file("f", { mode: 0o4640 }))).toBe("-rw-r----- 640");
    expect(isDenial({ detail: "permission_denied" })).toBe(true);
    expect(isDenial({ message: "open: Permission Denied (/root)" })).toBe(true);
    expect(isDenial({ message: "No such file" })).toBe(false);
    expect(visibleName("a\nb\u001b[31m\ufffd")).toBe("a\\x0ab\\x1b[31m\\ufffd");
  });
});

describe("permission model", () => {
  it("settles a mixed cell by a click and sends set and clear for settled cells", () => {
    let s = initialPerm([file("a", { mode: 0o644 }), file("b", { mode: 0o664 })]);
    expect(s.cells[4]).toBe("mixed");
    expect(s.octal).toBe("");
    expect(canApply(s)).toBe(true);
    s = clickCell(s, 4);
    expect(s.cells[4]).toBe(true);
    expect(s.octal).toBe("664");
    expect(buildSpec(s, { recursive: false, scope: "all", stripFileExec: true })).toEqual({ set: 420 + 16, clear: 511, recursive: false });
  });

  it("touches the specials only for four digits", () => {
    const start = initialPerm([file("a", { mode: 0o644 })]);
    const four = typeOctal(start, "2775");
    expect(four.cells[10]).toBe(true);
    expect(buildSpec(four, { recursive: false, scope: "all", stripFileExec: true })).toEqual({ set: 0o2775, clear: 0o7777, recursive: false });
    const three = typeOctal(start, "7x75");
    expect(three.octal).toBe("775");
    expect(buildSpec(three, { recursive: false, scope: "all", stripFileExec: true })).toEqual({ set: 0o775, clear: 0o777, recursive: false });
    expect(canApply(typeOctal(start, "77"))).toBe(false);
  });

  it("adds scope and strip only to a recursive spec", () => {
    const s = initialPerm([dir("d")]);
    expect(buildSpec(s, { recursive: true, scope: "dirs", stripFileExec: true })).toMatchObject({ recursive: true, scope: "dirs", stripFileExec: false });
    expect(buildSpec(s, { recursive: true, scope: "files", stripFileExec: true })).toMatchObject({ scope: "files", stripFileExec: true });
  });

  it("summarises failures", () => {
    const t = (k: string, a?: Record<string, unknown>) => `${k}:${JSON.stringify(a ?? {})}`;
    expect(failureSummary([{ path: "/a", ok: true }], t).text).toBe("");
    expect(failureSummary([{ path: "/a", ok: false, error: "denied" }], t).text).toBe("denied");
    expect(failureSummary([{ path: "/a", ok: false, error: null }], t).text).toBe("sftp.permModel.failed:{}");
    expect(failureSummary([{ path: "/a", ok: false }, { path: "/b", ok: true }], t).text).toBe('sftp.permModel.someFailed:{"failed":1,"total":2}');
  });

  it("toggles read-only only for files not yet in the wanted state", () => {
    const items = [file("ro", { mode: 0o444 }), file("rw", { mode: 0o644 }), dir("d", { mode: 0o555 })].map((entry) => ({ entry }));
    expect(readOnlyTargets(items, true).map((i) => i.entry.name)).toEqual(["rw"]);
    expect(readOnlyTargets(items, false).map((i) => i.entry.name)).toEqual(["ro"]);
  });
});

describe("owner model", () => {
  const names = { users: { "0": "root", "1000": "ann" }, groups: { "0": "root", "50": "staff", "1000": "ann" } };
  it.each([
    ["", { kind: "keep" }], ["1000000", { kind: "id", id: 1000000 }], ["4294967294", { kind: "id", id: 4294967294 }],
    ["4294967295", { kind: "notFound" }], ["ann", { kind: "id", id: 1000 }], ["Ann", { kind: "notFound" }],
  ])("owner text %s", (text, resolved) => {
    expect(resolveId(text, names.users)).toEqual(resolved);
  });

  it("refuses before sending and keeps a disabled owner", () => {
    expect(ownerRequest("nobody", "", names, false)).toMatchObject({ ok: false, key: "sftp.chownDialog.ownerNotFound" });
    expect(ownerRequest("", "wheel", names, false)).toMatchObject({ ok: false, key: "sftp.chownDialog.groupNotFound" });
    expect(ownerRequest("", "", names, false)).toMatchObject({ ok: false, key: "sftp.chownDialog.needOne" });
    expect(ownerRequest("root", "staff", names, true)).toEqual({ ok: true, uid: null, gid: 50 });
    expect(ownerFieldDisabled({ ...names, me: { name: "ann", uid: 1000, gids: [1000] } })).toBe(true);
    expect(ownerFieldDisabled({ ...names, me: { name: "root", uid: 0, gids: [0] } })).toBe(false);
  });

  it("starts from the shared id and lists own groups first, then root", () => {
    expect(initialIdText([1000, 1000], names.users)).toBe("ann");
    expect(initialIdText([1000, 7], names.users)).toBe("");
    expect(initialIdText([7], names.users)).toBe("7");
    expect(idChoices(names.groups, "", [1000]).map((c) => c.name)).toEqual(["ann", "root", "staff"]);
    expect(idChoices(names.groups, "st").map((c) => c.name)).toEqual(["staff"]);
  });
});

describe("browse sync", () => {
  it.each([
    ["/srv/data", "/srv/data/a/b", "C:\\data", "C:\\data\\a\\b"],
    ["/srv/data", "/srv", "C:\\data", "C:\\"],
    ["/srv/data", "/", "C:\\data", null],
    ["/srv/data", "/etc", "C:\\data", null],
    ["C:\\data", "C:\\data\\x", "/srv/data", "/srv/data/x"],
    ["C:\\data", "c:\\DATA\\x", "/srv/data", "/srv/data/x"],
    ["/home/ann", "/home", "/srv/a", "/srv"],
    ["/home/ann", "/", "/srv/a", "/"],
    ["/home/ann", "/", "/srv", null],
  ])("base %s, pane at %s, other base %s", (base, next, other, target) => {
    expect(mapAcross(base, next, other)).toBe(target);
  });
});

describe("difference marks", () => {
  it("marks only, size, type and newer with a 2 second slack", () => {
    const local = [file("a", { size: 1 }), file("s", { size: 1 }), file("t"), dir("k"), file("n", { mtime: 10_000 }), file("m", { mtime: 10_000 })];
    const remote = [file("b"), file("s", { size: 2 }), dir("t"), dir("k"), file("n", { mtime: 13_000 }), file("m", { mtime: 11_000 })];
    const m = computeMarks(local, remote, "/srv", "sizeTime");
    expect(Object.fromEntries(m.left)).toEqual({ a: "only", s: "size", t: "type" });
    expect(Object.fromEntries(m.right)).toEqual({ b: "only", s: "size", t: "type", n: "newer" });
    expect(m.counts).toMatchObject({ only: 2, size: 1, type: 1, newer: 1 });
    expect(computeMarks(local, remote, "/srv", "size").right.has("n")).toBe(false);
  });

  it("pairs names differing in case only on Windows servers", () => {
    const local = [file("Readme.TXT", { size: 3, mtime: 5000 })];
    const remote = [file("README.txt", { size: 3, mtime: 5000 })];
    const m = computeMarks(local, remote, "/C:/work", "sizeTime");
    expect(m.left.get("Readme.TXT")).toBe("case");
    expect(m.right.get("README.txt")).toBe("case");
    expect(m.casePairs).toBe(1);
    expect(m.items[0].caseNames).toEqual({ left: "Readme.TXT", right: "README.txt" });
    const posix = computeMarks(local, remote, "/srv", "sizeTime");
    expect(posix.left.get("Readme.TXT")).toBe("only");
    const newer = computeMarks(local, [file("README.txt", { size: 3, mtime: 9000 })], "/C:/work", "sizeTime");
    expect(newer.right.get("README.txt")).toBe("newer");
    expect(newer.left.get("Readme.TXT")).toBe("case");
  });

  it("leaves out names that are not one component", () => {
    const m = computeMarks([file(".."), file("a/b"), file("")], [file(".")], "/", "sizeTime");
    expect(m.items).toEqual([]);
  });
});

describe("notices", () => {
  it("keeps three and never doubles a plain notice", () => {
    let list = addNotice([], { id: 1, tone: "info", text: "a", ms: 5000 });
    list = addNotice(list, { id: 2, tone: "info", text: "a", ms: 5000 });
    expect(list.map((n) => n.id)).toEqual([1]);
    for (const id of [3, 4, 5]) list = addNotice(list, { id, tone: "warn", text: `t${id}`, ms: 5000 });
    expect(list.map((n) => n.id)).toEqual([3, 4, 5]);
    list = addNotice(list, { id: 6, tone: "warn", text: "t5", ms: 5000, actions: [{ label: "x", run: () => undefined }] });
    expect(list.map((n) => n.id)).toEqual([4, 5, 6]);
  });
});

describe("split", () => {
  it("keeps 280 pixels per pane, or a fifth in narrow views", () => {
    const wide = splitLimits(2000);
    expect(Math.max(wide.min, 0.05) * 2000).toBeCloseTo(280);
    expect(wide.max).toBeCloseTo(1 - 280 / 2000);
    expect(splitLimits(500)).toEqual({ min: 0.2, max: 0.8 });
  });
});
