/* The input gate's last state per terminal tab, which the status-bar chip shows. */
import { useSyncExternalStore } from "react";
import type { LineMethod } from "./model";

export type SkipReason = "alt" | "noEcho" | "secret" | "disabled" | "serverOff";

export interface GateTabState {
  readonly skip: SkipReason | null;
  readonly method: LineMethod | null;
  readonly uncertain: boolean;
  readonly at: number;
}

const states = new Map<string, GateTabState>();
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((l) => l());

export function writeGateState(tabKey: string, change: Partial<Omit<GateTabState, "at">>): void {
  const old = states.get(tabKey) ?? { skip: null, method: null, uncertain: false, at: 0 };
  const next = { ...old, ...change };
  if (states.has(tabKey) && next.skip === old.skip && next.method === old.method && next.uncertain === old.uncertain) return;
  states.set(tabKey, { ...next, at: Date.now() });
  notify();
}

export function removeGateState(tabKey: string): void {
  if (states.delete(tabKey)) notify();
}

export const gateState = (tabKey: string): GateTabState | null => states.get(tabKey) ?? null;

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useGateState(tabKey: string | null): GateTabState | null {
  return useSyncExternalStore(subscribe, () => (tabKey === null ? null : gateState(tabKey)));
}
