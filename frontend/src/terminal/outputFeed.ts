/*
 * Output on its way into the emulator. The emulator parses each write whole
 * and lets the page draw a frame when it asks for one, after every write or
 * two, and a frame of a scrolling terminal costs about as much as parsing
 * what arrives meanwhile. So output gathers while the emulator parses, and
 * after a flood-sized write the next one waits out a short slice: a flood is
 * parsed in long stretches with a frame between them, while a lone chunk (an
 * echo, a prompt) goes in at once.
 *
 * A terminal out of view draws no frames, but the emulator parses each write
 * in one task, and the page's other terminals (the one being typed in) wait
 * for it: its output goes in short writes, back to back.
 */

export type EmulatorWrite = (text: string, done: () => void) => void;

export interface FeedClock {
  now(): number;
  later(run: () => void, ms: number): void;
}

const realClock: FeedClock = {
  now: () => performance.now(),
  later: (run, ms) => void setTimeout(run, ms),
};

/** A write of this many UTF-16 units is a flood's: the next waits until the slice since this one is over. */
export const FLOOD_UNITS = 32 * 1024;
export const FLOOD_SLICE_MS = 40;

/** The most handed over in one write, so that one slice of parsing stays short (about 0.1 s in a browser). */
export const FEED_LIMIT_UNITS = 2 * 1024 * 1024;
/** The most handed over in one write while the terminal is out of view (a few milliseconds of parsing). */
export const HIDDEN_FEED_LIMIT_UNITS = 64 * 1024;

interface Pending {
  readonly text: string;
  readonly done?: () => void;
  // Ends its batch: `done` must see the emulator as this write left it.
  readonly exact: boolean;
}

export class OutputFeed {
  private waiting: Pending[] = [];
  // A write is with the emulator, or the next one waits for the slice to end.
  private busy = false;
  private holdUntil = 0;
  private stopped = false;
  private shown = true;

  constructor(
    private readonly emulator: EmulatorWrite,
    private readonly clock: FeedClock = realClock,
    private readonly limit: number = FEED_LIMIT_UNITS,
  ) {}

  /**
   * Writes `text` after everything written before it. `done` runs once the
   * emulator parsed it, perhaps with output written after it; with `exact`,
   * before any later output is parsed.
   */
  write(text: string, done?: () => void, exact = false): void {
    if (this.stopped) return;
    this.waiting.push({ text, done, exact });
    if (!this.busy) this.next();
  }

  /** Whether the terminal is in view: out of view, output goes in short writes without pauses between them. */
  setShown(shown: boolean): void {
    this.shown = shown;
    if (!shown) this.holdUntil = 0;
  }

  /** Drops what waits; nothing more reaches the emulator. */
  stop(): void {
    this.stopped = true;
    this.waiting = [];
  }

  private next(): void {
    if (this.stopped || this.waiting.length === 0) {
      this.busy = false;
      return;
    }
    this.busy = true;
    const wait = this.holdUntil - this.clock.now();
    if (wait > 0) {
      this.clock.later(() => this.next(), wait);
      return;
    }
    const limit = this.shown ? this.limit : Math.min(this.limit, HIDDEN_FEED_LIMIT_UNITS);
    let units = 0;
    let count = 0;
    while (count < this.waiting.length && (count === 0 || units + this.waiting[count].text.length <= limit)) {
      units += this.waiting[count].text.length;
      if (this.waiting[count++].exact) break;
    }
    const batch = this.waiting.splice(0, count);
    const text = count === 1 ? batch[0].text : batch.map((w) => w.text).join("");
    this.holdUntil = this.shown && units >= FLOOD_UNITS ? this.clock.now() + FLOOD_SLICE_MS : 0;
    this.emulator(text, () => {
      for (const w of batch) w.done?.();
      this.next();
    });
  }
}
