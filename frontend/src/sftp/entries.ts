import { collatedCompare } from "../format";
import { isWindowsDrivePath } from "./paths";

/** One entry of a folder listing as "sftp:list" and "local:list" answer it. */
export interface FileEntry {
  readonly name: string;
  readonly kind: "file" | "dir" | "link" | "other" | string;
  readonly size: number;
  readonly mtime: number;
  readonly mode: number;
  readonly uid?: number;
  readonly gid?: number;
  readonly linkToDir?: boolean;
}

export interface DirListing {
  readonly path: string;
  readonly entries: readonly FileEntry[];
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The usable part of a listing answer; entries without a text name are dropped. */
export function readListing(value: unknown, fallbackPath: string): DirListing {
  const o = (typeof value === "object" && value !== null ? value : {}) as { path?: unknown; entries?: unknown };
  const entries = Array.isArray(o.entries) ? o.entries : [];
  return {
    path: typeof o.path === "string" ? o.path : fallbackPath,
    entries: entries
      .filter((e): e is Record<string, unknown> => typeof e === "object" && e !== null && typeof (e as { name?: unknown }).name === "string")
      .map((e) => ({
        name: e.name as string,
        kind: typeof e.kind === "string" ? e.kind : "other",
        size: num(e.size),
        mtime: num(e.mtime),
        mode: num(e.mode),
        ...(typeof e.uid === "number" ? { uid: e.uid } : {}),
        ...(typeof e.gid === "number" ? { gid: e.gid } : {}),
        ...(typeof e.linkToDir === "boolean" ? { linkToDir: e.linkToDir } : {}),
      })),
  };
}

export function isFolder(e: Pick<FileEntry, "kind" | "linkToDir">): boolean {
  return e.kind === "dir" || (e.kind === "link" && e.linkToDir === true);
}

/** A name the pane can act on: one path component. */
export function isOperableName(name: string): boolean {
  return name !== "" && name !== "." && name !== ".." && !name.includes("/") && !name.includes("\0");
}

/**
 * The name as text to show: control characters and replacement characters of
 * invalid UTF-8 are made visible so a name cannot pass for another.
 */
/** The temporary name a transfer writes under until its copy is whole. */
export const PARTIAL_SUFFIX = ".varnhelm-part";

/** An unfinished transfer's file, never the file it will become. */
export const isPartialTransfer = (e: FileEntry) => e.kind === "file" && e.name.endsWith(PARTIAL_SUFFIX);

export function visibleName(name: string): string {
  // eslint-disable-next-line no-control-regex
  return name.replace(/[\u0000-\u001f\u007f-\u009f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, "0")}`)
    .replace(/\ufffd/g, "\\ufffd");
}

export type SortKey = "name" | "size" | "mtime" | "mode";
export interface Sort {
  readonly key: SortKey;
  readonly ascending: boolean;
}

const compareNames = collatedCompare(undefined, { numeric: true, sensitivity: "base" });

/** Folders first in both directions; equal keys by name; descending reverses the rest. */
export function sortEntries(entries: readonly FileEntry[], sort: Sort): FileEntry[] {
  const dir = sort.ascending ? 1 : -1;
  return [...entries].sort((a, b) => {
    const fa = isFolder(a);
    const fb = isFolder(b);
    if (fa !== fb) return fa ? -1 : 1;
    let c = sort.key === "name" ? 0 : a[sort.key] - b[sort.key];
    if (c === 0) c = compareNames(a.name, b.name);
    return c * dir;
  });
}

/** A remote pane that shows a Windows server. */
export function isWindowsServer(path: string, entries: readonly FileEntry[]): boolean {
  if (isWindowsDrivePath(path)) return true;
  return path === "/" && entries.length > 0 && entries.every((e) => /^[A-Za-z]:$/.test(e.name));
}

/** "drwxr-xr-x 755". */
export function permissionText(e: FileEntry): string {
  const type = isFolder(e) && e.kind === "dir" ? "d" : e.kind === "link" ? "l" : "-";
  const bits = "rwxrwxrwx";
  let letters = "";
  for (let i = 0; i < 9; i++) letters += e.mode & (256 >> i) ? bits[i] : "-";
  return `${type}${letters} ${(e.mode & 0o777).toString(8)}`;
}

/** A listing error that means the folder may not be opened. */
export function isDenial(error: { detail?: unknown; message?: unknown }): boolean {
  if (error.detail === "permission_denied") return true;
  const text = typeof error.message === "string" ? error.message : "";
  return /EACCES|EPERM|permission denied/i.test(text);
}
