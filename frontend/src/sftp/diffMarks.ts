import { isFolder, type FileEntry } from "./entries";
import { isWindowsDrivePath } from "./paths";

/*
 * Difference marks between the local folder (left) and the remote one
 * (right): what differs per name, and the marks and counts the panes show.
 */

export type Status = "same" | "different" | "typeMismatch" | "leftOnly" | "rightOnly";
export type Mark = "only" | "type" | "size" | "newer" | "content" | "case";
export type Basis = "sizeTime" | "size";

interface Side {
  readonly kind: "dir" | "file";
  readonly size: number;
  readonly mtime: number;
}

export interface DiffItem {
  readonly relPath: string;
  readonly status: Status;
  readonly left?: Side;
  readonly right?: Side;
  readonly sizeDiffers?: boolean;
  readonly newer?: "left" | "right";
  readonly caseNames?: { readonly left: string; readonly right: string };
}

export interface Counts {
  only: number;
  newer: number;
  size: number;
  type: number;
  content: number;
  case: number;
}

export interface Marks {
  readonly items: readonly DiffItem[];
  readonly left: ReadonlyMap<string, Mark>;
  readonly right: ReadonlyMap<string, Mark>;
  readonly counts: Counts;
  readonly casePairs: number;
}

const TIME_SLACK_MS = 2000;

const usable = (name: string) => name !== "" && name !== "." && name !== ".." && !name.includes("/") && !name.includes("\0");
const sideOf = (e: FileEntry): Side => ({ kind: isFolder(e) ? "dir" : "file", size: e.size, mtime: e.mtime });

function compare(relPath: string, l: Side, r: Side, basis: Basis): DiffItem {
  if (l.kind !== r.kind) return { relPath, status: "typeMismatch", left: l, right: r };
  if (l.kind === "dir") return { relPath, status: "same", left: l, right: r };
  const sizeDiffers = l.size !== r.size;
  const timeDiffers = basis === "sizeTime" && Math.abs(l.mtime - r.mtime) > TIME_SLACK_MS;
  if (!sizeDiffers && !timeDiffers) return { relPath, status: "same", left: l, right: r };
  const newer = l.mtime === r.mtime ? undefined : l.mtime > r.mtime ? "left" : "right";
  return { relPath, status: "different", left: l, right: r, sizeDiffers, ...(newer && timeDiffers ? { newer } : {}) };
}

export function diffItems(local: readonly FileEntry[], remote: readonly FileEntry[], remotePath: string, basis: Basis): DiffItem[] {
  const left = new Map(local.filter((e) => usable(e.name)).map((e) => [e.name, e]));
  const right = new Map(remote.filter((e) => usable(e.name)).map((e) => [e.name, e]));
  const items: DiffItem[] = [];
  const paired = new Set<string>();
  const pairedRight = new Set<string>();
  if (isWindowsDrivePath(remotePath)) {
    const group = (m: Map<string, FileEntry>, other: Map<string, FileEntry>) => {
      const g = new Map<string, string[]>();
      for (const name of m.keys()) {
        if (other.has(name)) continue;
        const k = name.toLowerCase();
        g.set(k, [...(g.get(k) ?? []), name]);
      }
      return g;
    };
    const gl = group(left, right);
    const gr = group(right, left);
    for (const [k, names] of gl) {
      const rn = gr.get(k);
      if (names.length !== 1 || !rn || rn.length !== 1) continue;
      const l = left.get(names[0])!;
      const r = right.get(rn[0])!;
      items.push({ ...compare(names[0], sideOf(l), sideOf(r), basis), caseNames: { left: names[0], right: rn[0] } });
      paired.add(names[0]);
      pairedRight.add(rn[0]);
    }
  }
  for (const [name, l] of left) {
    if (paired.has(name)) continue;
    const r = right.get(name);
    items.push(r ? compare(name, sideOf(l), sideOf(r), basis) : { relPath: name, status: "leftOnly", left: sideOf(l) });
  }
  for (const [name, r] of right) {
    if (pairedRight.has(name) || left.has(name)) continue;
    items.push({ relPath: name, status: "rightOnly", right: sideOf(r) });
  }
  return items;
}

function marksOf(item: DiffItem): { left?: Mark; right?: Mark } {
  switch (item.status) {
    case "leftOnly":
      return { left: "only" };
    case "rightOnly":
      return { right: "only" };
    case "typeMismatch":
      return { left: "type", right: "type" };
    case "different":
      if (item.sizeDiffers) return { left: "size", right: "size" };
      return item.newer === "left" ? { left: "newer" } : item.newer === "right" ? { right: "newer" } : {};
    default:
      return {};
  }
}

export function computeMarks(local: readonly FileEntry[], remote: readonly FileEntry[], remotePath: string, basis: Basis): Marks {
  const items = diffItems(local, remote, remotePath, basis);
  const left = new Map<string, Mark>();
  const right = new Map<string, Mark>();
  const counts: Counts = { only: 0, newer: 0, size: 0, type: 0, content: 0, case: 0 };
  let casePairs = 0;
  for (const item of items) {
    const m = marksOf(item);
    const ln = item.caseNames?.left ?? item.relPath;
    const rn = item.caseNames?.right ?? item.relPath;
    const lm = m.left ?? (item.caseNames ? "case" : undefined);
    const rm = m.right ?? (item.caseNames ? "case" : undefined);
    if (item.caseNames) casePairs++;
    if (lm) {
      left.set(ln, lm);
      counts[lm]++;
    }
    if (rm) {
      right.set(rn, rm);
      if (rm === "only" || rm === "newer") counts[rm]++;
    }
  }
  return { items, left, right, counts, casePairs };
}
