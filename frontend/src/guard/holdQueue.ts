/*
 * Serialises the gate's held input: keystrokes pass at once, an Enter or a
 * chunk of lines is held while it is judged, input that comes meanwhile waits
 * in order, and input while the guard dialog is open is lost.
 */

export type HoldKind = "enter" | "chunk";
export type HoldAnswer = "send" | "drop";

/** Keys that make the shell run its line: Enter, Ctrl+J, and Ctrl+O (run and fetch the next history line in bash and zsh). */
export const RUN_KEYS: ReadonlySet<string> = new Set(["\r", "\n", "\x0f"]);

const PASTE_START = "\x1b[200~";
const PASTE_END = "\x1b[201~";

/** Input that holds lines for the shell to run, other than a well-formed bracketed paste. */
export function isLineChunk(data: string): boolean {
  if (data.length < 2) return false;
  if (data.startsWith(PASTE_START)) {
    let body = data.slice(PASTE_START.length);
    if (body.endsWith(PASTE_END)) body = body.slice(0, -PASTE_END.length);
    return body.includes(PASTE_START) || body.includes(PASTE_END);
  }
  if (data === "\x1b\r" || data === "\x1b\n") return false;
  return /[\r\n]/.test(data);
}

export interface HoldDeps {
  /** Notes input that goes to the session at once. */
  track(data: string): void;
  send(data: string): void;
  /** Reads and judges held input; a rejection drops it. */
  judge(kind: HoldKind, data: string): Promise<HoldAnswer>;
  /** Runs after held input was sent. */
  sent(): void;
  onSlow(on: boolean): void;
}

export class HoldQueue {
  holding = false;
  modal = false;
  queue: string[] = [];
  lastHeldMs = 0;
  private slowTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: HoldDeps, private readonly slowMs = 200, private readonly now: () => number = Date.now) {}

  push(data: string): void {
    if (this.modal) return;
    if (this.holding || this.queue.length > 0) this.queue.push(data);
    else this.process(data);
  }

  /** While the guard dialog is open nothing typed reaches the session, and the checking mark is off: the answer came. */
  setModal(on: boolean): void {
    this.modal = on;
    if (!on) return;
    this.queue = [];
    if (this.slowTimer !== null) {
      this.stopTimer();
      this.deps.onSlow(false);
    }
  }

  reset(): void {
    this.stopTimer();
    this.queue = [];
    this.modal = false;
  }

  private process(data: string): void {
    const kind: HoldKind | null = RUN_KEYS.has(data) ? "enter" : isLineChunk(data) ? "chunk" : null;
    if (kind === null) {
      this.deps.track(data);
      this.deps.send(data);
    } else void this.begin(kind, data);
  }

  private async begin(kind: HoldKind, data: string): Promise<void> {
    this.holding = true;
    const began = this.now();
    this.slowTimer = setTimeout(() => this.deps.onSlow(true), this.slowMs);
    let answer: HoldAnswer;
    try {
      answer = await this.deps.judge(kind, data);
    } catch {
      answer = "drop";
    }
    this.stopTimer();
    this.deps.onSlow(false);
    this.lastHeldMs = this.now() - began;
    this.modal = false;
    if (answer === "send") {
      this.deps.sent();
      this.deps.send(data);
    } else this.queue = [];
    this.holding = false;
    while (this.queue.length > 0 && !this.holding) this.process(this.queue.shift()!);
  }

  private stopTimer(): void {
    if (this.slowTimer !== null) clearTimeout(this.slowTimer);
    this.slowTimer = null;
  }
}
