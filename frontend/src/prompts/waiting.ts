/** Whether a connection question of this window waits, for the offers that must give way to it. */
let waiting = false;
const listeners = new Set<() => void>();

export const promptsWaiting = {
  get: () => waiting,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  },
  set(next: boolean): void {
    if (next === waiting) return;
    waiting = next;
    listeners.forEach((l) => l());
  },
};
