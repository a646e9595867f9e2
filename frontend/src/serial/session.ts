/*
 * A serial tab's session on the shared session core: open, the port's states
 * with their notices, the start-up lines and the modem hint. The port may
 * close, wait for its device and reopen under one session id; the tab follows
 * each state the service reports.
 */
import { translate } from "../i18n";
import type { TabState } from "../tabs/tab";
import type { SessionEventRouter } from "../terminal/router";
import type { FrameLink, Screen } from "../terminal/session";
import { bracketed, DIM, line, SessionCore, YELLOW } from "../terminal/sessionCore";
import type { AttachAnswer, TerminalTransport } from "../terminal/transport";
import { displayPort, errorNotice, holdsModemCommand, isAcmPort, stateNotice, type ErrorNotice, type SerialState } from "./model";

export interface SerialCalls extends TerminalTransport {
  open(options: Record<string, unknown>): Promise<unknown>;
}

export interface SerialTarget {
  readonly serverId: string;
  /** The quick connection's settings (no catalogue entry). */
  readonly settings?: Readonly<Record<string, unknown>>;
  readonly port: string;
  readonly reconnect: string | undefined;
  readonly encoding: string;
  readonly startupCommands: readonly string[];
  readonly startupDelayMs: number;
}

/** What the serial branch tells its tab beyond the common frame link. */
export interface SerialTabLink {
  wasOpen(): void;
  showError(notice: ErrorNotice): void;
}

const GREEN = "\x1b[32m";
const MODEM_WINDOW_MS = 2000;
const STARTUP_LIMIT = 20;

export class SerialSession extends SessionCore<SerialCalls> {
  private waiting = false;
  // The "Opening port" line is on the screen.
  private openingLine = false;
  private sendStartup = true;
  private openedAt: number | null = null;
  private timers: ReturnType<typeof setTimeout>[] = [];
  protected override readonly cancelState: TabState = "closed";

  constructor(
    private readonly target: () => SerialTarget,
    screen: Screen,
    calls: SerialCalls,
    router: SessionEventRouter,
    frame: FrameLink,
    private readonly tab: SerialTabLink,
    now: () => number = Date.now,
  ) {
    // What is typed before the port answers has nowhere to go.
    super({ screen, calls, router, frame, now }, { earlyInput: 0, inputOnConnected: false, bannerNotes: false });
  }

  async connect(): Promise<void> {
    if (this.disposed) return;
    const generation = this.begin();
    const target = this.target();
    this.endedAt = null;
    this.waiting = false;
    this.sendStartup = true;
    this.frame.banner(null);
    this.screen.writeConnectingLine(translate("terminal.terminalView.openingPort", { port: target.port }).slice(0, this.screen.cols));
    this.openingLine = true;
    this.starting = true;
    const options: Record<string, unknown> = target.settings ? { settings: target.settings } : { serverId: target.serverId };
    options.encoding = target.encoding;
    const started = await this.started(generation, this.calls.open(options));
    if (started) this.adopt(started.id);
  }

  /** A restored serial tab gets a full replay unless the snapshot says where to go on, and sends no start-up lines. */
  protected override restoring(): void {
    this.sendStartup = false;
  }

  protected restored(id: string, answer: AttachAnswer): void {
    const raw = answer.raw;
    const serialState = typeof raw.serialState === "string" ? raw.serialState : answer.state === "connecting" ? "opening" : "open";
    this.follow(id, { state: serialState });
  }

  protected override output(text: string): void {
    // The port's first output can come before its "open" state.
    this.eraseOpeningLine();
    this.modemCheck(text);
  }

  private eraseOpeningLine(): void {
    if (!this.openingLine) return;
    this.openingLine = false;
    this.screen.eraseConnectingLine();
  }

  private modemCheck(text: string): void {
    const at = this.openedAt;
    if (at === null) return;
    this.openedAt = null;
    if (this.now() - at <= MODEM_WINDOW_MS && isAcmPort(this.target().port) && holdsModemCommand(text)) {
      this.note(line(YELLOW, translate("serial.serialModel.modemManagerHint")));
    }
  }

  protected stateChanged(id: string, _state: string, _message: string | null, _reason: string, detail: unknown): void {
    this.follow(id, detail as SerialState | undefined);
  }

  private follow(id: string, state: SerialState | undefined): void {
    if (this.moving || this.id !== id || !state) return;
    const target = this.target();
    switch (state.state) {
      case "opening":
        this.frame.state("connecting");
        return;
      case "open": {
        this.starting = false;
        if (this.waiting) {
          this.frame.banner(null);
          this.note(line(GREEN, bracketed(translate("terminal.terminalView.portReopened"))));
        } else {
          this.eraseOpeningLine();
          // A quiet device shows nothing else: the port and its line settings say it is open.
          if (this.sendStartup && state.summary) {
            const text = translate("serial.serialModel.portOpen", { port: displayPort(target.port), summary: state.summary });
            this.screen.write(line(DIM, bracketed(text)));
          }
        }
        const firstAfterOpen = this.sendStartup;
        this.sendStartup = false;
        this.waiting = false;
        this.openedAt = this.now();
        this.frame.state("connected");
        this.tab.wasOpen();
        if (firstAfterOpen) this.startup(id, target);
        return;
      }
      case "waiting": {
        const notice = stateNotice(state, target.reconnect, target.port) ?? "";
        this.frame.state("connecting");
        this.frame.banner({ kind: "message", text: notice, noButton: true });
        this.frame.recording(false);
        if (!this.waiting) this.note(line(YELLOW, bracketed(notice)));
        this.waiting = true;
        this.sendStartup = true;
        return;
      }
      case "closed":
        this.closed(state, target);
    }
  }

  private closed(state: SerialState, target: SerialTarget): void {
    if (state.reason === "user" && !state.error) return;
    this.starting = false;
    const view: TabState = state.error ? "error" : "closed";
    const notice = stateNotice(state, target.reconnect, target.port);
    this.note(line(YELLOW, bracketed(notice ?? translate("terminal.terminalView.portClosed"))));
    let error: ErrorNotice | null = null;
    if (state.error) {
      error = errorNotice(state.error, target.port);
      if (error.command) this.note(line(DIM, bracketed(error.command)));
      if (isAcmPort(target.port)) this.note(line(YELLOW, translate("serial.serialModel.modemManagerHint")));
    }
    this.frame.state(view);
    this.frame.recording(false);
    this.frame.banner({ kind: "message", text: notice ?? translate("terminal.terminalView.portClosed") });
    this.drop(false);
    this.ended();
    if (error && (error.dialog || error.code === "busy")) this.tab.showError(error);
  }

  /** Line i of the start-up commands goes out after i delays, while the tab still shows this session. */
  private startup(id: string, target: SerialTarget): void {
    const lines = target.startupCommands.slice(0, STARTUP_LIMIT);
    lines.forEach((text, i) => {
      const timer = setTimeout(() => {
        this.timers = this.timers.filter((t) => t !== timer);
        if (this.id === id && !this.disposed) this.calls.write(id, `${text}\r`);
      }, (i + 1) * target.startupDelayMs);
      this.timers.push(timer);
    });
  }

  protected override stopTimers(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers = [];
  }

  protected override drop(close: boolean): void {
    this.stopTimers();
    super.drop(close);
  }
}
