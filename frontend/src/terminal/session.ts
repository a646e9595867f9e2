/*
 * One terminal tab's session over the SSH transport: connect, output shown and
 * acknowledged once the emulator took it in, input, sizes, re-attach with
 * replay, restore, cancel, reconnect (by hand and automatic) and the snapshot
 * of a tab move.
 * The emulator and the frame are reached through small interfaces, so the
 * rules here run without a browser.
 */
import { translate } from "../i18n";
import type { TabState } from "../tabs/tab";
import { AckBatch } from "./ackBatch";
import { InputQueue } from "./inputQueue";
import { disconnectHint, probeDue, readProbe, type ProbeResult } from "./hint";
import { clampReconnect, outputRunning, reconnectDecision } from "./reconnect";
import type { SessionEventRouter, SessionHandler } from "./router";
import { splashText } from "./splash";
import { attachWithReplay, type AttachAnswer, type TerminalDriver, type TerminalTransport } from "./transport";

export interface Screen {
  readonly cols: number;
  readonly rows: number;
  write(text: string, done?: () => void): void;
  fit(): void;
  resize(cols: number, rows: number): void;
  /** The screen and scrollback as control sequences, with at most `scrollback` lines of history. */
  serialize(scrollback?: number): string;
  writeConnectingLine(text: string): void;
  eraseConnectingLine(): void;
  /** The window's own lines about the connection (the splash, its notes): written as write() does, and never among the lines handed to the AI. */
  writeBanner(text: string): void;
}

export interface SshCalls extends TerminalTransport {
  connect(serverId: string, cols: number, rows: number, options?: Record<string, unknown>): Promise<unknown>;
  duplicate(source: string, serverId: string, cols: number, rows: number, options?: Record<string, unknown>): Promise<unknown>;
  resize(sessionId: string, cols: number, rows: number): void;
  isRecording(sessionId: string): Promise<unknown>;
  /** The server's foreground processes of the session's terminal, or null. */
  foreground(sessionId: string): Promise<unknown>;
}

export interface Countdown {
  readonly secondsLeft: number;
  readonly attempt: number;
  readonly max: number;
}

export type Banner =
  | { readonly kind: "connecting"; readonly text?: string }
  | {
    readonly kind: "message";
    readonly text: string;
    readonly detail?: string;
    readonly hint?: string;
    readonly countdown?: Countdown;
    readonly stop?: string;
    /** The button starts the same session anew ("Reopen") rather than reconnecting. */
    readonly reopen?: boolean;
    /** Whether the banner offers the button at all (a tool tab cannot start its tool again). */
    readonly noButton?: boolean;
  }
  | null;

export interface FrameLink {
  state(state: TabState): void;
  sessionId(id: string | null): void;
  recording(on: boolean): void;
  banner(banner: Banner): void;
  size(cols: number, rows: number): void;
  /** Asks the user to unlock the vault; whether it is unlocked now. */
  unlockVault(): Promise<boolean>;
  /** For a server without a user name: the name the user gives (null: canceled); undefined when the server has one. */
  askUsername?(): Promise<string | null | undefined>;
}

export interface SessionSettings {
  readonly autoReconnectSec: unknown;
  readonly autoReconnectMax: unknown;
  readonly disconnectKeys: unknown;
  readonly splash: unknown;
  readonly splashOs?: unknown;
  readonly splashHostKey?: unknown;
  readonly splashRecording?: unknown;
  readonly splashLogo?: unknown;
  readonly showDisconnectHint: unknown;
}

/** What the emulator and the shell integration know when a session ends. */
export interface ShellState {
  readonly alternate: boolean;
  readonly title: string;
  readonly commandRunning: boolean;
}

export interface DuplicatePlan {
  readonly source: string;
  readonly shared: boolean;
  readonly folder?: string;
}

export interface RestoreDescriptor {
  readonly sessionId: string;
  readonly snapshot: string | null;
  readonly fromSeq: number | null;
  readonly size?: { readonly cols: number; readonly rows: number } | null;
  readonly notice?: string;
}

export interface MoveSnapshot {
  readonly snapshot: string;
  readonly lastSeq: number;
  readonly cols: number;
  readonly rows: number;
  readonly truncated: boolean;
  readonly resume: () => void;
}

export interface SessionOptions {
  readonly serverId: string;
  readonly host: string;
  readonly port: number;
  readonly serverName?: string;
  readonly environment?: string;
  readonly user?: string;
  readonly via?: string;
  readonly vimPath?: string;
  readonly duplicate?: DuplicatePlan | null;
  readonly settings: () => SessionSettings;
  readonly shell: () => ShellState;
  /** Forgets the shell-integration state (a new connect or restore starts afresh). */
  readonly resetShell: () => void;
}

const RED = "\x1b[31m";
const YELLOW = "\x1b[33m";
const DIM = "\x1b[90m";
const RESET = "\x1b[0m";
export const line = (colour: string, text: string) => `\r\n${colour}${text}${RESET}\r\n`;
export const bracketed = (text: string) => `[${text}]`;

export const SNAPSHOT_LIMIT_BYTES = 8 * 1024 * 1024;
const SNAPSHOT_STEPS = [2000, 500, 100, 0];

function utf8Over(text: string, limit: number): boolean {
  if (text.length * 3 <= limit) return false;
  return new TextEncoder().encode(text).length > limit;
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

function errorDetail(error: unknown): string | undefined {
  const detail = typeof error === "object" && error !== null ? (error as { detail?: unknown }).detail : undefined;
  return typeof detail === "string" ? detail : undefined;
}

/** A folder as one single-quoted shell word. */
export const shellQuote = (folder: string) => `'${folder.replace(/'/g, "'\\''")}'`;

export class TerminalSession implements TerminalDriver {
  private id: string | null = null;
  private handler: SessionHandler | null = null;
  private generation = 0;
  private disposed = false;
  private moving = false;
  private attaching = false;
  private connectingNow = false;
  private connectedOnce = false;
  // The user name asked for a server without one, for this tab's later connections.
  private username: string | undefined;
  private live = false;
  private firstConnect = true;
  private splashShown = false;
  private folder: string | null = null;
  private attempts = 0;
  private countdownTimer: ReturnType<typeof setInterval> | null = null;
  private stopNote: string | undefined;
  private disconnectedAt: number | null = null;
  private lastOutput: number | null = null;
  private lastInput: number | null = null;
  private lastResize: number | null = null;
  private facts: unknown = null;
  private enterAt: number | null = null;
  private outputSinceProbe = false;
  private lastProbe: number | null = null;
  private probeInFlight = false;
  private probe: ProbeResult | null = null;
  private readonly input: InputQueue;
  private readonly acks: AckBatch;
  // Counts attachments, so that no acknowledgement spans one.
  private attachEra = 0;

  constructor(
    private readonly opts: SessionOptions,
    private readonly screen: Screen,
    private readonly calls: SshCalls,
    private readonly router: SessionEventRouter,
    private readonly frame: FrameLink,
    private readonly now: () => number = Date.now,
  ) {
    this.input = new InputQueue((id, text) => this.calls.write(id, text));
    this.acks = new AckBatch((id, units, seq) => this.calls.ack(id, units, seq));
  }

  get sessionId(): string | null {
    return this.id;
  }

  get connecting(): boolean {
    return this.connectingNow;
  }

  /** Milliseconds since the session ended, or null while it has not. */
  disconnectedFor(): number | null {
    return this.disconnectedAt === null ? null : this.now() - this.disconnectedAt;
  }

  recentOutput(): boolean {
    return outputRunning(this.now(), this.lastOutput, this.lastInput, this.lastResize);
  }

  // ---- connect ----

  async connect(retry?: { plan: DuplicatePlan | null; skipVault: boolean }): Promise<void> {
    if (this.disposed) return;
    this.dropSession(true);
    this.stopCountdown();
    this.stopNote = undefined;
    this.frame.banner(null);
    this.opts.resetShell();
    this.frame.state("connecting");
    this.frame.recording(false);
    this.screen.fit();
    const generation = ++this.generation;
    this.connectedOnce = false;
    if (this.username === undefined && this.frame.askUsername) {
      const typed = await this.frame.askUsername();
      if (generation !== this.generation || this.disposed) return;
      if (typed === null) {
        this.frame.state("error");
        this.frame.banner({ kind: "message", text: translate("terminal.terminalView.connectCancelled") });
        return;
      }
      if (typed !== undefined) this.username = typed;
    }
    this.screen.writeConnectingLine(
      translate("terminal.splash.connectingLine", { host: this.opts.host, port: this.opts.port }).slice(0, this.screen.cols),
    );
    this.connectingNow = true;
    this.frame.banner({ kind: "connecting" });
    this.input.hold();
    const plan = retry ? retry.plan : this.firstConnect ? this.opts.duplicate ?? null : null;
    this.firstConnect = false;
    // A folder with control characters would type more than the cd; the shell starts in its own folder then.
    if (plan?.source && plan.folder && !/[\x00-\x1f\x7f]/.test(plan.folder)) this.folder = plan.folder;
    const { cols, rows } = this.screen;
    const extra: Record<string, unknown> = {};
    if (this.opts.vimPath) extra.vimPath = this.opts.vimPath;
    if (retry?.skipVault) extra.skipVault = true;
    if (this.username) extra.username = this.username;
    let call: Promise<unknown>;
    if (plan?.source && plan.shared) {
      call = this.calls.duplicate(plan.source, this.opts.serverId, cols, rows, this.opts.vimPath ? { vimPath: this.opts.vimPath } : undefined);
    } else if (plan?.source) {
      call = this.calls.connect(this.opts.serverId, cols, rows, { duplicateOf: plan.source, ...extra });
    } else {
      call = this.calls.connect(this.opts.serverId, cols, rows, Object.keys(extra).length > 0 ? extra : undefined);
    }
    let id: string;
    try {
      const answer = await call;
      if (typeof answer !== "string" || answer === "") throw new Error(translate("terminal.terminalView.unknownError"));
      id = answer;
    } catch (error) {
      if (generation !== this.generation) return;
      this.connectingNow = false;
      this.input.drop();
      if (!retry && errorDetail(error) === "vault_locked") {
        const unlocked = await this.frame.unlockVault().catch(() => false);
        if (generation === this.generation && !this.disposed) await this.connect({ plan, skipVault: !unlocked });
        return;
      }
      if (this.disposed) return;
      const message = errorText(error);
      this.screen.writeBanner(line(RED, `${bracketed(translate("terminal.terminalView.connectFailed"))} ${message}`));
      this.frame.state("error");
      this.frame.banner({ kind: "message", text: message, ...(errorDetail(error) ? { detail: errorDetail(error) } : {}) });
      this.disconnectNote();
      return;
    }
    if (generation !== this.generation || this.disposed) {
      this.calls.close(id);
      return;
    }
    this.id = id;
    this.frame.sessionId(id);
    this.register(id, false);
  }

  /** Esc or the banner's Cancel while connecting. */
  cancel(): void {
    if (!this.connectingNow) return;
    this.generation++;
    this.connectingNow = false;
    this.stopCountdown();
    this.dropSession(true);
    this.input.drop();
    this.screen.writeBanner(line(YELLOW, bracketed(translate("terminal.terminalView.cancelledNote"))));
    this.frame.state("error");
    this.frame.banner({ kind: "message", text: translate("terminal.terminalView.connectCancelled") });
    this.disconnectNote();
  }

  /** The Reconnect button, Enter after an end, the menu or the frame's reconnect key. */
  reconnect(): void {
    this.stopCountdown();
    this.stopNote = undefined;
    this.attempts = 0;
    void this.connect();
  }

  /** Stops a running auto-reconnect countdown (the banner's Cancel). */
  cancelCountdown(): void {
    if (!this.countdownTimer) return;
    this.stopCountdown();
    this.frame.banner({ kind: "message", text: translate("terminal.terminalView.endedSentence") });
  }

  // ---- restore after a reload or move ----

  async restore(desc: RestoreDescriptor): Promise<void> {
    this.frame.banner(null);
    this.opts.resetShell();
    this.frame.state("connecting");
    this.frame.recording(false);
    this.screen.fit();
    if (desc.size) this.screen.resize(desc.size.cols, desc.size.rows);
    if (desc.snapshot) this.screen.write(desc.snapshot);
    if (desc.notice) this.screen.writeBanner(line(DIM, desc.notice));
    this.firstConnect = false;
    this.splashShown = true;
    this.id = desc.sessionId;
    this.frame.sessionId(desc.sessionId);
    const handler = this.register(desc.sessionId, true);
    const answer = await this.attach(desc.fromSeq);
    if (this.disposed || this.handler !== handler) return;
    if (!answer) {
      this.dropSession(false);
      this.frame.state("error");
      this.frame.banner({ kind: "message", text: translate("terminal.terminalView.reattachFailed") });
      this.disconnectNote();
      return;
    }
    handler.state(answer.state, null, "");
    this.screen.fit();
  }

  // ---- output, input, size ----

  private register(id: string, restored: boolean): SessionHandler {
    const handler: SessionHandler = {
      data: (text, seq) => this.output(id, text, seq),
      facts: (facts) => {
        this.facts = facts;
      },
      detached: () => {
        if (!this.moving && this.id === id && !this.attaching) void this.attach(this.router.lastSeq(id) + 1);
      },
      state: (state, message, reason) => this.stateChanged(id, restored, state, message, reason),
    };
    this.handler = handler;
    this.router.register(id, handler);
    return handler;
  }

  private output(id: string, text: string, seq: number | undefined): void {
    if (this.moving) return;
    this.lastOutput = this.now();
    this.outputSinceProbe = true;
    const era = this.attachEra;
    this.screen.write(text, () => this.acks.add(id, era, text.length, seq ?? 0));
  }

  /** Keystrokes and pasted text from the emulator. */
  typed(text: string): void {
    this.lastInput = this.now();
    if (text.includes("\r")) this.enterAt = this.lastInput;
    this.input.push(text);
  }

  resized(cols: number, rows: number): void {
    this.lastResize = this.now();
    if (this.id) this.calls.resize(this.id, cols, rows);
    this.frame.size(cols, rows);
  }

  private async attach(fromSeq: number | null): Promise<AttachAnswer | null> {
    const id = this.id;
    if (!id) return null;
    this.attachEra++;
    this.attaching = true;
    try {
      return await attachWithReplay(this.calls, this.router, this.screen, id, fromSeq, translate("terminal.snapshot.moveGap"), () => !this.disposed);
    } catch (error) {
      if (!this.disposed) {
        this.screen.writeBanner(line(RED, `${bracketed(translate("terminal.terminalView.reconnectFailed"))} ${errorText(error)}`));
      }
      return null;
    } finally {
      this.attaching = false;
    }
  }

  // ---- states ----

  private stateChanged(id: string, restored: boolean, state: string, message: string | null, reason: string): void {
    if (this.moving || this.id !== id) return;
    const view: TabState = state === "connected" ? "connected" : state === "connecting" ? "connecting" : state === "closed" ? "closed" : "error";
    this.frame.state(view);
    if (state !== "connecting") this.connectingNow = false;
    if (state === "connected") {
      this.connectedOnce = true;
      this.live = true;
      this.disconnectedAt = null;
      this.attempts = 0;
      this.stopCountdown();
      this.stopNote = undefined;
      this.frame.banner(null);
      if (!restored) {
        this.screen.eraseConnectingLine();
        this.splash();
      }
      this.input.open(id);
      if (this.folder !== null) {
        this.calls.write(id, `cd -- ${shellQuote(this.folder)}\r`);
        this.folder = null;
      }
      this.calls.isRecording(id).then((on) => {
        if (this.id === id) this.frame.recording(on === true);
      }, () => undefined);
      return;
    }
    if (state !== "closed" && state !== "error") return;
    this.frame.recording(false);
    this.input.drop();
    const note = state === "closed" ? translate("terminal.terminalView.ended")
      : reason === "cancelled" ? translate("terminal.terminalView.cancelledNote")
      : translate("terminal.terminalView.errorNote", { message: message || translate("terminal.terminalView.unknownError") });
    this.screen.writeBanner(line(YELLOW, bracketed(note)));
    const text = message || translate("terminal.terminalView.endedSentence");
    const hint = this.hint(reason);
    if (hint) this.screen.writeBanner(line(YELLOW, hint));
    this.frame.banner({ kind: "message", text, ...(hint ? { hint } : {}) });
    this.disconnectNote();
    this.dropSession(false);
    this.autoReconnect(reason, text, hint ?? undefined);
  }

  private hint(reason: string): string | null {
    if (!this.connectedOnce || reason === "exit" || this.opts.settings().showDisconnectHint === false) return null;
    return disconnectHint({ probe: this.probe, ...this.opts.shell(), outputRunning: this.recentOutput() });
  }

  /** Runs the foreground probe when one is due; the view calls it every 500 ms. */
  probeTick(): void {
    const id = this.id;
    if (!id || !this.live || this.moving || this.probeInFlight || this.opts.settings().showDisconnectHint === false) return;
    const due = probeDue({
      enterAt: this.enterAt, lastOutput: this.lastOutput, outputSinceProbe: this.outputSinceProbe,
      busy: this.probe?.busy === true, lastProbe: this.lastProbe,
    });
    if (due === null || this.now() < due) return;
    this.probeInFlight = true;
    this.enterAt = null;
    this.outputSinceProbe = false;
    this.lastProbe = this.now();
    this.calls.foreground(id).then((answer) => {
      const result = readProbe(answer, this.now());
      if (result) this.probe = result;
      else if (this.probe) this.probe = { ...this.probe, busy: false };
    }, () => {
      this.probe = { busy: false, commands: [], multiplexer: false, at: this.now() };
    }).finally(() => {
      this.probeInFlight = false;
    });
  }

  private splash(): void {
    const facts = (typeof this.facts === "object" && this.facts !== null ? this.facts : {}) as Record<string, unknown>;
    const rejected = Array.isArray(facts.envRejected) ? facts.envRejected.filter((n): n is string => typeof n === "string") : [];
    if (rejected.length > 0) this.screen.writeBanner(line(YELLOW, translate("terminal.splash.envRejected", { names: rejected.join(", ") })));
    const { serverName: name, environment, user, host, port, via } = this.opts;
    const text = splashText({ name, environment, user, host, port, via, facts }, this.opts.settings(), this.screen.cols, !this.splashShown);
    if (text) this.screen.writeBanner(text);
    this.splashShown = true;
  }

  private disconnectNote(): void {
    this.disconnectedAt = this.now();
    this.live = false;
    if (this.opts.settings().disconnectKeys !== false) {
      this.screen.writeBanner(line(DIM, bracketed(translate("terminal.terminalView.disconnectKeys"))));
    }
  }

  private autoReconnect(reason: string, text: string, hint: string | undefined): void {
    const { sec, max } = clampReconnect(this.opts.settings().autoReconnectSec, this.opts.settings().autoReconnectMax);
    const decision = reconnectDecision(reason, this.attempts, sec, max);
    if (decision.kind === "none") return;
    if (decision.kind === "stop") {
      this.stopNote = translate(decision.key, decision.args);
      this.screen.writeBanner(line(DIM, this.stopNote));
      this.frame.banner({ kind: "message", text, hint, stop: this.stopNote });
      return;
    }
    this.attempts = decision.attempt;
    let left = decision.seconds;
    const show = () => this.frame.banner({ kind: "message", text, hint, countdown: { secondsLeft: left, attempt: decision.attempt, max: decision.max } });
    show();
    this.countdownTimer = setInterval(() => {
      left--;
      if (left > 0) {
        show();
        return;
      }
      this.stopCountdown();
      void this.connect();
    }, 1000);
  }

  private stopCountdown(): void {
    if (this.countdownTimer) clearInterval(this.countdownTimer);
    this.countdownTimer = null;
  }

  /** Forgets the session; with `close`, also ends it on the back end. */
  private dropSession(close: boolean): void {
    const id = this.id;
    if (!id) return;
    if (this.handler) this.router.unregister(id, this.handler);
    this.handler = null;
    this.id = null;
    this.frame.sessionId(null);
    if (close) this.calls.close(id);
  }

  // ---- tab moves ----

  async moveSnapshot(drained: () => Promise<void>): Promise<MoveSnapshot> {
    const id = this.id;
    if (!id || this.moving) throw new Error(translate("terminal.terminalView.nothingToMove"));
    await drained();
    if (this.disposed || this.id !== id) throw new Error(translate("terminal.terminalView.sessionAlreadyClosed"));
    const lastSeq = this.router.lastSeq(id);
    let snapshot = this.screen.serialize();
    let truncated = false;
    for (const lines of SNAPSHOT_STEPS) {
      if (!utf8Over(snapshot, SNAPSHOT_LIMIT_BYTES)) break;
      snapshot = this.screen.serialize(lines);
      truncated = true;
    }
    if (truncated) snapshot = `${DIM}${translate("terminal.snapshot.moveGap")}${RESET}\r\n${snapshot}`;
    this.moving = true;
    return {
      snapshot, lastSeq, cols: this.screen.cols, rows: this.screen.rows, truncated,
      resume: () => {
        this.moving = false;
        if (this.id === id) void this.attach(lastSeq + 1);
      },
    };
  }

  /** The tab went away: the session ends unless it is moving to another window. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stopCountdown();
    this.input.drop();
    const id = this.id;
    if (id && this.handler) this.router.unregister(id, this.handler);
    this.handler = null;
    if (id && !this.moving) this.calls.close(id);
  }
}
