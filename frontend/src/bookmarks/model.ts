/*
 * Path favourites as the bookmark channels carry them, and the rules of the
 * views around them: scopes, names, forms, requests and reordering.
 */

export interface Bookmark {
  readonly id: string;
  readonly serverId: string | null;
  readonly name: string;
  readonly order?: unknown;
  readonly localPath?: string;
  readonly remotePath?: string;
  readonly syncBrowse?: boolean;
  readonly dirCompare?: boolean;
  readonly [member: string]: unknown;
}

/** The favourites of an answer; entries without a text id are left out. */
export function readBookmarks(value: unknown): Bookmark[] {
  if (!Array.isArray(value)) return [];
  return value.filter((e): e is Bookmark => typeof e === "object" && e !== null && typeof (e as { id?: unknown }).id === "string");
}

const orderNumber = (b: Bookmark) => {
  const n = Number(b.order ?? 0);
  return Number.isNaN(n) ? 0 : n;
};

/** The favourites of one server (or the global ones for null), by order. */
export function scopeList(list: readonly Bookmark[], serverId: string | null): Bookmark[] {
  return list
    .filter((b) => (serverId === null ? b.serverId === null : b.serverId === serverId))
    .sort((a, b) => orderNumber(a) - orderNumber(b));
}

/** The last component of a path once trailing separators are removed; "/" when nothing is left. */
export function lastComponent(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const name = trimmed.slice(Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\")) + 1);
  return name === "" ? "/" : name;
}

export interface Location {
  readonly local: string;
  /** Empty while the remote side is not connected. */
  readonly remote: string;
}

export interface Options {
  readonly syncBrowse: boolean;
  readonly dirCompare: boolean;
}

/** The name a quick save or a new form gets from the current location. */
export function nameFromLocation(location: Location): string {
  return lastComponent(location.remote !== "" ? location.remote : location.local);
}

/** The request of a quick save, or null when there is no location to save. */
export function quickSaveRequest(serverId: string, location: Location, options: Options): Record<string, unknown> | null {
  if (location.local === "" && location.remote === "") return null;
  return {
    serverId,
    name: nameFromLocation(location),
    ...(location.local !== "" ? { localPath: location.local } : {}),
    ...(location.remote !== "" ? { remotePath: location.remote } : {}),
    ...(options.syncBrowse ? { syncBrowse: true } : {}),
    ...(options.dirCompare ? { dirCompare: true } : {}),
  };
}

/** The manager's editor content. */
export interface Form {
  readonly id: string | null;
  readonly name: string;
  readonly scope: "server" | "global";
  readonly localPath: string;
  readonly remotePath: string;
  readonly syncBrowse: boolean;
  readonly dirCompare: boolean;
}

export function formOf(b: Bookmark): Form {
  return {
    id: b.id,
    name: b.name,
    scope: b.serverId === null ? "global" : "server",
    localPath: b.localPath ?? "",
    remotePath: b.remotePath ?? "",
    syncBrowse: b.syncBrowse === true,
    dirCompare: b.dirCompare === true,
  };
}

export function newForm(location: Location): Form {
  return {
    id: null, name: nameFromLocation(location), scope: "server", localPath: location.local, remotePath: location.remote,
    syncBrowse: false, dirCompare: false,
  };
}

/** Save is offered for a named form with a path that is new or differs from the stored favourite. */
export function canSave(form: Form, stored: Bookmark | undefined): boolean {
  if (form.name.trim() === "" || (form.localPath.trim() === "" && form.remotePath.trim() === "")) return false;
  if (form.id === null || !stored) return true;
  const before = formOf(stored);
  return (["name", "scope", "localPath", "remotePath", "syncBrowse", "dirCompare"] as const).some((k) => form[k] !== before[k]);
}

export function saveRequest(form: Form, serverId: string): Record<string, unknown> {
  const local = form.localPath.trim();
  const remote = form.remotePath.trim();
  return {
    ...(form.id !== null ? { id: form.id } : {}),
    serverId: form.scope === "global" ? null : serverId,
    name: form.name.trim(),
    ...(local !== "" ? { localPath: local } : {}),
    ...(remote !== "" ? { remotePath: remote } : {}),
    ...(form.syncBrowse ? { syncBrowse: true } : {}),
    ...(form.dirCompare ? { dirCompare: true } : {}),
  };
}

/** The editor's favourite after an answer: the server's first, else the first global one, else none. */
export function firstOf(list: readonly Bookmark[], serverId: string): Bookmark | undefined {
  return scopeList(list, serverId)[0] ?? scopeList(list, null)[0];
}

/** The favourite a save of a new form created: the last one of that scope with that name. */
export function savedMatch(list: readonly Bookmark[], form: Form, serverId: string): Bookmark | undefined {
  const scoped = scopeList(list, form.scope === "global" ? null : serverId);
  const name = form.name.trim();
  return [...scoped].reverse().find((b) => b.name === name);
}

/** A favourite's line in the menu: name, paths and option tags. */
export function menuLabel(b: Bookmark, tags: { sync: string; compare: string }): string {
  const paths = b.remotePath && b.localPath ? `${b.remotePath} | ${b.localPath}` : b.remotePath || b.localPath || "";
  const on = [b.syncBrowse === true ? tags.sync : "", b.dirCompare === true ? tags.compare : ""].filter(Boolean);
  return `${b.name}  ${paths}${on.length > 0 ? `  [${on.join("·")}]` : ""}`;
}

/**
 * The group's ids after dropping `dragged` on `target` (a favourite of the
 * group, or null for the group's heading, which means the end). Null when the
 * drop does nothing: the target is in another group or the sequence stays.
 */
export function reorderAfterDrop(ids: readonly string[], dragged: string, target: string | null): string[] | null {
  if (!ids.includes(dragged) || (target !== null && !ids.includes(target)) || target === dragged) return null;
  const rest = ids.filter((id) => id !== dragged);
  const at = target === null ? rest.length : rest.indexOf(target);
  const next = [...rest.slice(0, at), dragged, ...rest.slice(at)];
  return next.every((id, i) => id === ids[i]) ? null : next;
}
