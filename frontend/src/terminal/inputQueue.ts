/*
 * Keystrokes typed before the session is live wait here and go out in order
 * once it is; nothing typed while connecting is lost or overtaken. The queue
 * is bounded: a paste far beyond what anyone types ahead is not kept.
 */

export const INPUT_QUEUE_LIMIT = 1 << 20;

export class InputQueue {
  private target: string | null = null;
  private waiting: string[] | null = null;
  private size = 0;

  constructor(private readonly send: (sessionId: string, text: string) => void, private readonly limit = INPUT_QUEUE_LIMIT) {}

  /** Typed text goes to the live session, waits while connecting, and is dropped otherwise. */
  push(text: string): void {
    if (this.target !== null) this.send(this.target, text);
    else if (this.waiting && this.size + text.length <= this.limit) {
      this.waiting.push(text);
      this.size += text.length;
    }
  }

  /** A connect started: keep what is typed from now on. */
  hold(): void {
    this.target = null;
    this.waiting = [];
    this.size = 0;
  }

  /** The session is live: send what waited, in order, and everything later at once. */
  open(sessionId: string): void {
    const waiting = this.waiting ?? [];
    this.waiting = null;
    this.size = 0;
    this.target = sessionId;
    if (waiting.length > 0) this.send(sessionId, waiting.join(""));
  }

  /** The session ended or was cancelled: what waited has nowhere to go. */
  drop(): void {
    this.target = null;
    this.waiting = null;
    this.size = 0;
  }
}
