import { translate } from "../i18n";
import type { PaneId, TabRecord } from "../tabs/tab";

/**
 * The tabs of a window in one or two panes. A layout is a value: every
 * operation returns a new one, or the same one when nothing changes.
 */
export interface PaneLayout {
  readonly tabs: readonly TabRecord[];
  readonly focused: PaneId;
  readonly active: Readonly<Record<PaneId, string | null>>;
  /** The terminal last active in the focused pane. */
  readonly lastTerminal: string | null;
  /** "v" while split top and bottom. */
  readonly dir?: "v";
}

export type SplitSide = "left" | "right" | "top" | "bottom";

export const PANE_MIN_WIDTH = 320;
export const PANE_MIN_HEIGHT = 200;
export const DEFAULT_SHARE = 0.5;
/** Room a split needs: two minimum panes and the divider. */
export const SPLIT_ROOM_WIDTH = 2 * PANE_MIN_WIDTH + 4;
export const SPLIT_ROOM_HEIGHT = 2 * PANE_MIN_HEIGHT + 4;

export const EMPTY_LAYOUT: PaneLayout = { tabs: [], focused: "left", active: { left: null, right: null }, lastTerminal: null };

export const paneOf = (tab: TabRecord): PaneId => tab.paneId ?? "left";
export const otherPane = (pane: PaneId): PaneId => (pane === "left" ? "right" : "left");

export function isSplit(layout: PaneLayout): boolean {
  return layout.tabs.some((t) => t.paneId === "right");
}

export function paneTabs(layout: PaneLayout, pane: PaneId): TabRecord[] {
  return layout.tabs.filter((t) => paneOf(t) === pane);
}

export function findTab(layout: PaneLayout, id: string | null | undefined): TabRecord | undefined {
  return id == null ? undefined : layout.tabs.find((t) => t.id === id);
}

export function activeTab(layout: PaneLayout, pane: PaneId = layout.focused): TabRecord | undefined {
  return findTab(layout, layout.active[pane]);
}

function sameLayout(a: PaneLayout, b: PaneLayout): boolean {
  return (
    a.focused === b.focused && a.active.left === b.active.left && a.active.right === b.active.right &&
    a.lastTerminal === b.lastTerminal && a.dir === b.dir && a.tabs.length === b.tabs.length &&
    a.tabs.every((t, i) => t === b.tabs[i])
  );
}

/** Gives the result of an operation: the old value when nothing changed. */
function settle(before: PaneLayout, after: PaneLayout): PaneLayout {
  const normal = normalizeLayout(after);
  return sameLayout(before, normal) ? before : normal;
}

export function normalizeLayout(layout: PaneLayout): PaneLayout {
  const split = isSplit(layout);
  let tabs = layout.tabs.map((t) =>
    t.paneId ? t : { ...t, paneId: split && layout.focused === "right" ? ("right" as const) : ("left" as const) },
  );
  let active = { ...layout.active };
  let focused = layout.focused;
  if (!tabs.some((t) => t.paneId === "left") && tabs.some((t) => t.paneId === "right")) {
    tabs = tabs.map((t) => ({ ...t, paneId: "left" as const }));
    active = { left: active.right, right: null };
    focused = "left";
  }
  for (const pane of ["left", "right"] as const) {
    const inPane = tabs.filter((t) => t.paneId === pane);
    if (inPane.length === 0) active[pane] = null;
    else if (active[pane] !== null && !inPane.some((t) => t.id === active[pane])) active[pane] = inPane[0]!.id;
  }
  if (!tabs.some((t) => t.paneId === focused)) focused = "left";
  let lastTerminal = layout.lastTerminal;
  if (lastTerminal !== null && !tabs.some((t) => t.id === lastTerminal)) lastTerminal = null;
  const focusedActive = tabs.find((t) => t.id === active[focused]);
  if (focusedActive?.kind === "terminal") lastTerminal = focusedActive.id;
  const next: PaneLayout = { tabs, focused, active, lastTerminal };
  const stillSplit = tabs.some((t) => t.paneId === "right");
  const result = stillSplit && layout.dir === "v" ? { ...next, dir: "v" as const } : next;
  return sameLayout(layout, result) ? layout : result;
}

export function activateTab(layout: PaneLayout, id: string | null): PaneLayout {
  if (id === null) return settle(layout, { ...layout, active: { ...layout.active, [layout.focused]: null } });
  const tab = findTab(layout, id);
  if (!tab) return layout;
  const pane = paneOf(tab);
  return settle(layout, { ...layout, focused: pane, active: { ...layout.active, [pane]: id } });
}

export function focusPane(layout: PaneLayout, pane: PaneId): PaneLayout {
  if (layout.focused === pane || paneTabs(layout, pane).length === 0) return layout;
  return settle(layout, { ...layout, focused: pane });
}

/** The tab to show in a pane after some of its tabs went away. */
export function nextActiveAfterRemoval(
  tabs: readonly TabRecord[],
  removed: readonly string[],
  current: string | null,
): string | null {
  const gone = new Set(removed);
  const remaining = tabs.filter((t) => !gone.has(t.id));
  if (current !== null && remaining.some((t) => t.id === current)) return current;
  const at = current === null ? -1 : tabs.findIndex((t) => t.id === current);
  for (let i = at - 1; i >= 0; i--) if (!gone.has(tabs[i]!.id)) return tabs[i]!.id;
  return remaining[0]?.id ?? null;
}

export function closeTabs(layout: PaneLayout, ids: readonly string[]): PaneLayout {
  const gone = new Set(ids);
  if (!layout.tabs.some((t) => gone.has(t.id))) return layout;
  const active = {
    left: nextActiveAfterRemoval(paneTabs(layout, "left"), ids, layout.active.left),
    right: nextActiveAfterRemoval(paneTabs(layout, "right"), ids, layout.active.right),
  };
  const tabs = layout.tabs.filter((t) => !gone.has(t.id));
  let focused = layout.focused;
  if (!tabs.some((t) => paneOf(t) === focused)) focused = otherPane(focused);
  return settle(layout, { ...layout, tabs, active, focused });
}

function insertInPane(tabs: readonly TabRecord[], tab: TabRecord, pane: PaneId, before: string | null): TabRecord[] {
  const list = [...tabs];
  const placed = { ...tab, paneId: pane };
  const beforeAt = before === null ? -1 : list.findIndex((t) => t.id === before && paneOf(t) === pane);
  if (beforeAt >= 0) {
    list.splice(beforeAt, 0, placed);
    return list;
  }
  let last = -1;
  list.forEach((t, i) => {
    if (paneOf(t) === pane) last = i;
  });
  if (last >= 0) list.splice(last + 1, 0, placed);
  else list.push(placed);
  return list;
}

export function moveTab(layout: PaneLayout, id: string, target: PaneId, before: string | null): PaneLayout {
  const tab = findTab(layout, id);
  if (!tab) return layout;
  const source = paneOf(tab);
  if (before === id) return settle(layout, { ...layout, focused: source });
  if (source === "left" && target === "right" && !isSplit(layout) && paneTabs(layout, "left").length < 2) return layout;
  const without = layout.tabs.filter((t) => t.id !== id);
  const tabs = insertInPane(without, tab, target, before);
  if (source === target) return settle(layout, { ...layout, tabs, focused: target });
  const active = { ...layout.active, [target]: id };
  if (layout.active[source] === id) active[source] = nextActiveAfterRemoval(paneTabs(layout, source), [id], id);
  return settle(layout, { ...layout, tabs, active, focused: target });
}

export function canSplit(layout: PaneLayout, id: string): boolean {
  return !isSplit(layout) && findTab(layout, id) !== undefined && paneTabs(layout, "left").length >= 2;
}

export function isOnlyTab(layout: PaneLayout, id: string): boolean {
  return !isSplit(layout) && layout.tabs.length === 1 && layout.tabs[0]!.id === id;
}

export function splitTab(layout: PaneLayout, id: string, side: SplitSide): PaneLayout {
  if (!canSplit(layout, id)) return layout;
  const vertical = side === "top" || side === "bottom";
  if (side === "right" || side === "bottom") {
    const moved = moveTab(layout, id, "right", null);
    return vertical ? settle(layout, { ...moved, dir: "v" }) : moved;
  }
  const wasActive = layout.active.left;
  const rightActive = wasActive === id || wasActive === null
    ? nextActiveAfterRemoval(paneTabs(layout, "left"), [id], id)
    : wasActive;
  const tabs = layout.tabs.map((t) => ({ ...t, paneId: t.id === id ? ("left" as const) : ("right" as const) }));
  const next: PaneLayout = { ...layout, tabs, focused: "left", active: { left: id, right: rightActive } };
  return settle(layout, vertical ? { ...next, dir: "v" } : next);
}

export function moveToOtherPane(layout: PaneLayout, id: string): PaneLayout {
  const tab = findTab(layout, id);
  if (!tab) return layout;
  return isSplit(layout) ? moveTab(layout, id, otherPane(paneOf(tab)), null) : splitTab(layout, id, "right");
}

export function addTab(layout: PaneLayout, tab: TabRecord, pane: PaneId, after: string | null): PaneLayout {
  const target: PaneId = layout.tabs.length === 0 ? "left" : pane;
  const afterAt = after === null ? -1 : layout.tabs.findIndex((t) => t.id === after && paneOf(t) === target);
  let tabs: TabRecord[];
  if (afterAt >= 0) {
    tabs = [...layout.tabs];
    tabs.splice(afterAt + 1, 0, { ...tab, paneId: target });
  } else {
    tabs = insertInPane(layout.tabs, tab, target, null);
  }
  return settle(layout, { ...layout, tabs, active: { ...layout.active, [target]: tab.id }, focused: target });
}

export function unsplit(layout: PaneLayout): PaneLayout {
  if (!isSplit(layout)) return layout;
  const keep = layout.active[layout.focused];
  const tabs = [...paneTabs(layout, "left"), ...paneTabs(layout, "right")].map((t) => ({ ...t, paneId: "left" as const }));
  return settle(layout, { tabs, focused: "left", active: { left: keep, right: null }, lastTerminal: layout.lastTerminal });
}

/** The tab `step` places after the active one in the focused pane, wrapping. */
export function cycleTab(layout: PaneLayout, step: number): string | null {
  const tabs = paneTabs(layout, layout.focused);
  if (tabs.length < 2) return null;
  const at = Math.max(0, tabs.findIndex((t) => t.id === layout.active[layout.focused]));
  const n = tabs.length;
  return tabs[(((at + step) % n) + n) % n]!.id;
}

/** The n-th tab of the focused pane, from 1; 9 or more is the last. */
export function nthTab(layout: PaneLayout, n: number): string | null {
  const tabs = paneTabs(layout, layout.focused);
  if (tabs.length === 0 || n < 1) return null;
  if (n >= 9) return tabs[tabs.length - 1]!.id;
  return tabs[n - 1]?.id ?? null;
}

const connectedTerminal = (t: TabRecord | undefined): boolean =>
  t !== undefined && t.kind === "terminal" && t.state === "connected";

/** The terminal that terminal-wide actions address. */
export function targetTerminal(layout: PaneLayout): TabRecord | null {
  const active = activeTab(layout);
  if (active && connectedTerminal(active)) return active;
  if (active?.kind === "remote") return null;
  const last = findTab(layout, layout.lastTerminal);
  if (last && connectedTerminal(last)) return last;
  return (
    paneTabs(layout, layout.focused).find(connectedTerminal) ??
    paneTabs(layout, otherPane(layout.focused)).find(connectedTerminal) ??
    null
  );
}

/** Numbers for tabs that repeat another tab's kind, server and title: 2, 3, ... */
export function duplicateNumbers(tabs: readonly TabRecord[]): ReadonlyMap<string, number> {
  const seen = new Map<string, number>();
  const numbers = new Map<string, number>();
  for (const tab of tabs) {
    // Local shells opened from the tab strip share one title and no server: they count as one kind.
    const localShell = tab.kind === "terminal" && tab.serverId === "" && tab.transport === "localshell";
    if ((tab.kind !== "terminal" && tab.kind !== "sftp") || (tab.serverId === "" && !localShell)) continue;
    const key = JSON.stringify([tab.kind, localShell ? "localshell" : tab.serverId, tab.title]);
    const count = (seen.get(key) ?? 0) + 1;
    seen.set(key, count);
    if (count > 1) numbers.set(tab.id, count);
  }
  return numbers;
}

export function shownTitle(title: string, number: number | undefined): string {
  return number === undefined ? title : `${title} (${number})`;
}

export function tabTooltip(tab: TabRecord, title: string, number: number | undefined): string {
  if (tab.kind === "sftp") return `SFTP: ${title}`;
  if (tab.kind === "remote") return translate("tabs.paneModel.remoteTooltip", { shown: title });
  const shown = shownTitle(title, number);
  const folder = tab.kind === "terminal" ? tab.cwd || tab.shellCwd : undefined;
  return folder ? `${shown} · ${folder}` : shown;
}

export function paneLabel(pane: PaneId, dir: PaneLayout["dir"]): string {
  if (dir === "v") return translate(pane === "left" ? "tabs.paneModel.paneTop" : "tabs.paneModel.paneBottom");
  return translate(pane === "left" ? "tabs.paneModel.paneLeft" : "tabs.paneModel.paneRight");
}

export function validShare(share: unknown): share is number {
  return typeof share === "number" && Number.isFinite(share) && share > 0.05 && share < 0.95;
}

/** The first pane's size in pixels for a share of the usable room. */
export function firstPaneSize(total: number, share: unknown, gap: number, minimum: number): number {
  const usable = Math.max(0, total - gap);
  const m = Math.min(minimum, usable / 2);
  const s = validShare(share) ? share : DEFAULT_SHARE;
  return Math.round(Math.min(usable - m, Math.max(m, usable * s)));
}

export function shareFromPixels(pixels: number, total: number, gap: number): number {
  const share = Math.min(0.95, Math.max(0.05, pixels / Math.max(1, total - gap)));
  return Math.round(share * 1000) / 1000;
}

export function hasRoomToSplit(area: { width: number; height: number }, vertical: boolean): boolean {
  return vertical ? area.height >= SPLIT_ROOM_HEIGHT : area.width >= SPLIT_ROOM_WIDTH;
}
