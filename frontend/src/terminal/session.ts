/*
 * One terminal tab's session over the SSH transport, on the shared session
 * core: connect (a duplicate, a user name asked, a locked vault), the splash,
 * states with the disconnect hint, reconnect (by hand and automatic), the
 * foreground probe and the cut of a large move snapshot. Also the interfaces
 * every terminal kind reaches the emulator and the frame through, so the rules
 * run without a browser.
 */
import { translate } from "../i18n";
import type { TabState } from "../tabs/tab";
import { disconnectHint, probeDue, readProbe, type ProbeResult } from "./hint";
import { INPUT_QUEUE_LIMIT } from "./inputQueue";
import { clampReconnect, reconnectDecision } from "./reconnect";
import type { SessionEventRouter, SessionHandler } from "./router";
import { bracketed, DIM, errorText, line, RESET, SessionCore, YELLOW } from "./sessionCore";
import { splashText } from "./splash";
import type { AttachAnswer, TerminalTransport } from "./transport";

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
  /** The folder the session's shell is in, or null. */
  cwd(sessionId: string): Promise<unknown>;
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
  /** `cancelled`: the user cancelled the start; nothing was lost. */
  state(state: TabState, cancelled?: boolean): void;
  sessionId(id: string | null): void;
  recording(on: boolean): void;
  banner(banner: Banner): void;
  size(cols: number, rows: number): void;
  /** Asks the user to unlock the vault; whether it is unlocked now. */
  unlockVault(): Promise<boolean>;
  /** For a server without a user name: the name the user gives (null: canceled); undefined when the server has one. */
  askUsername?(): Promise<string | null | undefined>;
  /** The editor of a vim tab ended of itself (the user quit it). */
  vimEnded?(): void;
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
  /** No folder was reported but the setting keeps it: ask the source session's shell for its folder. */
  readonly askFolder?: boolean;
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

/** Who and where a connection goes, as the catalogue says at the moment it starts. */
export interface SessionTarget {
  readonly host: string;
  readonly port: number;
  readonly serverName?: string;
  readonly environment?: string;
  readonly user?: string;
  readonly via?: string;
}

export interface SessionOptions {
  readonly serverId: string;
  /** Read at each connect, so a server edited after a failed connect is named as it is now. */
  readonly target: () => SessionTarget;
  readonly vimPath?: string;
  /** Whether the administrator policy refuses the server's jump hosts: connecting again cannot help then. */
  readonly jumpRefused?: () => boolean;
  readonly duplicate?: DuplicatePlan | null;
  readonly settings: () => SessionSettings;
  readonly shell: () => ShellState;
  /** Forgets the shell-integration state (a new connect or restore starts afresh). */
  readonly resetShell: () => void;
}

export const SNAPSHOT_LIMIT_BYTES = 8 * 1024 * 1024;
const SNAPSHOT_STEPS = [2000, 500, 100, 0];

function utf8Over(text: string, limit: number): boolean {
  if (text.length * 3 <= limit) return false;
  return new TextEncoder().encode(text).length > limit;
}

function errorDetail(error: unknown): string | undefined {
  const detail = typeof error === "object" && error !== null ? (error as { detail?: unknown }).detail : undefined;
  return typeof detail === "string" ? detail : undefined;
}

export class TerminalSession extends SessionCore<SshCalls> {
  private connectedOnce = false;
  // The view was restored: the connecting line and the splash were shown before.
  private restoredView = false;
  // The user name asked for a server without one, for this tab's later connections.
  private username: string | undefined;
  private live = false;
  private firstConnect = true;
  private splashShown = false;
  private attempts = 0;
  private countdownTimer: ReturnType<typeof setInterval> | null = null;
  private stopNote: string | undefined;
  private facts: unknown = null;
  private enterAt: number | null = null;
  private outputSinceProbe = false;
  private lastProbe: number | null = null;
  private probeInFlight = false;
  private probe: ProbeResult | null = null;

  constructor(
    private readonly opts: SessionOptions,
    screen: Screen,
    calls: SshCalls,
    router: SessionEventRouter,
    frame: FrameLink,
    now: () => number = Date.now,
  ) {
    super({ screen, calls, router, frame, now }, { earlyInput: INPUT_QUEUE_LIMIT, inputOnConnected: true, bannerNotes: true });
  }

  // ---- connect ----

  async connect(retry?: { plan: DuplicatePlan | null; skipVault: boolean }): Promise<void> {
    if (this.disposed) return;
    this.stopCountdown();
    this.stopNote = undefined;
    this.frame.banner(null);
    this.opts.resetShell();
    const generation = this.begin();
    this.connectedOnce = false;
    this.restoredView = false;
    if (this.username === undefined && this.frame.askUsername) {
      const typed = await this.frame.askUsername();
      if (this.stale(generation)) return;
      if (typed === null) {
        this.frame.state("error", true);
        this.frame.banner({ kind: "message", text: translate("terminal.terminalView.connectCancelled") });
        return;
      }
      if (typed !== undefined) this.username = typed;
    }
    const { host, port } = this.opts.target();
    this.screen.writeConnectingLine(translate("terminal.splash.connectingLine", { host, port }).slice(0, this.screen.cols));
    this.starting = true;
    this.frame.banner({ kind: "connecting" });
    this.input.hold();
    const plan = retry ? retry.plan : this.firstConnect ? this.opts.duplicate ?? null : null;
    this.firstConnect = false;
    // The copy's shell starts in the source's folder (the back end starts it
    // there; nothing is typed). A tab that opens vim has no shell to move.
    const folder = plan?.source && !this.opts.vimPath ? await this.startFolder(plan) : null;
    if (this.stale(generation)) return;
    const { cols, rows } = this.screen;
    const extra: Record<string, unknown> = {};
    if (this.opts.vimPath) extra.vimPath = this.opts.vimPath;
    if (folder !== null) extra.cwd = folder;
    if (retry?.skipVault) extra.skipVault = true;
    if (this.username) extra.username = this.username;
    let call: Promise<unknown>;
    if (plan?.source && plan.shared) {
      const options = { ...(this.opts.vimPath ? { vimPath: this.opts.vimPath } : {}), ...(folder !== null ? { cwd: folder } : {}) };
      call = this.calls.duplicate(plan.source, this.opts.serverId, cols, rows, Object.keys(options).length > 0 ? options : undefined);
    } else if (plan?.source) {
      call = this.calls.connect(this.opts.serverId, cols, rows, { duplicateOf: plan.source, ...extra });
    } else {
      call = this.calls.connect(this.opts.serverId, cols, rows, Object.keys(extra).length > 0 ? extra : undefined);
    }
    const started = await this.started(generation, call, {
      failed: async (error) => {
        const detail = errorDetail(error);
        if (!retry && detail === "vault_locked") {
          this.input.drop();
          const unlocked = await this.frame.unlockVault().catch(() => false);
          if (!this.stale(generation)) await this.connect({ plan, skipVault: !unlocked });
          return;
        }
        this.failed(errorText(error), detail ? { detail } : {});
      },
    });
    if (started) this.adopt(started.id);
  }

  /** The source's folder as the copy's start: the one it reported, else asked of its shell now. */
  private async startFolder(plan: DuplicatePlan): Promise<string | null> {
    const usable = (p: unknown): p is string => typeof p === "string" && p.startsWith("/") && !/[\x00-\x1f\x7f]/.test(p);
    if (plan.folder !== undefined) return usable(plan.folder) ? plan.folder : null;
    if (!plan.askFolder) return null;
    const asked = await this.calls.cwd(plan.source).catch(() => null);
    return usable(asked) ? asked : null;
  }

  /** The Reconnect button, Enter after an end, the menu or the frame's reconnect key. */
  override reconnect(): void {
    this.stopCountdown();
    this.stopNote = undefined;
    this.attempts = 0;
    void this.connect();
  }

  /** Stops a running auto-reconnect countdown (the banner's Cancel). */
  override cancelCountdown(): void {
    if (!this.countdownTimer) return;
    this.stopCountdown();
    this.frame.banner({ kind: "message", text: translate("terminal.terminalView.endedSentence") });
  }

  // ---- restore after a reload or move ----

  protected override restoring(): void {
    this.opts.resetShell();
    this.frame.recording(false);
    this.firstConnect = false;
    this.splashShown = true;
    this.restoredView = true;
  }

  protected override restored(_id: string, answer: AttachAnswer, handler: SessionHandler): void {
    handler.state(answer.state, null, "");
    this.screen.fit();
  }

  // ---- output, input ----

  protected override output(): void {
    this.outputSinceProbe = true;
  }

  protected override gotFacts(facts: unknown): void {
    this.facts = facts;
  }

  override typed(text: string): void {
    super.typed(text);
    if (text.includes("\r")) this.enterAt = this.lastInput;
  }

  // ---- states ----

  protected stateChanged(id: string, state: string, message: string | null, reason: string): void {
    const view: TabState = state === "connected" ? "connected" : state === "connecting" ? "connecting" : state === "closed" ? "closed" : "error";
    this.frame.state(view, reason === "cancelled");
    if (state !== "connecting") this.starting = false;
    if (state === "connected") {
      this.connectedOnce = true;
      this.live = true;
      this.endedAt = null;
      this.attempts = 0;
      this.stopCountdown();
      this.stopNote = undefined;
      this.frame.banner(null);
      if (!this.restoredView) {
        this.screen.eraseConnectingLine();
        this.splash();
      }
      this.input.open(id);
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
    this.note(line(YELLOW, bracketed(note)));
    const text = message || translate("terminal.terminalView.endedSentence");
    const hint = this.hint(reason);
    if (hint) this.note(line(YELLOW, hint));
    this.frame.banner({ kind: "message", text, ...(hint ? { hint } : {}), ...this.offer() });
    this.ended();
    this.drop(false);
    if (state === "closed" && reason === "exit" && this.opts.vimPath) {
      this.frame.vimEnded?.();
      return;
    }
    if (!this.jumpRefused()) this.autoReconnect(reason, text, hint ?? undefined);
  }

  private hint(reason: string): string | null {
    if (!this.connectedOnce || reason === "exit" || this.opts.settings().showDisconnectHint === false) return null;
    return disconnectHint({ probe: this.probe, ...this.opts.shell(), outputRunning: this.recentOutput() });
  }

  /** Runs the foreground probe when one is due; the view calls it every 500 ms. */
  override probeTick(): void {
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
    if (rejected.length > 0) this.note(line(YELLOW, translate("terminal.splash.envRejected", { names: rejected.join(", ") })));
    const { serverName: name, environment, user, host, port, via } = this.opts.target();
    const text = splashText({ name, environment, user, host, port, via, facts }, this.opts.settings(), this.screen.cols, !this.splashShown);
    if (text) this.note(text);
    this.splashShown = true;
  }

  private jumpRefused(): boolean {
    return this.opts.jumpRefused?.() === true;
  }

  protected override offer(): { readonly noButton?: boolean } {
    return this.jumpRefused() ? { noButton: true } : {};
  }

  /** Notes the end, and the keys that reconnect or close. */
  protected override ended(): void {
    super.ended();
    this.live = false;
    if (this.opts.settings().disconnectKeys !== false && !this.jumpRefused()) {
      this.note(line(DIM, bracketed(translate("terminal.terminalView.disconnectKeys"))));
    }
  }

  private autoReconnect(reason: string, text: string, hint: string | undefined): void {
    const { sec, max } = clampReconnect(this.opts.settings().autoReconnectSec, this.opts.settings().autoReconnectMax);
    const decision = reconnectDecision(reason, this.attempts, sec, max);
    if (decision.kind === "none") return;
    if (decision.kind === "stop") {
      this.stopNote = translate(decision.key, decision.args);
      this.note(line(DIM, this.stopNote));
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

  protected override stopTimers(): void {
    this.stopCountdown();
  }

  // ---- tab moves ----

  /** A snapshot too large to move loses its oldest history, marked as a gap. */
  protected override moveText(): { snapshot: string; truncated: boolean } {
    let snapshot = this.screen.serialize();
    let truncated = false;
    for (const lines of SNAPSHOT_STEPS) {
      if (!utf8Over(snapshot, SNAPSHOT_LIMIT_BYTES)) break;
      snapshot = this.screen.serialize(lines);
      truncated = true;
    }
    if (truncated) snapshot = `${DIM}${translate("terminal.snapshot.moveGap")}${RESET}\r\n${snapshot}`;
    return { snapshot, truncated };
  }
}
