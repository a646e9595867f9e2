import { useSyncExternalStore } from "react";

/* Whether the window's export dialog is shown; opened by the help command, a tab's error panel and the crash notice. */

let open = false;
const listeners = new Set<() => void>();

function set(next: boolean): void {
  if (open === next) return;
  open = next;
  for (const listener of [...listeners]) listener();
}

export const openDiagExport = (): void => set(true);
export const closeDiagExport = (): void => set(false);

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useDiagExportOpen(): boolean {
  return useSyncExternalStore(subscribe, () => open);
}
