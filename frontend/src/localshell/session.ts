/*
 * A local tab's session: a shell started for the tab, or the session of an AI
 * tool the tool-start dialog already began. Output, acknowledgements and the
 * replay after an attach are the shared terminal machinery; what differs is
 * the start, the states (a status object per session) and the ended view.
 */
import { translate } from "../i18n";
import { outputRunning } from "../terminal/reconnect";
import type { SessionEventRouter, SessionHandler } from "../terminal/router";
import { bracketed, errorText, line, type FrameLink, type MoveSnapshot, type RestoreDescriptor, type Screen } from "../terminal/session";
import { attachWithReplay, OutputAcks, outputHandler, type TerminalDriver, type TerminalTransport } from "../terminal/transport";

// A paste's worth; more while nothing runs is not kept.
const EARLY_INPUT_UNITS = 65536;

export interface LocalCalls extends TerminalTransport {
  resize(sessionId: string, cols: number, rows: number): void;
  shellStart(request: Record<string, unknown>): Promise<unknown>;
}

export type LocalTarget =
  | { readonly kind: "shell"; readonly serverId: string; readonly shell?: string; readonly cwd?: string }
  | { readonly kind: "tool"; readonly ptyId: string };

const RED = "\x1b[31m";
const YELLOW = "\x1b[33m";

interface StartAnswer {
  readonly id: string | null;
  readonly error: string | null;
  readonly note: string | null;
}

function readStart(value: unknown): StartAnswer {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  if (v.ok === false) {
    const error = v.error as { message?: unknown } | undefined;
    return { id: null, error: typeof error?.message === "string" ? error.message : translate("terminal.terminalView.unknownError"), note: null };
  }
  const id = typeof v.ptyId === "string" && v.ptyId !== "" ? v.ptyId : null;
  return {
    id, error: id ? null : translate("terminal.terminalView.unknownError"),
    note: typeof v.note === "string" && v.note !== "" ? v.note : null,
  };
}

export class LocalSession implements TerminalDriver {
  private id: string | null = null;
  private handler: SessionHandler | null = null;
  private generation = 0;
  private starting = false;
  private disposed = false;
  private endedAt: number | null = null;
  private lastOutput: number | null = null;
  private lastInput: number | null = null;
  private lastResize: number | null = null;
  private readonly acks: OutputAcks;
  // Keys typed while a shell starts (right after Reopen) go to it once it runs.
  private early: string[] = [];
  private earlyUnits = 0;

  constructor(
    private readonly target: LocalTarget,
    private readonly screen: Screen,
    private readonly calls: LocalCalls,
    private readonly router: SessionEventRouter,
    private readonly frame: FrameLink,
    private readonly now: () => number = Date.now,
  ) {
    this.acks = new OutputAcks(calls);
  }

  get sessionId(): string | null {
    return this.id;
  }

  get connecting(): boolean {
    return this.starting;
  }

  disconnectedFor(): number | null {
    return this.endedAt === null ? null : this.now() - this.endedAt;
  }

  recentOutput(): boolean {
    return outputRunning(this.now(), this.lastOutput, this.lastInput, this.lastResize);
  }

  private get tool(): boolean {
    return this.target.kind === "tool";
  }

  async connect(): Promise<void> {
    if (this.disposed) return;
    this.drop(true);
    const generation = ++this.generation;
    this.endedAt = null;
    this.frame.state("connecting");
    this.frame.recording(false);
    this.frame.banner({ kind: "connecting", text: translate(this.tool ? "terminal.terminalView.openingAgentCli" : "terminal.terminalView.openingShell") });
    this.screen.fit();
    const target = this.target;
    if (target.kind === "tool") {
      if (target.ptyId) await this.attachTool(target.ptyId, generation);
      else this.failed(translate("terminal.termTransport.agentStartFailed"));
      return;
    }
    this.starting = true;
    const request: Record<string, unknown> = {
      ...(target.serverId ? { serverId: target.serverId } : {}),
      ...(target.shell ? { shell: target.shell } : {}),
      ...(target.cwd ? { cwd: target.cwd } : {}),
      cols: this.screen.cols, rows: this.screen.rows,
    };
    let answer: StartAnswer;
    try {
      answer = readStart(await this.calls.shellStart(request));
    } catch (error) {
      answer = { id: null, error: errorText(error), note: null };
    }
    if (generation !== this.generation || this.disposed) {
      if (answer.id) this.calls.close(answer.id);
      return;
    }
    this.starting = false;
    if (!answer.id) {
      this.failed(answer.error ?? "");
      return;
    }
    if (answer.note) this.screen.write(line(YELLOW, bracketed(answer.note)));
    this.live(answer.id);
  }

  private live(id: string): void {
    this.id = id;
    this.frame.sessionId(id);
    this.register(id);
    this.frame.state("connected");
    this.frame.banner(null);
    const early = this.takeEarly();
    if (early) this.calls.write(id, early);
  }

  /**
   * The tool began before this view existed and may have printed (or even
   * ended) meanwhile, so the view attaches from the session's first batch:
   * the replay carries what came before, and live output is shown once after it.
   */
  private async attachTool(id: string, generation: number): Promise<void> {
    this.id = id;
    this.frame.sessionId(id);
    // What waited for this id comes again in the replay; delivered now it would show twice.
    this.router.unregister(id);
    const handler = this.register(id);
    this.acks.newAttachment();
    const wanted = () => !this.disposed && generation === this.generation && this.handler === handler;
    let state: string;
    try {
      state = (await attachWithReplay(this.calls, this.router, this.screen, id, 1, translate("terminal.snapshot.moveGap"), wanted)).state;
    } catch {
      state = "";
    }
    if (!wanted()) return;
    if (state === "") {
      this.drop(false);
      this.frame.state("error");
      this.frame.banner({ kind: "message", text: translate("terminal.terminalView.reattachFailed"), noButton: true });
      this.endedAt = this.now();
      return;
    }
    this.frame.banner(null);
    handler.state(state === "connected" ? "connected" : "closed", null, "exit");
  }

  private takeEarly(): string {
    const text = this.early.join("");
    this.early = [];
    this.earlyUnits = 0;
    return text;
  }

  private failed(message: string): void {
    this.takeEarly();
    this.screen.write(line(RED, `${bracketed(translate("terminal.terminalView.connectFailed"))} ${message}`));
    this.frame.state("error");
    this.frame.banner({ kind: "message", text: message, ...(this.tool ? { noButton: true } : { reopen: true }) });
    this.endedAt = this.now();
  }

  /** Esc or the banner's Cancel while the shell is starting; a session that starts afterwards is closed. */
  cancel(): void {
    if (!this.starting) return;
    this.generation++;
    this.starting = false;
    this.takeEarly();
    this.screen.write(line(YELLOW, bracketed(translate("terminal.terminalView.cancelledNote"))));
    this.frame.state("error");
    this.frame.banner({ kind: "message", text: translate("terminal.terminalView.connectCancelled"), reopen: true });
    this.endedAt = this.now();
  }

  /** Reopen: a new shell in place of the old one. A tool tab never starts its tool again. */
  reconnect(): void {
    if (!this.tool) void this.connect();
  }

  cancelCountdown(): void {}

  probeTick(): void {}

  async restore(desc: RestoreDescriptor): Promise<void> {
    this.frame.banner(null);
    this.frame.state("connecting");
    this.screen.fit();
    if (desc.size) this.screen.resize(desc.size.cols, desc.size.rows);
    if (desc.snapshot) this.screen.write(desc.snapshot);
    const id = desc.sessionId;
    this.id = id;
    this.frame.sessionId(id);
    const handler = this.register(id);
    let state: string;
    this.acks.newAttachment();
    try {
      state = (await attachWithReplay(this.calls, this.router, this.screen, id, desc.fromSeq, translate("terminal.snapshot.moveGap"), () => !this.disposed)).state;
    } catch {
      state = "";
    }
    if (this.disposed || this.handler !== handler) return;
    if (state === "") {
      this.drop(false);
      this.frame.state("error");
      this.frame.banner({ kind: "message", text: translate("terminal.terminalView.reattachFailed"), ...(this.tool ? { noButton: true } : { reopen: true }) });
      this.endedAt = this.now();
      return;
    }
    handler.state(state === "connected" ? "connected" : "closed", null, "exit");
  }

  private register(id: string): SessionHandler {
    const handler = outputHandler(this.acks, this.screen, id, {
      state: (state, message) => this.stateChanged(id, state, message),
      facts: () => undefined,
      detached: () => undefined,
    }, () => {
      this.lastOutput = this.now();
      return true;
    });
    this.handler = handler;
    this.router.register(id, handler);
    return handler;
  }

  private stateChanged(id: string, state: string, message: string | null): void {
    if (this.id !== id) return;
    if (state === "connected") {
      this.frame.state("connected");
      return;
    }
    this.drop(false);
    this.endedAt = this.now();
    if (state === "error") {
      const text = message ?? translate("terminal.termTransport.agentStartFailed");
      this.screen.write(line(RED, bracketed(text)));
      this.frame.state("error");
      this.frame.banner({ kind: "message", text, ...(this.tool ? { noButton: true } : { reopen: true }) });
      return;
    }
    this.frame.state("closed");
    if (this.tool) {
      this.screen.write(line(YELLOW, bracketed(translate("terminal.terminalView.ended"))));
      this.frame.banner({ kind: "message", text: message ?? translate("terminal.terminalView.endedSentence"), noButton: true });
      return;
    }
    const ended = translate("terminal.terminalView.shellEnded");
    this.screen.write(line(YELLOW, bracketed(ended)));
    this.frame.banner({ kind: "message", text: ended, ...(message ? { hint: message } : {}), reopen: true });
  }

  typed(text: string): void {
    this.lastInput = this.now();
    if (this.id) {
      this.calls.write(this.id, text);
    } else if (this.starting && this.earlyUnits + text.length <= EARLY_INPUT_UNITS) {
      this.early.push(text);
      this.earlyUnits += text.length;
    }
  }

  resized(cols: number, rows: number): void {
    this.lastResize = this.now();
    if (this.id) this.calls.resize(this.id, cols, rows);
    this.frame.size(cols, rows);
  }

  /** Local sessions stay in their window. */
  moveSnapshot(): Promise<MoveSnapshot> {
    return Promise.reject(new Error(translate(this.tool ? "tabs.windowModel.moveBlockLocalPty" : "tabs.windowModel.moveBlockLocalShell")));
  }

  private drop(close: boolean): void {
    const id = this.id;
    if (!id) return;
    if (this.handler) this.router.unregister(id, this.handler);
    this.handler = null;
    this.id = null;
    this.frame.sessionId(null);
    if (close) this.calls.close(id);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.generation++;
    this.drop(true);
  }
}
