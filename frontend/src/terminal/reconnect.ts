/* When a session that ended is opened again by itself. */

export type ReconnectDecision =
  | { readonly kind: "none" }
  | { readonly kind: "stop"; readonly key: string; readonly args?: Readonly<Record<string, number>> }
  | { readonly kind: "wait"; readonly seconds: number; readonly attempt: number; readonly max: number };

const RETRIED_REASONS = new Set(["server", "network", "keepalive", "connect"]);

export function clampReconnect(sec: unknown, max: unknown): { sec: number; max: number } {
  const n = (v: unknown, lo: number, hi: number, d: number) =>
    typeof v === "number" && Number.isFinite(v) ? Math.min(hi, Math.max(lo, Math.round(v))) : d;
  return { sec: n(sec, 0, 300, 0), max: n(max, 1, 20, 3) };
}

export function reconnectDecision(reason: string, attempts: number, sec: number, max: number): ReconnectDecision {
  if (sec <= 0) return { kind: "none" };
  if (reason === "auth") return { kind: "stop", key: "terminal.reconnect.stopAuth" };
  if (reason === "hostkey") return { kind: "stop", key: "terminal.reconnect.stopHostKey" };
  if (reason === "other" || reason === "cancelled") return { kind: "stop", key: "terminal.reconnect.stopOther" };
  if (!RETRIED_REASONS.has(reason)) return { kind: "none" };
  if (attempts >= max) return { kind: "stop", key: "terminal.reconnect.stopRetries", args: { max } };
  return { kind: "wait", seconds: sec, attempt: attempts + 1, max };
}

/** Whether output is running: recent, and neither the echo of typing nor the redraw after a resize. */
export function outputRunning(now: number, lastOutput: number | null, lastInput: number | null, lastResize: number | null): boolean {
  if (lastOutput === null || now - lastOutput >= 2000) return false;
  if (lastInput !== null && lastOutput >= lastInput && lastOutput - lastInput <= 500) return false;
  if (lastResize !== null && lastOutput >= lastResize && lastOutput - lastResize <= 1000) return false;
  return true;
}
