import { describe, expect, it } from "vitest";
import { diffLines, joinLines, lineStyle, splitLines, toHunks, applyHunk } from "./lineDiff";
import {
  diffTitle, displayName, hashOnlyText, historyKey, nextStart, orderRefs, prevStart, readRef, record, redo, startHistory,
  summaryText, undo, type FileRef, type History, type ReadResult,
} from "./model";

const t = (key: string, args?: Readonly<Record<string, unknown>>) => (args ? `${key}${JSON.stringify(args)}` : key);

const local = (path: string): FileRef => ({ spec: { kind: "local", path }, label: path });
const remote = (server: string, path: string): FileRef => ({ spec: { kind: "remote", sftpId: `id-${server}`, path }, label: `${server}:${path}` });

describe("file references", () => {
  it("puts a local file on the left", () => {
    const [l, r] = orderRefs(remote("web", "/etc/a"), local("/tmp/a"));
    expect([l.spec.kind, r.spec.kind]).toEqual(["local", "remote"]);
    const [kept] = orderRefs(remote("web", "/etc/a"), remote("db", "/etc/a"));
    expect(kept.label).toBe("web:/etc/a");
  });

  it("names the tab by both files, or by the name and both places", () => {
    expect(diffTitle(local("C:\\a\\x.conf"), remote("web", "/etc/y.conf"), t)).toBe("x.conf ↔ y.conf");
    expect(diffTitle(remote("web", "/etc/nginx.conf"), remote("db:2", "/etc/nginx.conf"), t)).toBe("nginx.conf (web ↔ db:2)");
    expect(displayName(remote("web", "/etc/a"), t)).toBe("web: /etc/a");
    expect(displayName(local("/tmp/a"), t)).toBe("sftp.fileDiffMark.placeLocal: /tmp/a");
  });

  it("reads the file browser's marks, which name the spec `source`", () => {
    expect(readRef({ source: { kind: "remote", sftpId: "s", path: "/a" }, label: "web:/a" })).toEqual(remote("web", "/a") && {
      spec: { kind: "remote", sftpId: "s", path: "/a" }, label: "web:/a",
    });
    expect(readRef({ spec: { kind: "remote", path: "/a" } })).toBeNull();
    expect(readRef("x")).toBeNull();
  });
});

describe("summary", () => {
  const read = (text: string | undefined, sha256: string, reason?: string): ReadResult =>
    ({ size: 1, sha256, bom: false, ...(text !== undefined ? { text } : {}), ...(reason ? { reason } : {}) });

  it("tells byte-equal files from files equal apart from line ends", () => {
    const crlf = read("a\r\nb\r\n", "1");
    const lf = read("a\nb\n", "2");
    const diff = diffLines(splitLines(crlf.text!), splitLines(lf.text!), 3000, false);
    expect(summaryText(false, [crlf, lf], diff, t)).toBe("sftp.fileDiffView.sameIgnoringWhitespace");
    expect(summaryText(false, [crlf, read("x", "1")], diff, t)).toBe("sftp.fileDiffView.sameBytes");
    const changed = diffLines(["a", "b"], ["a", "c", "d"]);
    expect(summaryText(true, [crlf, crlf], changed, t)).toBe(
      'sftp.fileDiffView.differ sftp.fileDiffView.removedLines{"count":1} sftp.fileDiffView.addedLines{"count":2}',
    );
  });

  it("gives each reason of a side without text once", () => {
    expect(hashOnlyText([read(undefined, "1", "large"), read(undefined, "2", "large")], t)).toBe("sftp.diffLabels.reasonLarge sftp.fileDiffView.hashOnly");
    expect(hashOnlyText([read(undefined, "1", "binary"), read(undefined, "2", "latin1")], t)).toBe(
      "sftp.diffLabels.reasonBinary sftp.diffLabels.reasonEncoding sftp.fileDiffView.hashOnly",
    );
  });
});

describe("edit history", () => {
  const typeInto = (h: History, text: string, at: number) => record(h, { l: text, r: h.present.r }, "type:l", at);

  it("merges typing within a second into one step and splits it after a pause", () => {
    let h = record(startHistory({ l: "", r: "" }), { l: "x", r: "" }, "step", 0);
    for (const [i, at] of [100, 300, 500, 700, 900].entries()) h = typeInto(h, `x${"abcde".slice(0, i + 1)}`, 5000 + at);
    expect(undo(h).present.l).toBe("x");

    const paused = typeInto(h, "xabcdef", 5900 + 1001);
    expect(undo(paused).present.l).toBe("xabcde");
    expect(undo(undo(paused)).present.l).toBe("x");
  });

  it("keeps the last 200 steps and redoes what was undone", () => {
    let h = startHistory({ l: "0", r: "" });
    for (let i = 1; i <= 201; i++) h = record(h, { l: String(i), r: "" }, "step", i * 10_000);
    let steps = 0;
    while (h.past.length > 0) {
      h = undo(h);
      steps++;
    }
    expect([steps, h.present.l]).toEqual([200, "1"]);
    h = redo(redo(h));
    expect(h.present.l).toBe("3");
    expect(record(h, h.present, "step", 0)).toBe(h);
    expect(record(h, { l: "new", r: "" }, "step", 0).future).toEqual([]);
  });

  it("starts typing after an undo or redo as a step of its own", () => {
    let h = typeInto(typeInto(startHistory({ l: "", r: "" }), "a", 0), "ab", 100);
    h = redo(undo(h));
    h = typeInto(h, "abc", 200);
    expect(undo(h).present.l).toBe("ab");
  });

  it.each<[Parameters<typeof historyKey>[0], string | null]>([
    [{ key: "z", ctrlKey: true, metaKey: false, shiftKey: false, altKey: false }, "undo"],
    [{ key: "Z", ctrlKey: true, metaKey: false, shiftKey: true, altKey: false }, "redo"],
    [{ key: "y", ctrlKey: false, metaKey: true, shiftKey: false, altKey: false }, "redo"],
    [{ key: "z", ctrlKey: true, metaKey: false, shiftKey: false, altKey: true }, null],
    [{ key: "z", ctrlKey: false, metaKey: false, shiftKey: false, altKey: false }, null],
  ])("maps %j", (e, expected) => {
    expect(historyKey(e)).toBe(expected);
  });
});

describe("navigation", () => {
  it("goes to the next block below the top row and wraps", () => {
    const starts = [3, 10, 40];
    expect(nextStart(starts, 0)).toBe(3);
    expect(nextStart(starts, 2 * 20)).toBe(10);
    expect(nextStart(starts, 39 * 20)).toBe(3);
    expect(prevStart(starts, 10 * 20)).toBe(3);
    expect(prevStart(starts, 0)).toBe(40);
    expect(nextStart([], 0)).toBeNull();
  });
});

describe("edits keep the side's line ends", () => {
  it("rewrites a CRLF or mixed side with its dominant style", () => {
    const leftText = "a\nB\nc\n";
    const rightText = "a\r\nb\r\nc\n";
    const rows = diffLines(splitLines(leftText), splitLines(rightText))!.rows;
    const [hunk] = toHunks(rows);
    const applied = applyHunk(splitLines(leftText), splitLines(rightText), hunk!, "toRight");
    expect(joinLines(applied, lineStyle(rightText))).toBe("a\r\nB\r\nc\r\n");
  });
});
