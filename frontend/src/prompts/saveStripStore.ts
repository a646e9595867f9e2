import type { SaveAnswer, SaveQuestion } from "./model";

/**
 * The save offer the window shows, handed from the prompt host (which owns
 * the question queues) to the banner above the tab panes, so the offer takes
 * its own room instead of covering a terminal's last lines.
 */
export interface ShownSaveOffer {
  readonly question: SaveQuestion;
  readonly onAnswer: (answer: SaveAnswer) => void;
  readonly onNeedsMaster: () => void;
}

let shown: ShownSaveOffer | null = null;
const listeners = new Set<() => void>();

export const saveStripStore = {
  get: (): ShownSaveOffer | null => shown,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  },
  set(next: ShownSaveOffer | null): void {
    if (next === shown) return;
    shown = next;
    listeners.forEach((l) => l());
  },
};
