/*
 * Local files dropped on a terminal tab, waiting for the side panel that
 * uploads them once its file connection to that terminal's server is ready.
 * Each drop is its own request (the nonce), taken once.
 */

export interface TerminalDrop {
  readonly tabId: string;
  readonly paths: readonly string[];
  readonly nonce: number;
}

// Drops for tabs that never get a ready panel must not pile up.
const KEPT = 16;

let waiting: TerminalDrop[] = [];
let nextNonce = 1;
const listeners = new Set<() => void>();

export function requestTerminalDrop(tabId: string, paths: readonly string[]): void {
  if (paths.length === 0) return;
  waiting = [...waiting, { tabId, paths: [...paths], nonce: nextNonce++ }].slice(-KEPT);
  for (const l of [...listeners]) l();
}

/** The drops waiting for a tab, oldest first. */
export const dropsFor = (tabId: string): readonly TerminalDrop[] => waiting.filter((d) => d.tabId === tabId);

/** The panel took the drop; it is not given again. */
export function dropHandled(nonce: number): void {
  waiting = waiting.filter((d) => d.nonce !== nonce);
}

export function onTerminalDrops(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
