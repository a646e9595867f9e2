/*
 * Replaying a parsed recording onto a screen with the recorded timing: ticks
 * that apply events for a few milliseconds at most, seeking by replay from the
 * start, and the speeds. Output of consecutive events goes out in one write.
 */
import { isCut, isTruncation, sizeLimitMb, validSize, type ParsedCast } from "./cast";

export interface PlayerScreen {
  write(text: string): void;
  reset(): void;
  resize(cols: number, rows: number): void;
}

export interface PlayerTimers {
  now(): number;
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export type Speed = 1 | 2 | 4 | "instant";

export interface MarkerTexts {
  truncated(): string;
  sizeLimit(mb: number): string;
  cut(): string;
}

export interface PlaybackView {
  readonly position: number;
  readonly playing: boolean;
  readonly input: string;
}

const MAX_GAP_S = 2;
const NEXT_TICK_MIN_MS = 4;
const EVENTS_PER_TICK = 5000;

const browserTimers: PlayerTimers = {
  now: () => performance.now(),
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** The marker line the player shows for a marker event. */
export function markerLine(data: string, texts: MarkerTexts): string {
  const mb = sizeLimitMb(data);
  const text = isTruncation(data) ? texts.truncated() : mb !== null ? texts.sizeLimit(mb) : isCut(data) ? texts.cut() : data;
  return `\r\n\x1b[33m[${text}]\x1b[0m\r\n`;
}

export class Playback {
  private next = 0;
  private position = 0;
  private playing = false;
  private speed: Speed = 1;
  private pending = "";
  private input = "";
  private timer: unknown = null;
  private disposed = false;
  // Played up to the end of what was read: more of a file still being written goes on playing.
  private caughtUp = false;

  constructor(
    private cast: ParsedCast,
    private readonly screen: PlayerScreen,
    private readonly texts: MarkerTexts,
    private readonly onChange: (view: PlaybackView) => void,
    private readonly timers: PlayerTimers = browserTimers,
  ) {}

  view(): PlaybackView {
    return { position: this.position, playing: this.playing, input: this.input };
  }

  get atEnd(): boolean {
    return this.next >= this.cast.events.length;
  }

  /** The delay before event i, in milliseconds at the current speed. */
  delayOf(i: number): number {
    const events = this.cast.events;
    if (i < 1 || i >= events.length) return 0;
    const gap = Math.min(events[i]!.t - events[i - 1]!.t, MAX_GAP_S);
    return (gap / (this.speed === "instant" ? 1e9 : this.speed)) * 1000;
  }

  play(): void {
    if (this.disposed) return;
    if (this.atEnd) this.seek(0);
    this.playing = true;
    this.tick();
  }

  pause(): void {
    this.stopTimer();
    this.playing = false;
    this.caughtUp = false;
    this.changed();
  }

  setSpeed(speed: Speed): void {
    this.speed = speed;
    if (this.playing) {
      this.stopTimer();
      this.tick();
    }
  }

  /**
   * The recording read again, longer (a file still being written): its events
   * start with the ones played so far. Playing that had reached the end goes on.
   */
  extend(cast: ParsedCast): void {
    if (this.disposed || cast.events.length <= this.cast.events.length) return;
    this.cast = cast;
    if (!this.caughtUp) return;
    this.caughtUp = false;
    this.playing = true;
    this.timer = this.timers.set(() => this.tick(), Math.max(0, this.delayOf(this.next)));
  }

  /** Replays from the start up to `t` seconds (kept between 0 and the duration by the caller). */
  seek(t: number): void {
    if (this.disposed) return;
    this.stopTimer();
    this.caughtUp = false;
    this.screen.reset();
    this.screen.resize(this.cast.width, this.cast.height);
    this.input = "";
    this.position = 0;
    const events = this.cast.events;
    let lo = 0;
    let hi = events.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (events[mid]!.t <= t) lo = mid + 1;
      else hi = mid;
    }
    for (let i = 0; i < lo; i++) this.apply(i);
    this.flush();
    this.next = lo;
    this.position = t;
    this.changed();
    if (this.playing) this.tick();
  }

  dispose(): void {
    this.disposed = true;
    this.stopTimer();
  }

  private tick(): void {
    this.timer = null;
    if (this.disposed) return;
    const budget = this.timers.now() + (this.speed === "instant" ? 12 : 6);
    const events = this.cast.events;
    let applied = 0;
    while (this.next < events.length) {
      this.apply(this.next++);
      applied++;
      if (this.next >= events.length || this.delayOf(this.next) >= NEXT_TICK_MIN_MS) break;
      if (this.timers.now() >= budget || applied > EVENTS_PER_TICK) break;
    }
    this.flush();
    if (this.atEnd) {
      this.playing = false;
      this.caughtUp = true;
    } else this.timer = this.timers.set(() => this.tick(), Math.max(0, this.delayOf(this.next)));
    this.changed();
  }

  private apply(i: number): void {
    const event = this.cast.events[i]!;
    if (event.kind === "o") this.pending += event.data;
    else {
      this.flush();
      if (event.kind === "r") {
        const size = validSize(event.data);
        if (size) this.screen.resize(size.cols, size.rows);
      } else if (event.kind === "m") this.screen.write(markerLine(event.data, this.texts));
      else if (event.kind === "i") this.input += event.data;
    }
    this.position = event.t;
  }

  private flush(): void {
    if (this.pending === "") return;
    this.screen.write(this.pending);
    this.pending = "";
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private changed(): void {
    this.onChange(this.view());
  }
}
