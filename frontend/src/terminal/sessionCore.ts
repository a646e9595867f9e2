/*
 * What every terminal session kind shares: the session id and its handler,
 * output shown and acknowledged once drawn, typed text (kept for a start in
 * flight), sizes, re-attach with replay, restore, cancel, the end of a session,
 * the snapshot of a tab move and disposal. A kind (an SSH channel, a local
 * shell, a serial line) extends it with its calls, its target, its start and
 * what each of its states means.
 */
import { translate } from "../i18n";
import type { TabState } from "../tabs/tab";
import { InputQueue } from "./inputQueue";
import { outputRunning } from "./reconnect";
import type { SessionEventRouter, SessionHandler } from "./router";
import type { Banner, FrameLink, MoveSnapshot, RestoreDescriptor, Screen } from "./session";
import { attachWithReplay, OutputAcks, type AttachAnswer, type TerminalDriver, type TerminalTransport } from "./transport";

export const RED = "\x1b[31m";
export const YELLOW = "\x1b[33m";
export const DIM = "\x1b[90m";
export const RESET = "\x1b[0m";
export const line = (colour: string, text: string) => `\r\n${colour}${text}${RESET}\r\n`;
export const bracketed = (text: string) => `[${text}]`;

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** The session id a start call answered; anything else is an error. */
export function sessionIdOf(answer: unknown): Started {
  if (typeof answer !== "string" || answer === "") throw new Error(translate("terminal.terminalView.unknownError"));
  return { id: answer };
}

/** A start call's session, with a note to show before its output. */
export interface Started {
  readonly id: string;
  readonly note?: string | null;
}

export interface StartReading {
  /** The session in a start call's answer; throws for an answer that holds none. */
  readonly read?: (answer: unknown) => Started;
  /** What a failed start shows (by default its message, as a failed connection). */
  readonly failed?: (error: unknown) => void | Promise<void>;
}

export interface CoreParts<C extends TerminalTransport> {
  readonly screen: Screen;
  readonly calls: C;
  readonly router: SessionEventRouter;
  readonly frame: FrameLink;
  readonly now: () => number;
}

export interface CoreRules {
  /** Typed text kept for a start in flight, in UTF-16 units. */
  readonly earlyInput: number;
  /** Typed text goes out once the session reports itself connected, rather than once its id is known. */
  readonly inputOnConnected: boolean;
  /** The window's notes about the session are banners, left out of the lines handed to the AI. */
  readonly bannerNotes: boolean;
}

type MessageExtras = Omit<Extract<Banner, { kind: "message" }>, "kind" | "text">;

export abstract class SessionCore<C extends TerminalTransport> implements TerminalDriver {
  protected id: string | null = null;
  protected handler: SessionHandler | null = null;
  protected generation = 0;
  protected disposed = false;
  protected moving = false;
  /** A start is in flight; Esc cancels it. */
  protected starting = false;
  protected endedAt: number | null = null;
  protected lastOutput: number | null = null;
  protected lastInput: number | null = null;
  private lastResize: number | null = null;
  private attaching = false;
  /** The tab state a cancelled start leaves. */
  protected readonly cancelState: TabState = "error";
  protected readonly screen: Screen;
  protected readonly calls: C;
  protected readonly router: SessionEventRouter;
  protected readonly frame: FrameLink;
  protected readonly now: () => number;
  protected readonly input: InputQueue;
  private readonly acks: OutputAcks;

  constructor(parts: CoreParts<C>, private readonly rules: CoreRules) {
    ({ screen: this.screen, calls: this.calls, router: this.router, frame: this.frame, now: this.now } = parts);
    this.input = new InputQueue((id, text) => this.calls.write(id, text), rules.earlyInput);
    this.acks = new OutputAcks(parts.calls);
  }

  abstract connect(): Promise<void>;

  /** A state event of the current session. */
  protected abstract stateChanged(id: string, state: string, message: string | null, reason: string, detail: unknown): void;

  /** What a restore does once the attach answered. */
  protected abstract restored(id: string, answer: AttachAnswer, handler: SessionHandler): void;

  get sessionId(): string | null {
    return this.id;
  }

  get connecting(): boolean {
    return this.starting;
  }

  /** Milliseconds since the session ended, or null while it has not. */
  disconnectedFor(): number | null {
    return this.endedAt === null ? null : this.now() - this.endedAt;
  }

  recentOutput(): boolean {
    return outputRunning(this.now(), this.lastOutput, this.lastInput, this.lastResize);
  }

  reconnect(): void {
    void this.connect();
  }

  cancelCountdown(): void {}

  probeTick(): void {}

  /** Keystrokes and pasted text from the emulator. */
  typed(text: string): void {
    this.lastInput = this.now();
    this.input.push(text);
  }

  /** A kind whose line has no size only reports the view's. */
  resized(cols: number, rows: number): void {
    if (this.calls.resize) {
      this.lastResize = this.now();
      if (this.id) this.calls.resize(this.id, cols, rows);
    }
    this.frame.size(cols, rows);
  }

  // ---- start, cancel, end ----

  /** Starts afresh: an earlier session is closed; the answer is the new start's generation. */
  protected begin(): number {
    this.drop(true);
    this.frame.state("connecting");
    this.frame.recording(false);
    this.screen.fit();
    return ++this.generation;
  }

  /** A start superseded by a later one, a cancel or the tab's end. */
  protected stale(generation: number): boolean {
    return generation !== this.generation || this.disposed;
  }

  /**
   * Waits for a start call. Null when the start is no longer wanted (a late
   * session is closed) or failed (after `failed` ran).
   */
  protected async started(generation: number, call: Promise<unknown>, how: StartReading = {}): Promise<Started | null> {
    const { read = sessionIdOf, failed = (error: unknown) => this.failed(errorText(error)) } = how;
    let answer: Started;
    try {
      answer = read(await call);
    } catch (error) {
      if (this.stale(generation)) return null;
      this.starting = false;
      await failed(error);
      return null;
    }
    if (this.stale(generation)) {
      this.calls.close(answer.id);
      return null;
    }
    return answer;
  }

  /** The session is this tab's now: its events come here. */
  protected adopt(id: string): SessionHandler {
    this.id = id;
    this.frame.sessionId(id);
    const handler: SessionHandler = {
      data: (text, seq) => {
        if (this.moving) return;
        this.lastOutput = this.now();
        this.output(text);
        this.screen.write(text, this.acks.drawn(id, text.length, seq ?? 0));
      },
      facts: (facts) => this.gotFacts(facts),
      detached: () => {
        if (!this.moving && this.id === id && !this.attaching) void this.attach(this.router.lastSeq(id) + 1);
      },
      state: (state, message, reason, detail) => {
        if (!this.moving && this.id === id) this.stateChanged(id, state, message, reason, detail);
      },
    };
    this.handler = handler;
    this.router.register(id, handler);
    if (!this.rules.inputOnConnected) this.input.open(id);
    return handler;
  }

  /** Output of the current session, before it is drawn. */
  protected output(_text: string): void {}

  protected gotFacts(_facts: unknown): void {}

  /** What an ended session's banner offers. */
  protected offer(): MessageExtras {
    return {};
  }

  /** One of the window's own notes on the screen. */
  protected note(text: string): void {
    if (this.rules.bannerNotes) this.screen.writeBanner(text);
    else this.screen.write(text);
  }

  protected failed(message: string, extras: MessageExtras = {}): void {
    this.input.drop();
    this.note(line(RED, `${bracketed(translate("terminal.terminalView.connectFailed"))} ${message}`));
    this.frame.state("error");
    this.frame.banner({ kind: "message", text: message, ...extras, ...this.offer() });
    this.ended();
  }

  /** The session is over (or never began). */
  protected ended(): void {
    this.endedAt = this.now();
  }

  /** Esc or the banner's Cancel while starting; a session that starts afterwards is closed. */
  cancel(): void {
    if (!this.starting) return;
    this.generation++;
    this.starting = false;
    this.drop(true);
    this.note(line(YELLOW, bracketed(translate("terminal.terminalView.cancelledNote"))));
    this.frame.state(this.cancelState, true);
    this.frame.banner({ kind: "message", text: translate("terminal.terminalView.connectCancelled"), ...this.offer() });
    this.ended();
  }

  /** Forgets the session; with `close`, also ends it on the back end. */
  protected drop(close: boolean): void {
    this.input.drop();
    const id = this.id;
    if (!id) return;
    if (this.handler) this.router.unregister(id, this.handler);
    this.handler = null;
    this.id = null;
    this.frame.sessionId(null);
    if (close) this.calls.close(id);
  }

  // ---- attach and restore ----

  /** Attaches to the current session and replays what it logged; null when that failed. */
  protected async attach(fromSeq: number | null, wanted: () => boolean = () => !this.disposed): Promise<AttachAnswer | null> {
    const id = this.id;
    if (!id) return null;
    this.acks.newAttachment();
    this.attaching = true;
    try {
      return await attachWithReplay(this.calls, this.router, this.screen, id, fromSeq, translate("terminal.snapshot.moveGap"), wanted);
    } catch (error) {
      if (!this.disposed) this.attachFailed(error);
      return null;
    } finally {
      this.attaching = false;
    }
  }

  protected attachFailed(error: unknown): void {
    this.note(line(RED, `${bracketed(translate("terminal.terminalView.reconnectFailed"))} ${errorText(error)}`));
  }

  /** What a restore sets up before it shows the saved screen. */
  protected restoring(): void {}

  /** After a reload or a move: the saved screen, then the session's replay and live output. */
  async restore(desc: RestoreDescriptor): Promise<void> {
    this.frame.banner(null);
    this.restoring();
    this.frame.state("connecting");
    this.screen.fit();
    // A line without a size keeps the view's.
    if (desc.size && this.calls.resize) this.screen.resize(desc.size.cols, desc.size.rows);
    if (desc.snapshot) this.screen.write(desc.snapshot);
    if (desc.notice) this.note(line(DIM, desc.notice));
    const handler = this.adopt(desc.sessionId);
    const answer = await this.attach(desc.fromSeq);
    if (this.disposed || this.handler !== handler) return;
    if (answer) this.restored(desc.sessionId, answer, handler);
    else this.reattachFailed();
  }

  protected reattachFailed(): void {
    this.drop(false);
    this.frame.state("error");
    this.frame.banner({ kind: "message", text: translate("terminal.terminalView.reattachFailed"), ...this.offer() });
    this.ended();
  }

  // ---- tab moves and the end of the tab ----

  /** The screen as a moved tab takes it along. */
  protected moveText(): { snapshot: string; truncated: boolean } {
    return { snapshot: this.screen.serialize(), truncated: false };
  }

  async moveSnapshot(drained: () => Promise<void>): Promise<MoveSnapshot> {
    const id = this.id;
    if (!id || this.moving) throw new Error(translate("terminal.terminalView.nothingToMove"));
    await drained();
    if (this.disposed || this.id !== id) throw new Error(translate("terminal.terminalView.sessionAlreadyClosed"));
    const lastSeq = this.router.lastSeq(id);
    const { snapshot, truncated } = this.moveText();
    this.moving = true;
    return {
      snapshot, lastSeq, cols: this.screen.cols, rows: this.screen.rows, truncated,
      resume: () => {
        this.moving = false;
        if (this.id === id) void this.attach(lastSeq + 1);
      },
    };
  }

  /** The kind's timers stop with the tab. */
  protected stopTimers(): void {}

  /** The tab went away: the session ends unless it is moving to another window. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.generation++;
    this.stopTimers();
    this.input.drop();
    const id = this.id;
    if (id && this.handler) this.router.unregister(id, this.handler);
    this.handler = null;
    if (id && !this.moving) this.calls.close(id);
  }
}
