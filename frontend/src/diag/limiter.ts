export const LIMIT_WINDOW_MS = 60_000;
export const LIMIT_PER_WINDOW = 100;
export const LIMIT_MAX_KEYS = 200;

/**
 * The page's own report limit: one report per key a minute, at most 100 a
 * minute, with a bounded memory of keys.
 */
export class ReportLimiter {
  private readonly sentAt = new Map<string, number>();
  private readonly times: number[] = [];

  /** Whether a report with this key may leave now; an allowed one is counted. */
  allow(key: string, now: number): boolean {
    const last = this.sentAt.get(key);
    if (last !== undefined && now - last < LIMIT_WINDOW_MS) return false;
    while (this.times.length > 0 && now - this.times[0]! >= LIMIT_WINDOW_MS) this.times.shift();
    if (this.times.length >= LIMIT_PER_WINDOW) return false;
    this.times.push(now);
    // Re-inserted, so that the map's order is the order of the last sends.
    this.sentAt.delete(key);
    this.sentAt.set(key, now);
    if (this.sentAt.size > LIMIT_MAX_KEYS) {
      for (const [k, at] of this.sentAt) if (now - at >= LIMIT_WINDOW_MS) this.sentAt.delete(k);
      for (const k of this.sentAt.keys()) {
        if (this.sentAt.size <= LIMIT_MAX_KEYS) break;
        this.sentAt.delete(k);
      }
    }
    return true;
  }

  /** How many keys are remembered. */
  keyCount(): number {
    return this.sentAt.size;
  }
}
