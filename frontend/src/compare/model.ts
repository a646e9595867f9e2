/*
 * The folder comparison as the compare view shows it: the records of
 * "compare:run", display categories, the options and sides it sends, full
 * paths of a row and the copy plan for the transfer queue. Pure functions.
 */

export type FileKind = "dir" | "file" | "link" | "other";
export type Status = "same" | "leftOnly" | "rightOnly" | "different" | "typeMismatch" | "contentDiffers" | "unverified";
export type SideName = "left" | "right";

export interface EntryMeta {
  readonly kind: FileKind;
  readonly size: number;
  readonly mtime: number | null;
}

export interface CompareItem {
  readonly relPath: string;
  readonly status: Status;
  readonly left?: EntryMeta;
  readonly right?: EntryMeta;
  readonly sizeDiffers?: boolean;
  readonly newer?: SideName;
  readonly caseNames?: { readonly left: string; readonly right: string };
}

export interface WalkError {
  readonly relPath: string;
  readonly side: SideName;
  readonly message: string;
}

/** A side as it was sent: its kind, the sent path and its connection. */
export interface SideEnd {
  readonly kind: "local" | "remote";
  readonly root: string;
  readonly sftpId?: string;
}

export interface CompareResult {
  readonly options?: { readonly recursive?: boolean; readonly maxEntries?: number };
  readonly items: readonly CompareItem[];
  readonly truncated: boolean;
  readonly errors: readonly WalkError[];
  readonly durationMs: number;
  readonly leftEnd: SideEnd;
  readonly rightEnd: SideEnd;
}

// ---- categories ----

export type Category = "leftOnly" | "rightOnly" | "size" | "newer" | "content" | "unverified" | "type" | "same";
export type Tone = "only" | "size" | "newer" | "content" | "muted" | "type" | "same";

export interface CategoryInfo {
  readonly id: Category;
  readonly icon: string;
  readonly labelKey: string;
  readonly tone: Tone;
}

/** In display order. */
export const CATEGORIES: readonly CategoryInfo[] = [
  { id: "leftOnly", icon: "chevron-left", labelKey: "sftp.diffLabels.categoryLeftOnly", tone: "only" },
  { id: "rightOnly", icon: "chevron-right", labelKey: "sftp.diffLabels.categoryRightOnly", tone: "only" },
  { id: "size", icon: "arrow-left-right", labelKey: "sftp.diffLabels.size", tone: "size" },
  { id: "newer", icon: "clock", labelKey: "sftp.diffLabels.newer", tone: "newer" },
  { id: "content", icon: "file-diff", labelKey: "sftp.diffLabels.content", tone: "content" },
  { id: "unverified", icon: "help-circle", labelKey: "sftp.diffLabels.categoryUnverified", tone: "muted" },
  { id: "type", icon: "alert-triangle", labelKey: "sftp.diffLabels.categoryType", tone: "type" },
  { id: "same", icon: "check", labelKey: "sftp.diffLabels.categorySame", tone: "same" },
];

export const categoryInfo = (c: Category): CategoryInfo => CATEGORIES.find((i) => i.id === c)!;

export const DEFAULT_FILTER: ReadonlySet<Category> = new Set(CATEGORIES.map((c) => c.id).filter((c) => c !== "same"));

/** Categories whose legend chip shows even with a count of 0. */
const ALWAYS_SHOWN: ReadonlySet<Category> = new Set(["same", "leftOnly", "rightOnly", "size"]);

export function categoryOf(item: CompareItem): Category {
  switch (item.status) {
    case "typeMismatch":
      return "type";
    case "contentDiffers":
      return "content";
    case "different":
      return item.sizeDiffers === false && item.newer !== undefined ? "newer" : "size";
    default:
      return item.status;
  }
}

export const isSelectable = (item: CompareItem) => item.status !== "same" && item.status !== "unverified";

export function categoryCounts(items: readonly CompareItem[]): Map<Category, number> {
  const counts = new Map<Category, number>(CATEGORIES.map((c) => [c.id, 0]));
  for (const item of items) {
    const c = categoryOf(item);
    counts.set(c, counts.get(c)! + 1);
  }
  return counts;
}

export const legendCategories = (counts: ReadonlyMap<Category, number>) =>
  CATEGORIES.filter((c) => ALWAYS_SHOWN.has(c.id) || (counts.get(c.id) ?? 0) > 0);

/** The text of an empty table, by why nothing is shown. */
export function emptyTextKey(items: readonly CompareItem[], filter: ReadonlySet<Category>, counts: ReadonlyMap<Category, number>): string {
  if (items.length === 0) return "sftp.compareView.bothEmpty";
  const differences = CATEGORIES.some((c) => c.id !== "same" && (counts.get(c.id) ?? 0) > 0);
  if (!filter.has("same") && !differences) return "sftp.compareView.noDifferences";
  return "sftp.compareView.nothingShown";
}

/** "Select all" is checked when a selectable row is shown and every shown selectable row is selected. */
export function allShownSelected(shown: readonly CompareItem[], selection: ReadonlySet<string>): boolean {
  const selectable = shown.filter(isSelectable);
  return selectable.length > 0 && selectable.every((i) => selection.has(i.relPath));
}

// ---- what a run sends ----

export interface SideConfig {
  readonly kind: "local" | "remote";
  readonly serverId: string;
  readonly path: string;
}

export interface OptionsForm {
  readonly recursive: boolean;
  readonly compareMtime: boolean;
  readonly mtimeToleranceSec: string | number;
  readonly ignoreText: string;
  readonly maxEntries: string | number;
  readonly verifyContent: boolean;
}

export const DEFAULT_OPTIONS: OptionsForm = {
  recursive: true, compareMtime: false, mtimeToleranceSec: 2, ignoreText: "", maxEntries: 50000, verifyContent: true,
};

const fieldNumber = (v: string | number) => (typeof v === "number" ? v : v.trim() === "" ? NaN : Number(v));

export function splitIgnore(text: string): string[] {
  return text.split(/[\r\n,]/).map((p) => p.trim()).filter((p) => p !== "");
}

export function runOptions(form: OptionsForm, hashMaxBytes: unknown): Record<string, unknown> {
  const tolerance = fieldNumber(form.mtimeToleranceSec);
  const max = Math.floor(fieldNumber(form.maxEntries));
  return {
    recursive: form.recursive,
    compareMtime: form.compareMtime,
    mtimeToleranceSec: Number.isFinite(tolerance) ? Math.max(0, tolerance) : 0,
    ignore: splitIgnore(form.ignoreText),
    maxEntries: Number.isFinite(max) && max !== 0 ? Math.max(1, max) : 50000,
    verifyContent: form.verifyContent,
    ...(hashMaxBytes !== undefined && hashMaxBytes !== null ? { hashMaxBytes } : {}),
  };
}

export type SideRequest =
  | { readonly ok: true; readonly side: { kind: "local"; path: string } | { kind: "remote"; sftpId: string; path: string } }
  | { readonly ok: false; readonly errorKey: string };

/** The side object of "compare:run", or the reason it cannot be sent. */
export function sideRequest(config: SideConfig, connection: { readonly id: string | null; readonly ready: boolean } | null): SideRequest {
  const path = config.path.trim();
  if (path === "") return { ok: false, errorKey: "sftp.compareView.enterFolder" };
  if (config.kind === "local") return { ok: true, side: { kind: "local", path } };
  if (config.serverId === "") return { ok: false, errorKey: "sftp.compareView.selectServer" };
  if (!connection?.ready || !connection.id) return { ok: false, errorKey: "sftp.compareView.notConnected" };
  return { ok: true, side: { kind: "remote", sftpId: connection.id, path } };
}

// ---- paths ----

const usesBackslash = (root: string) => root.includes("\\") && !root.includes("/");

/** A row's path on a side, in the separator style of a local root. */
export function fullPath(end: SideEnd, relPath: string): string {
  if (relPath === "") return end.root;
  const back = end.kind === "local" && usesBackslash(end.root);
  const sep = back ? "\\" : "/";
  const rel = back ? relPath.replaceAll("/", "\\") : relPath;
  return end.root.endsWith(sep) ? end.root + rel : end.root + sep + rel;
}

/** Appends relPath's segments one by one, in the path's own separator style. */
export function joinSegments(base: string, relPath: string): string {
  let path = base;
  for (const segment of relPath === "" ? [] : relPath.split("/")) {
    const sep = usesBackslash(path) || /^[A-Za-z]:$/.test(path) ? "\\" : "/";
    path = path.endsWith(sep) ? path + segment : path + sep + segment;
  }
  return path;
}

export const parentRel = (relPath: string) => relPath.slice(0, Math.max(0, relPath.lastIndexOf("/")));

/** The folder that "open in the file browser" shows for a row on a side. */
export function folderToOpen(end: SideEnd, item: CompareItem, side: SideName): string {
  const meta = item[side];
  const rel = meta?.kind === "dir" ? item.relPath : parentRel(item.relPath);
  const path = fullPath(end, rel);
  return path === "" ? "/" : path;
}

// ---- copy planning ----

export type Direction = "toRight" | "toLeft";

export interface Skipped {
  readonly relPath: string;
  readonly reasonKey: string;
}

export type Plan =
  | { readonly ok: false; readonly errorKey: string }
  | {
    readonly ok: true;
    readonly requests: readonly Record<string, unknown>[];
    readonly files: number;
    readonly folders: number;
    readonly bytes: number;
    readonly overwrites: number;
    readonly skipped: readonly Skipped[];
  };

function safeRel(relPath: string): boolean {
  if (relPath === "") return false;
  return relPath.split("/").every((s) => s !== "" && s !== "." && s !== ".." && !s.includes("\0") && !s.includes("\\"));
}

/** What copying the selected rows toward one side queues, and what it leaves out. */
export function planCopy(result: CompareResult | null, selection: Iterable<string>, direction: Direction, policy: string): Plan {
  if (!result) return { ok: false, errorKey: "sftp.compareView.noResult" };
  const [from, to]: [SideName, SideName] = direction === "toRight" ? ["left", "right"] : ["right", "left"];
  const source = direction === "toRight" ? result.leftEnd : result.rightEnd;
  const target = direction === "toRight" ? result.rightEnd : result.leftEnd;
  if (source.kind === "local" && target.kind === "local") return { ok: false, errorKey: "sftp.syncPlan.localToLocal" };
  if ((source.kind === "remote" && !source.sftpId) || (target.kind === "remote" && !target.sftpId)) {
    return { ok: false, errorKey: "sftp.syncPlan.noRemote" };
  }
  const recursive = result.options?.recursive === true;
  const byPath = new Map(result.items.map((i) => [i.relPath, i]));
  const files: CompareItem[] = [];
  const plannedFiles = new Set<string>();
  const folders: CompareItem[] = [];
  const skipped: Skipped[] = [];
  const skip = (relPath: string, reasonKey: string) => skipped.push({ relPath, reasonKey });
  const planFile = (item: CompareItem) => {
    if (plannedFiles.has(item.relPath)) return;
    plannedFiles.add(item.relPath);
    files.push(item);
  };

  for (const relPath of new Set(selection)) {
    const item = byPath.get(relPath);
    if (!item) continue;
    const src = item[from];
    const dst = item[to];
    if (!safeRel(relPath)) skip(relPath, "sftp.syncPlan.badPath");
    else if (!src) skip(relPath, "sftp.syncPlan.notInSource");
    else if (item.status === "unverified") skip(relPath, "sftp.syncPlan.sameSizeUnverified");
    else if (item.status === "same") skip(relPath, src.kind === "dir" ? "sftp.syncPlan.folderSelectInside" : "sftp.syncPlan.alreadySame");
    else if (src.kind === "file") {
      if (dst && dst.kind !== "file") skip(relPath, "sftp.syncPlan.targetOtherKind");
      else planFile(item);
    } else if (src.kind === "dir") {
      if (dst) skip(relPath, "sftp.syncPlan.targetFileExists");
      else if (!recursive) folders.push(item);
      else {
        const prefix = `${relPath}/`;
        let planned = 0;
        for (const inner of result.items) {
          if (!inner.relPath.startsWith(prefix) || !inner[from] || inner[to] || !safeRel(inner.relPath)) continue;
          const kind = inner[from].kind;
          if (kind === "file") {
            planFile(inner);
            planned++;
          } else if (kind !== "dir") skip(inner.relPath, "sftp.syncPlan.linksNotCopied");
        }
        if (planned === 0) skip(relPath, "sftp.syncPlan.nothingToCopy");
      }
    } else skip(relPath, "sftp.syncPlan.linksNotCopied");
  }

  const base: Record<string, unknown> = source.kind === "local"
    ? { sftpId: target.sftpId, direction: "upload" }
    : target.kind === "local"
      ? { sftpId: source.sftpId, direction: "download" }
      : { sftpId: target.sftpId, sourceSftpId: source.sftpId, direction: "relay" };
  const request = (extra: Record<string, unknown>) => ({ ...base, sources: [], targetDir: target.root, conflict: policy, ...extra });
  const requests: Record<string, unknown>[] = [];
  if (files.length > 0) {
    requests.push(request({
      items: files.map((f) => ({ source: joinSegments(source.root, f.relPath), target: joinSegments(target.root, f.relPath) })),
    }));
  }
  const byParent = new Map<string, string[]>();
  for (const folder of folders) {
    const parent = parentRel(folder.relPath);
    byParent.set(parent, [...(byParent.get(parent) ?? []), joinSegments(source.root, folder.relPath)]);
  }
  for (const [parent, sources] of byParent) requests.push(request({ sources, targetDir: joinSegments(target.root, parent) }));

  return {
    ok: true,
    requests,
    files: files.length,
    folders: folders.length,
    bytes: files.reduce((sum, f) => sum + (f[from]?.size ?? 0), 0),
    overwrites: files.filter((f) => f[to] !== undefined).length,
    skipped,
  };
}

/** Copying needs a remote side. */
export const bothLocal = (left: { readonly kind: string }, right: { readonly kind: string }) => left.kind === "local" && right.kind === "local";

// ---- sync status ----

export interface JobLike {
  readonly batchId: string;
  readonly state: string;
}

export type SyncStatus =
  | { readonly kind: "preparing" }
  | { readonly kind: "running"; readonly done: number; readonly total: number }
  | { readonly kind: "finished"; readonly done: number; readonly failed: number; readonly skipped: number; readonly canceled: number };

export function syncStatus(jobs: readonly JobLike[], batchIds: readonly string[]): SyncStatus {
  const ids = new Set(batchIds);
  const mine = jobs.filter((j) => ids.has(j.batchId));
  const count = (state: string) => mine.filter((j) => j.state === state).length;
  if (mine.length === 0) return { kind: "preparing" };
  if (mine.some((j) => j.state === "queued" || j.state === "running")) {
    return { kind: "running", done: mine.filter((j) => j.state !== "queued" && j.state !== "running").length, total: mine.length };
  }
  return { kind: "finished", done: count("done"), failed: count("error"), skipped: count("skipped"), canceled: count("cancelled") };
}

/** Reads the answer of "compare:run" leniently: anything malformed becomes empty. */
export function readResult(value: unknown, leftEnd: SideEnd, rightEnd: SideEnd): CompareResult {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const options = typeof v.options === "object" && v.options !== null ? (v.options as CompareResult["options"]) : undefined;
  return {
    ...(options ? { options } : {}),
    items: Array.isArray(v.items) ? (v.items as CompareItem[]).filter((i) => typeof i?.relPath === "string") : [],
    truncated: v.truncated === true,
    errors: Array.isArray(v.errors) ? (v.errors as WalkError[]) : [],
    durationMs: typeof v.durationMs === "number" ? v.durationMs : 0,
    leftEnd,
    rightEnd,
  };
}
