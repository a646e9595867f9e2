/** The application zoom levels in percent. */
export const ZOOM_LEVELS = [80, 90, 100, 110, 125, 150, 175, 200] as const;
export const DEFAULT_ZOOM = 100;
/** Below this window size, at the zoom, the layout no longer fits. */
export const MIN_WINDOW = { width: 800, height: 500 } as const;

/** A stored level; anything that is not one of the levels reads as 100. */
export function readZoom(value: unknown): number {
  return (ZOOM_LEVELS as readonly unknown[]).includes(value) ? (value as number) : DEFAULT_ZOOM;
}

/** The neighbouring level, stopping at the ends. */
export function stepZoom(level: number, direction: 1 | -1): number {
  const at = ZOOM_LEVELS.indexOf(readZoom(level) as (typeof ZOOM_LEVELS)[number]);
  return ZOOM_LEVELS[Math.min(ZOOM_LEVELS.length - 1, Math.max(0, at + direction))]!;
}

/** The window's size in page pixels at a zoom level, given its size in device-independent pixels. */
export function effectiveSize(width: number, height: number, level: number): { width: number; height: number } {
  const factor = level / 100;
  return { width: Math.round(width / factor), height: Math.round(height / factor) };
}
