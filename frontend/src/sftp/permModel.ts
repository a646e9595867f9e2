import { isFolder, type FileEntry } from "./entries";

/*
 * The permission dialog's model: twelve cells that the selected entries share
 * or not, the octal text, and the set/clear spec sent to "sftp:chmodEach".
 */

export const CELL_BITS = [256, 128, 64, 32, 16, 8, 4, 2, 1, 2048, 1024, 512] as const;
export const SPECIAL_CELLS = [9, 10, 11] as const;
const SPECIALS = 3584;

export type Cell = true | false | "mixed";

export interface PermState {
  readonly cells: readonly Cell[];
  readonly touched: ReadonlySet<number>;
  readonly octal: string;
  readonly withSpecials: boolean;
}

export function cellsOf(modes: readonly number[]): Cell[] {
  return CELL_BITS.map((bit) => {
    const on = modes.filter((m) => (m & bit) !== 0).length;
    return on === 0 ? false : on === modes.length ? true : "mixed";
  });
}

/** Empty while a cell is mixed. */
export function octalOf(cells: readonly Cell[], withSpecials: boolean): string {
  if (cells.some((c) => c === "mixed")) return "";
  const digit = (from: number) => (cells[from] ? 4 : 0) + (cells[from + 1] ? 2 : 0) + (cells[from + 2] ? 1 : 0);
  const std = `${digit(0)}${digit(3)}${digit(6)}`;
  return withSpecials ? `${digit(9)}${std}` : std;
}

export function initialPerm(entries: readonly FileEntry[]): PermState {
  const modes = entries.map((e) => e.mode);
  const cells = cellsOf(modes);
  const withSpecials = modes.some((m) => (m & SPECIALS) !== 0);
  return { cells, touched: new Set(), octal: octalOf(cells, withSpecials), withSpecials };
}

export function hasSpecials(entries: readonly FileEntry[]): boolean {
  return entries.some((e) => (e.mode & SPECIALS) !== 0);
}

export function clickCell(state: PermState, index: number): PermState {
  const cells = [...state.cells];
  cells[index] = cells[index] !== true;
  const touched = new Set(state.touched);
  touched.add(index);
  return { ...state, cells, touched, octal: octalOf(cells, state.withSpecials) };
}

/** Typing in the octal field: digits 0-7, at most four; three or four digits set the cells. */
export function typeOctal(state: PermState, text: string): PermState {
  const octal = text.replace(/[^0-7]/g, "").slice(0, 4);
  if (octal.length < 3) return { ...state, octal };
  const value = parseInt(octal, 8);
  const cells = [...state.cells];
  for (let i = 0; i < 9; i++) cells[i] = (value & CELL_BITS[i]) !== 0;
  const touched = new Set(state.touched);
  if (octal.length === 4) {
    for (const i of SPECIAL_CELLS) {
      cells[i] = (value & CELL_BITS[i]) !== 0;
      touched.add(i);
    }
  }
  return { ...state, cells, touched, octal };
}

export function canApply(state: PermState): boolean {
  return state.cells.some((c) => c === "mixed") || state.octal.length === 3 || state.octal.length === 4;
}

export type Scope = "all" | "dirs" | "files";

export interface ChmodSpec {
  readonly set: number;
  readonly clear: number;
  readonly recursive: boolean;
  readonly scope?: Scope;
  readonly stripFileExec?: boolean;
}

/** Every settled cell clears its bit and sets it when true; specials only when touched. */
export function buildSpec(state: PermState, options: { recursive: boolean; scope: Scope; stripFileExec: boolean }): ChmodSpec {
  let set = 0;
  let clear = 0;
  state.cells.forEach((c, i) => {
    if (c === "mixed" || (i >= 9 && !state.touched.has(i))) return;
    clear |= CELL_BITS[i];
    if (c === true) set |= CELL_BITS[i];
  });
  if (!options.recursive) return { set, clear, recursive: false };
  return { set, clear, recursive: true, scope: options.scope, stripFileExec: options.scope !== "dirs" && options.stripFileExec };
}

export function offersRecursive(entries: readonly FileEntry[]): boolean {
  return entries.some(isFolder);
}

export interface PathResult {
  readonly path: string;
  readonly ok: boolean;
  readonly error?: string | null;
}

export function readResults(value: unknown): PathResult[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((r): r is Record<string, unknown> => typeof r === "object" && r !== null && typeof (r as { path?: unknown }).path === "string")
    .map((r) => ({ path: r.path as string, ok: r.ok === true, error: typeof r.error === "string" ? r.error : null }));
}

export interface FailureSummary {
  readonly total: number;
  readonly failed: readonly PathResult[];
  readonly text: string;
}

export function failureSummary(results: readonly PathResult[], t: (key: string, args?: Record<string, unknown>) => string): FailureSummary {
  const failed = results.filter((r) => !r.ok);
  let text = "";
  if (failed.length > 0) {
    text = results.length === 1 ? failed[0].error || t("sftp.permModel.failed") : t("sftp.permModel.someFailed", { failed: failed.length, total: results.length });
  }
  return { total: results.length, failed, text };
}

// Windows servers only know the read-only mark, which SFTP shows as the write bits.
export const READ_ONLY_SET: ChmodSpec & { scope: Scope } = { set: 0, clear: 146, recursive: false, scope: "files" };
export const READ_ONLY_CLEAR: ChmodSpec & { scope: Scope } = { set: 128, clear: 0, recursive: false, scope: "files" };

export function isReadOnly(e: FileEntry): boolean {
  return !isFolder(e) && (e.mode & 128) === 0;
}

/** The files a read-only toggle sends: those not already in the wanted state, never folders. */
export function readOnlyTargets<T extends { entry: FileEntry }>(items: readonly T[], makeReadOnly: boolean): T[] {
  return items.filter(({ entry }) => !isFolder(entry) && isReadOnly(entry) !== makeReadOnly);
}

/* Owner dialog */

export interface IdNames {
  readonly users: Readonly<Record<string, string>>;
  readonly groups: Readonly<Record<string, string>>;
  readonly me?: { readonly name?: string; readonly uid?: number; readonly gids?: readonly number[] };
}

export function readIdNames(value: unknown): IdNames {
  const o = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const map = (v: unknown): Record<string, string> => {
    if (typeof v !== "object" || v === null) return {};
    return Object.fromEntries(Object.entries(v).filter(([, n]) => typeof n === "string")) as Record<string, string>;
  };
  const me = typeof o.me === "object" && o.me !== null ? (o.me as IdNames["me"]) : undefined;
  return { users: map(o.users), groups: map(o.groups), ...(me ? { me } : {}) };
}

/** The owner or group text a field starts with: the shared id's name, or the id, or empty. */
export function initialIdText(ids: readonly (number | undefined)[], names: Readonly<Record<string, string>>): string {
  if (ids.length === 0 || ids[0] === undefined || ids.some((id) => id !== ids[0])) return "";
  return names[String(ids[0])] ?? String(ids[0]);
}

export type Resolved = { kind: "keep" } | { kind: "id"; id: number } | { kind: "notFound" };

const MAX_ID = 4294967294;

export function resolveId(text: string, names: Readonly<Record<string, string>>): Resolved {
  const t = text.trim();
  if (t === "") return { kind: "keep" };
  if (/^\d+$/.test(t)) {
    const n = Number(t);
    return n <= MAX_ID ? { kind: "id", id: n } : { kind: "notFound" };
  }
  const found = Object.entries(names).find(([, name]) => name === t);
  return found ? { kind: "id", id: Number(found[0]) } : { kind: "notFound" };
}

export type OwnerRequest = { ok: true; uid: number | null; gid: number | null } | { ok: false; key: string; args?: Record<string, string> };

export function ownerRequest(owner: string, group: string, names: IdNames, ownerDisabled: boolean): OwnerRequest {
  const u = ownerDisabled ? ({ kind: "keep" } as Resolved) : resolveId(owner, names.users);
  if (u.kind === "notFound") return { ok: false, key: "sftp.chownDialog.ownerNotFound", args: { owner } };
  const g = resolveId(group, names.groups);
  if (g.kind === "notFound") return { ok: false, key: "sftp.chownDialog.groupNotFound", args: { group } };
  if (u.kind === "keep" && g.kind === "keep") return { ok: false, key: "sftp.chownDialog.needOne" };
  return { ok: true, uid: u.kind === "id" ? u.id : null, gid: g.kind === "id" ? g.id : null };
}

/** Only root changes owners; other accounts only regroup. */
export function ownerFieldDisabled(names: IdNames): boolean {
  return typeof names.me?.uid === "number" && names.me.uid !== 0;
}

export interface IdChoice {
  readonly id: number;
  readonly name: string;
  readonly mine?: boolean;
}

/** The combobox list: at most 40, own groups first, then id 0, then by name. */
export function idChoices(names: Readonly<Record<string, string>>, text: string, mine?: readonly number[]): IdChoice[] {
  const q = text.trim().toLowerCase();
  const own = mine ? new Set(mine) : null;
  return Object.entries(names)
    .map(([id, name]) => ({ id: Number(id), name, ...(own ? { mine: own.has(Number(id)) } : {}) }))
    .filter((c) => q === "" || c.name.toLowerCase().includes(q) || String(c.id).startsWith(q))
    .sort((a, b) => Number(b.mine === true) - Number(a.mine === true) || Number(b.id === 0) - Number(a.id === 0) || a.name.localeCompare(b.name))
    .slice(0, 40);
}
