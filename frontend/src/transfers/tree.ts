/*
 * The transfer panel's model: live jobs and history entries as rows, their
 * figures, the tree of tasks, folders and files, the filters, and the keys
 * that expansion and selection work on.
 */
import { isActive, type Direction, type HistoryEntry, type JobState, type TransferJob, type Translate } from "./types";

export interface Row extends TransferJob {
  readonly retriedBy?: string;
  readonly fromHistory: boolean;
  /** A history entry from before batches were recorded. */
  readonly legacy: boolean;
}

const LEGACY = "legacy:";

export function historyRow(entry: HistoryEntry): Row {
  return {
    id: entry.id,
    batchId: entry.batchId ?? LEGACY + entry.serverName,
    ...(entry.requestedAt !== undefined ? { requestedAt: entry.requestedAt } : {}),
    ...(entry.retriedBy !== undefined ? { retriedBy: entry.retriedBy } : {}),
    sftpId: "",
    direction: entry.direction,
    serverName: entry.serverName,
    localPath: entry.localPath,
    remotePath: entry.remotePath,
    ...(entry.sourceServerName !== undefined ? { sourceServerName: entry.sourceServerName } : {}),
    ...(entry.sourcePath !== undefined ? { sourcePath: entry.sourcePath } : {}),
    size: entry.size,
    transferred: entry.bytes,
    state: entry.state,
    ...(entry.error !== undefined ? { error: entry.error } : {}),
    finishedAt: entry.at,
    durationMs: entry.durationMs,
    ...(entry.partialPath !== undefined ? { partialPath: entry.partialPath } : {}),
    fromHistory: true,
    legacy: entry.batchId === undefined,
  };
}

/** An ended row whose unfinished copy is kept, so that a retry goes on from it. */
export const isIncomplete = (row: Row) => !isActive(row) && row.partialPath !== undefined;

/** The live jobs in their order, then the history entries that are not live, newest first. */
export function mergeRows(live: readonly TransferJob[], history: readonly HistoryEntry[]): Row[] {
  const byId = new Map(history.map((h) => [h.id, h]));
  const liveIds = new Set(live.map((j) => j.id));
  const rows: Row[] = live.map((job) => {
    const retriedBy = byId.get(job.id)?.retriedBy;
    return { ...job, ...(retriedBy !== undefined ? { retriedBy } : {}), fromHistory: false, legacy: false };
  });
  const ended = history.filter((h) => !liveIds.has(h.id)).sort((a, b) => b.at - a.at);
  return [...rows, ...ended.map(historyRow)];
}

export function rowPercent(row: Row): number {
  if (row.size > 0) return Math.min(100, Math.round((row.transferred / row.size) * 100));
  return row.state === "done" ? 100 : 0;
}

export function remainingSeconds(row: Row): number | null {
  if (row.state !== "running" || row.paused || !(row.speed !== undefined && row.speed > 0)) return null;
  return Math.max(0, (row.size - row.transferred) / row.speed);
}

export const STATE_KEYS: Readonly<Record<JobState, string>> = {
  running: "transfer.transferTree.stateRunning",
  queued: "transfer.transferTree.stateQueued",
  done: "transfer.transferTree.retriedDone",
  error: "transfer.transferTree.stateFailed",
  cancelled: "transfer.transferTree.stateCanceled",
  skipped: "transfer.transferTree.stateSkipped",
};

/** The retried label of a row that a retry replaced, or null. */
export function retriedLabel(row: Row, live: ReadonlyMap<string, TransferJob>, t: Translate): string | null {
  if (row.retriedBy === undefined) return null;
  const retry = live.get(row.retriedBy);
  if (!retry) return t("transfer.transferTree.retriedNoResult");
  const state = isActive(retry) ? t("transfer.transferTree.retriedRunning") : t(STATE_KEYS[retry.state]);
  return t("transfer.transferTree.retriedResult", { state });
}

export function retryAllowed(row: Row): boolean {
  // A request is planned anew, not retried.
  return (row.state === "error" || row.state === "cancelled") && !row.planning && (!row.fromHistory || row.direction !== "relay");
}

export interface LiveSummary {
  readonly active: number;
  readonly percent: number;
  readonly speed: number;
  readonly done: number;
  readonly failed: number;
  readonly paused: number;
  readonly total: number;
}

export function liveSummary(jobs: readonly TransferJob[]): LiveSummary {
  let size = 0;
  let moved = 0;
  let active = 0;
  let speed = 0;
  let done = 0;
  let failed = 0;
  let paused = 0;
  for (const job of jobs) {
    size += job.size;
    moved += job.state === "done" ? job.size : Math.min(job.transferred, job.size);
    if (isActive(job)) {
      active++;
      if (job.paused) paused++;
    }
    if (job.state === "running" && !job.paused) speed += job.speed ?? 0;
    if (job.state === "done") done++;
    if (job.state === "error") failed++;
  }
  const percent = size > 0 ? Math.round((moved / size) * 100) : jobs.length > 0 && active === 0 ? 100 : 0;
  return { active, percent, speed, done, failed, paused, total: jobs.length };
}

export interface FileNode {
  readonly kind: "file";
  readonly key: string;
  readonly name: string;
  readonly row: Row;
}

export interface FolderNode {
  readonly kind: "folder";
  readonly key: string;
  readonly name: string;
  /** Every row beneath the folder. */
  readonly rows: Row[];
  readonly children: TreeNode[];
}

export type TreeNode = FileNode | FolderNode;

export interface TaskNode {
  readonly kind: "task";
  readonly key: string;
  readonly legacy: boolean;
  readonly rows: readonly Row[];
  readonly requestedAt: number;
  readonly direction: Direction;
  readonly serverName: string;
  readonly sourceServerName: string;
  readonly bytesTotal: number;
  readonly bytesDone: number;
  readonly percent: number;
  readonly counts: Readonly<Record<JobState, number>>;
  readonly active: boolean;
  readonly from: string;
  readonly to: string;
  readonly children: readonly TreeNode[];
}

export const pathParts = (path: string) => path.split(/[/\\]/).filter((p) => p !== "");

const doneBytes = (row: Row) => (row.state === "done" ? row.size : Math.min(row.transferred, row.size));

/** A folder's share of bytes done over every row beneath it, skipped ones too. */
export function folderPercent(rows: readonly Row[]): number {
  let total = 0;
  let done = 0;
  for (const row of rows) {
    total += row.size;
    done += doneBytes(row);
  }
  return total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
}

function commonPrefix(rows: readonly Row[]): string[] {
  let prefix: string[] | null = null;
  for (const row of rows) {
    const parent = pathParts(row.remotePath).slice(0, -1);
    if (prefix === null) {
      prefix = parent;
      continue;
    }
    let n = 0;
    while (n < prefix.length && n < parent.length && prefix[n] === parent[n]) n++;
    prefix = prefix.slice(0, n);
  }
  return prefix ?? [];
}

function localFolder(localPath: string, p: string): string {
  const parts = pathParts(localPath).slice(0, -1);
  if (parts.length === 0) return p.slice(1);
  if (localPath.includes("\\")) return parts.join("\\");
  return (localPath.startsWith("/") ? "/" : "") + parts.join("/");
}

function route(first: Row, prefix: readonly string[], t: Translate): { from: string; to: string } {
  const p = "/" + prefix.join("/");
  const remote = `${first.serverName}:${p}`;
  if (first.direction === "relay") {
    const source = first.sourcePath ? "/" + pathParts(first.sourcePath).slice(0, -1).join("/") : "";
    return { from: `${first.sourceServerName ?? ""}:${source}`, to: remote };
  }
  const local = t("transfer.transferTree.localPrefix") + localFolder(first.localPath, p);
  return first.direction === "upload" ? { from: local, to: remote } : { from: remote, to: local };
}

function children(batchId: string, rows: readonly Row[], prefix: readonly string[]): TreeNode[] {
  const top: TreeNode[] = [];
  const folders = new Map<string, FolderNode>();
  for (const row of rows) {
    const parts = pathParts(row.remotePath);
    const rest = parts.slice(prefix.length);
    let level = top;
    for (let i = 0; i < rest.length - 1; i++) {
      const path = rest.slice(0, i + 1).join("/");
      let folder = folders.get(path);
      if (!folder) {
        folder = { kind: "folder", key: `f:${batchId}:${path}`, name: rest[i]!, rows: [], children: [] };
        folders.set(path, folder);
        level.push(folder);
      }
      folder.rows.push(row);
      level = folder.children;
    }
    level.push({ kind: "file", key: `j:${row.id}`, name: rest[rest.length - 1] ?? parts[parts.length - 1] ?? "", row });
  }
  return top;
}

function task(batchId: string, taskRows: Row[], t: Translate): TaskNode {
  const legacy = taskRows[0]!.legacy;
  const rows = legacy ? [...taskRows].sort((a, b) => (b.finishedAt ?? 0) - (a.finishedAt ?? 0)) : taskRows;
  const first = rows[0]!;
  const counts: Record<JobState, number> = { queued: 0, running: 0, done: 0, error: 0, cancelled: 0, skipped: 0 };
  let bytesTotal = 0;
  let bytesDone = 0;
  for (const row of rows) {
    counts[row.state]++;
    if (row.state === "skipped") continue;
    bytesTotal += row.size;
    bytesDone += doneBytes(row);
  }
  const allEnded = counts.done + counts.skipped === rows.length;
  const percent = bytesTotal > 0 ? Math.min(100, Math.round((bytesDone / bytesTotal) * 100)) : allEnded ? 100 : 0;
  const requestedAt = legacy ? 0 : first.requestedAt ?? Math.max(...rows.map((r) => r.finishedAt ?? 0));
  const prefix = commonPrefix(rows);
  return {
    kind: "task",
    key: `t:${batchId}`,
    legacy,
    rows,
    requestedAt,
    direction: first.direction,
    serverName: first.serverName,
    sourceServerName: first.sourceServerName ?? "",
    bytesTotal,
    bytesDone,
    percent,
    counts,
    active: counts.queued + counts.running > 0,
    ...route(first, prefix, t),
    children: children(batchId, rows, prefix),
  };
}

/** The rows grouped into tasks, in display order. */
export function buildTree(rows: readonly Row[], t: Translate, locale?: string): TaskNode[] {
  const groups = new Map<string, Row[]>();
  for (const row of rows) {
    const group = groups.get(row.batchId);
    if (group) group.push(row);
    else groups.set(row.batchId, [row]);
  }
  const tasks = [...groups].map(([batchId, group]) => task(batchId, group, t));
  return tasks.sort((a, b) =>
    Number(a.legacy) - Number(b.legacy) || b.requestedAt - a.requestedAt || a.serverName.localeCompare(b.serverName, locale));
}

const SUMMARY_ORDER: readonly JobState[] = ["running", "queued", "done", "error", "cancelled", "skipped"];

export function taskSummary(node: TaskNode, t: Translate): string {
  return SUMMARY_ORDER.filter((s) => node.counts[s] > 0).map((s) => `${t(STATE_KEYS[s])} ${node.counts[s]}`).join(" · ");
}

export type FilterId = "all" | "active" | "queued" | "done" | "failed" | "cancelled" | "skipped";
export const FILTERS: readonly FilterId[] = ["all", "active", "queued", "done", "failed", "cancelled", "skipped"];

export function passes(filter: FilterId, row: Row, live: ReadonlyMap<string, TransferJob>): boolean {
  switch (filter) {
    case "all": return true;
    case "active": return row.state === "running";
    case "failed": return row.state === "error" && !(row.retriedBy !== undefined && live.get(row.retriedBy)?.state === "done");
    default: return row.state === filter;
  }
}

function prune(nodes: readonly TreeNode[], keep: (row: Row) => boolean): TreeNode[] {
  const out: TreeNode[] = [];
  for (const node of nodes) {
    if (node.kind === "file") {
      if (keep(node.row)) out.push(node);
      continue;
    }
    const kids = prune(node.children, keep);
    if (kids.length > 0) out.push({ ...node, children: kids });
  }
  return out;
}

/** The tasks with only the rows the filter lets through, and the folders that still hold some. */
export function filterTree(tasks: readonly TaskNode[], filter: FilterId, live: ReadonlyMap<string, TransferJob>): TaskNode[] {
  if (filter === "all") return [...tasks];
  const out: TaskNode[] = [];
  for (const node of tasks) {
    const kids = prune(node.children, (row) => passes(filter, row, live));
    if (kids.length > 0) out.push({ ...node, children: kids });
  }
  return out;
}

export interface Expansion {
  readonly opened: ReadonlySet<string>;
  readonly closed: ReadonlySet<string>;
}

export const isOpen = (key: string, taskActive: boolean, e: Expansion) =>
  e.opened.has(key) ? true : e.closed.has(key) ? false : taskActive;

/** The user's choice after flipping the node's current state. */
export function toggled(key: string, taskActive: boolean, e: Expansion): Expansion {
  const opened = new Set(e.opened);
  const closed = new Set(e.closed);
  if (isOpen(key, taskActive, e)) {
    opened.delete(key);
    closed.add(key);
  } else {
    closed.delete(key);
    opened.add(key);
  }
  return { opened, closed };
}

export function visibleKeys(tasks: readonly TaskNode[], e: Expansion): string[] {
  const keys: string[] = [];
  const walk = (nodes: readonly TreeNode[], active: boolean) => {
    for (const node of nodes) {
      keys.push(node.key);
      if (node.kind === "folder" && isOpen(node.key, active, e)) walk(node.children, active);
    }
  };
  for (const node of tasks) {
    keys.push(node.key);
    if (isOpen(node.key, node.active, e)) walk(node.children, node.active);
  }
  return keys;
}

export interface Selection {
  readonly keys: ReadonlySet<string>;
  readonly anchor: string | null;
}

export const NO_SELECTION: Selection = { keys: new Set(), anchor: null };

export function clickSelect(sel: Selection, key: string, mods: { ctrl: boolean; shift: boolean }, visible: readonly string[]): Selection {
  const anchorAt = sel.anchor === null ? -1 : visible.indexOf(sel.anchor);
  if (mods.shift && anchorAt >= 0) {
    const at = visible.indexOf(key);
    const range = visible.slice(Math.min(anchorAt, at), Math.max(anchorAt, at) + 1);
    const keys = new Set(mods.ctrl ? sel.keys : []);
    for (const k of range) keys.add(k);
    return { keys, anchor: sel.anchor };
  }
  if (mods.ctrl) {
    const keys = new Set(sel.keys);
    if (keys.has(key)) keys.delete(key);
    else keys.add(key);
    return { keys, anchor: key };
  }
  return { keys: new Set([key]), anchor: key };
}

/** The rows of every selected task, folder and file, each once, in tree order. */
export function selectedRows(tasks: readonly TaskNode[], keys: ReadonlySet<string>): Row[] {
  const seen = new Set<string>();
  const out: Row[] = [];
  const add = (row: Row) => {
    if (seen.has(row.id)) return;
    seen.add(row.id);
    out.push(row);
  };
  const walk = (nodes: readonly TreeNode[], all: boolean) => {
    for (const node of nodes) {
      const chosen = all || keys.has(node.key);
      if (node.kind === "file") {
        if (chosen) add(node.row);
      } else {
        walk(node.children, chosen);
      }
    }
  };
  for (const node of tasks) walk(node.children, keys.has(node.key));
  return out;
}

/** The parent folder of a path, or the path itself when it has none. */
export function parentOf(path: string): string {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (at < 0) return path;
  if (at === 0) return path.slice(0, 1);
  // "C:\file" keeps the drive's root.
  if (at === 2 && path[1] === ":") return path.slice(0, 3);
  return path.slice(0, at);
}
