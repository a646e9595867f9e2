/*
 * How components reach the guard channels: through `window.varnhelm.guard`,
 * looked up once, and the window's guard status that follows "guard:changed".
 */
import { useSyncExternalStore } from "react";
import { facade } from "../ipc/install";
import type { Facade } from "../ipc/facade";
import type { Action, Grade, Severity } from "./model";

type GuardFacade = Facade["guard"];

export interface GuardStatus {
  readonly enabled: boolean;
  readonly enabledLocked: boolean;
  readonly blockProd: boolean;
  readonly blockProdLocked: boolean;
  readonly onUncertain: string;
  readonly onUncertainLocked: boolean;
  readonly pasteCheck: boolean;
  readonly counts: { readonly builtin: number; readonly builtinDisabled: number; readonly user: number; readonly admin: number; readonly exceptions: number };
  readonly table: Readonly<Partial<Record<Grade, Readonly<Partial<Record<Severity, { readonly action: Action; readonly from?: string }>>>>>>;
  readonly policy: {
    readonly allowUserRules?: boolean;
    readonly allowDisableBuiltin?: boolean;
    readonly allowExceptions?: boolean;
    readonly allowServerOff?: boolean;
    readonly minAction?: Readonly<Partial<Record<Grade, Action>>>;
  };
  readonly ruleSet: { readonly userHash: string; readonly policyHash: string };
}

let resolved: Promise<GuardFacade> | null = null;

function guardFacade(): Promise<GuardFacade> {
  if (!resolved) {
    resolved = (async () => {
      const ns = facade()?.guard;
      if (!ns) throw new Error("The guard is not available in this window.");
      return ns;
    })();
    // A window without the facade answers every call with a rejection, never an unhandled one.
    resolved.catch(() => undefined);
  }
  return resolved;
}

const waits = (name: Exclude<keyof GuardFacade, "onChanged" | "forgetSession">) =>
  async <T = unknown>(...args: unknown[]): Promise<T> => {
    const ns = await guardFacade();
    return (ns[name] as (...a: unknown[]) => Promise<T>)(...args);
  };

/** The guard channels as components call them. */
export const guardApi = {
  status: waits("status"),
  check: waits("check"),
  uncertain: waits("uncertain"),
  resolve: waits("resolve"),
  rules: waits("rules"),
  saveRules: waits("saveRules"),
  setBuiltin: waits("setBuiltin"),
  test: waits("test"),
  snooze: waits("snooze"),
  snoozes: waits("snoozes"),
  endSnooze: waits("endSnooze"),
  exceptions: waits("exceptions"),
  addException: waits("addException"),
  removeException: waits("removeException"),
  onChanged(handler: (status: GuardStatus) => void): () => void {
    let off: (() => void) | null = null;
    let cancelled = false;
    void guardFacade().then((ns) => {
      if (!cancelled) off = ns.onChanged(handler as never);
    }, () => undefined);
    return () => {
      cancelled = true;
      off?.();
      off = null;
    };
  },
  forgetSession(sessionId: string): void {
    void guardFacade().then((ns) => ns.forgetSession(sessionId), () => undefined);
  },
};

export type GuardApi = typeof guardApi;

/** Forgets the looked-up facade (a test installs a new one). */
export function resetGuardApi(): void {
  resolved = null;
  statusStarted = null;
  current = null;
}

/** Settles once the first status answer came or failed. */
let statusStarted: Promise<void> | null = null;
let current: GuardStatus | null = null;
const listeners = new Set<() => void>();

function setStatus(status: GuardStatus): void {
  current = status;
  listeners.forEach((l) => l());
}

function startStatus(): Promise<void> {
  if (statusStarted) return statusStarted;
  guardApi.onChanged((status) => setStatus(status));
  statusStarted = guardApi.status<GuardStatus>().then(setStatus, () => undefined);
  return statusStarted;
}

function subscribe(listener: () => void): () => void {
  startStatus();
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The guard status of the window, null until the first one came. */
export function guardStatus(): GuardStatus | null {
  startStatus();
  return current;
}

/** Asks for the guard status (once) and settles when its first answer came or failed; never rejects. */
export function guardStatusAnswered(): Promise<void> {
  return startStatus();
}

export function useGuardStatus(): GuardStatus | null {
  return useSyncExternalStore(subscribe, () => current);
}
