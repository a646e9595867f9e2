import { useSyncExternalStore } from "react";

// Whether this window shows its trusted-hosts dialog (one at a time).
let open = false;
const listeners = new Set<() => void>();

function set(next: boolean): void {
  if (open === next) return;
  open = next;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export const openKnownHosts = (): void => set(true);
export const closeKnownHosts = (): void => set(false);
export const useKnownHostsOpen = (): boolean => useSyncExternalStore(subscribe, () => open);
