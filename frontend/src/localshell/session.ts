/*
 * A local tab's session: a shell started for the tab, or the session of an AI
 * tool the tool-start dialog already began. It runs on the shared session
 * core; what is its own is the start, the states (a status object per
 * session) and the ended view.
 */
import { translate } from "../i18n";
import type { SessionEventRouter, SessionHandler } from "../terminal/router";
import type { FrameLink, MoveSnapshot, Screen } from "../terminal/session";
import { bracketed, line, RED, SessionCore, YELLOW, type Started } from "../terminal/sessionCore";
import type { AttachAnswer, TerminalTransport } from "../terminal/transport";

// A paste's worth; more while nothing runs is not kept.
const EARLY_INPUT_UNITS = 65536;

export interface LocalCalls extends TerminalTransport {
  resize(sessionId: string, cols: number, rows: number): void;
  shellStart(request: Record<string, unknown>): Promise<unknown>;
}

export type LocalTarget =
  | { readonly kind: "shell"; readonly serverId: string; readonly shell?: string; readonly cwd?: string }
  | { readonly kind: "tool"; readonly ptyId: string };

function readStart(value: unknown): Started {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  if (v.ok === false) {
    const error = v.error as { message?: unknown } | undefined;
    throw new Error(typeof error?.message === "string" ? error.message : translate("terminal.terminalView.unknownError"));
  }
  if (typeof v.ptyId !== "string" || v.ptyId === "") throw new Error(translate("terminal.terminalView.unknownError"));
  return { id: v.ptyId, note: typeof v.note === "string" && v.note !== "" ? v.note : null };
}

export class LocalSession extends SessionCore<LocalCalls> {
  constructor(
    private readonly target: LocalTarget,
    screen: Screen,
    calls: LocalCalls,
    router: SessionEventRouter,
    frame: FrameLink,
    now: () => number = Date.now,
  ) {
    // Keys typed while a shell starts (right after Reopen) go to it once it runs.
    super({ screen, calls, router, frame, now }, { earlyInput: EARLY_INPUT_UNITS, inputOnConnected: false, bannerNotes: false });
  }

  private get tool(): boolean {
    return this.target.kind === "tool";
  }

  async connect(): Promise<void> {
    if (this.disposed) return;
    const generation = this.begin();
    this.endedAt = null;
    this.frame.banner({ kind: "connecting", text: translate(this.tool ? "terminal.terminalView.openingAgentCli" : "terminal.terminalView.openingShell") });
    const target = this.target;
    if (target.kind === "tool") {
      if (target.ptyId) await this.attachTool(target.ptyId, generation);
      else this.failed(translate("terminal.termTransport.agentStartFailed"));
      return;
    }
    this.starting = true;
    this.input.hold();
    const request: Record<string, unknown> = {
      ...(target.serverId ? { serverId: target.serverId } : {}),
      ...(target.shell ? { shell: target.shell } : {}),
      ...(target.cwd ? { cwd: target.cwd } : {}),
      cols: this.screen.cols, rows: this.screen.rows,
    };
    const started = await this.started(generation, this.calls.shellStart(request), { read: readStart });
    if (!started) return;
    this.starting = false;
    if (started.note) this.note(line(YELLOW, bracketed(started.note)));
    this.adopt(started.id);
    this.frame.state("connected");
    this.frame.banner(null);
  }

  /**
   * The tool began before this view existed and may have printed (or even
   * ended) meanwhile, so the view attaches from the session's first batch:
   * the replay carries what came before, and live output is shown once after it.
   */
  private async attachTool(id: string, generation: number): Promise<void> {
    // What waited for this id comes again in the replay; delivered now it would show twice.
    this.router.unregister(id);
    const handler = this.adopt(id);
    const wanted = () => !this.stale(generation) && this.handler === handler;
    const answer = await this.attach(1, wanted);
    if (!wanted()) return;
    if (!answer) {
      this.reattachFailed();
      return;
    }
    this.frame.banner(null);
    this.restored(id, answer, handler);
  }

  protected override offer() {
    return this.tool ? { noButton: true } : { reopen: true };
  }

  /** A failed attach shows only its banner. */
  protected override attachFailed(): void {}

  /** Reopen: a new shell in place of the old one. A tool tab never starts its tool again. */
  override reconnect(): void {
    if (!this.tool) void this.connect();
  }

  protected restored(_id: string, answer: AttachAnswer, handler: SessionHandler): void {
    handler.state(answer.state === "connected" ? "connected" : "closed", null, "exit");
  }

  protected stateChanged(_id: string, state: string, message: string | null): void {
    if (state === "connected") {
      this.frame.state("connected");
      return;
    }
    this.drop(false);
    this.ended();
    if (state === "error") {
      const text = message ?? translate("terminal.termTransport.agentStartFailed");
      this.note(line(RED, bracketed(text)));
      this.frame.state("error");
      this.frame.banner({ kind: "message", text, ...this.offer() });
      return;
    }
    this.frame.state("closed");
    if (this.tool) {
      this.note(line(YELLOW, bracketed(translate("terminal.terminalView.ended"))));
      this.frame.banner({ kind: "message", text: message ?? translate("terminal.terminalView.endedSentence"), ...this.offer() });
      return;
    }
    const ended = translate("terminal.terminalView.shellEnded");
    this.note(line(YELLOW, bracketed(ended)));
    this.frame.banner({ kind: "message", text: ended, ...(message ? { hint: message } : {}), ...this.offer() });
  }

  /** Local sessions stay in their window. */
  override moveSnapshot(): Promise<MoveSnapshot> {
    return Promise.reject(new Error(translate(this.tool ? "tabs.windowModel.moveBlockLocalPty" : "tabs.windowModel.moveBlockLocalShell")));
  }
}
