/* Terminal zoom: fixed levels and the Ctrl+wheel accumulator. */

export const ZOOM_LEVELS = [50, 60, 70, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300] as const;

export function stepZoom(current: number, step: "in" | "out" | "reset"): number {
  if (step === "reset") return 100;
  if (step === "in") return ZOOM_LEVELS.find((l) => l > current) ?? ZOOM_LEVELS[ZOOM_LEVELS.length - 1];
  return [...ZOOM_LEVELS].reverse().find((l) => l < current) ?? ZOOM_LEVELS[0];
}

export function zoomedFontSize(base: number, zoom: number): number {
  return Math.min(96, Math.max(6, Math.round(((base * zoom) / 100) * 2) / 2));
}

const WHEEL_STEP = 50;

/** Sums Ctrl+wheel deltas; gives a zoom step at every 50 units, starting again when the direction turns. */
export class WheelZoom {
  private sum = 0;

  feed(deltaY: number, deltaMode: number): "in" | "out" | null {
    const delta = deltaMode === 1 ? deltaY * 33 : deltaMode === 2 ? deltaY * 400 : deltaY;
    if (delta === 0) return null;
    if (this.sum !== 0 && Math.sign(delta) !== Math.sign(this.sum)) this.sum = 0;
    this.sum += delta;
    if (Math.abs(this.sum) < WHEEL_STEP) return null;
    const step = this.sum < 0 ? "in" : "out";
    this.sum = 0;
    return step;
  }
}
