import type { PaneId } from "../tabs/tab";
import { hasRoomToSplit, type SplitSide } from "./layout";

export interface Rect {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

export interface StripGeometry {
  readonly pane: PaneId;
  readonly rect: Rect;
  /** The strip's tabs in order with their boxes. */
  readonly tabs: readonly { readonly id: string; readonly rect: Rect }[];
}

export interface DropGeometry {
  readonly pointer: { readonly x: number; readonly y: number };
  readonly window: { readonly width: number; readonly height: number };
  readonly strips: readonly StripGeometry[];
  readonly panes: readonly { readonly pane: PaneId; readonly rect: Rect }[];
  readonly split: boolean;
  readonly dragged: { readonly id: string; readonly pane: PaneId };
  /** Whether a drop may split the unsplit layout: another tab to split off, or the only tab (split as the menu does). */
  readonly splitAllowed: boolean;
}

export type DropTarget =
  | { readonly kind: "tearOut" }
  | { readonly kind: "strip"; readonly pane: PaneId; readonly before: string | null }
  | { readonly kind: "pane"; readonly pane: PaneId }
  | { readonly kind: "split"; readonly side: SplitSide };

const inside = (r: Rect, x: number, y: number) => x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;

const TEAR_OUT_DISTANCE = 40;

/** Where a dragged tab would land. */
export function dropTarget(g: DropGeometry): DropTarget | null {
  const { x, y } = g.pointer;
  if (x < 0 || y < 0 || x >= g.window.width || y >= g.window.height) return { kind: "tearOut" };
  for (const strip of g.strips) {
    if (!inside(strip.rect, x, y)) continue;
    const next = strip.tabs.find((t) => t.id !== g.dragged.id && t.rect.left + t.rect.width / 2 > x);
    return { kind: "strip", pane: strip.pane, before: next?.id ?? null };
  }
  for (const area of g.panes) {
    if (!inside(area.rect, x, y)) continue;
    if (g.split) return area.pane === g.dragged.pane ? null : { kind: "pane", pane: area.pane };
    if (!g.splitAllowed) return null;
    const r = area.rect;
    const candidates: [SplitSide, number][] = [];
    if (hasRoomToSplit(r, false)) {
      candidates.push(["left", (x - r.left) / r.width], ["right", (r.left + r.width - x) / r.width]);
    }
    if (hasRoomToSplit(r, true)) {
      candidates.push(["top", (y - r.top) / r.height], ["bottom", (r.top + r.height - y) / r.height]);
    }
    let best: [SplitSide, number] | null = null;
    for (const c of candidates) if (c[1] < 1 / 3 && (best === null || c[1] < best[1])) best = c;
    return best ? { kind: "split", side: best[0] } : null;
  }
  const own = g.strips.find((s) => s.pane === g.dragged.pane);
  if (own && (y < own.rect.top - TEAR_OUT_DISTANCE || y > own.rect.top + own.rect.height + TEAR_OUT_DISTANCE)) {
    return { kind: "tearOut" };
  }
  return null;
}

/**
 * The x of the insertion mark in a strip: the left edge of the tab `before`, else the right edge of the last
 * tab other than the dragged one, else the strip's left edge; kept within the strip's visible box.
 */
export function markerLeft(strip: StripGeometry, before: string | null, dragged?: string): number {
  const tabs = strip.tabs.filter((t) => t.id !== dragged);
  const next = before === null ? undefined : tabs.find((t) => t.id === before);
  const last = tabs[tabs.length - 1];
  const x = next ? next.rect.left : last ? last.rect.left + last.rect.width : strip.rect.left;
  return Math.min(Math.max(x, strip.rect.left), strip.rect.left + strip.rect.width - 3);
}
