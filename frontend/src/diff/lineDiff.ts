/*
 * Line comparison of two texts: line splitting with the text's line-ending
 * style, a bounded shortest edit script, side-by-side rows, hunks and the
 * changed words of a changed line. Pure functions, no state.
 */

export interface LineStyle {
  readonly eol: "\r\n" | "\n";
  readonly trailing: boolean;
}

export type RowKind = "same" | "change" | "del" | "add";

export interface DiffRow {
  readonly kind: RowKind;
  readonly leftNo?: number;
  readonly rightNo?: number;
  readonly left?: string;
  readonly right?: string;
}

export interface DiffResult {
  readonly rows: DiffRow[];
  readonly removed: number;
  readonly added: number;
  readonly identical: boolean;
}

/** A half-open, 0-based range of line indices. */
export type LineRange = readonly [start: number, end: number];

export interface Hunk {
  /** Row indices, end exclusive. */
  readonly from: number;
  readonly to: number;
  readonly left: LineRange;
  readonly right: LineRange;
}

export interface EditOp {
  readonly t: "eq" | "add" | "del";
  readonly a: number;
  readonly b: number;
}

export interface Segment {
  readonly text: string;
  readonly changed: boolean;
}

export const LINE_LIMIT = 3000;
export const TOKEN_LIMIT = 2000;

export function splitLines(text: string): string[] {
  if (text === "") return [];
  const lines = text.split(/\r?\n/);
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

export function lineStyle(text: string): LineStyle {
  let crlf = 0;
  let lf = 0;
  for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) {
    if (i > 0 && text.charCodeAt(i - 1) === 13) crlf++;
    else lf++;
  }
  return { eol: crlf > lf ? "\r\n" : "\n", trailing: text.endsWith("\n") };
}

export function joinLines(lines: readonly string[], style: LineStyle): string {
  if (lines.length === 0) return "";
  return lines.join(style.eol) + (style.trailing ? style.eol : "");
}

export function blockText(lines: readonly string[]): string {
  return lines.join("\n") + (lines.length > 0 && lines[lines.length - 1] === "" ? "\n" : "");
}

/**
 * Myers' greedy shortest edit script, giving up past `limit` insertions and
 * deletions. Elements are compared with ===.
 */
export function editScript(a: ArrayLike<unknown>, b: ArrayLike<unknown>, limit: number): EditOp[] | null {
  const n = a.length;
  const m = b.length;
  const bound = Math.max(0, Math.min(n + m, limit));
  const offset = bound + 1;
  const v = new Int32Array(2 * bound + 3);
  // trace[d] holds the furthest x of diagonals -d..d after step d.
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= bound && found < 0; d++) {
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1]! < v[offset + k + 1]!) ? v[offset + k + 1]! : v[offset + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    trace.push(v.slice(offset - d, offset + d + 1));
  }
  if (found < 0) return null;

  const ops: EditOp[] = [];
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const prev = trace[d - 1]!;
    const at = (k: number) => prev[k + d - 1]!;
    const k = x - y;
    const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const prevK = down ? k + 1 : k - 1;
    const prevX = at(prevK);
    const prevY = prevX - prevK;
    const startX = down ? prevX : prevX + 1;
    while (x > startX) {
      x--;
      y--;
      ops.push({ t: "eq", a: x, b: y });
    }
    ops.push(down ? { t: "add", a: prevX, b: prevY } : { t: "del", a: prevX, b: prevY });
    x = prevX;
    y = prevY;
  }
  while (x > 0 && y > 0) {
    x--;
    y--;
    ops.push({ t: "eq", a: x, b: y });
  }
  return ops.reverse();
}

/** Each distinct text becomes one small integer, so the script compares numbers. */
function intern(left: readonly string[], right: readonly string[], key: (s: string) => string): [Int32Array, Int32Array] {
  const ids = new Map<string, number>();
  const code = (lines: readonly string[]) => {
    const out = new Int32Array(lines.length);
    for (let i = 0; i < lines.length; i++) {
      const k = key(lines[i]!);
      let id = ids.get(k);
      if (id === undefined) {
        id = ids.size;
        ids.set(k, id);
      }
      out[i] = id;
    }
    return out;
  };
  return [code(left), code(right)];
}

const noSpace = (s: string) => s.replace(/\s+/g, "");

export function diffLines(
  left: readonly string[],
  right: readonly string[],
  limit: number = LINE_LIMIT,
  ignoreSpace = false,
): DiffResult | null {
  const [a, b] = intern(left, right, ignoreSpace ? noSpace : (s) => s);
  let prefix = 0;
  while (prefix < a.length && prefix < b.length && a[prefix] === b[prefix]) prefix++;
  let suffix = 0;
  while (suffix < a.length - prefix && suffix < b.length - prefix && a[a.length - 1 - suffix] === b[b.length - 1 - suffix]) suffix++;
  const midA = a.subarray(prefix, a.length - suffix);
  const midB = b.subarray(prefix, b.length - suffix);
  const ops = midA.length === 0 && midB.length === 0 ? [] : editScript(midA, midB, limit);
  if (!ops) return null;

  const rows: DiffRow[] = [];
  const same = (i: number, j: number) => rows.push({ kind: "same", leftNo: i + 1, rightNo: j + 1, left: left[i]!, right: right[j]! });
  for (let i = 0; i < prefix; i++) same(i, i);
  let removed = 0;
  let added = 0;
  for (let i = 0; i < ops.length;) {
    const op = ops[i]!;
    if (op.t === "eq") {
      same(prefix + op.a, prefix + op.b);
      i++;
      continue;
    }
    const dels: number[] = [];
    const adds: number[] = [];
    for (; i < ops.length && ops[i]!.t !== "eq"; i++) {
      const o = ops[i]!;
      if (o.t === "del") dels.push(prefix + o.a);
      else adds.push(prefix + o.b);
    }
    removed += dels.length;
    added += adds.length;
    const pairs = Math.min(dels.length, adds.length);
    for (let p = 0; p < pairs; p++) {
      rows.push({ kind: "change", leftNo: dels[p]! + 1, rightNo: adds[p]! + 1, left: left[dels[p]!]!, right: right[adds[p]!]! });
    }
    for (const d of dels.slice(pairs)) rows.push({ kind: "del", leftNo: d + 1, left: left[d]! });
    for (const n of adds.slice(pairs)) rows.push({ kind: "add", rightNo: n + 1, right: right[n]! });
  }
  for (let s = suffix; s > 0; s--) same(left.length - s, right.length - s);
  return { rows, removed, added, identical: removed === 0 && added === 0 };
}

export function blockStarts(rows: readonly DiffRow[]): number[] {
  const starts: number[] = [];
  rows.forEach((row, i) => {
    if (row.kind !== "same" && (i === 0 || rows[i - 1]!.kind === "same")) starts.push(i);
  });
  return starts;
}

export function toHunks(rows: readonly DiffRow[]): Hunk[] {
  const hunks: Hunk[] = [];
  let lastLeft = 0;
  let lastRight = 0;
  for (let i = 0; i < rows.length;) {
    const row = rows[i]!;
    if (row.kind === "same") {
      lastLeft = row.leftNo ?? lastLeft;
      lastRight = row.rightNo ?? lastRight;
      i++;
      continue;
    }
    const from = i;
    let endLeft = lastLeft;
    let endRight = lastRight;
    for (; i < rows.length && rows[i]!.kind !== "same"; i++) {
      endLeft = rows[i]!.leftNo ?? endLeft;
      endRight = rows[i]!.rightNo ?? endRight;
    }
    hunks.push({ from, to: i, left: [lastLeft, endLeft], right: [lastRight, endRight] });
  }
  return hunks;
}

export function replaceRange(lines: readonly string[], range: LineRange, replacement: readonly string[]): string[] {
  return [...lines.slice(0, range[0]), ...replacement, ...lines.slice(range[1])];
}

/** The target side's lines after copying the hunk over from the other side. */
export function applyHunk(left: readonly string[], right: readonly string[], hunk: Hunk, direction: "toRight" | "toLeft"): string[] {
  return direction === "toRight"
    ? replaceRange(right, hunk.right, left.slice(hunk.left[0], hunk.left[1]))
    : replaceRange(left, hunk.left, right.slice(hunk.right[0], hunk.right[1]));
}

export function hunksBetween(saved: readonly string[], current: readonly string[]): Hunk[] {
  const result = diffLines(saved, current);
  if (!result) return [{ from: 0, to: 0, left: [0, saved.length], right: [0, current.length] }];
  return toHunks(result.rows);
}

/**
 * Places each hunk of `hunksBetween` (saved lines on its left, current lines
 * on its right) on a free display row at its current start line on `side`.
 */
export function anchorHunks(rows: readonly DiffRow[], side: "left" | "right", hunks: readonly Hunk[]): Map<number, Hunk> {
  const anchored = new Map<number, Hunk>();
  if (rows.length === 0) return anchored;
  const rowOfLine = new Map<number, number>();
  rows.forEach((row, i) => {
    const no = side === "left" ? row.leftNo : row.rightNo;
    if (no !== undefined && !rowOfLine.has(no)) rowOfLine.set(no, i);
  });
  for (const hunk of hunks) {
    let at = rowOfLine.get(hunk.right[0] + 1) ?? rows.length - 1;
    while (at < rows.length && anchored.has(at)) at++;
    if (at < rows.length) anchored.set(at, hunk);
  }
  return anchored;
}

export function lineMarks(rows: readonly DiffRow[], side: "left" | "right"): Map<number, RowKind> {
  const marks = new Map<number, RowKind>();
  for (const row of rows) {
    const no = side === "left" ? row.leftNo : row.rightNo;
    if (row.kind !== "same" && no !== undefined) marks.set(no, row.kind);
  }
  return marks;
}

const TOKEN = /[\p{L}\p{N}_]+|\s+|[^]/gu;
const isSpace = (token: string) => /^\s/u.test(token);

function markTokens(tokens: readonly string[], changed: boolean[], ignoreSpace: boolean): Segment[] {
  if (!ignoreSpace) {
    for (let i = 1; i < tokens.length - 1; i++) {
      if (isSpace(tokens[i]!) && changed[i - 1] && changed[i + 1]) changed[i] = true;
    }
  }
  const segments: { text: string; changed: boolean }[] = [];
  tokens.forEach((text, i) => {
    const last = segments[segments.length - 1];
    if (last && last.changed === changed[i]) last.text += text;
    else segments.push({ text, changed: changed[i]! });
  });
  return segments;
}

/** The changed and unchanged stretches of a changed line's two sides. */
export function inlineSegments(left: string, right: string, ignoreSpace = false): { left: Segment[]; right: Segment[] } {
  const leftTokens = left.match(TOKEN) ?? [];
  const rightTokens = right.match(TOKEN) ?? [];
  const compared = (tokens: readonly string[]) =>
    tokens.map((t, i) => [t, i] as const).filter(([t]) => !(ignoreSpace && isSpace(t)));
  const a = compared(leftTokens);
  const b = compared(rightTokens);
  const leftChanged = leftTokens.map(() => false);
  const rightChanged = rightTokens.map(() => false);
  for (const [, i] of a) leftChanged[i] = true;
  for (const [, i] of b) rightChanged[i] = true;
  const ops = editScript(a.map(([t]) => t), b.map(([t]) => t), TOKEN_LIMIT);
  for (const op of ops ?? []) {
    if (op.t !== "eq") continue;
    leftChanged[a[op.a]![1]] = false;
    rightChanged[b[op.b]![1]] = false;
  }
  return {
    left: markTokens(leftTokens, leftChanged, ignoreSpace),
    right: markTokens(rightTokens, rightChanged, ignoreSpace),
  };
}
