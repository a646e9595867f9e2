/*
 * Sizes of the RDP screen: the scale the server is asked for, the desktop
 * size asked for a stage, how a canvas or a set of monitor canvases is shown
 * in the stage.
 */
import type { Monitor } from "./frames";
import { SCALE_STEPS, type SizeMode } from "./model";

/** The step nearest to a percentage; a tie goes to the smaller step. */
export function nearestStep(percent: number): number {
  let best: number = SCALE_STEPS[0];
  for (const step of SCALE_STEPS) if (Math.abs(step - percent) < Math.abs(best - percent)) best = step;
  return best;
}

export interface ViewScale {
  /** The scale the server is asked for, in percent. */
  readonly scale: number;
  /** Remote pixels per CSS pixel. */
  readonly pixelRatio: number;
}

export function viewScale(option: "auto" | number, systemFactor: number, devicePixelRatio: number): ViewScale {
  const sys = Number.isFinite(systemFactor) && systemFactor > 0 ? systemFactor : 1;
  const dpr = Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  if (option === "auto") {
    const scale = nearestStep(sys * 100);
    return { scale, pixelRatio: Math.round((scale / 100) * (dpr / sys) * 1000) / 1000 };
  }
  return { scale: option >= 100 ? nearestStep(option) : 100, pixelRatio: 1 };
}

const MAX_SIDE = 8192;
const MIN_SIDE = 200;

/** The desktop size asked for a stage, or null when the stage is too small. */
export function desktopRequest(stageW: number, stageH: number, pixelRatio: number): { width: number; height: number } | null {
  const side = (css: number) => Math.min(MAX_SIDE, Math.floor(Math.floor(css * pixelRatio) / 2) * 2);
  const width = side(stageW);
  const height = side(stageH);
  return width >= MIN_SIDE && height >= MIN_SIDE ? { width, height } : null;
}

/** The shown size of the single canvas. */
export function displaySize(
  mode: SizeMode,
  remoteW: number,
  remoteH: number,
  stageW: number,
  stageH: number,
  pixelRatio: number,
): { width: number; height: number } {
  if (mode === "original" || remoteW <= 0 || remoteH <= 0 || stageW <= 0 || stageH <= 0) {
    return { width: Math.max(1, Math.round(remoteW / pixelRatio)), height: Math.max(1, Math.round(remoteH / pixelRatio)) };
  }
  const f = Math.min(stageW / remoteW, stageH / remoteH);
  return { width: Math.max(1, Math.floor(remoteW * f)), height: Math.max(1, Math.floor(remoteH * f)) };
}

export type MonitorView = "all" | number;

export interface Tile {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
  readonly hidden: boolean;
}

/** Where each monitor canvas goes in the stage, and the container's size. */
export function placeMonitors(
  monitors: readonly Monitor[],
  view: MonitorView,
  mode: SizeMode,
  stageW: number,
  stageH: number,
  pixelRatio: number,
): { tiles: Tile[]; width: number; height: number } {
  const one = view === "all" ? null : monitors[view];
  const ox = one ? one.x : 0;
  const oy = one ? one.y : 0;
  const shownW = one ? one.w : Math.max(0, ...monitors.map((m) => m.x + m.w));
  const shownH = one ? one.h : Math.max(0, ...monitors.map((m) => m.y + m.h));
  const f =
    mode === "original" || shownW <= 0 || shownH <= 0 || stageW <= 0 || stageH <= 0
      ? 1 / pixelRatio
      : Math.min(stageW / shownW, stageH / shownH);
  let width = 1;
  let height = 1;
  const tiles = monitors.map((m, i) => {
    const hidden = one !== null && i !== view;
    const tile = {
      left: hidden ? 0 : Math.round((m.x - ox) * f),
      top: hidden ? 0 : Math.round((m.y - oy) * f),
      width: Math.max(1, Math.floor(m.w * f)),
      height: Math.max(1, Math.floor(m.h * f)),
      hidden,
    };
    if (!hidden) {
      width = Math.max(width, tile.left + tile.width);
      height = Math.max(height, tile.top + tile.height);
    }
    return tile;
  });
  return { tiles, width, height };
}

/** A stored monitor view: "all", or an index (a number or one or two digits) below the count. */
export function readMonitorView(stored: unknown, count: number): MonitorView {
  const n = typeof stored === "number" ? stored : typeof stored === "string" && /^\d{1,2}$/.test(stored) ? Number(stored) : NaN;
  return Number.isInteger(n) && n >= 0 && n < count ? n : "all";
}

export const sameMonitors = (a: readonly Monitor[], b: readonly Monitor[]) =>
  a.length === b.length &&
  a.every((m, i) => m.x === b[i]!.x && m.y === b[i]!.y && m.w === b[i]!.w && m.h === b[i]!.h && m.primary === b[i]!.primary);
