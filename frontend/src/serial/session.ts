/*
 * A serial tab's session: open, the port's states with their notices, the
 * start-up lines, output with acknowledgements and re-attach. The port may
 * close, wait for its device and reopen under one session id; the tab follows
 * each state the service reports.
 */
import { translate } from "../i18n";
import type { TabState } from "../tabs/tab";
import { outputRunning } from "../terminal/reconnect";
import type { SessionEventRouter, SessionHandler } from "../terminal/router";
import { bracketed, errorText, line, type FrameLink, type MoveSnapshot, type RestoreDescriptor, type Screen } from "../terminal/session";
import { attachWithReplay, OutputAcks, outputHandler, type TerminalDriver, type TerminalTransport } from "../terminal/transport";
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

const RED = "\x1b[31m";
const GREEN = "\x1b[32m";
const YELLOW = "\x1b[33m";
const DIM = "\x1b[90m";
const MODEM_WINDOW_MS = 2000;
const STARTUP_LIMIT = 20;

export class SerialSession implements TerminalDriver {
  private id: string | null = null;
  private handler: SessionHandler | null = null;
  private generation = 0;
  private disposed = false;
  private moving = false;
  private opening = false;
  private waiting = false;
  // The "Opening port" line is on the screen.
  private openingLine = false;
  private sendStartup = true;
  private openedAt: number | null = null;
  private endedAt: number | null = null;
  private lastOutput: number | null = null;
  private lastInput: number | null = null;
  private timers: ReturnType<typeof setTimeout>[] = [];
  private readonly acks: OutputAcks;

  constructor(
    private readonly target: () => SerialTarget,
    private readonly screen: Screen,
    private readonly calls: SerialCalls,
    private readonly router: SessionEventRouter,
    private readonly frame: FrameLink,
    private readonly tab: SerialTabLink,
    private readonly now: () => number = Date.now,
  ) {
    this.acks = new OutputAcks(calls);
  }

  get sessionId(): string | null {
    return this.id;
  }

  get connecting(): boolean {
    return this.opening;
  }

  disconnectedFor(): number | null {
    return this.endedAt === null ? null : this.now() - this.endedAt;
  }

  recentOutput(): boolean {
    return outputRunning(this.now(), this.lastOutput, this.lastInput, null);
  }

  async connect(): Promise<void> {
    if (this.disposed) return;
    this.drop(true);
    const generation = ++this.generation;
    const target = this.target();
    this.endedAt = null;
    this.waiting = false;
    this.sendStartup = true;
    this.frame.state("connecting");
    this.frame.recording(false);
    this.frame.banner(null);
    this.screen.fit();
    this.screen.writeConnectingLine(translate("terminal.terminalView.openingPort", { port: target.port }).slice(0, this.screen.cols));
    this.openingLine = true;
    this.opening = true;
    const options: Record<string, unknown> = target.settings ? { settings: target.settings } : { serverId: target.serverId };
    options.encoding = target.encoding;
    let id: string;
    try {
      const answer = await this.calls.open(options);
      if (typeof answer !== "string" || answer === "") throw new Error(translate("terminal.terminalView.unknownError"));
      id = answer;
    } catch (error) {
      if (generation !== this.generation || this.disposed) return;
      this.opening = false;
      this.openingLine = false;
      const message = errorText(error);
      this.screen.write(line(RED, `${bracketed(translate("terminal.terminalView.connectFailed"))} ${message}`));
      this.frame.state("error");
      this.frame.banner({ kind: "message", text: message });
      this.endedAt = this.now();
      return;
    }
    if (generation !== this.generation || this.disposed) {
      this.calls.close(id);
      return;
    }
    this.id = id;
    this.frame.sessionId(id);
    this.register(id);
  }

  /** Esc while the port opens: the session is given up. */
  cancel(): void {
    if (!this.opening) return;
    this.generation++;
    this.opening = false;
    this.openingLine = false;
    this.drop(true);
    this.screen.write(line(YELLOW, bracketed(translate("terminal.terminalView.cancelledNote"))));
    this.frame.state("closed");
    this.frame.banner({ kind: "message", text: translate("terminal.terminalView.connectCancelled") });
    this.endedAt = this.now();
  }

  reconnect(): void {
    void this.connect();
  }

  cancelCountdown(): void {}

  probeTick(): void {}

  /** A serial tab restored after a reload or moved here: a full replay unless the snapshot says where to go on. */
  async restore(desc: RestoreDescriptor): Promise<void> {
    this.frame.banner(null);
    this.frame.state("connecting");
    this.screen.fit();
    if (desc.snapshot) this.screen.write(desc.snapshot);
    if (desc.notice) this.screen.write(line(DIM, desc.notice));
    this.sendStartup = false;
    this.id = desc.sessionId;
    this.frame.sessionId(desc.sessionId);
    const handler = this.register(desc.sessionId);
    const answer = await this.attach(desc.fromSeq);
    if (this.disposed || this.handler !== handler) return;
    if (!answer) {
      this.drop(false);
      this.frame.state("error");
      this.frame.banner({ kind: "message", text: translate("terminal.terminalView.reattachFailed") });
      this.endedAt = this.now();
      return;
    }
    const serialState = typeof answer.serialState === "string" ? answer.serialState : answer.state === "connecting" ? "opening" : "open";
    this.stateChanged(desc.sessionId, { state: serialState });
  }

  private async attach(fromSeq: number | null): Promise<Record<string, unknown> | null> {
    const id = this.id;
    if (!id) return null;
    this.acks.newAttachment();
    try {
      const answer = await attachWithReplay(this.calls, this.router, this.screen, id, fromSeq, translate("terminal.snapshot.moveGap"), () => !this.disposed);
      return answer.raw;
    } catch (error) {
      if (!this.disposed) this.screen.write(line(RED, `${bracketed(translate("terminal.terminalView.reconnectFailed"))} ${errorText(error)}`));
      return null;
    }
  }

  private register(id: string): SessionHandler {
    const handler = outputHandler(this.acks, this.screen, id, {
      state: (_state, _message, _reason, detail) => this.stateChanged(id, detail as SerialState),
      facts: () => undefined,
      detached: () => {
        if (!this.moving && this.id === id) void this.attach(this.router.lastSeq(id) + 1);
      },
    });
    const data = handler.data;
    const watched: SessionHandler = {
      ...handler,
      data: (text, seq) => {
        if (this.moving) return;
        this.lastOutput = this.now();
        // The port's first output can come before its "open" state.
        this.eraseOpeningLine();
        this.modemCheck(text);
        data(text, seq);
      },
    };
    this.handler = watched;
    this.router.register(id, watched);
    return watched;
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
      this.screen.write(line(YELLOW, translate("serial.serialModel.modemManagerHint")));
    }
  }

  private stateChanged(id: string, state: SerialState | undefined): void {
    if (this.moving || this.id !== id || !state) return;
    const target = this.target();
    switch (state.state) {
      case "opening":
        this.frame.state("connecting");
        return;
      case "open": {
        this.opening = false;
        if (this.waiting) {
          this.frame.banner(null);
          this.screen.write(line(GREEN, bracketed(translate("terminal.terminalView.portReopened"))));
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
        if (!this.waiting) this.screen.write(line(YELLOW, bracketed(notice)));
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
    this.opening = false;
    const view: TabState = state.error ? "error" : "closed";
    const notice = stateNotice(state, target.reconnect, target.port);
    this.screen.write(line(YELLOW, bracketed(notice ?? translate("terminal.terminalView.portClosed"))));
    let error: ErrorNotice | null = null;
    if (state.error) {
      error = errorNotice(state.error, target.port);
      if (error.command) this.screen.write(line(DIM, bracketed(error.command)));
      if (isAcmPort(target.port)) this.screen.write(line(YELLOW, translate("serial.serialModel.modemManagerHint")));
    }
    this.frame.state(view);
    this.frame.recording(false);
    this.frame.banner({ kind: "message", text: notice ?? translate("terminal.terminalView.portClosed") });
    this.drop(false);
    this.endedAt = this.now();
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

  typed(text: string): void {
    this.lastInput = this.now();
    if (this.id) this.calls.write(this.id, text);
  }

  /** A serial line has no terminal size. */
  resized(cols: number, rows: number): void {
    this.frame.size(cols, rows);
  }

  async moveSnapshot(drained: () => Promise<void>): Promise<MoveSnapshot> {
    const id = this.id;
    if (!id) throw new Error(translate("terminal.terminalView.nothingToMove"));
    await drained();
    if (this.disposed || this.id !== id) throw new Error(translate("terminal.terminalView.sessionAlreadyClosed"));
    const lastSeq = this.router.lastSeq(id);
    this.moving = true;
    return {
      snapshot: this.screen.serialize(), lastSeq, cols: this.screen.cols, rows: this.screen.rows, truncated: false,
      resume: () => {
        this.moving = false;
        if (this.id === id) void this.attach(lastSeq + 1);
      },
    };
  }

  private drop(close: boolean): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers = [];
    const id = this.id;
    if (!id) return;
    if (this.handler) this.router.unregister(id, this.handler);
    this.handler = null;
    this.id = null;
    this.frame.sessionId(null);
    if (close) this.calls.close(id);
  }

  /** The tab went away: the port closes unless the tab is moving to another window. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.generation++;
    for (const timer of this.timers) clearTimeout(timer);
    const id = this.id;
    if (id && this.handler) this.router.unregister(id, this.handler);
    this.handler = null;
    if (id && !this.moving) this.calls.close(id);
  }
}
