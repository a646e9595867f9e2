/** The diagnostics status as the settings pane reads it. */

export type DiagLevel = "info" | "debug" | "trace";

export const LEVELS: readonly DiagLevel[] = ["info", "debug", "trace"];

export interface DiagStatus {
  readonly dir: string | null;
  readonly level: DiagLevel;
  /** Milliseconds since the epoch at which a trace level ends. */
  readonly traceUntil: number | null;
  readonly envOverride: boolean;
  readonly policyLocked: boolean;
  readonly previousCrash: boolean;
}

export const TRACE_POLL_MS = 30_000;

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function readStatus(answer: unknown): DiagStatus {
  const s = isObject(answer) ? answer : {};
  return {
    dir: typeof s.dir === "string" && s.dir !== "" ? s.dir : null,
    level: (LEVELS as readonly unknown[]).includes(s.level) ? (s.level as DiagLevel) : "info",
    traceUntil: typeof s.traceUntil === "number" && Number.isFinite(s.traceUntil) ? s.traceUntil : null,
    envOverride: s.envOverride === true,
    policyLocked: s.policyLocked === true,
    previousCrash: s.previousCrash === true,
  };
}

/** Whole minutes, rounded up, until a trace level ends; null when that is not known. */
export function traceMinutesLeft(status: DiagStatus, now: number): number | null {
  if (status.level !== "trace" || status.traceUntil === null) return null;
  const left = status.traceUntil - now;
  return left <= 0 ? 0 : Math.max(1, Math.ceil(left / 60_000));
}
