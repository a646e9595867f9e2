/**
 * Small facts of the interface kept in the web view's local storage: they
 * belong to this computer's profile, are read synchronously at start and may
 * be lost without harm. Settings never live here. Every access is guarded: an
 * unavailable or throwing storage reads as the default and skips writes.
 * ("varnhelm.language" is kept by the message runtime, src/i18n/storage.ts.)
 */

export const StorageKeys = {
  updateDismissed: "varnhelm.update.dismissed",
  weakStorageWarned: "varnhelm.weakStorageWarned",
  findFlags: "varnhelm.findFlags",
  quickConnectUser: "varnhelm.quickConnect.user",
  quickSerialLast: "varnhelm.quickSerial.last",
  transferQueuePinned: "varnhelm.transferQueue.pinned",
  mcpTabBandCollapsed: "varnhelm.mcp.tabBandCollapsed",
  mcpLastCliCwd: "varnhelm.mcp.lastCliCwd",
  renamedNoticeSeen: "varnhelm.renamedNotice.seen",
  pasteHintShown: "varnhelm.pasteHint.shown",
  sftpAutoOpenSwitched: "varnhelm.sftpAutoOpen.switched",
  rdpMonitorViewPrefix: "varnhelm.rdp.monitorView.",
  splitterPrefix: "or.splitter.",
  dialogSizePrefix: "or.dialogSize.",
  recentLocations: "or.recentLocations",
  pasteWrap: "or.paste.wrap",
} as const;

/** Keys that had another name in earlier versions. */
const FORMER_NAMES: Readonly<Record<string, string>> = {
  [StorageKeys.updateDismissed]: "quorbel.update.dismissed",
  [StorageKeys.weakStorageWarned]: "quorbel.weakStorageWarned",
  [StorageKeys.findFlags]: "ornivale.findFlags",
};

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The stored text, moving a value kept under a former name to the current one. */
export function readText(key: string): string | null {
  try {
    const store = storage();
    if (!store) return null;
    const value = store.getItem(key);
    if (value !== null) return value;
    const former = FORMER_NAMES[key];
    if (former === undefined) return null;
    const old = store.getItem(former);
    if (old === null) return null;
    store.setItem(key, old);
    store.removeItem(former);
    return old;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    const store = storage();
    if (!store) return;
    store.setItem(key, value);
    const former = FORMER_NAMES[key];
    if (former !== undefined) store.removeItem(former);
  } catch {
    // Not remembered; the fact is only a convenience.
  }
}

export function removeKey(key: string): void {
  try {
    storage()?.removeItem(key);
    const former = FORMER_NAMES[key];
    if (former !== undefined) storage()?.removeItem(former);
  } catch {
    // Nothing to remove then.
  }
}

function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A "1" flag: shown once, warned once and the like. */
export function readFlag(key: string): boolean {
  return readText(key) === "1";
}

export function writeFlag(key: string, on: boolean): void {
  writeText(key, on ? "1" : "0");
}

export interface FindFlags {
  readonly caseSensitive: boolean;
  readonly wholeWord: boolean;
  readonly regex: boolean;
  readonly highlightAll: boolean;
}

const FIND_DEFAULTS: FindFlags = { caseSensitive: false, wholeWord: false, regex: false, highlightAll: true };

export function readFindFlags(): FindFlags {
  const stored = readJson(StorageKeys.findFlags);
  if (!isObject(stored)) return FIND_DEFAULTS;
  const pick = (name: keyof FindFlags) => (typeof stored[name] === "boolean" ? (stored[name] as boolean) : FIND_DEFAULTS[name]);
  return {
    caseSensitive: pick("caseSensitive"),
    wholeWord: pick("wholeWord"),
    regex: pick("regex"),
    highlightAll: pick("highlightAll"),
  };
}

export function writeFindFlags(flags: FindFlags): void {
  writeText(StorageKeys.findFlags, JSON.stringify(flags));
}

/** The last quick serial connection's {port, baud}, or nothing. */
export function readQuickSerialLast(): Readonly<Record<string, unknown>> | undefined {
  const stored = readJson(StorageKeys.quickSerialLast);
  return isObject(stored) ? stored : undefined;
}

export function writeQuickSerialLast(value: { port: string; baud: number }): void {
  writeText(StorageKeys.quickSerialLast, JSON.stringify(value));
}

/** Which monitor of an RDP server to show: an index of the list, or "all". */
export function readRdpMonitorView(serverId: string, monitorCount: number): number | "all" {
  const text = readText(StorageKeys.rdpMonitorViewPrefix + serverId);
  if (text === null || !/^[0-9]{1,2}$/.test(text)) return "all";
  const index = Number(text);
  return index < monitorCount ? index : "all";
}

export function writeRdpMonitorView(serverId: string, view: number | "all"): void {
  writeText(StorageKeys.rdpMonitorViewPrefix + serverId, String(view));
}

export function readSplitterSize(id: string): number | undefined {
  const text = readText(StorageKeys.splitterPrefix + id);
  if (text === null || !/^-?[0-9]+$/.test(text.trim())) return undefined;
  return Number(text);
}

export function writeSplitterSize(id: string, pixels: number): void {
  writeText(StorageKeys.splitterPrefix + id, String(Math.round(pixels)));
}

export interface Size {
  readonly w: number;
  readonly h: number;
}

/** A remembered dialog size, kept within its minimum and the window less 32 pixels. */
export function readDialogSize(key: string, minimum: Size, window: Size): Size | undefined {
  const stored = readJson(StorageKeys.dialogSizePrefix + key);
  if (!isObject(stored)) return undefined;
  const { w, h } = stored;
  if (typeof w !== "number" || typeof h !== "number" || !Number.isFinite(w) || !Number.isFinite(h)) return undefined;
  const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, Math.max(low, high)));
  return { w: clamp(w, minimum.w, window.w - 32), h: clamp(h, minimum.h, window.h - 32) };
}

export function writeDialogSize(key: string, size: Size): void {
  writeText(StorageKeys.dialogSizePrefix + key, JSON.stringify({ w: Math.round(size.w), h: Math.round(size.h) }));
}

export function resetDialogSize(key: string): void {
  removeKey(StorageKeys.dialogSizePrefix + key);
}

/** Line wrapping in the paste confirmation: anything but "off" means on. */
export function readPasteWrap(): boolean {
  return readText(StorageKeys.pasteWrap) !== "off";
}

export function writePasteWrap(on: boolean): void {
  writeText(StorageKeys.pasteWrap, on ? "on" : "off");
}

export interface RecentLocation {
  readonly serverId: string;
  readonly path: string;
  readonly at: number;
}

const RECENT_MAX = 40;
const RECENT_PER_SERVER = 8;

function readRecentLocations(): RecentLocation[] {
  const stored = readJson(StorageKeys.recentLocations);
  if (!Array.isArray(stored)) return [];
  return stored
    .filter(
      (e): e is RecentLocation =>
        isObject(e) && typeof e.serverId === "string" && typeof e.path === "string" && e.path !== "" &&
        typeof e.at === "number",
    )
    .slice(0, RECENT_MAX)
    .map(({ serverId, path, at }) => ({ serverId, path, at }));
}

let recentCopy: RecentLocation[] | null = null;
const recentListeners = new Set<(list: readonly RecentLocation[]) => void>();

/** The recent folders of the file browsers; one copy shared by the window's views. */
export function recentLocations(): readonly RecentLocation[] {
  recentCopy ??= readRecentLocations();
  return recentCopy;
}

/** A file browser arrived in a folder: it goes first unless it already is. */
export function addRecentLocation(entry: RecentLocation): void {
  const list = recentLocations();
  const first = list[0];
  if (first && first.serverId === entry.serverId && first.path === entry.path) return;
  const next: RecentLocation[] = [entry];
  let sameServer = 1;
  for (const e of list) {
    if (e.serverId === entry.serverId && e.path === entry.path) continue;
    if (e.serverId === entry.serverId) {
      if (sameServer >= RECENT_PER_SERVER) continue;
      sameServer++;
    }
    if (next.length >= RECENT_MAX) break;
    next.push(e);
  }
  recentCopy = next;
  writeText(StorageKeys.recentLocations, JSON.stringify(next));
  for (const listener of [...recentListeners]) listener(next);
}

export function onRecentLocationsChange(listener: (list: readonly RecentLocation[]) => void): () => void {
  recentListeners.add(listener);
  return () => {
    recentListeners.delete(listener);
  };
}

/** Drops the in-memory copy (tests, or another page wrote the storage). */
export function forgetRecentLocations(): void {
  recentCopy = null;
}
