import { describe, expect, it } from "vitest";
import {
  anchorHunks, applyHunk, blockStarts, blockText, diffLines, editScript, hunksBetween, inlineSegments, joinLines, lineMarks,
  lineStyle, replaceRange, splitLines, toHunks, type EditOp,
} from "./lineDiff";

/** Length of the longest common subsequence, by the textbook table. */
function lcs(a: readonly string[], b: readonly string[]): number {
  const t = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) t[i]![j] = a[i] === b[j] ? t[i + 1]![j + 1]! + 1 : Math.max(t[i + 1]![j]!, t[i]![j + 1]!);
  }
  return t[0]![0]!;
}

/** Walks the script over both lists, failing on any step that does not fit. */
function replay(a: readonly string[], b: readonly string[], ops: readonly EditOp[]): void {
  let x = 0;
  let y = 0;
  for (const op of ops) {
    if (op.t === "eq") {
      expect([op.a, op.b, a[op.a]]).toEqual([x, y, b[op.b]]);
      x++;
      y++;
    } else if (op.t === "del") {
      expect(op.a).toBe(x);
      x++;
    } else {
      expect(op.b).toBe(y);
      y++;
    }
  }
  expect([x, y]).toEqual([a.length, b.length]);
}

const lines = (n: number, tag: string) => Array.from({ length: n }, (_, i) => `${tag}${i}`);

describe("lines and their style", () => {
  it.each<[string, string[]]>([
    ["a\r\nb\n", ["a", "b"]],
    ["a\n\n", ["a", ""]],
    ["", []],
    ["a", ["a"]],
    ["a\rb", ["a\rb"]],
  ])("splits %j", (text, expected) => {
    expect(splitLines(text)).toEqual(expected);
  });

  it("takes the dominant line end, a tie going to LF", () => {
    expect(lineStyle("a\r\nb\r\nc\n")).toEqual({ eol: "\r\n", trailing: true });
    expect(lineStyle("a\r\nb\nc")).toEqual({ eol: "\n", trailing: false });
    expect(joinLines([], { eol: "\r\n", trailing: true })).toBe("");
    expect(joinLines(["a", "b"], { eol: "\r\n", trailing: true })).toBe("a\r\nb\r\n");
    expect(blockText(["a", ""])).toBe("a\n\n");
    expect(blockText(["a"])).toBe("a");
  });
});

describe("edit script", () => {
  it("is a valid and shortest script on random lists", () => {
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    for (let round = 0; round < 300; round++) {
      const pick = () => Array.from({ length: Math.floor(next() * 12) }, () => "abc"[Math.floor(next() * 3)]!);
      const a = pick();
      const b = pick();
      const ops = editScript(a, b, 100)!;
      replay(a, b, ops);
      expect(ops.filter((o) => o.t !== "eq").length).toBe(a.length + b.length - 2 * lcs(a, b));
    }
  });

  it("takes the deletion first when both ways reach equally far", () => {
    expect(editScript(["a"], ["b"], 10)).toEqual([{ t: "del", a: 0, b: 0 }, { t: "add", a: 1, b: 0 }]);
  });

  it("gives up past the limit and not at it", () => {
    expect(editScript(["a", "b"], ["c"], 2)).toBeNull();
    expect(editScript(["a", "b"], ["c", "b"], 2)).not.toBeNull();
    expect(editScript([], [], 0)).toEqual([]);
  });
});

describe("diffLines", () => {
  it("gives up on a middle of 3001 changed lines, and not on 3000", () => {
    const common = lines(50, "same");
    const within = diffLines([...common, ...lines(1500, "l"), ...common], [...common, ...lines(1500, "r"), ...common]);
    expect(within && [within.removed, within.added, within.rows.length]).toEqual([1500, 1500, 1600]);
    expect(diffLines([...common, ...lines(1501, "l")], [...common, ...lines(1500, "r")])).toBeNull();
  });

  it("pairs deletions with insertions and numbers each side from 1", () => {
    const result = diffLines(["x", "a", "b", "c", "y"], ["x", "n", "y"])!;
    expect(result.rows).toEqual([
      { kind: "same", leftNo: 1, rightNo: 1, left: "x", right: "x" },
      { kind: "change", leftNo: 2, rightNo: 2, left: "a", right: "n" },
      { kind: "del", leftNo: 3, left: "b" },
      { kind: "del", leftNo: 4, left: "c" },
      { kind: "same", leftNo: 5, rightNo: 3, left: "y", right: "y" },
    ]);
    expect([result.removed, result.added, result.identical]).toEqual([3, 1, false]);
    const grown = diffLines(["a"], ["a", "b", "c"])!;
    expect(grown.rows.map((r) => [r.kind, r.leftNo, r.rightNo])).toEqual([["same", 1, 1], ["add", undefined, 2], ["add", undefined, 3]]);
  });

  it("ignores white space on request but keeps the texts", () => {
    expect(diffLines(["a  b"], ["a b"])!.rows[0]!.kind).toBe("change");
    const loose = diffLines(["a  b", "c"], ["a b", " c "], 3000, true)!;
    expect(loose.identical).toBe(true);
    expect(loose.rows[0]).toEqual({ kind: "same", leftNo: 1, rightNo: 1, left: "a  b", right: "a b" });
  });
});

describe("hunks", () => {
  const left = ["a", "b", "c", "d", "e"];
  const right = ["a", "B", "c", "e", "f"];
  const rows = diffLines(left, right)!.rows;

  it("finds blocks and their line ranges", () => {
    expect(blockStarts(rows)).toEqual([1, 3, 5]);
    expect(toHunks(rows)).toEqual([
      { from: 1, to: 2, left: [1, 2], right: [1, 2] },
      { from: 3, to: 4, left: [3, 4], right: [3, 3] },
      { from: 5, to: 6, left: [5, 5], right: [4, 5] },
    ]);
    expect(lineMarks(rows, "left")).toEqual(new Map([[2, "change"], [4, "del"]]));
    expect(lineMarks(rows, "right")).toEqual(new Map([[2, "change"], [5, "add"]]));
  });

  it("copies each hunk either way, which makes the sides equal", () => {
    let target = right;
    for (const hunk of toHunks(rows).reverse()) target = applyHunk(left, target, hunk, "toRight");
    expect(target).toEqual(left);
    let back = left;
    for (const hunk of toHunks(rows).reverse()) back = applyHunk(back, right, hunk, "toLeft");
    expect(back).toEqual(right);
    expect(replaceRange(["a", "b", "c"], [1, 2], ["x", "y"])).toEqual(["a", "x", "y", "c"]);
  });

  it("covers both whole texts when the script gives up", () => {
    const many = hunksBetween(lines(3001, "l"), lines(2, "r"));
    expect(many).toEqual([{ from: 0, to: 0, left: [0, 3001], right: [0, 2] }]);
  });

  it("anchors hunks on free rows and drops one that finds none", () => {
    const h = (start: number) => ({ from: 0, to: 0, left: [0, 0] as const, right: [start, start + 1] as const });
    expect([...anchorHunks(rows, "right", [h(1), h(1), h(40)]).keys()]).toEqual([1, 2, 5]);
    expect(anchorHunks(rows, "right", [h(4), h(4)]).size).toBe(1);
    expect(anchorHunks([], "right", [h(0)]).size).toBe(0);
  });

  it("anchors a left side's revert at its current line, not its saved one", () => {
    const saved = ["a", "b", "c"];
    const current = ["n", "m", "a", "b", "x"];
    const hunks = hunksBetween(saved, current);
    expect(hunks.map((h) => h.right)).toEqual([[0, 2], [4, 5]]);
    // The view's rows number the modified side's current lines on the left.
    const view = diffLines(current, ["a", "b", "c", "d"])!.rows;
    const anchored = anchorHunks(view, "left", hunks);
    expect([...anchored.entries()].map(([row, h]) => [view[row]!.leftNo, h.right[0]])).toEqual([[1, 0], [5, 4]]);
    let back = current;
    for (const h of [...hunks].reverse()) back = applyHunk(saved, back, h, "toRight");
    expect(back).toEqual(saved);
  });
});

describe("inline segments", () => {
  it("marks only the number that differs", () => {
    expect(inlineSegments("port = 8080", "port = 8081")).toEqual({
      left: [{ text: "port = ", changed: false }, { text: "8080", changed: true }],
      right: [{ text: "port = ", changed: false }, { text: "8081", changed: true }],
    });
  });

  it("marks white space between changed words, unless white space is ignored", () => {
    expect(inlineSegments("a b c", "a x y").right).toEqual([{ text: "a ", changed: false }, { text: "x y", changed: true }]);
    expect(inlineSegments("a  b", "a b", true)).toEqual({ left: [{ text: "a  b", changed: false }], right: [{ text: "a b", changed: false }] });
    expect(inlineSegments("한글 단어", "한글 낱말").right).toEqual([{ text: "한글 ", changed: false }, { text: "낱말", changed: true }]);
  });
});
