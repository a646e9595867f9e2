import { ACTIVITY_EVENTS } from "./model";

/** The time source and interval timer of the idle lock; tests give their own. */
export interface IdleClock {
  readonly now: () => number;
  readonly every: (ms: number, run: () => void) => () => void;
}

export const SYSTEM_CLOCK: IdleClock = {
  now: () => Date.now(),
  every: (ms, run) => {
    const id = setInterval(run, ms);
    return () => clearInterval(id);
  },
};

export const IDLE_CHECK_MS = 10_000;

/**
 * Locks the vault after `minutes` without input on the target. Runs from the
 * call until the returned function stops it (its listeners go with it).
 */
export function startIdleLock(
  target: Pick<EventTarget, "addEventListener" | "removeEventListener">,
  minutes: number,
  lock: () => Promise<unknown>,
  clock: IdleClock = SYSTEM_CLOCK,
): () => void {
  let last = clock.now();
  const touch = () => {
    last = clock.now();
  };
  for (const name of ACTIVITY_EVENTS) target.addEventListener(name, touch, { passive: true });
  const stopTimer = clock.every(IDLE_CHECK_MS, () => {
    if (clock.now() - last < minutes * 60_000) return;
    last = clock.now();
    void lock().catch(() => undefined);
  });
  return () => {
    stopTimer();
    for (const name of ACTIVITY_EVENTS) target.removeEventListener(name, touch);
  };
}
