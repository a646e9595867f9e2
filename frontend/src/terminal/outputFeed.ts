/*
 * Output on its way into the emulator. The emulator parses each write whole
 * and lets the page draw a frame when it asks for one, after every write or
 * two, and a frame of a scrolling terminal costs about as much as parsing
 * what arrives meanwhile. So output gathers while the emulator parses, and
 * after a flood-sized write the next one waits out a short slice: a flood is
 * parsed in long stretches with a frame between them, while a lone chunk (an
 * echo, a prompt) goes in at once.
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

export class OutputFeed {
  private texts: string[] = [];
  private dones: ((() => void) | undefined)[] = [];
  // Whether a write ends its batch: its `done` must see the emulator as that write left it.
  private ends: boolean[] = [];
  // A write is with the emulator, or the next one waits for the slice to end.
  private busy = false;
  private holdUntil = 0;
  private stopped = false;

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
    this.texts.push(text);
    this.dones.push(done);
    this.ends.push(exact);
    if (!this.busy) this.next();
  }

  /** Drops what waits; nothing more reaches the emulator. */
  stop(): void {
    this.stopped = true;
    this.texts = [];
    this.dones = [];
    this.ends = [];
  }

  private next(): void {
    if (this.stopped || this.texts.length === 0) {
      this.busy = false;
      return;
    }
    this.busy = true;
    const wait = this.holdUntil - this.clock.now();
    if (wait > 0) {
      this.clock.later(() => this.next(), wait);
      return;
    }
    let units = 0;
    let count = 0;
    while (count < this.texts.length && (count === 0 || units + this.texts[count].length <= this.limit)) {
      units += this.texts[count].length;
      if (this.ends[count++]) break;
    }
    const text = count === 1 ? this.texts[0] : this.texts.slice(0, count).join("");
    const dones = this.dones.splice(0, count);
    this.texts.splice(0, count);
    this.ends.splice(0, count);
    this.holdUntil = units >= FLOOD_UNITS ? this.clock.now() + FLOOD_SLICE_MS : 0;
    this.emulator(text, () => {
      for (const done of dones) done?.();
      this.next();
    });
  }
}
