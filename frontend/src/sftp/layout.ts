const MIN_PANE_PX = 280;
const NARROW_MIN_SHARE = 0.2;

/** The share of the left pane: each pane keeps 280 px, or a fifth in narrow views. */
export function splitLimits(width: number): { min: number; max: number } {
  if (width < 2 * MIN_PANE_PX) return { min: NARROW_MIN_SHARE, max: 1 - NARROW_MIN_SHARE };
  const min = MIN_PANE_PX / width;
  return { min, max: 1 - min };
}
