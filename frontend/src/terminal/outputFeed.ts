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
 * for it: its output goes in short writes, and the terminals out of view
 * take turns for the page's thread (BackgroundTurns), so that an echo or a
 * frame of the terminal in view waits for one short write at most.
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

/** The share of the page's thread that the writes of terminals out of view may take while they flood. */
export const BACKGROUND_SHARE = 0.75;

/**
 * Turns of the page's terminals out of view: one write at a time is with an
 * emulator, and after a write that took d milliseconds the next waits
 * d × (1 − share) / share, so that they leave the thread free part of the time.
 */
export class BackgroundTurns {
  private queue: ((done: () => void) => void)[] = [];
  private busy = false;
  private notBefore = 0;

  constructor(
    private readonly clock: FeedClock = realClock,
    private readonly share: number = BACKGROUND_SHARE,
  ) {}

  /** Runs `turn` in its turn; `turn` calls `done` once its write was parsed. */
  take(turn: (done: () => void) => void): void {
    this.queue.push(turn);
    if (!this.busy) this.next();
  }

  private next(): void {
    if (this.queue.length === 0) {
      this.busy = false;
      return;
    }
    this.busy = true;
    const wait = this.notBefore - this.clock.now();
    if (wait > 0) {
      this.clock.later(() => this.next(), wait);
      return;
    }
    const turn = this.queue.shift()!;
    const started = this.clock.now();
    let finished = false;
    turn(() => {
      if (finished) return;
      finished = true;
      const took = this.clock.now() - started;
      this.notBefore = this.clock.now() + (took * (1 - this.share)) / this.share;
      this.next();
    });
  }
}

/** The turns of every terminal of the page. */
const pageTurns = new BackgroundTurns();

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
  // Ends the background turn that the write with the emulator holds.
  private releaseTurn: (() => void) | null = null;

  constructor(
    private readonly emulator: EmulatorWrite,
    private readonly clock: FeedClock = realClock,
    private readonly limit: number = FEED_LIMIT_UNITS,
    private readonly turns: BackgroundTurns = pageTurns,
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

  /** Drops what waits; nothing more reaches the emulator, and a turn it holds is given up. */
  stop(): void {
    this.stopped = true;
    this.waiting = [];
    // An emulator that is going away may never finish the write: the others' turns go on.
    const release = this.releaseTurn;
    this.releaseTurn = null;
    release?.();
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
    const write = (turnDone?: () => void) => {
      if (this.stopped) {
        turnDone?.();
        return;
      }
      this.releaseTurn = turnDone ?? null;
      this.emulator(text, () => {
        this.releaseTurn = null;
        turnDone?.();
        for (const w of batch) w.done?.();
        this.next();
      });
    };
    if (this.shown) write();
    else this.turns.take(write);
  }
}
