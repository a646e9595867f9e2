/*
 * The file diff view's rules that need no screen: its file references and
 * their names, the tab title, the summary, the edit history and the
 * navigation between blocks.
 */
import type { DiffResult } from "./lineDiff";

export type Translate = (key: string, args?: Readonly<Record<string, unknown>>) => string;

export type FileSpec =
  | { readonly kind: "local"; readonly path: string }
  | { readonly kind: "remote"; readonly sftpId: string; readonly path: string }
  | { readonly kind: "backup"; readonly id: string; readonly path: string };

export interface FileRef {
  readonly spec: FileSpec;
  readonly label: string;
}

/** A reference as an opener passed it; the file browser's marks name the spec `source`. */
export function readRef(value: unknown): FileRef | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as { spec?: unknown; source?: unknown; label?: unknown };
  const spec = (v.spec ?? v.source) as Partial<Record<string, unknown>> | undefined;
  if (!spec || typeof spec.path !== "string") return null;
  const label = typeof v.label === "string" ? v.label : spec.path;
  if (spec.kind === "local") return { spec: { kind: "local", path: spec.path }, label };
  if (spec.kind === "remote" && typeof spec.sftpId === "string") return { spec: { kind: "remote", sftpId: spec.sftpId, path: spec.path }, label };
  if (spec.kind === "backup" && typeof spec.id === "string") return { spec: { kind: "backup", id: spec.id, path: spec.path }, label };
  return null;
}

/** A local file always goes on the left. */
export function orderRefs(a: FileRef, b: FileRef): [FileRef, FileRef] {
  return a.spec.kind === "remote" && b.spec.kind === "local" ? [b, a] : [a, b];
}

export function placeOf(ref: FileRef, t: Translate): string {
  if (ref.spec.kind === "local") return t("sftp.fileDiffMark.placeLocal");
  if (ref.spec.kind === "backup") return ref.label;
  const ending = `:${ref.spec.path}`;
  if (ref.label.endsWith(ending)) return ref.label.slice(0, -ending.length);
  const colon = ref.label.indexOf(":");
  return colon < 0 ? ref.label : ref.label.slice(0, colon);
}

export const displayName = (ref: FileRef, t: Translate) => `${placeOf(ref, t)}: ${ref.spec.path}`;

const lastSegment = (path: string) => {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
};

export function diffTitle(left: FileRef, right: FileRef, t: Translate): string {
  const a = lastSegment(left.spec.path);
  const b = lastSegment(right.spec.path);
  return a === b ? `${a} (${placeOf(left, t)} ↔ ${placeOf(right, t)})` : `${a} ↔ ${b}`;
}

export const isWritable = (ref: FileRef) => ref.spec.kind !== "backup";

// ---- read results ----

export interface ReadResult {
  readonly size: number;
  readonly sha256: string;
  readonly text?: string;
  readonly bom: boolean;
  readonly reason?: string;
}

export function readResult(value: unknown): ReadResult {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return {
    size: typeof v.size === "number" ? v.size : 0,
    sha256: typeof v.sha256 === "string" ? v.sha256 : "",
    ...(typeof v.text === "string" ? { text: v.text } : {}),
    bom: v.bom === true,
    ...(typeof v.reason === "string" ? { reason: v.reason } : {}),
  };
}

const reasonKey = (reason: string | undefined) =>
  reason === "binary" ? "sftp.diffLabels.reasonBinary" : reason === "large" ? "sftp.diffLabels.reasonLarge" : "sftp.diffLabels.reasonEncoding";

/** The warning of sides without text: each reason once, then the hash-only note. */
export function hashOnlyText(reads: readonly ReadResult[], t: Translate): string {
  const keys = [...new Set(reads.filter((r) => r.text === undefined).map((r) => reasonKey(r.reason)))];
  return [...keys.map((k) => t(k)), t("sftp.fileDiffView.hashOnly")].join(" ");
}

export function summaryText(modified: boolean, reads: readonly [ReadResult, ReadResult], diff: DiffResult | null, t: Translate): string {
  if (!modified && reads[0].sha256 !== "" && reads[0].sha256 === reads[1].sha256) return t("sftp.fileDiffView.sameBytes");
  if (diff?.identical) return t("sftp.fileDiffView.sameIgnoringWhitespace");
  if (!diff) return t("sftp.fileDiffView.differ");
  return [
    t("sftp.fileDiffView.differ"),
    t("sftp.fileDiffView.removedLines", { count: diff.removed }),
    t("sftp.fileDiffView.addedLines", { count: diff.added }),
  ].join(" ");
}

// ---- edit history ----

export interface Texts {
  readonly l: string;
  readonly r: string;
}

export interface History {
  readonly past: readonly Texts[];
  readonly present: Texts;
  readonly future: readonly Texts[];
  readonly lastKind: string | null;
  readonly lastAt: number;
}

export const HISTORY_LIMIT = 200;
const TYPING_MERGE_MS = 1000;

export const startHistory = (present: Texts): History => ({ past: [], present, future: [], lastKind: null, lastAt: 0 });

/** One edit; typing on one side within a second of the last keystroke stays one step. */
export function record(h: History, next: Texts, kind: string, now: number): History {
  if (next.l === h.present.l && next.r === h.present.r) return h;
  if (kind.startsWith("type") && kind === h.lastKind && now - h.lastAt <= TYPING_MERGE_MS && h.past.length > 0) {
    return { ...h, present: next, future: [], lastAt: now };
  }
  return { past: [...h.past, h.present].slice(-HISTORY_LIMIT), present: next, future: [], lastKind: kind, lastAt: now };
}

export function undo(h: History): History {
  const prev = h.past[h.past.length - 1];
  if (!prev) return h;
  return { past: h.past.slice(0, -1), present: prev, future: [h.present, ...h.future], lastKind: null, lastAt: 0 };
}

export function redo(h: History): History {
  const [next, ...rest] = h.future;
  if (!next) return h;
  return { past: [...h.past, h.present].slice(-HISTORY_LIMIT), present: next, future: rest, lastKind: null, lastAt: 0 };
}

// ---- navigation ----

export const ROW_HEIGHT = 20;

/** The block start that "next" goes to from a scroll position, wrapping around. */
export function nextStart(starts: readonly number[], scrollTop: number): number | null {
  if (starts.length === 0) return null;
  const top = Math.floor(scrollTop / ROW_HEIGHT);
  return starts.find((s) => s > top + 1) ?? starts[0]!;
}

export function prevStart(starts: readonly number[], scrollTop: number): number | null {
  if (starts.length === 0) return null;
  const top = Math.floor(scrollTop / ROW_HEIGHT);
  return [...starts].reverse().find((s) => s < top) ?? starts[starts.length - 1]!;
}

/** Where the table scrolls so that a block start sits two rows below the top. */
export const scrollFor = (start: number) => Math.max(0, (start - 2) * ROW_HEIGHT);

/** Keys of the undo history: Ctrl or Cmd, never Alt. */
export function historyKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }): "undo" | "redo" | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const key = e.key.toLowerCase();
  if (key === "z") return e.shiftKey ? "redo" : "undo";
  if (key === "y" && !e.shiftKey) return "redo";
  return null;
}
